#include "mcp_client/http_transport.hpp"

#include <algorithm>
#include <map>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <spdlog/spdlog.h>

#include "http/sse_parser.hpp"
#include "mcp_client/client_service.hpp"
#include "mcp_client/http_reply.hpp"
#include "jsonrpc/off_loop_read.hpp"
#include "jsonrpc/json_rpc.hpp"
#include "jsonrpc/message_lines.hpp"
#include "records/json_text.hpp"
#include "runtime/channel.hpp"
#include "runtime/no_throw.hpp"
#include "telemetry/repeated_warning.hpp"

namespace korvane {

namespace asio = boost::asio;

namespace {

using Incoming = std::expected<Json, std::string>;
constexpr std::size_t kErrorBodyLimit = 4096;

bool is_event_stream(const HttpResponse& response) {
  auto type = response.header("Content-Type");
  return type && type->find("text/event-stream") != std::string_view::npos;
}

std::optional<Json> request_id(const Json& message) {
  if (message.is_object() && message.contains("method") && message.contains("id")) return message["id"];
  return std::nullopt;
}

bool is_response_to(const Json& message, const Json& id) {
  return message.is_object() && message.contains("id") && message["id"] == id &&
         (message.contains("result") || message.contains("error"));
}

// A message, or a batch with one, that answers request `id`.
bool answers_request(const Json& message, const Json& id) {
  if (!message.is_array()) return is_response_to(message, id);
  return std::any_of(message.begin(), message.end(), [&](const Json& item) { return is_response_to(item, id); });
}

bool is_blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// What a POST carried, for the log when the server refuses it.
std::string what_was_posted(const Json& message) {
  if (message.is_object() && message.contains("method") && message["method"].is_string()) {
    return "notification " + message["method"].get<std::string>();
  }
  if (message.is_object() && message.contains("id")) return "the answer to request " + message["id"].dump();
  return "a message";
}

// What the exchange of a posted message reads of it once its text is written: all but the
// params and the result, which a large message is made of.
Json message_head(const Json& message) {
  if (!message.is_object()) return Json();
  Json head = Json::object();
  for (auto member = message.begin(); member != message.end(); ++member) {
    if (member.key() != "params" && member.key() != "result") head[member.key()] = *member;
  }
  return head;
}

std::string write_compact_message(const Json& message) { return write_compact(message); }

bool has_method(const Json& message, std::string_view method) {
  return message.is_object() && message.contains("method") && message["method"].is_string() &&
         message["method"].get_ref<const std::string&>() == method;
}

// The tasks of the POSTs, the GET stream and close, all on the loop.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(asio::any_io_executor executor, HttpTransportConfig config)
      : executor_(std::move(executor)), client_(executor_, config.options.client), config_(std::move(config)) {
    auto [sender, receiver] = make_unbounded_channel<Incoming>(executor_);
    incoming_ = std::move(sender);
    receiver_ = std::move(receiver);
  }

  ChannelReceiver<Incoming>& receiver() { return receiver_; }

  void start_post(Json message) {
    std::optional<std::string> request;
    if (auto id = request_id(message)) request = id->dump();
    spawn_tracked([](std::shared_ptr<HttpSession> self, Json m) { return self->post(std::move(m)); }(
                      shared_from_this(), std::move(message)),
                  std::move(request));
  }

  asio::awaitable<void> close() {
    co_await do_close(shared_from_this());
  }

  void close_in_background() { asio::co_spawn(executor_, do_close(shared_from_this()), asio::detached); }

 private:
  // Runs `task` so that close (or, for the POST of a request, its cancellation) can stop it: the
  // task's cancellation slot is a signal's that the session keeps while it runs.
  void spawn_tracked(asio::awaitable<void> task, std::optional<std::string> request = std::nullopt) {
    auto signal = std::make_shared<asio::cancellation_signal>();
    auto slot = signal->slot();
    // The completion keeps the signal: it must outlive the spawned operation, not only the task.
    asio::co_spawn(executor_, tracked(shared_from_this(), std::move(task), std::move(request), signal),
                   asio::bind_cancellation_slot(slot, [signal](const std::exception_ptr&) {}));
  }

