#include "proxy/downstream.hpp"

#include <chrono>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "jsonrpc/payload_text.hpp"

namespace korvane {

namespace asio = boost::asio;

namespace {

// Whether a downstream answer is a result of the kind the request asks for.
bool is_expected_result(const std::string& method, const Json& result) {
  if (!result.is_object()) return false;
  if (method == "sampling/createMessage") {
    return result.contains("role") && result.contains("content") && result.contains("model") &&
           result["model"].is_string();
  }
  if (method == "roots/list") return result.contains("roots") && result["roots"].is_array();
  if (method == "elicitation/create") {
    auto action = result.find("action");
    return action != result.end() && (*action == "accept" || *action == "decline" || *action == "cancel");
  }
  return true;
}

// Sampling with tools needs a client that said it can sample with tools.
bool refuses_sampling_tools(const Json& params, const Json& client_capabilities) {
  if (!params.is_object() || (!params.contains("tools") && !params.contains("toolChoice"))) return false;
  auto sampling = client_capabilities.find("sampling");
  return sampling == client_capabilities.end() || !sampling->is_object() || !sampling->contains("tools");
}

// A forwarded request that its server cancelled (or whose server went away) before the client
// answered: the client is told to stop, and the flow says so.
constexpr std::string_view kServerCancelledReason = "request cancelled by the server";
constexpr std::uint16_t kServerCancelledStatus = 499;

// A forward refused because its client already leaves too many unanswered: the flow says so.
constexpr std::uint16_t kTooManyUnansweredStatus = 429;

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// A forward's place among the requests its client has not answered yet, held until the forward
// ends.
class UnansweredSlot {
 public:
  explicit UnansweredSlot(std::shared_ptr<std::size_t> count) : count_(std::move(count)) {}
  UnansweredSlot(const UnansweredSlot&) = delete;
  UnansweredSlot& operator=(const UnansweredSlot&) = delete;
  ~UnansweredSlot() {
    if (taken_) --*count_;
  }

  // False, and nothing taken, when the client already leaves `limit` unanswered.
  bool take(std::size_t limit) {
    if (!count_) return true;
    if (*count_ >= limit) return false;
    ++*count_;
    taken_ = true;
    return true;
  }

 private:
  std::shared_ptr<std::size_t> count_;
  bool taken_ = false;
};

}  // namespace

asio::awaitable<ForwardedAnswer> DownstreamSink::forward_server_request(const std::string& server_id,
                                                                       const PeerHandle& upstream,
                                                                       const JsonRpcRequest& request) {
  using namespace asio::experimental::awaitable_operators;
  const std::string& method = request.method;
  DownstreamCapability capability;
  std::string request_text;
  Json params;
  if (method == "sampling/createMessage") {
    capability = DownstreamCapability::Sampling;
    request_text = payload_json_text(request.params);
    params = request.params;
  } else if (method == "elicitation/create") {
    capability = DownstreamCapability::Elicitation;
    request_text = payload_json_text(request.params);
    params = request.params;
  } else if (method == "roots/list") {
    capability = DownstreamCapability::Roots;
    request_text = "{}";  // roots/list takes no parameters worth showing
  } else {
    co_return NobodyToAsk{};
  }

  // The server may give up on its request, or go away: then nobody waits for the client's answer.
  const std::optional<CancellationToken> upstream_gone = upstream.incoming_request_cancellation(request.id);
  const DownstreamForwarding limits = forwarding();
  for (int attempt = 1; attempt <= kForwardAttempts; ++attempt) {
    auto client = find_client(capability);
    if (!client) co_return NobodyToAsk{};
    const auto start = std::chrono::steady_clock::now();
    // A forward that ends without the client's answer, recorded as such and passed to the server.
    auto failed = [&](std::string message, std::uint16_t status) {
      JsonRpcError error{kJsonRpcInternalError, std::move(message), std::nullopt};
      record_outgoing_flow(OutgoingFlow{server_id, client->name, method, request_text,
                                        payload_json_text(Json{{"error", error.message}}), elapsed_ms(start), status});
      return error;
    };
    RequestResult answer;
    UnansweredSlot slot(client->unanswered);
    if (capability == DownstreamCapability::Sampling && refuses_sampling_tools(params, client->capabilities)) {
      answer = std::unexpected(ServiceError{ServiceError::Rpc{JsonRpcError{
          kJsonRpcInvalidParams, "the client does not support tools in sampling requests", std::nullopt}}});
    } else if (!slot.take(limits.max_unanswered)) {
      // Its server hears at once, rather than waiting behind requests the client may never answer.
      co_return failed("the client has " + std::to_string(limits.max_unanswered) + " requests it has not answered",
                       kTooManyUnansweredStatus);
    } else {
      // Past the time-out the client is told the request was cancelled, and the server gets the
      // time-out's error.
      auto pending = client->peer.start_request(method, params, RequestOptions{.timeout = limits.answer_timeout});
      if (upstream_gone) {
        auto first = co_await (pending.response() || upstream_gone->cancelled());
        if (first.index() == 1) {
          (void)co_await client->peer.cancel_request(pending.id(), std::string(kServerCancelledReason));
          co_return failed(std::string(kServerCancelledReason), kServerCancelledStatus);
        }
        answer = std::move(std::get<0>(first));
      } else {
        answer = co_await pending.response();
      }
      if (answer && !is_expected_result(method, *answer)) {
        answer = std::unexpected(ServiceError{ServiceError::UnexpectedResponse{}});
      }
    }
    const std::uint64_t ms = elapsed_ms(start);
    if (answer) {
      record_outgoing_flow(OutgoingFlow{server_id, client->name, method, request_text, payload_json_text(*answer), ms, 200});
      co_return std::move(*answer);
    }
    if (answer.error().is_dead_connection()) {
      // A client that went away: forget it and ask for the next most recent one.
      remove_client(client->client_id);
      continue;
    }
    auto mapped = map_upstream_error(answer.error());
    Json error_body = {{"error", mapped.error.message}};
    record_outgoing_flow(
        OutgoingFlow{server_id, client->name, method, request_text, payload_json_text(error_body), ms, mapped.status});
    co_return std::move(mapped.error);
  }
  co_return NobodyToAsk{};
}

}  // namespace korvane
