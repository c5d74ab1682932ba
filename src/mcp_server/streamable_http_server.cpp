/*
 * Serves MCP sessions over HTTP. A request passes the head checks, then goes by its method to a
 * handler that finds or creates the session and works through its transport: a POST delivers a
 * message, a GET opens an event stream, a DELETE ends the session. The session map and the
 * shutdown flag share one mutex, which is released before sessions are closed. A session leaves
 * the map by DELETE, by its own end, after idling too long or at shutdown. Callbacks and the idle
 * sweep hold the state weakly, so they do not prolong its life.
 */
#include "mcp_server/streamable_http_server.hpp"

#include <algorithm>
#include <expected>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <mutex>
#include <unordered_map>

#include "jsonrpc/json_rpc.hpp"
#include "jsonrpc/message_lines.hpp"
#include "jsonrpc/off_loop_read.hpp"
#include "mcp_server/server_session.hpp"
#include "mcp_server/streamable_http_rules.hpp"
#include "records/json_fast_reader.hpp"
#include "runtime/no_throw.hpp"
#include "runtime/one_shot.hpp"
#include "runtime/spawn.hpp"

namespace korvane {

namespace asio = boost::asio;

namespace {

// The JSON-RPC codes of the transport's own refusals.
constexpr int kTransportRefusal = -32000;
constexpr int kSessionNotFound = -32001;

// Also the answer when a session ends between its lookup and the hand-over of the message, or
// before its JSON answer is ready.
HttpServerResponse session_not_found() { return json_rpc_refusal(404, kSessionNotFound, "Session not found"); }

// The session id goes out with the stream because the client of an initialize learns it from this
// header and must send it from then on.
HttpServerResponse event_stream_response(std::shared_ptr<ResponseBodyStream> stream, const std::string& session_id) {
  HttpServerResponse response;
  response.headers.add("content-type", "text/event-stream");
  response.headers.add("cache-control", "no-cache");
  response.headers.add(std::string(kMcpSessionIdHeader), session_id);
  response.stream = std::move(stream);
  return response;
}

// A posted body as a message, or the text of its refusal as a parse error.
std::expected<Json, std::string> read_posted_body(std::string_view body, const MessageLineLimits& limits) {
  // Refused before parsing: a deep value would be copied and destroyed recursively.
  if (nesting_exceeds(body, limits.max_depth)) {
    return std::unexpected("Parse error: JSON nested deeper than " + std::to_string(limits.max_depth) + " levels");
  }
  // Invalid JSON comes back as a discarded value, which is told apart here from a valid null.
  Json message = read_json_or_discarded(body);
  if (message.is_discarded()) return std::unexpected(std::string("Parse error: Invalid JSON"));
  return message;
}

// Clients of 2025-11-25 and later skip an event without data; older ones may not.
bool expects_priming(std::string_view protocol_version) { return protocol_version >= "2025-11-25"; }

// An initialize names the revision in its params, when they are what the handshake reads.
bool expects_priming(const Json& initialize_params) {
  // Params that are no object yield their own end(), so they count as naming no version and the
  // stream opens without a priming event.
  const auto version = initialize_params.is_object() ? initialize_params.find("protocolVersion") : initialize_params.end();
  return version != initialize_params.end() && version->is_string() && expects_priming(version->get<std::string_view>());
}

// A request after initialize names the session's revision in its header.
bool expects_priming(const HttpServerRequest& request) {
  // A missing header becomes an empty string, which sorts below any date, so no priming event is
  // sent.
  return expects_priming(request.headers.get(kMcpProtocolVersionHeader).value_or(""));
}

std::string supported_versions_text() {
  std::string text;
  for (const auto& version : supported_mcp_protocol_versions()) {
    if (!text.empty()) text += ", ";
    text += version;
  }
  return text;
}

}  // namespace

// The service's working part. It must be owned by a shared_ptr: create_session() takes a weak
// pointer to it, and a request under way keeps it alive after the service object is gone.
struct StreamableHttpService::State : std::enable_shared_from_this<State> {
  State(asio::any_io_executor ex, McpSessionHandlerFactory factory, StreamableHttpServerConfig cfg)
      : executor(std::move(ex)), handlers(std::move(factory)), config(std::move(cfg)) {}

