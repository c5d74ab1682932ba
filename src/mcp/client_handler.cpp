#include "mcp/client_handler.hpp"

#include <atomic>
#include <chrono>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <spdlog/spdlog.h>

#include "mcp/payload_text.hpp"

namespace korvane {

namespace asio = boost::asio;

std::optional<std::string> progress_token_text(const Json& token) {
  if (token.is_string()) return token.get<std::string>();
  if (token.is_number_integer()) return token.dump();
  return std::nullopt;
}

namespace {

std::optional<double> number_member(const Json& params, const char* key) {
  auto it = params.find(key);
  if (it == params.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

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
  explicit UnansweredSlot(std::shared_ptr<std::atomic<std::size_t>> count) : count_(std::move(count)) {}
  UnansweredSlot(const UnansweredSlot&) = delete;
  UnansweredSlot& operator=(const UnansweredSlot&) = delete;
  ~UnansweredSlot() {
    if (taken_) count_->fetch_sub(1);
  }

  // False, and nothing taken, when the client already leaves `limit` unanswered.
  bool take(std::size_t limit) {
    if (!count_) return true;
    std::size_t held = count_->load();
    do {
      if (held >= limit) return false;
    } while (!count_->compare_exchange_weak(held, held + 1));
    taken_ = true;
    return true;
  }

 private:
  std::shared_ptr<std::atomic<std::size_t>> count_;
  bool taken_ = false;
};

}  // namespace

bool McpClientHandler::handle_notification_at_once(const PeerHandle&, const JsonRpcNotification& notification) {
  if (notification.method != "notifications/progress") return false;
  handle_progress(notification.params);
  return true;
}

asio::awaitable<void> McpClientHandler::handle_notification(const PeerHandle&, JsonRpcNotification notification) {
  const std::string& method = notification.method;
  if (method == "notifications/progress") {
    handle_progress(notification.params);
  } else if (method == "notifications/message") {
    if (auto sink = downstream_sink()) sink->logging_message(std::move(notification.params));
  } else if (method == "notifications/resources/updated") {
    if (auto sink = downstream_sink()) sink->resource_updated(std::move(notification.params));
  } else if (method == "notifications/resources/list_changed") {
    notify_list_changed("resources", ListChangedKind::Resources);
  } else if (method == "notifications/tools/list_changed") {
    notify_list_changed("tools", ListChangedKind::Tools);
  } else if (method == "notifications/prompts/list_changed") {
    notify_list_changed("prompts", ListChangedKind::Prompts);
  }
  // notifications/cancelled, notifications/elicitation/complete and custom ones are ignored.
  co_return;
}

void McpClientHandler::handle_progress(const Json& params) {
  if (!params.is_object()) return;
  auto token = params.find("progressToken");
  auto progress = number_member(params, "progress");
  std::optional<std::string> text = token == params.end() ? std::nullopt : progress_token_text(*token);
  if (!text || !progress) {
    spdlog::debug("mcp: ignoring a malformed progress notification from {}", server_id_);
    return;
  }
  McpProgressEvent event{server_id_, *text, *progress, number_member(params, "total"), std::nullopt};
  if (auto message = params.find("message"); message != params.end() && message->is_string()) {
    event.message = message->get<std::string>();
  }
  auto manager = manager_.lock();
  if (!manager) return;
  manager->emit_mcp_event(std::move(event));
  // The application's own tool runs are shown in the window only.
  if (manager->is_run_token(*text)) return;
  if (manager->is_own_progress_token(*text)) return;
  if (auto sink = manager->get_downstream_sink()) sink->progress(params);
}

void McpClientHandler::notify_list_changed(const char* kind, ListChangedKind list_kind) {
  auto manager = manager_.lock();
  if (!manager) return;
  manager->emit_mcp_event(McpCatalogChangedEvent{server_id_, kind});
  if (auto sink = manager->get_downstream_sink()) sink->list_changed(list_kind);
}

std::shared_ptr<DownstreamSink> McpClientHandler::downstream_sink() const {
  auto manager = manager_.lock();
  return manager ? manager->get_downstream_sink() : nullptr;
}

asio::awaitable<std::expected<Json, JsonRpcError>> McpClientHandler::handle_request(const PeerHandle& upstream,
                                                                                   JsonRpcRequest request) {
  const std::string& method = request.method;
  if (method == "ping") co_return Json::object();

  DownstreamCapability capability;
  std::string request_text;
  Json forwarded_params;
  if (method == "sampling/createMessage") {
    capability = DownstreamCapability::Sampling;
    request_text = payload_json_text(request.params);
    forwarded_params = request.params;
  } else if (method == "elicitation/create") {
    capability = DownstreamCapability::Elicitation;
    request_text = payload_json_text(request.params);
    forwarded_params = request.params;
  } else if (method == "roots/list") {
    capability = DownstreamCapability::Roots;
    request_text = "{}";  // roots/list takes no parameters worth showing
  } else {
    co_return std::unexpected(JsonRpcError{kJsonRpcMethodNotFound, method, std::nullopt});
  }

  auto outcome = co_await forward_server_request(upstream, request.id, capability, method, request_text, forwarded_params);
  if (auto* result = std::get_if<Json>(&outcome)) co_return std::move(*result);
  if (auto* error = std::get_if<JsonRpcError>(&outcome)) co_return std::unexpected(std::move(*error));
  // Nobody downstream can take it: the answers a client without the capability would give.
  if (capability == DownstreamCapability::Sampling) {
    co_return std::unexpected(JsonRpcError{kJsonRpcMethodNotFound, "sampling/createMessage", std::nullopt});
  }
  if (capability == DownstreamCapability::Roots) co_return Json{{"roots", Json::array()}};
  co_return Json{{"action", "decline"}};
}

asio::awaitable<McpClientHandler::ForwardOutcome> McpClientHandler::forward_server_request(
    const PeerHandle& upstream, const JsonRpcId& id, DownstreamCapability capability, const std::string& method,
    const std::string& request_text, const Json& params) {
  using namespace asio::experimental::awaitable_operators;
  auto sink = downstream_sink();
  if (!sink) co_return NoClient{};
  // The server may give up on its request, or go away: then nobody waits for the client's answer.
  const std::optional<CancellationToken> upstream_gone = upstream.incoming_request_cancellation(id);
  const DownstreamForwarding limits = sink->forwarding();
  for (int attempt = 1; attempt <= kForwardAttempts; ++attempt) {
    auto client = sink->find_client(capability);
    if (!client) co_return NoClient{};
    const auto start = std::chrono::steady_clock::now();
    // A forward that ends without the client's answer, recorded as such and passed to the server.
    auto failed = [&](std::string message, std::uint16_t status) {
      JsonRpcError error{kJsonRpcInternalError, std::move(message), std::nullopt};
      sink->record_outgoing_flow(OutgoingFlow{server_id_, client->name, method, request_text,
                                              payload_json_text(Json{{"error", error.message}}), elapsed_ms(start),
                                              status});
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
      sink->record_outgoing_flow(
          OutgoingFlow{server_id_, client->name, method, request_text, payload_json_text(*answer), ms, 200});
      co_return std::move(*answer);
    }
    if (answer.error().is_dead_connection()) {
      // A client that went away: forget it and ask for the next most recent one.
      sink->remove_client(client->client_id);
      continue;
    }
    auto mapped = map_upstream_error(answer.error());
    Json error_body = {{"error", mapped.error.message}};
    sink->record_outgoing_flow(OutgoingFlow{server_id_, client->name, method, request_text,
                                            payload_json_text(error_body), ms, mapped.status});
    co_return std::move(mapped.error);
  }
  co_return NoClient{};
}

}  // namespace korvane
