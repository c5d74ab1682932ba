#pragma once
// The token estimates of a page of definitions, counted on the compute pool while the
// listing goes on. Counting is the costliest part of a big catalog (tens of milliseconds for ten
// thousand tools): on the runtime thread it would hold up every connection, and spread over
// threads while the next page is on its way it costs the listing next to nothing.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace korvane {

class TokenCounts {
 public:
  // Counts `estimate(i)` for every i below `count`. Few items are counted at once on the
  // caller's thread; more are cut into batches for the compute pool. `estimate` must only
  // read what no one changes until result() has answered.
  static std::shared_ptr<TokenCounts> start(boost::asio::any_io_executor executor, std::size_t count,
                                            std::function<std::uint64_t(std::size_t)> estimate);

  // The counts in item order once every batch is done; none when the wait was cancelled.
  boost::asio::awaitable<std::optional<std::vector<std::uint64_t>>> result();

  struct State;
  explicit TokenCounts(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

}  // namespace korvane
