/*
 * Carries out the initialize exchange directly on the transport and only then builds the
 * PeerService that takes the transport over. run_client_handshake puts a time limit around
 * exchange_initialize, which reads one message at a time until the answer to its request arrives.
 * The server's result travels back through the nested return values and is kept in the
 * McpClientService beside the running service.
 */
#include "mcp_client/client_service.hpp"

#include <spdlog/spdlog.h>

#include "records/product.hpp"
#include "runtime/timeout.hpp"
#include "telemetry/repeated_warning.hpp"

namespace korvane {

namespace asio = boost::asio;

namespace {

// Used up before the PeerService exists, which is why the service is handed the number after it.
constexpr std::int64_t kInitializeId = 0;

// Checks the shape, not the values: any protocolVersion string passes, and serverInfo needs no
// more than a string "name". Each find result is compared with end() before it is dereferenced, so
// the order of the conditions matters.
bool is_initialize_result(const Json& result) {
  if (!result.is_object()) return false;
  auto version = result.find("protocolVersion");
  auto capabilities = result.find("capabilities");
  auto info = result.find("serverInfo");
  return version != result.end() && version->is_string() && capabilities != result.end() &&
         capabilities->is_object() && info != result.end() && info->is_object() && info->contains("name") &&
         (*info)["name"].is_string();
}

std::string failed(const ServiceError& error) { return "initialize failed: " + error.message(); }

// Steps up to the initialized notification; the id of our first request is kInitializeId.
asio::awaitable<std::expected<Json, std::string>> exchange_initialize(std::shared_ptr<McpTransport> transport,
                                                                       std::shared_ptr<PeerHandler> handler) {
  Json request = make_request(kInitializeId, "initialize", initialize_params());
  if (auto sent = co_await transport->send(request); !sent) {
    co_return std::unexpected(failed(ServiceError{ServiceError::TransportSend{sent.error()}}));
  }
  // Until its result the server may send what it likes; the handshake's time limit is no bound on how much.
  RepeatedWarning skipped("mcp: {} more messages sent before initialize finished were skipped");
  // Each pass takes one message and either continues or ends the handshake. Nothing in the loop
  // counts messages or time; a server that keeps sending other things is stopped by the limit in
  // run_client_handshake.
  for (;;) {
    auto received = co_await transport->receive();
    if (!received) co_return std::unexpected("connection closed before the initialize result: " + received.error());
    std::string why;
    auto message = read_json_rpc_message(std::move(*received), &why);
    if (!message) {
      if (skipped.admit()) spdlog::warn("mcp: skipping a message during initialize ({})", why);
      // An unreadable message does not fail the handshake; the real answer may still follow.
      continue;
    }
    if (auto* ping = std::get_if<JsonRpcRequest>(&*message)) {
      if (ping->method == "ping") {
        // MCP expects an answer to a ping at any time, also before the handshake is over.
        if (auto sent = co_await transport->send(make_response(ping->id, Json::object())); !sent) {
          co_return std::unexpected(failed(ServiceError{ServiceError::TransportSend{sent.error()}}));
        }
      } else if (skipped.admit()) {
        spdlog::info("mcp: skipping request {} sent before initialize finished", ping->method);
      }
      continue;
    }
    if (auto* notification = std::get_if<JsonRpcNotification>(&*message)) {
      if (notification->method == "notifications/message" && handler) {
        // The peer handle is empty because no service exists yet, so a handler must not rely on it
        // for this call. The loop waits for the handler, and that time counts towards the
        // handshake's limit. Without a handler the message is skipped like other notifications.
        co_await handler->handle_notification(PeerHandle{}, std::move(*notification));
      } else if (skipped.admit()) {
        spdlog::info("mcp: skipping notification {} sent before initialize finished", notification->method);
      }
      continue;
    }
    // Requests and notifications have been dealt with above, so the message is one of the two
    // kinds of answer.
    const JsonRpcId& id = std::holds_alternative<JsonRpcResponse>(*message)
                              ? std::get<JsonRpcResponse>(*message).id
                              : std::get<JsonRpcErrorResponse>(*message).id;
    // Only one request has been sent, so an answer to another id ends the handshake instead of
    // being skipped: id 5 gives "answer for request id 5 instead of 0".
    if (id != Json(kInitializeId)) {
      co_return std::unexpected("initialize failed: answer for request id " + id.dump() + " instead of " +
                                std::to_string(kInitializeId));
    }
    if (auto* error = std::get_if<JsonRpcErrorResponse>(&*message)) {
      co_return std::unexpected(failed(ServiceError{ServiceError::Rpc{error->error}}));
    }
    Json result = std::move(std::get<JsonRpcResponse>(*message).result);
    if (!is_initialize_result(result)) co_return std::unexpected(failed(ServiceError{ServiceError::UnexpectedResponse{}}));
    // Sent only after the result has passed its check, so a server whose answer is malformed is
    // never told that the client is ready.
    if (auto sent = co_await transport->send(make_notification("notifications/initialized", Json())); !sent) {
      co_return std::unexpected(failed(ServiceError{ServiceError::TransportSend{sent.error()}}));
    }
    co_return result;
  }
}

}  // namespace

// The three capabilities match the requests that McpClientHandler::handle_request lets through.
// One declared here without a place there would have its requests answered with "method not
// found".
Json initialize_params() {
  return Json{
      {"capabilities", {{"elicitation", Json::object()}, {"roots", Json::object()}, {"sampling", Json::object()}}},
      {"clientInfo", {{"name", std::string(kProductName)}, {"version", std::string(kProductVersion)}}},
      {"protocolVersion", kMcpProtocolVersion},
  };
}

McpClientService::McpClientService(std::unique_ptr<PeerService> service, Json server_info)
    : service_(std::move(service)), server_info_(std::move(server_info)) {}

McpClientService::~McpClientService() = default;

// The coroutine starts only when awaited and works on this object, so the service must stay alive
// until it has finished.
asio::awaitable<void> McpClientService::cancel_and_wait() const {
  service_->cancel();
  co_await service_->wait_closed();
}

asio::awaitable<std::expected<std::shared_ptr<McpClientService>, std::string>> run_client_handshake(
    asio::any_io_executor executor, std::shared_ptr<McpTransport> transport, std::shared_ptr<PeerHandler> handler,
    HandshakeOptions options) {
  // There are two layers to unwrap: an empty `outcome` means the limit passed, and `*outcome`
  // holds either the error text or the server's result. The transport and handler are passed as
  // copies because both are still needed for the service.
  auto outcome = co_await with_timeout(exchange_initialize(transport, handler), options.limit);
  if (!outcome) {
    // Whole seconds, rounded down: a limit of 1500 ms is reported as "1s".
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(options.limit).count();
    co_return std::unexpected("initialize timed out after " + std::to_string(seconds) + "s");
  }
  if (!*outcome) co_return std::unexpected(std::move(outcome->error()));
  // The loop stopped receiving at the initialize result, so whatever the server sends next is left
  // for the service to read.
  auto service = std::make_unique<PeerService>(std::move(executor), std::move(transport), std::move(handler),
                                               PeerOptions{kInitializeId + 1});
  co_return std::make_shared<McpClientService>(std::move(service), std::move(**outcome));
}

}  // namespace korvane
