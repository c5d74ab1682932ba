#pragma once
// One request over clear-text HTTP/1.1 on a connection of the client's own pool (see
// plain_target.hpp for which ones). For a small exchange with a local server, curl's work per
// request (URL and header handling, proxy look-ups, connection matching) is most of the cost;
// this path writes the request in one piece and reads the answer with Beast's parser. It keeps
// the curl path's behaviour: the same error texts, limits, time-outs and back-pressure. Used on
// the client's strand only.
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "http/curl_failure.hpp"
#include "http/curl_multi.hpp"
#include "http/plain_target.hpp"
#include "http/transfer_base.hpp"

namespace korvane::http_detail {

class PlainTransfer final : public TransferBase, public std::enable_shared_from_this<PlainTransfer> {
 public:
  PlainTransfer(std::shared_ptr<CurlMulti> multi, HttpRequest request, PlainTarget target);
  ~PlainTransfer() override;

  const Strand& strand() const override { return multi_->strand(); }
  void start(HeadHandler handler, std::uint64_t operation) override;
  void wait_chunk(ChunkHandler handler, std::uint64_t operation) override;
  void abort(HttpError error) override;
  std::optional<ChunkResult> take_ready_chunk() override;

 private:
  using Socket = boost::asio::ip::tcp::socket;
  using Parser = boost::beast::http::response_parser<boost::beast::http::buffer_body>;
  // How an attempt on one connection ended.
  enum class Attempt { Answered, StaleConnection, Failed };

  static boost::asio::awaitable<void> run(std::shared_ptr<PlainTransfer> self);
  boost::asio::awaitable<bool> connect();
  boost::asio::awaitable<Attempt> exchange(bool reused);
  boost::asio::awaitable<void> read_body();
  // One step of the parser over what is buffered, reading the socket only when it needs more;
  // `wait_first` when the socket cannot hold the bytes yet.
  boost::asio::awaitable<boost::system::error_code> parse_some(bool wait_first);
  void deliver_head();
  void take_body(std::string_view bytes);
  void finish();
  void fail(HttpError error);
  // The answer could not be read as HTTP: what the parser (or its guard) found, in curl's words.
  HttpError invalid_response(const boost::system::error_code& error) const;
  HttpError thrown_failure(std::exception_ptr thrown) const;
  HttpError socket_failure(int curl_code, const char* what, const boost::system::error_code& error) const;
  void watch_connect();
  void watch_total();
  // Ends the transfer with curl's time-out once `limit` has passed (for the connect limit, only
  // while still connecting).
  void time_out_after(boost::asio::steady_timer& timer, std::chrono::milliseconds limit, bool only_while_connecting);
  void stop_timers();
  void watch_idle();
  void mark_activity() { last_activity_ = std::chrono::steady_clock::now(); }
  std::size_t buffer_limit() const { return request_.options.buffer_limit > 0 ? request_.options.buffer_limit : 1; }

  std::shared_ptr<CurlMulti> multi_;
  HttpRequest request_;
  PlainTarget target_;
  std::unique_ptr<Socket> socket_;
  boost::beast::flat_buffer input_;
  std::optional<Parser> parser_;
  TransferPhase phase_ = TransferPhase::Connecting;

  std::string unread_;  // body bytes not yet handed out
  std::uint64_t body_bytes_ = 0;
  bool head_delivered_ = false;
  bool done_ = false;
  std::optional<HttpError> failure_;  // set before done_ when the transfer failed

  boost::asio::steady_timer connect_timer_;
  boost::asio::steady_timer total_timer_;
  boost::asio::steady_timer idle_timer_;
  boost::asio::steady_timer drained_;  // wakes the reader when the caller has caught up
  std::chrono::steady_clock::time_point last_activity_;
  bool reader_waits_ = false;
};

}  // namespace korvane::http_detail
