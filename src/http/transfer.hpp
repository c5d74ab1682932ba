#pragma once
// One request in flight through curl: its easy handle, the response head and body as they
// arrive, and the one pending head or chunk wait. Used on the client's strand only.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <curl/curl.h>

#include <boost/asio/steady_timer.hpp>

#include "http/curl_failure.hpp"
#include "http/curl_multi.hpp"
#include "http/http_client.hpp"
#include "http/response_head_parser.hpp"
#include "http/transfer_base.hpp"

namespace korvane::http_detail {

class Transfer final : public TransferBase, public std::enable_shared_from_this<Transfer> {
 public:
  Transfer(std::shared_ptr<CurlMulti> multi, HttpRequest request);
  ~Transfer() override;

  CURL* easy() const { return easy_; }
  const Strand& strand() const override { return multi_->strand(); }

  void start(HeadHandler handler, std::uint64_t operation) override;
  void wait_chunk(ChunkHandler handler, std::uint64_t operation) override;
  void abort(HttpError error) override;
  std::optional<ChunkResult> take_ready_chunk() override;
  // curl finished the transfer with `code`.
  void finished(CURLcode code);

 private:
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
  std::size_t take_header(std::string_view line);
  std::size_t take_body(std::string_view bytes);
  bool configure();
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
  std::string buffer_;
  std::uint64_t body_bytes_ = 0;
  bool paused_ = false;
  bool running_ = false;
  bool done_ = false;
  std::optional<HttpError> failure_;  // set before done_ when the transfer failed
  std::optional<HttpError> own_failure_;  // a failure this side decided inside a curl callback

  boost::asio::steady_timer idle_timer_;
  std::chrono::steady_clock::time_point last_activity_;
};

}  // namespace korvane::http_detail
