/*
 * Routes what one server sends: notifications become window events, hook calls or both, while
 * requests are refused, answered here or offered to the hooks. Progress runs through
 * handle_progress from either notification entry point. The manager is held only weakly, so each
 * use locks it first; once it has gone, notifications have no effect and forwardable requests get
 * the fallback answers.
 */
#include "mcp_client/client_handler.hpp"

#include <spdlog/spdlog.h>

namespace korvane {

namespace asio = boost::asio;

std::optional<std::string> progress_token_text(const Json& token) {
  if (token.is_string()) return token.get<std::string>();
  // A fraction is not a token: 7 gives "7", 7.5 gives none. The string "7" and the integer 7 end
  // up as the same text.
  if (token.is_number_integer()) return token.dump();
  return std::nullopt;
}

namespace {

// A missing member and one of another type look alike to the caller: handle_progress then drops
// the whole notification for "progress" but merely leaves "total" empty.
std::optional<double> number_member(const Json& params, const char* key) {
  auto it = params.find(key);
  if (it == params.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

}  // namespace

bool McpClientHandler::handle_notification_at_once(const PeerHandle&, const JsonRpcNotification& notification) {
  if (notification.method != "notifications/progress") return false;
  handle_progress(notification.params);
  return true;
}

asio::awaitable<void> McpClientHandler::handle_notification(const PeerHandle&, JsonRpcNotification notification) {
  // This refers into `notification`; the branches below move out its params alone, so the name
  // stays intact for the comparisons.
  const std::string& method = notification.method;
  if (method == "notifications/progress") {
    // Gives progress the same treatment when a caller comes straight to this coroutine without
    // trying handle_notification_at_once first.
    handle_progress(notification.params);
  } else if (method == "notifications/message") {
    if (auto hooks = client_hooks()) hooks->logging_message(std::move(notification.params));
  } else if (method == "notifications/resources/updated") {
    if (auto hooks = client_hooks()) hooks->resource_updated(std::move(notification.params));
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
  // The event takes a copy of the token text, because `text` is still needed for the token checks
  // after the event has been moved away.
  McpProgressEvent event{server_id_, *text, *progress, number_member(params, "total"), std::nullopt};
  if (auto message = params.find("message"); message != params.end() && message->is_string()) {
    event.message = message->get<std::string>();
  }
  // Locked once and kept to the end, so the manager cannot go away between the event, the token
  // checks and the hooks.
  auto manager = manager_.lock();
  if (!manager) return;
  manager->emit_mcp_event(std::move(event));
  // The application's own tool runs are shown in the window only.
  if (manager->is_run_token(*text)) return;
  if (manager->is_own_progress_token(*text)) return;
  // The hooks get the raw params, not the event: an integer token 7 stays an integer there, where
  // the event carries the text "7".
  if (auto hooks = manager->client_hooks()) hooks->progress(params);
}

void McpClientHandler::notify_list_changed(const char* kind, ListChangedKind list_kind) {
  auto manager = manager_.lock();
  if (!manager) return;
  // The window hears of the change even when there are no hooks to tell.
  manager->emit_mcp_event(McpCatalogChangedEvent{server_id_, kind});
  if (auto hooks = manager->client_hooks()) hooks->list_changed(list_kind);
}

std::shared_ptr<McpClientHooks> McpClientHandler::client_hooks() const {
  auto manager = manager_.lock();
  return manager ? manager->client_hooks() : nullptr;
}

asio::awaitable<std::expected<Json, JsonRpcError>> McpClientHandler::handle_request(const PeerHandle& upstream,
                                                                                   JsonRpcRequest request) {
  const std::string& method = request.method;
  if (method == "ping") co_return Json::object();
  // Other methods are refused before the hooks are asked, so a new kind of forwarded request has
  // to be added to this test as well.
  if (method != "sampling/createMessage" && method != "elicitation/create" && method != "roots/list") {
    co_return std::unexpected(JsonRpcError{kJsonRpcMethodNotFound, method, std::nullopt});
  }

  // Starting from NobodyToAsk gives a vanished manager, absent hooks and hooks that decline the
  // request one common path to the fallback answers below.
  ForwardedAnswer outcome = NobodyToAsk{};
  // `hooks` is a shared pointer that lives across the co_await, so the hooks object stays alive
  // while the answer is pending.
  if (auto hooks = client_hooks()) outcome = co_await hooks->forward_server_request(server_id_, upstream, request);
  if (auto* result = std::get_if<Json>(&outcome)) co_return std::move(*result);
  if (auto* error = std::get_if<JsonRpcError>(&outcome)) co_return std::unexpected(std::move(*error));
  // Nobody can take it: the answers a client without the capability would give.
  if (method == "sampling/createMessage") {
    co_return std::unexpected(JsonRpcError{kJsonRpcMethodNotFound, "sampling/createMessage", std::nullopt});
  }
  if (method == "roots/list") co_return Json{{"roots", Json::array()}};
  // Only elicitation/create is left at this point: the other two methods that pass the test above
  // have returned.
  co_return Json{{"action", "decline"}};
}

}  // namespace korvane
