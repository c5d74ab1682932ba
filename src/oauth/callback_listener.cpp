#include "oauth/callback_listener.hpp"

#include <memory>
#include <optional>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "oauth/callback_admission.hpp"
#include "oauth/callback_connection.hpp"
#include "runtime/no_throw.hpp"
#include "runtime/one_shot.hpp"
#include "runtime/spawn.hpp"

namespace korvane {
namespace asio = boost::asio;
using asio::ip::tcp;
using CallbackOutcome = std::expected<CallbackResult, std::string>;

namespace {

// What the listener and its connections' tasks share; the tasks may outlive the wait briefly.
struct CallbackWait {
  CallbackWait(asio::any_io_executor executor, std::string state, CallbackListenerLimits wait_limits)
      : expected_state(std::move(state)),
        limits(wait_limits),
        admission(std::make_shared<CallbackAdmission>(executor, wait_limits.max_connections)),
        outcome(std::move(executor)) {}

  const std::string expected_state;
  const CallbackListenerLimits limits;
  const std::shared_ptr<CallbackAdmission> admission;
  // The first connection whose request ends the wait fills it.
  const OneShot<CallbackOutcome> outcome;
};

// However the wait ends (returned or cancelled), no connection stays open after it.
struct DropConnectionsOnExit {
  std::shared_ptr<CallbackAdmission> admission;
  ~DropConnectionsOnExit() { admission->drop_all(); }
};

asio::awaitable<void> serve_admitted_connection(tcp::socket socket, std::shared_ptr<CallbackWait> wait,
                                                CallbackAdmission::Ticket ticket) {
  using namespace asio::experimental::awaitable_operators;
  auto served = co_await (serve_callback_connection(std::move(socket), wait->expected_state, wait->limits, ticket) ||
                          ticket.dropped());
  if (served.index() != 0) co_return;
  if (auto& outcome = std::get<0>(served)) wait->outcome.set(std::move(*outcome));
}

// Accepts until accepting fails, and serves each connection as a task of its own; the text of
// the failure.
asio::awaitable<std::string> accept_callback_connections(tcp::acceptor& listener, std::shared_ptr<CallbackWait> wait) {
  const auto executor = co_await asio::this_coro::executor;
  for (;;) {
    auto [error, socket] = co_await listener.async_accept(kNoThrow);
    if (error) co_return "loopback accept failed: " + error.message();
    auto ticket = wait->admission->admit();
    // Every place is held by a connection being answered: this one is closed unanswered.
    if (!ticket) continue;
    spawn_detached(executor, serve_admitted_connection(std::move(socket), wait, std::move(*ticket)),
                   "oauth callback connection");
  }
}

}  // namespace

asio::awaitable<CallbackOutcome> serve_oauth_callback(tcp::acceptor listener, std::string expected_state,
                                                      CallbackListenerLimits limits) {
  using namespace asio::experimental::awaitable_operators;
  auto wait = std::make_shared<CallbackWait>(co_await asio::this_coro::executor, std::move(expected_state), limits);
  const DropConnectionsOnExit dropping_connections{wait->admission};
  auto ended = co_await (accept_callback_connections(listener, wait) || wait->outcome.wait());
  if (ended.index() == 0) co_return std::unexpected(std::move(std::get<0>(ended)));
  // No value only when this wait itself is being cancelled: the caller reads nothing then.
  co_return std::move(std::get<1>(ended)).value_or(std::unexpected(std::string("callback wait stopped")));
}

}  // namespace korvane
