/*
 * Holds a transfer's one head wait and one chunk wait, and answers each by queueing its handler on
 * the strand. A chunk wait is stored first and then checked against the held bytes and the end
 * state, which the caller owns and passes in; if neither answers it, it stays until complete_chunk
 * is called.
 */
#include "http/transfer_base.hpp"

#include <algorithm>

#include <boost/asio/append.hpp>
#include <boost/asio/defer.hpp>

#include "http/curl_failure.hpp"

namespace korvane::http_detail {

namespace asio = boost::asio;

namespace {

// Queued as continuations of the current handler, so on a pool they stay on this thread instead
// of waking another.
template <class Handler, class Result>
void post_completion(Handler handler, Result result, const Strand& strand) {
  asio::defer(strand, asio::append(std::move(handler), std::move(result)));
}

}  // namespace

// Both the waiter and its number are checked, because completing a wait clears the waiter but
// leaves the old number behind.
void TransferBase::cancel_operation(std::uint64_t operation) {
  const bool head_pending = head_waiter_ && head_operation_ == operation;
  const bool chunk_pending = chunk_waiter_ && chunk_operation_ == operation;
  if (head_pending || chunk_pending) abort(cancelled_error("request cancelled"));
}

// The head waiter must be set. It is cleared before the handler is queued, so the slot is already
// free when the handler runs.
void TransferBase::complete_head(HeadResult result) {
  HeadHandler handler = std::move(*head_waiter_);
  head_waiter_.reset();
  post_completion(std::move(handler), std::move(result), strand());
}

void TransferBase::complete_chunk(ChunkResult result) {
  ChunkHandler handler = std::move(*chunk_waiter_);
  chunk_waiter_.reset();
  post_completion(std::move(handler), std::move(result), strand());
}

TransferBase::ChunkWait TransferBase::take_chunk_wait(ChunkHandler handler, std::uint64_t operation, std::string& held,
                                                      bool done, const std::optional<HttpError>& failure) {
  if (chunk_waiter_) {
    post_completion(std::move(handler),
                    ChunkResult(std::unexpect, HttpError{HttpErrorKind::Transfer, "a body read is already pending"}),
                    strand());
    return ChunkWait::Refused;
  }
  // Read before ready_chunk, which empties `held`.
  const bool had_bytes = !held.empty();
  chunk_waiter_.emplace(std::move(handler));
  chunk_operation_ = operation;
  if (auto ready = ready_chunk(held, done, failure)) {
    complete_chunk(std::move(*ready));
    return had_bytes ? ChunkWait::HandedOut : ChunkWait::Ended;
  }
  return ChunkWait::Waiting;
}

void TransferBase::hold(std::string& held, std::string_view bytes, std::size_t limit) {
  // A body piece is at most 16 KB from either transport; held bytes up to this grow as any text.
  constexpr std::size_t kPiece = 16 * 1024;
  constexpr std::size_t kHeldInPlace = 64 * 1024;
  const std::size_t needed = held.size() + bytes.size();
  // With a limit of 256 KB, 60 KB held and 16 KB arriving, 76 KB is needed, so 272 KB is reserved
  // at once if the capacity is smaller.
  if (needed > held.capacity() && needed > kHeldInPlace) held.reserve(std::max(needed, limit + kPiece));
  held.append(bytes);
}

std::optional<ChunkResult> TransferBase::ready_chunk(std::string& held, bool done,
                                                     const std::optional<HttpError>& failure) {
  // Held bytes go out before the end or a failure, which the next call then reports.
  if (!held.empty()) {
    std::string bytes = std::move(held);
    held.clear();
    return ChunkResult(std::optional<std::string>(std::move(bytes)));
  }
  if (done) return failure ? ChunkResult(std::unexpect, *failure) : ChunkResult(std::nullopt);
  return std::nullopt;
}

}  // namespace korvane::http_detail