  asio::any_io_executor executor;
  McpSessionHandlerFactory handlers;
  StreamableHttpServerConfig config;

  mutable std::mutex mutex;  // guards the two members below
  bool shut_down = false;
  std::unordered_map<std::string, std::shared_ptr<ServerSession>> sessions;

  std::shared_ptr<ServerSession> create_session() {
    // Made before the lock is taken, so a slow factory does not hold up other requests; when the
    // service has shut down the handler is dropped unused.
    auto handler = handlers();
    std::shared_ptr<ServerSession> session;
    {
      std::lock_guard lock(mutex);
      // Checked under the same lock as the insertion, so no session can enter the map after
      // close_all() has emptied it.
      if (shut_down) return nullptr;
      session = std::make_shared<ServerSession>(new_mcp_session_id(), executor, std::move(handler),
                                                config.session_limits);
      sessions.emplace(session->id(), session);
    }
    // A session that ends by itself (its queue overflowed) leaves at once. Handed to a task:
    // the callback may run where the session's last owner is being dropped. Not while the
    // service itself goes (its sessions end with it, and the runtime may be gone before it).
    session->peer().on_close([weak = weak_from_this(), id = session->id(), ex = executor] {
      if (weak.expired()) return;
      asio::post(ex, [weak, id] {
        // A session that a DELETE, the sweep or the shutdown took out already is not found, and
        // nothing happens.
        if (auto state = weak.lock()) state->remove_session(id);
      });
    });
    return session;
  }

  // The caller gets shared ownership, so the session object stays valid for its request even when
  // another thread removes it from the map meanwhile.
  std::shared_ptr<ServerSession> find_session(const std::string& id) const {
    std::lock_guard lock(mutex);
    auto found = sessions.find(id);
    return found == sessions.end() ? nullptr : found->second;
  }

  // Takes the session out of the map without closing it. Of two concurrent callers one receives it
  // and the other gets null, so whoever receives it is the one to close it.
  std::shared_ptr<ServerSession> remove_session(const std::string& id) {
    std::lock_guard lock(mutex);
    auto found = sessions.find(id);
    if (found == sessions.end()) return nullptr;
    // Moved out before the erase, so the map's reference is not dropped under the lock, where it
    // could be the last one.
    auto session = std::move(found->second);
    sessions.erase(found);
    return session;
  }

  void close_all() {
    std::unordered_map<std::string, std::shared_ptr<ServerSession>> ended;
    {
      std::lock_guard lock(mutex);
      // Set in the same locked step as the swap: a concurrent create_session() either gets its
      // session in before this and has it closed below, or sees the flag and gives up.
      shut_down = true;
      ended.swap(sessions);
    }
    for (auto& [id, session] : ended) session->close();
  }

  // Ends the sessions that have had no open stream and no pending request since `cutoff`.
  void close_idle(std::chrono::steady_clock::time_point cutoff) {
    std::vector<std::shared_ptr<ServerSession>> ended;
    {
      std::lock_guard lock(mutex);
      for (auto it = sessions.begin(); it != sessions.end();) {
        // The transport's state is read while the map's mutex is held, so code that holds a
        // transport's lock must not wait for this one.
        auto since = it->second->transport().idle_since();
        // No value means an open stream or a pending request, and the session stays. With a limit
        // of 60 s and a sweep at second 100 the cutoff is 40: a session idle since 30 goes, one
        // idle since 50 stays.
        if (since && *since < cutoff) {
          ended.push_back(std::move(it->second));
          it = sessions.erase(it);
        } else {
          ++it;
        }
      }
    }
    // Closed after the lock is released, so requests for other sessions do not wait for it.
    for (auto& session : ended) session->close();
  }

