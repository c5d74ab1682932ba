#pragma once
// The program's async runtime: an io_context run by one thread.
#include <memory>

#include <boost/asio/any_io_executor.hpp>

namespace korvane {

// The runtime runs on one thread, and its work is I/O: a proxied call passes a dozen hand-offs
// between tasks, channels and timers, and on a pool each of them woke another thread (and cost
// more than the work itself). What takes the processor for milliseconds (a large message read, a
// catalog written, token counts) goes to the compute pool (compute_pool.hpp), so the loop keeps
// serving every connection meanwhile; what blocks runs on threads of its own (child reaping, the
// log sink, crash sending, the tokenizer warm-up). The loop is io_context::run: it sleeps whenever
// nothing is ready, and once a second it looks whether it went quiet after work, to give back
// what the work freed (memory_release.hpp). It sets no processor affinity: its thread, and the
// servers it starts, run where the system puts them. Tests run this same runtime.
class Runtime {
 public:
  // Starts the thread that runs the context until stop().
  Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Stops the context and joins the thread; pending work is dropped.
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
