#pragma once
// The program's one multi-threaded async runtime: an io_context run by a pool of threads.
#include <memory>

#include <boost/asio/any_io_executor.hpp>

namespace korvane {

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
