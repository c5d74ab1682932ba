#include "app/ending_signals.hpp"

#include <csignal>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>

namespace korvane {

struct EndingSignals::Impl {
  boost::asio::io_context io;
  boost::asio::signal_set signals{io, SIGTERM, SIGINT, SIGHUP};
  std::thread waiting;
};

EndingSignals::EndingSignals(std::function<void(int)> ending) : impl_(std::make_unique<Impl>()) {
  impl_->signals.async_wait([ending = std::move(ending)](const boost::system::error_code& error, int signal_number) {
    if (!error) ending(signal_number);
  });
  impl_->waiting = std::thread([io = &impl_->io] { io->run(); });
}

EndingSignals::~EndingSignals() {
  // Ends the wait (when no signal has come); the signal set gives the signals back as it goes.
  boost::asio::post(impl_->io, [signals = &impl_->signals] { signals->cancel(); });
  impl_->waiting.join();
}

}  // namespace korvane
