#pragma once
// What a response needs of the request behind it, whichever way it travels (curl, or a plain
// HTTP/1.1 connection of the client's own): the strand it lives on, the one pending head or
// chunk wait, cancellation and abort. Used on the client's strand only, except new_operation.
#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_completion_handler.hpp>

#include "http/http_client.hpp"
#include "runtime/runtime_strand.hpp"

namespace korvane::http_detail {

using Strand = RuntimeStrand;
using HeadResult = std::expected<HttpResponse, HttpError>;
using ChunkResult = std::expected<std::optional<std::string>, HttpError>;
using HeadHandler = boost::asio::any_completion_handler<void(HeadResult)>;
using ChunkHandler = boost::asio::any_completion_handler<void(ChunkResult)>;

class TransferBase {
 public:
  TransferBase() = default;
  TransferBase(const TransferBase&) = delete;
  TransferBase& operator=(const TransferBase&) = delete;
  virtual ~TransferBase() = default;

  virtual const Strand& strand() const = 0;
  // Numbers each wait so that a late cancellation cannot hit a later one. Any thread.
  std::uint64_t new_operation() { return ++operations_; }

  virtual void start(HeadHandler handler, std::uint64_t operation) = 0;
  virtual void wait_chunk(ChunkHandler handler, std::uint64_t operation) = 0;
  // Cancels the transfer when `operation` is still the pending wait.
  void cancel_operation(std::uint64_t operation);
  // Ends the transfer now; pending and later waits fail with `error`.
  virtual void abort(HttpError error) = 0;
  // What a chunk wait begun now would be answered with at once (the bytes held, or the end of
  // the body), taken without the wait; none when nothing is ready or a wait is pending.
  virtual std::optional<ChunkResult> take_ready_chunk() = 0;

 protected:
  // Completions are queued, so the awaiting coroutine never resumes inside the transfer's own
  // call; from the strand they go to the handler's own executor.
  void complete_head(HeadResult result);
  void complete_chunk(ChunkResult result);
  // Takes a chunk wait: refused while another is pending, answered at once with the bytes held
  // (or the end, once `done`), else kept until bytes come.
  enum class ChunkWait { Refused, HandedOut, Ended, Waiting };
  ChunkWait take_chunk_wait(ChunkHandler handler, std::uint64_t operation, std::string& held, bool done,
                            const std::optional<HttpError>& failure);
  // Keeps `bytes` for a reader that lags, in `held`. Past a small size the room is taken in one
  // step, up to what the transfer holds before it pauses (`limit`, and one more piece past it):
  // doubling would move the held text again at every step, and once more past the limit.
  static void hold(std::string& held, std::string_view bytes, std::size_t limit);
  // The answer such a wait would get at once, if any.
  std::optional<ChunkResult> ready_chunk(std::string& held, bool done, const std::optional<HttpError>& failure);

  std::optional<HeadHandler> head_waiter_;
  std::uint64_t head_operation_ = 0;
  std::optional<ChunkHandler> chunk_waiter_;
  std::uint64_t chunk_operation_ = 0;

 private:
  std::atomic<std::uint64_t> operations_ = 0;
};

}  // namespace korvane::http_detail