  bool is_shut_down() const {
    std::lock_guard lock(mutex);
    return shut_down;
  }

  // The session a non-initialize request names, or the refusal to answer with.
  std::expected<std::shared_ptr<ServerSession>, HttpServerResponse> session_of(const HttpServerRequest& request) const {
    auto id = request.headers.get(kMcpSessionIdHeader);
    if (!id) {
      return std::unexpected(json_rpc_refusal(400, kTransportRefusal, "Bad Request: Mcp-Session-Id header is required"));
    }
    auto session = find_session(std::string(*id));
    if (!session) return std::unexpected(session_not_found());
    // The version header may be absent; only a version that is present and not in the list is
    // refused.
    if (auto version = request.headers.get(kMcpProtocolVersionHeader); version && !is_supported_protocol_version(*version)) {
      return std::unexpected(json_rpc_refusal(400, kTransportRefusal,
                                              "Bad Request: Unsupported protocol version: " + std::string(*version) +
                                                  " (supported versions: " + supported_versions_text() + ")"));
    }
    return session;
  }

  // A client that accepts both forms gets the event stream. That response returns at once and the
  // answer follows on the stream, while a JSON response keeps this coroutine waiting until the
  // peer has answered or the session has ended.
  asio::awaitable<HttpServerResponse> answer_request(std::shared_ptr<ServerSession> session, JsonRpcRequest request,
                                                     AcceptedReplies accepted, bool primed) {
    auto& transport = session->transport();
    // Replies wait under their request's id, so a second request with the same id would compete
    // for the first one's entry.
    if (transport.is_pending(request.id)) {
      co_return json_rpc_refusal(409, kTransportRefusal, "Conflict: a request with this id is still pending");
    }
    if (accepted.event_stream) {
      auto stream = transport.submit_streamed_request(std::move(request), primed);
      if (!stream) co_return session_not_found();
      co_return event_stream_response(std::move(stream), session->id());
    }
    OneShot<std::string> reply(executor);
    // The transport receives a copy of the slot, and this coroutine waits on its own for what is
    // set through that copy.
    if (!transport.submit_json_request(std::move(request), reply)) co_return session_not_found();
    auto answer = co_await reply.wait();
    // The slot closes without a value when the session ends before the answer.
    if (!answer) co_return session_not_found();
    auto response = make_text_response(200, "application/json", std::move(*answer));
    response.headers.add(std::string(kMcpSessionIdHeader), session->id());
    co_return response;
  }

  // Looks at the head alone, so it can run before the body is read. The order decides which
  // refusal a request gets: the host first, then shutdown, then the method with the headers it
  // needs.
  std::expected<AcceptedReplies, HttpServerResponse> check_head(const HttpServerRequest& head) const {
    // Comes before host_allowed(), which is given a single value and would not notice a second
    // field.
    if (has_several_host_fields(head.headers)) {
      return std::unexpected(make_text_response(400, "text/plain", std::string(kManyHostsBody)));
    }
    if (!host_allowed(head.headers.get("host"), config.allowed_hosts)) {
      return std::unexpected(make_text_response(403, "text/plain", std::string(kHostNotAllowedBody)));
    }
    if (is_shut_down()) {
      return std::unexpected(json_rpc_refusal(503, kTransportRefusal, "Service Unavailable: the server is stopping"));
    }
    const AcceptedReplies accepted = parse_accept(head.headers.get("accept"));
    if (head.method == "POST") {
      if (!accepted.json && !accepted.event_stream) {
        return std::unexpected(json_rpc_refusal(
            406, kTransportRefusal, "Not Acceptable: Client must accept application/json or text/event-stream"));
      }
      if (!is_json_content_type(head.headers.get("content-type"))) {
        return std::unexpected(json_rpc_refusal(415, kTransportRefusal,
                                                "Unsupported Media Type: Content-Type must be application/json"));
      }
      return accepted;
    }
    if (head.method == "GET") {
      if (!accepted.event_stream) {
        return std::unexpected(
            json_rpc_refusal(406, kTransportRefusal, "Not Acceptable: Client must accept text/event-stream"));
      }
      return accepted;
    }
    if (head.method == "DELETE") return accepted;
    auto refusal = json_rpc_refusal(405, kTransportRefusal, "Method Not Allowed");
    // HTTP asks a 405 answer to list the methods that are allowed.
    refusal.headers.add("allow", "GET, POST, DELETE");
    return std::unexpected(std::move(refusal));
  }