  static asio::awaitable<void> tracked(std::shared_ptr<HttpSession> self, asio::awaitable<void> task,
                                       std::optional<std::string> request,
                                       std::shared_ptr<asio::cancellation_signal> signal) {
    if (self->closed_) co_return;
    const auto key = self->next_task_++;
    self->signals_[key] = std::move(signal);
    if (request) self->request_tasks_[*request] = key;
    try {
      co_await std::move(task);
    } catch (...) {
      // A stopped task may end with the cancellation's exception; there is nobody to tell.
    }
    if (request) {
      if (auto it = self->request_tasks_.find(*request); it != self->request_tasks_.end() && it->second == key) {
        self->request_tasks_.erase(it);
      }
    }
    self->signals_.erase(key);
  }

  // A cancelled request gets no answer, so the event stream that would carry it is let go
  // instead of being held open for the rest of the session.
  void stop_request_stream(const Json& cancelled) {
    if (!cancelled.is_object() || !cancelled.contains("params") || !cancelled["params"].is_object()) return;
    const auto& params = cancelled["params"];
    if (!params.contains("requestId")) return;
    auto task = request_tasks_.find(params["requestId"].dump());
    if (task == request_tasks_.end()) return;
    if (auto signal = signals_.find(task->second); signal != signals_.end()) {
      signal->second->emit(asio::cancellation_type::terminal);
    }
  }

  static asio::awaitable<void> do_close(std::shared_ptr<HttpSession> self) {
    if (self->closed_) co_return;
    self->closed_ = true;
    for (auto& [key, signal] : self->signals_) signal->emit(asio::cancellation_type::terminal);
    for (auto* held_back : {&self->refusals_, &self->unreadable_answers_, &self->skipped_events_}) {
      held_back->write_count();
    }
    if (self->session_id_) {
      // Tell the server the session is over; it may refuse (405) or be gone already.
      auto request = self->make_request(HttpMethod::Delete, std::nullopt);
      request.options.total_timeout = self->config_.options.delete_timeout;
      (void)co_await self->client_.fetch(std::move(request));
    }
    self->incoming_.send(std::unexpected(std::string("connection closed")));
  }

  HttpRequest make_request(HttpMethod method, std::optional<std::string> body) {
    HttpRequest request;
    request.method = method;
    request.url = config_.url;
    request.headers = config_.headers;
    if (config_.authorization) {
      if (auto value = config_.authorization->header()) request.headers.set("Authorization", std::move(*value));
    }
    if (session_id_) request.headers.set("Mcp-Session-Id", *session_id_);
    if (initialize_sent_) request.headers.set("MCP-Protocol-Version", protocol_version_);
    request.body = std::move(body);
    return request;
  }

  HttpRequest post_request(std::string body) {
    auto request = make_request(HttpMethod::Post, std::move(body));
    request.headers.set("Accept", "application/json, text/event-stream");
    request.headers.set("Content-Type", "application/json");
    return request;
  }

  void fail(std::string text) {
    if (closed_ || failed_) return;
    failed_ = true;
    incoming_.send(std::unexpected(std::move(text)));
  }

  // Answers request `id` with an error of ours: its reply failed, the connection goes on.
  void fail_request(const Json& id, std::string text) {
    if (closed_ || failed_) return;
    incoming_.send(make_error_response(id, JsonRpcError{kJsonRpcInternalError, std::move(text), std::nullopt}));
  }

