// The proxy's h2c server session: the input is what a client sends after the HTTP/2 connection
// preface (frames through nghttp2 into our callbacks: request heads, bodies, resets, settings),
// served to the end through the entry of every accepted connection.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.hpp"
#include "http_server_harness.hpp"
#include "http_server/http2_server_connection.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(korvane::kHttp2Preface);
  bytes += korvane::fuzz::as_text(data, size);
  korvane::fuzz::serve_client_bytes(bytes);
  return 0;
}
