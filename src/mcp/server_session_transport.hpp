#pragma once
// The transport of one server-side MCP session over streamable HTTP. The client's messages come
// in through HTTP requests; our peer's messages go out onto the HTTP streams the client holds:
// - a response on the stream of the POST that carried its request (or as that POST's JSON body);
// - progress for a request on that request's stream while it is open;
// - every other server message on the standalone GET stream when one is open, else on any open
//   POST stream, else queued until the client opens a stream.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <boost/asio/any_io_executor.hpp>

#include "mcp/http_server_message.hpp"
#include "mcp/json_rpc.hpp"
#include "mcp/transport.hpp"
#include "runtime/channel.hpp"
#include "runtime/one_shot.hpp"

namespace korvane {

class ServerSessionTransport : public McpTransport, public std::enable_shared_from_this<ServerSessionTransport> {
 public:
  explicit ServerSessionTransport(boost::asio::any_io_executor executor);

  boost::asio::awaitable<std::expected<void, std::string>> send(const Json& message) override;
  boost::asio::awaitable<std::expected<Json, std::string>> receive() override;
  boost::asio::awaitable<void> close() override;

  // Whether a request with this id is still waiting for its answer.
  bool is_pending(const JsonRpcId& id) const;

  // Hands a client request to the peer; its answer (and its progress) is written to the returned
  // event stream, which ends after the answer. None when the session has ended.
  std::shared_ptr<ResponseBodyStream> submit_streamed_request(const JsonRpcRequest& request, Json message);
  // Hands a client request to the peer; the slot receives its answer, or closes when the session
  // ends first. False when the session has ended.
  bool submit_json_request(const JsonRpcRequest& request, Json message, OneShot<Json> reply);
  // A client notification or response. False when the session has ended.
  bool submit(Json message);

  // The stream for server-initiated messages; none while one is open or once the session ended.
  std::shared_ptr<ResponseBodyStream> open_standalone_stream();

  bool closed() const;

 private:
  class EventStream;
  struct PostStream {
    ChannelSender<std::string> events;
    std::size_t unanswered = 0;  // requests of this POST still waiting for their answer
  };
  struct Reply {
    std::optional<std::uint64_t> stream;  // the POST stream, or
    std::optional<OneShot<Json>> slot;    // the JSON body
    std::optional<std::string> progress_key;
  };

  std::pair<std::uint64_t, std::shared_ptr<ResponseBodyStream>> open_stream_locked();
  void flush_waiting_locked(const ChannelSender<std::string>& stream);
  void register_reply_locked(const JsonRpcRequest& request, Reply reply);
  void route_answer_locked(const Json& message, std::optional<OneShot<Json>>& slot_out, Json& slot_value);
  void route_server_message_locked(const Json& message);
  bool push_locked(std::uint64_t stream, const std::string& event);
  void drop_stream(std::uint64_t stream);

  boost::asio::any_io_executor executor_;
  mutable std::mutex mutex_;  // guards everything below
  bool closed_ = false;
  ChannelSender<Json> incoming_;
  ChannelReceiver<Json> incoming_reader_;  // used by receive() only
  std::uint64_t next_stream_ = 1;
  std::map<std::uint64_t, PostStream> post_streams_;
  std::optional<std::pair<std::uint64_t, ChannelSender<std::string>>> standalone_;
  std::unordered_map<std::string, Reply> replies_;             // by request id (compact JSON)
  std::unordered_map<std::string, std::uint64_t> progress_;    // progress token -> POST stream
  std::deque<std::string> waiting_;                            // events no stream could take yet
};

}  // namespace korvane