  // A refusal of the POST (or stream resumption) behind request `id` fails that request; one of
  // a notification or an answer has no one to tell and is logged. Only a 404 for our session
  // ends the connection: the server has ended the session.
  asio::awaitable<void> refused(HttpResponse& response, const std::optional<Json>& id, std::string_view what) {
    if (response.status() == 404 && session_id_) {
      fail("the server ended session " + *session_id_ + " (HTTP status 404 Not Found)");
      co_return;
    }
    auto body = co_await response.read_start(kErrorBodyLimit);
    auto text = http_status_text(response.status(), body ? *body : std::string());
    if (id) {
      fail_request(*id, std::move(text));
    } else if (refusals_.admit()) {
      spdlog::warn("mcp http: the server refused {}: {}", what, text);
    }
  }

  // A POST that failed. An answer the server sent that is not readable HTTP fails only the
  // request behind it (a notification's is logged): the server is there and the next request may
  // fare better. Any other failure (the server unreachable, the connection lost) ends the
  // connection.
  void exchange_failed(const HttpError& error, const std::optional<Json>& id, const Json& message) {
    if (error.kind == HttpErrorKind::Cancelled) return;
    if (error.kind != HttpErrorKind::InvalidResponse) return fail(error.message);
    if (id) return fail_request(*id, error.message);
    if (unreadable_answers_.admit()) {
      spdlog::warn("mcp http: the answer to {} was unreadable: {}", what_was_posted(message), error.message);
    }
  }

  // The version the server chose goes on every request after its initialize answer.
  void note_protocol_version(const Json& message) {
    if (!initialize_id_ || !is_response_to(message, *initialize_id_)) return;
    initialize_id_.reset();
    if (message.contains("result")) protocol_version_ = protocol_version_header(message["result"]);
  }

  void deliver(Json message) {
    if (message.is_array()) {
      for (auto& item : message) {
        note_protocol_version(item);
        incoming_.send(std::move(item));
      }
    } else {
      note_protocol_version(message);
      incoming_.send(std::move(message));
    }
  }

  std::string too_large_text(std::string_view what) const {
    return "the server sent " + std::string(what) + " larger than " +
           std::to_string(config_.options.limits.max_line_bytes) + " bytes";
  }

  asio::awaitable<void> post(Json message) {
    if (has_method(message, "notifications/cancelled")) stop_request_stream(message);
    const bool is_initialize = has_method(message, "initialize");
    const auto id = request_id(message);
    // A message of megabytes (a tool call with a large argument) is written out on the compute
    // pool; what the rest of the exchange reads of it stays here.
    Json head = message_head(message);
    auto text = co_await write_message_off_loop(std::move(message), write_compact_message);
    message = std::move(head);
    if (!text) text = std::unexpected(std::string(kWriteCancelledText));
    if (!*text) {
      if (id) co_return fail_request(*id, std::move(text->error()));
      spdlog::warn("mcp http: {} was not sent: {}", what_was_posted(message), text->error());
      co_return;
    }
    // A token past its lifetime is renewed first; one the server calls invalid, once, after the
    // refusal, and the message is sent again, so its text is kept for that.
    std::optional<std::string> resend;
    if (config_.authorization) {
      co_await config_.authorization->renew(std::nullopt);
      resend = **text;
    }
    auto request = post_request(std::move(**text));
    if (is_initialize) {
      initialize_sent_ = true;
      initialize_id_ = id;
    }
    const std::string sent_authorization(request.headers.get("Authorization").value_or(""));
    auto response = co_await client_.send(std::move(request));
    if (response && resend && response->status() == 401) {
      HttpAuthorization::Refusal refusal{sent_authorization, std::string(response->header("WWW-Authenticate").value_or(""))};
      if (co_await config_.authorization->renew(std::move(refusal))) {
        (void)co_await response->read_body(kErrorBodyLimit);
        response = co_await client_.send(post_request(std::move(*resend)));
      }
    }
    if (!response) co_return exchange_failed(response.error(), id, message);
    if (is_initialize) {
      if (auto session = response->header("Mcp-Session-Id")) session_id_ = std::string(*session);
    }
    const int status = response->status();
    if (status < 200 || status >= 300) co_return co_await refused(*response, id, what_was_posted(message));
    if (has_method(message, "notifications/initialized") && !get_stream_started_) {
      get_stream_started_ = true;
      spawn_tracked(open_get_stream(shared_from_this()));
    }
    if (status == 202 || !id) {
      (void)co_await response->read_body(kErrorBodyLimit);
      co_return;
    }
    if (is_event_stream(*response)) co_return co_await read_stream(std::move(*response), id);
    auto body = co_await response->read_body(config_.options.limits.max_line_bytes);
    if (!body) {
      if (body.error().kind == HttpErrorKind::BodyTooLarge) co_return fail_request(*id, too_large_text("a reply"));
      co_return exchange_failed(body.error(), id, message);
    }
    auto reply = co_await read_message_off_loop(std::move(*body), config_.options.limits, read_reply_json);
    if (!reply) co_return fail_request(*id, std::string(kReadCancelledText));
    if (!*reply) co_return fail_request(*id, std::move(reply->error()));
    const bool answered = answers_request(**reply, *id);
    deliver(std::move(**reply));
    if (!answered) fail_request(*id, "the server's reply holds no answer to the request");
  }

