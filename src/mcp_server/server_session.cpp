/*
 * Builds a session around one transport shared with its JSON-RPC peer, and makes the random ids
 * that name sessions.
 */
#include "mcp_server/server_session.hpp"

#include <array>

#include <sodium.h>

namespace korvane {

// transport_ is declared before service_, so it is ready when the peer is built on it.
ServerSession::ServerSession(std::string id, boost::asio::any_io_executor executor,
                             std::shared_ptr<PeerHandler> handler, ServerSessionLimits limits)
    : id_(std::move(id)),
      transport_(std::make_shared<ServerSessionTransport>(executor, std::move(limits))),
      service_(std::make_unique<PeerService>(executor, transport_, std::move(handler))) {}

ServerSession::~ServerSession() = default;

std::string new_mcp_session_id() {
  std::array<unsigned char, 16> bytes{};
  // Falls back to the kernel's source even when sodium_init was never called or failed.
  randombytes_buf(bytes.data(), bytes.size());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string id;
  id.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    // High nibble first: byte 0x3f becomes "3f".
    id += kDigits[byte >> 4];
    id += kDigits[byte & 0x0f];
  }
  return id;
}

}  // namespace korvane
