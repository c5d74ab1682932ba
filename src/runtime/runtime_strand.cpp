/*
 * Digs the concrete io_context executor out of a type-erased one and builds strands directly on
 * it.
 */
#include "runtime/runtime_strand.hpp"

#include <stdexcept>

namespace korvane {

namespace asio = boost::asio;

namespace {

// The io_context's executor as the runtime hands it out and as work guards track it.
using TrackedExecutor = asio::io_context::basic_executor_type<std::allocator<void>, 4>;

asio::io_context::executor_type plain_executor_of(const asio::any_io_executor& executor) {
  // target() matches the exact type only and gives null otherwise, so each form an executor can
  // take needs its own test.
  if (const auto* plain = executor.target<asio::io_context::executor_type>()) return *plain;
  if (const auto* strand = executor.target<RuntimeStrand>()) return strand->get_inner_executor();
  if (const auto* tracked = executor.target<TrackedExecutor>()) return tracked->context().get_executor();
  // Such a strand wraps another type-erased executor, so the search repeats on the inner one until
  // a concrete type matches or the throw is reached.
  if (const auto* wrapped = executor.target<asio::strand<asio::any_io_executor>>()) {
    return plain_executor_of(wrapped->get_inner_executor());
  }
  throw std::invalid_argument("a strand of the runtime needs an io_context's executor");
}

}  // namespace

RuntimeStrand make_runtime_strand(const asio::any_io_executor& executor) {
  return asio::make_strand(plain_executor_of(executor));
}

RuntimeStrand runtime_strand_of(const asio::any_io_executor& executor) {
  // Copies of a strand share its ordering, so handlers on the result never overlap with the
  // caller's.
  if (const auto* strand = executor.target<RuntimeStrand>()) return *strand;
  return make_runtime_strand(executor);
}

}  // namespace korvane