  static asio::awaitable<void> open_get_stream(std::shared_ptr<HttpSession> self) {
    auto request = self->make_request(HttpMethod::Get, std::nullopt);
    request.headers.set("Accept", "text/event-stream");
    auto response = co_await self->client_.send(std::move(request));
    // The standalone stream is optional: a server that offers none answers 405.
    if (!response || response->status() != 200 || !is_event_stream(*response)) co_return;
    co_await self->read_stream(std::move(*response), std::nullopt);
  }

  // Reads an event stream; when it drops before it is done (the answer to `answers` arrived, or
  // for the standalone stream, the server ended it), it is resumed by GET with Last-Event-ID.
  // An event that cannot be read fails the request of its stream, which may have been its answer;
  // on the standalone stream it is logged and skipped.
  asio::awaitable<void> read_stream(HttpResponse response, std::optional<Json> answers) {
    SseParser parser(config_.options.limits.max_line_bytes);
    int attempts = 0;
    for (;;) {
      bool answered = false;
      bool dropped = false;
      bool unreadable = false;  // dropped on an answer that is not readable HTTP
      std::string why;
      for (;;) {
        auto chunk = co_await response.next_chunk();
        if (!chunk) {
          if (chunk.error().kind == HttpErrorKind::Cancelled || closed_) co_return;
          dropped = true;
          unreadable = chunk.error().kind == HttpErrorKind::InvalidResponse;
          why = chunk.error().message;
          break;
        }
        if (!*chunk) break;
        auto events = parser.feed(**chunk);
        if (!events) {
          // The only failure of the parser: an event past the limit, after which the stream is lost.
          if (!answers) spdlog::warn("mcp http: the standalone event stream ends: {}", too_large_text("an event"));
          if (answers && !answered) fail_request(*answers, too_large_text("an event"));
          co_return;
        }
        for (auto& event : *events) {
          attempts = 0;
          if (is_blank(event.data)) continue;  // a priming event
          auto message = co_await read_message_off_loop(std::move(event.data), config_.options.limits, read_reply_json);
          if (!message) {
            if (answers && !answered) fail_request(*answers, std::string(kReadCancelledText));
            co_return;
          }
          if (!*message) {
            if (!answers) {
              if (skipped_events_.admit()) {
                spdlog::warn("mcp http: skipping an event of the standalone stream: {}", message->error());
              }
              continue;
            }
            if (!answered) fail_request(*answers, std::move(message->error()));
            co_return;
          }
          const bool answers_now = answers && !answered && answers_request(**message, *answers);
          if (answers_now) answered = true;
          deliver(std::move(**message));
        }
      }
      parser.finish();
      if (closed_ || answered) co_return;
      if (parser.last_event_id().empty()) {
        if (answers && unreadable) {
          fail_request(*answers, why);
        } else if (answers) {
          fail(dropped ? why : std::string("the server ended the event stream before answering"));
        }
        co_return;
      }
      if (!answers && !dropped && attempts > 0) co_return;
      if (++attempts > config_.options.max_resume_attempts) {
        if (answers) fail("the event stream could not be resumed" + (why.empty() ? std::string() : ": " + why));
        co_return;
      }
      asio::steady_timer timer(executor_, parser.retry().value_or(config_.options.default_retry));
      auto [waited] = co_await timer.async_wait(kNoThrow);
      if (waited || closed_) co_return;
      auto request = make_request(HttpMethod::Get, std::nullopt);
      request.headers.set("Accept", "text/event-stream");
      request.headers.set("Last-Event-ID", parser.last_event_id());
      auto resumed = co_await client_.send(std::move(request));
      if (!resumed) {
        if (resumed.error().kind == HttpErrorKind::Cancelled) co_return;
        why = resumed.error().message;
        continue;
      }
      if (resumed->status() < 200 || resumed->status() >= 300) {
        co_return co_await refused(*resumed, answers, "resuming the standalone event stream");
      }
      if (resumed->status() != 200 || !is_event_stream(*resumed)) {
        if (answers) fail_request(*answers, "the server answered the resumption of the event stream without one");
        co_return;
      }
      response = std::move(*resumed);
    }
  }