  // Reads the body, sorts the message, then routes it: an initialize creates a session, any other
  // request is answered by the session its header names, and a notification or response is passed
  // on and acknowledged.
  asio::awaitable<HttpServerResponse> handle_post(HttpServerRequest request, AcceptedReplies accepted) {
    // A body of megabytes (a tool call with a large argument) is read on the compute pool: in
    // place it would hold every other connection for tens of milliseconds.
    auto read =
        co_await read_message_off_loop(std::move(request.body), {.max_depth = kMaxMessageDepth}, read_posted_body);
    // There are two layers of failure: the outer one means the read itself did not complete (500),
    // the inner one that the body was read and refused (400).
    if (!read) co_return json_rpc_refusal(500, kJsonRpcInternalError, "Internal error: the request could not be read");
    if (!*read) co_return json_rpc_refusal(400, kJsonRpcParseError, std::move(read->error()));
    Json message = std::move(**read);
    if (message.is_array()) {
      co_return json_rpc_refusal(400, kJsonRpcInvalidRequest, "Invalid Request: batched messages are not supported");
    }
    // Sorted once, here: the session hands the sorted message on to its peer.
    std::string why;
    auto parsed = read_json_rpc_message(std::move(message), &why);
    if (!parsed) co_return json_rpc_refusal(400, kJsonRpcInvalidRequest, "Invalid Request: " + why);
    // Points into `parsed`, which has to stay in place until the request is moved out of it.
    auto* rpc_request = std::get_if<JsonRpcRequest>(&*parsed);

    if (rpc_request && rpc_request->method == "initialize") {
      // Tested before create_session(), so a refused initialize leaves no session behind.
      if (request.headers.contains(kMcpSessionIdHeader)) {
        co_return json_rpc_refusal(400, kJsonRpcInvalidRequest,
                                   "Invalid Request: initialize must not carry an Mcp-Session-Id header");
      }
      auto session = create_session();
      if (!session) co_return json_rpc_refusal(503, kTransportRefusal, "Service Unavailable: the server is stopping");
      // Worked out before the call below: arguments are evaluated in no fixed order, and the
      // request might be moved from before its params are read.
      const bool primed = expects_priming(rpc_request->params);
      co_return co_await answer_request(std::move(session), std::move(*rpc_request), accepted, primed);
    }

    auto session = session_of(request);
    if (!session) co_return std::move(session.error());
    if (rpc_request) {
      const bool primed = expects_priming(request);
      co_return co_await answer_request(std::move(*session), std::move(*rpc_request), accepted, primed);
    }
    if (!(*session)->transport().submit(std::move(*parsed))) co_return session_not_found();
    HttpServerResponse accepted_response;
    // There is nothing to answer to a notification or a response, so the body stays empty.
    accepted_response.status = 202;
    co_return accepted_response;
  }

  HttpServerResponse handle_get(const HttpServerRequest& request) const {
    auto session = session_of(request);
    if (!session) return std::move(session.error());
    const bool primed = expects_priming(request);
    auto stream = (*session)->transport().open_get_stream(request.headers.get("last-event-id"), primed);
    // Busy means another standalone stream is open; the other refusal means the session ended
    // after it was looked up.
    if (!stream && stream.error() == ServerSessionTransport::StreamRefusal::Busy) {
      return json_rpc_refusal(409, kTransportRefusal, "Conflict: Only one SSE stream is allowed per session");
    }
    if (!stream) return session_not_found();
    return event_stream_response(std::move(*stream), (*session)->id());
  }

