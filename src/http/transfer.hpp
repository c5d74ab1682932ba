#pragma once
// One request in flight through curl: its easy handle, the response head and body as they
// arrive, and the one pending head or chunk wait. Used on the loop's thread only.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/steady_timer.hpp>

#include "http/curl_failure.hpp"
#include "http/curl_multi.hpp"
#include "http/http_client.hpp"
#include "http/response_head_parser.hpp"

namespace korvane::http_detail {

using HeadResult = std::expected<HttpResponse, HttpError>;
using ChunkResult = std::expected<std::optional<std::string>, HttpError>;
using HeadHandler = boost::asio::any_completion_handler<void(HeadResult)>;
using ChunkHandler = boost::asio::any_completion_handler<void(ChunkResult)>;

class Transfer final : public std::enable_shared_from_this<Transfer> {
 public:
  Transfer(std::shared_ptr<CurlMulti> multi, HttpRequest request);
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer();

  CURL* easy() const { return easy_; }
  const boost::asio::any_io_executor& executor() const { return multi_->executor(); }
  // Numbers each wait so that a late cancellation cannot hit a later one.
  std::uint64_t new_operation() { return ++operations_; }

  void start(HeadHandler handler, std::uint64_t operation);
  void wait_chunk(ChunkHandler handler, std::uint64_t operation);
  // Cancels the transfer when `operation` is still the pending wait.
  void cancel_operation(std::uint64_t operation);
  // Ends the transfer now; pending and later waits fail with `error`.
  void abort(HttpError error);
  // What a chunk wait begun now would be answered with at once (the bytes held, or the end of
  // the body), taken without the wait; none when nothing is ready or a wait is pending.
  std::optional<ChunkResult> take_ready_chunk();
  // curl finished the transfer with `code`.
  void finished(CURLcode code);

 private:
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
  std::size_t take_header(std::string_view line);
  std::size_t take_body(std::string_view bytes);
  // Fails the transfer as an answer that cannot be read; what a callback returns to curl then.
  std::size_t refuse_response(std::string_view why);
  bool configure();
  // Once the transfer has ended, on the loop: the next transfer may use the handle.
  void give_back_easy();
  // The answer a chunk wait would get at once, if any.
  std::optional<ChunkResult> ready_chunk();
  // Completions are queued, so the awaiting coroutine never resumes inside the transfer's own
  // call.
  void complete_head(HeadResult result);
  void complete_chunk(ChunkResult result);
  void resume_if_drained();
  void watch_idle();
  void mark_activity() { last_activity_ = std::chrono::steady_clock::now(); }
  TransferPhase phase() const;
  std::size_t buffer_limit() const { return request_.options.buffer_limit > 0 ? request_.options.buffer_limit : 1; }

  std::shared_ptr<CurlMulti> multi_;
  HttpRequest request_;
  CURL* easy_;
  curl_slist* header_list_ = nullptr;
  char error_buffer_[CURL_ERROR_SIZE] = {};

  ResponseHeadParser head_parser_;
  bool head_delivered_ = false;
  std::string buffer_;  // body bytes not yet handed out
  std::uint64_t body_bytes_ = 0;
  bool paused_ = false;
  bool running_ = false;
  bool done_ = false;
  std::optional<HttpError> failure_;  // set before done_ when the transfer failed
  std::optional<HttpError> own_failure_;  // a failure this side decided inside a curl callback

  std::optional<HeadHandler> head_waiter_;
  std::uint64_t head_operation_ = 0;
  std::optional<ChunkHandler> chunk_waiter_;
  std::uint64_t chunk_operation_ = 0;
  std::uint64_t operations_ = 0;

  boost::asio::steady_timer idle_timer_;
  std::chrono::steady_clock::time_point last_activity_;
};

}  // namespace korvane::http_detail