  asio::any_io_executor executor_;
  HttpClient client_;
  HttpTransportConfig config_;
  ChannelSender<Incoming> incoming_;
  ChannelReceiver<Incoming> receiver_;
  std::map<std::uint64_t, std::shared_ptr<asio::cancellation_signal>> signals_;
  std::map<std::string, std::uint64_t> request_tasks_;  // request id (as JSON text) -> its POST's task
  std::uint64_t next_task_ = 0;
  std::optional<std::string> session_id_;
  std::optional<Json> initialize_id_;  // until its answer arrives
  std::string protocol_version_ = kMcpProtocolVersion;
  bool initialize_sent_ = false;
  bool get_stream_started_ = false;
  bool closed_ = false;
  bool failed_ = false;
  // What the server does with our notifications and answers, and what it puts on its own stream,
  // is up to it, as is how often.
  RepeatedWarning refusals_{"mcp http: {} more refusals of notifications and answers were not logged"};
  RepeatedWarning unreadable_answers_{
      "mcp http: {} more unreadable answers to notifications and answers were not logged"};
  RepeatedWarning skipped_events_{
      "mcp http: {} more events of the standalone stream that cannot be read were skipped"};
};

class HttpTransport final : public McpTransport {
 public:
  HttpTransport(asio::any_io_executor executor, HttpTransportConfig config)
      : session_(std::make_shared<HttpSession>(std::move(executor), std::move(config))) {}
  ~HttpTransport() override {
    if (!closed_) session_->close_in_background();
  }

  asio::awaitable<std::expected<void, std::string>> send(Json message) override {
    co_return send_at_once(std::move(message));
  }

  std::expected<void, std::string> send_at_once(Json message) override {
    if (closed_) return std::unexpected(std::string("connection closed"));
    session_->start_post(std::move(message));
    return {};
  }

  asio::awaitable<std::expected<ReceivedMessage, std::string>> receive() override {
    if (ended_) co_return std::unexpected(*ended_);
    auto next = co_await session_->receiver().recv();
    if (!next) next = std::unexpected(std::string("connection closed"));
    if (!*next) ended_ = next->error();
    co_return std::move(*next);
  }

  bool sends_at_once() const override { return true; }

  asio::awaitable<void> close() override {
    if (std::exchange(closed_, true)) co_return;
    co_await session_->close();
  }

 private:
  std::shared_ptr<HttpSession> session_;
  std::optional<std::string> ended_;
  bool closed_ = false;
};

}  // namespace

std::shared_ptr<McpTransport> make_http_transport(asio::any_io_executor executor, HttpTransportConfig config) {
  return std::make_shared<HttpTransport>(std::move(executor), std::move(config));
}

}  // namespace korvane