  HttpServerResponse handle_delete(const HttpServerRequest& request) {
    auto session = session_of(request);
    if (!session) return std::move(session.error());
    // When two DELETEs race, the one that gets the session out of the map closes it, and the other
    // still answers 200.
    if (auto removed = remove_session((*session)->id())) removed->close();
    HttpServerResponse response;
    response.status = 200;
    return response;
  }
};

namespace {

// Looks for idle sessions now and then while the service lives. A client that left without a
// DELETE would otherwise keep its session, and everything queued for it, forever.
asio::awaitable<void> sweep_idle_sessions(std::weak_ptr<StreamableHttpService::State> weak,
                                          std::chrono::milliseconds idle_limit) {
  // A quarter of the limit, within bounds: 60 s gives 15 s, 20 ms gives 10 ms instead of 5, and
  // ten minutes give 30 s instead of 150. A session can therefore outlast its limit by about one
  // interval.
  const auto interval = std::clamp(idle_limit / 4, std::chrono::milliseconds(10), std::chrono::milliseconds(30'000));
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(interval);
    (void)co_await timer.async_wait(kNoThrow);
    // Locked anew in each round and let go at its end: a pointer held across the wait would keep
    // the state alive for as long as the loop runs.
    auto state = weak.lock();
    if (!state || state->is_shut_down()) co_return;
    state->close_idle(std::chrono::steady_clock::now() - idle_limit);
  }
}

}  // namespace

StreamableHttpService::StreamableHttpService(asio::any_io_executor executor, McpSessionHandlerFactory handlers,
                                             StreamableHttpServerConfig config)
    : state_(std::make_shared<State>(std::move(executor), std::move(handlers), std::move(config))) {
  // A timeout of zero or less turns the sweep off, and idle sessions then stay.
  if (state_->config.session_idle_timeout.count() > 0) {
    // `state_` turns into a weak pointer here, so the detached task does not own the state.
    spawn_detached(state_->executor, sweep_idle_sessions(state_, state_->config.session_idle_timeout),
                   "mcp idle session sweep");
  }
  if (state_->config.shutdown) {
    std::weak_ptr<State> weak = state_;
    // The state holds `shutdown` in its config, so a callback that owned the state could keep both
    // alive.
    state_->config.shutdown->on_cancel([weak] {
      if (auto state = weak.lock()) state->close_all();
    });
  }
}

std::expected<AcceptedReplies, HttpServerResponse> StreamableHttpService::check_head(const HttpServerRequest& head) const {
  return state_->check_head(head);
}

// For callers that have not checked the head themselves; the other overload takes the result of a
// check already made.
asio::awaitable<HttpServerResponse> StreamableHttpService::handle(HttpServerRequest request) const {
  auto checked = state_->check_head(request);
  if (!checked) co_return std::move(checked.error());
  co_return co_await handle(std::move(request), *checked);
}

asio::awaitable<HttpServerResponse> StreamableHttpService::handle(HttpServerRequest request,
                                                                  AcceptedReplies accepted) const {
  // The service object may be destroyed while this coroutine is suspended, so it keeps a reference
  // of its own.
  auto state = state_;
  if (request.method == "POST") {
    co_return co_await state->handle_post(std::move(request), accepted);
  }
  if (request.method == "GET") co_return state->handle_get(request);
  // check_head() lets only POST, GET and DELETE through, so what remains is a DELETE. A caller
  // that skips the check would have any other method treated as one.
  co_return state->handle_delete(request);
}

// A snapshot: sessions may come and go as soon as the lock is released.
std::size_t StreamableHttpService::session_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->sessions.size();
}

}  // namespace korvane
