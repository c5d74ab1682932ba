#include <gtest/gtest.h>

#include <stdexcept>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "runtime/runtime_strand.hpp"

namespace korvane {
namespace {

namespace asio = boost::asio;

TEST(RuntimeStrand, IsMadeFromEveryExecutorOfAnIoContext) {
  asio::io_context io;
  const RuntimeStrand first = make_runtime_strand(io.get_executor());
  const asio::any_io_executor wrapped = first;
  {
    // As a work guard holds it; it keeps the context running while it lives.
    const asio::any_io_executor tracked = asio::require(io.get_executor(), asio::execution::outstanding_work.tracked);
    const asio::any_io_executor erased_strand = asio::make_strand(asio::any_io_executor(io.get_executor()));
    const RuntimeStrand cases[] = {make_runtime_strand(tracked), make_runtime_strand(wrapped),
                                   runtime_strand_of(tracked), runtime_strand_of(erased_strand)};
    for (const auto& strand : cases) {
      EXPECT_EQ(&strand.context(), &io);
      EXPECT_NE(strand, first);  // a strand of its own
    }
  }
  // A strand handed on is kept, so the parts of one task stay on it.
  EXPECT_EQ(runtime_strand_of(wrapped), first);
  io.restart();  // the guard's end stopped it
  int ran = 0;
  asio::post(runtime_strand_of(wrapped), [&] { ++ran; });
  io.run();
  EXPECT_EQ(ran, 1);
}

TEST(RuntimeStrand, RefusesAnExecutorOfAnotherContext) {
  asio::thread_pool pool(1);
  EXPECT_THROW((void)make_runtime_strand(pool.get_executor()), std::invalid_argument);
  pool.join();
}

}  // namespace
}  // namespace korvane
