#include "catalog/token_counts.hpp"

#include <algorithm>
#include <atomic>

#include "runtime/compute_pool.hpp"
#include "runtime/one_shot.hpp"

namespace korvane {

namespace asio = boost::asio;

namespace {

// Fewer items than this are counted on the caller's thread: handing them over costs more.
constexpr std::size_t kCountedInPlace = 32;
// Each hand-off wakes a thread, which costs tens of microseconds on a virtual machine: a page is
// one batch, and only a list that is larger is spread over the threads.
constexpr std::size_t kItemsPerBatch = 256;

}  // namespace

struct TokenCounts::State {
  State(asio::any_io_executor executor, std::size_t count, std::function<std::uint64_t(std::size_t)> estimate)
      : estimate(std::move(estimate)), counts(count), done(std::move(executor)) {}

  std::function<std::uint64_t(std::size_t)> estimate;
  std::vector<std::uint64_t> counts;
  std::atomic<std::size_t> batches_left{0};
  bool counted_in_place = false;
  OneShot<bool> done;

  void count(std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) counts[i] = estimate(i);
  }
};

std::shared_ptr<TokenCounts> TokenCounts::start(asio::any_io_executor executor, std::size_t count,
                                                std::function<std::uint64_t(std::size_t)> estimate) {
  auto state = std::make_shared<State>(std::move(executor), count, std::move(estimate));
  const auto count_in_place = [&] {
    state->count(0, count);
    state->counted_in_place = true;
    return std::make_shared<TokenCounts>(std::move(state));
  };
  if (count < kCountedInPlace) return count_in_place();
  const std::size_t batches = std::clamp<std::size_t>(count / kItemsPerBatch, 1, compute_threads());
  const std::size_t per_batch = (count + batches - 1) / batches;
  state->batches_left.store(batches);
  for (std::size_t batch = 0; batch < batches; ++batch) {
    const std::size_t from = batch * per_batch;
    const bool posted = post_compute([state, from, to = std::min(count, from + per_batch)] {
      state->count(from, to);
      // The last batch publishes the counts: every batch's writes happen before its decrement.
      if (state->batches_left.fetch_sub(1, std::memory_order_acq_rel) == 1) state->done.set(true);
    });
    if (!posted) return count_in_place();  // no pool thread: nothing was handed over
  }
  return std::make_shared<TokenCounts>(std::move(state));
}

asio::awaitable<std::optional<std::vector<std::uint64_t>>> TokenCounts::result() {
  if (!state_->counted_in_place) {
    auto finished = co_await state_->done.wait();
    if (!finished) co_return std::nullopt;
  }
  co_return std::move(state_->counts);
}

}  // namespace korvane
