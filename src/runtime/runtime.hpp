#pragma once
// The program's async runtime: an io_context run by one or more threads.
#include <memory>

#include <boost/asio/any_io_executor.hpp>

namespace korvane {

// The application's runtime runs on one thread, and its work is I/O: a proxied call passes a
// dozen hand-offs between strands, channels and timers, and on a pool each of them woke another
// thread (and cost more than the work itself). What takes the processor for milliseconds (a large
// message read, a catalog written, token counts) goes to the compute pool (compute_pool.hpp), so
// the loop keeps serving every connection meanwhile; what blocks runs on threads of its own (child
// reaping, the log sink, crash sending, the tokenizer warm-up). The loop sleeps whenever nothing
// is ready. It sets no processor affinity: its threads, and the servers it starts, run where the
// system puts them. Tests keep pools, so the locking that a pool needs stays exercised.
inline constexpr unsigned kApplicationThreads = 1;

class Runtime {
 public:
  // Starts `threads` threads (at least one) that run the context until stop().
  explicit Runtime(unsigned threads);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Stops the context and joins the threads; pending work is dropped.
  ~Runtime();

  boost::asio::any_io_executor executor() const;
  void stop();
  // What the destructor does, earlier: once it returns no task of ours runs any more, so what
  // the tasks use (the log destination, the shared state) can be torn down safely.
  void shutdown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvane
