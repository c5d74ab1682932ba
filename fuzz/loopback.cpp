/*
 * Drives both ends of loopback TCP connections as coroutines on one io_context, which does its
 * work only while run_until_idle runs it. Socket errors come back as values and mostly just end a
 * read or a task, whereas an exception leaving a task started by spawn_checked aborts the process.
 * run_client_against ties the parts together: a server task accepts and answers connections until
 * the client task finishes and cancels the acceptor, which lets the io_context run out of work.
 */
#include "loopback.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "fuzz_input.hpp"
#include "runtime/no_throw.hpp"

namespace korvane::fuzz {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

asio::awaitable<void> write_and_end(tcp::socket& socket, std::string bytes) {
  // The write's result is dropped, and the shutdown follows either way, so that a peer reading to
  // the end is not left waiting.
  co_await asio::async_write(socket, asio::buffer(bytes), kNoThrow);
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<std::string> read_until_closed(tcp::socket& socket) {
  std::string received;
  char chunk[16 * 1024];
  for (;;) {
    auto [error, count] = co_await socket.async_read_some(asio::buffer(chunk), kNoThrow);
    // Appended before the error is looked at, so bytes that arrive with it are kept; the end of
    // the stream is an error here too.
    received.append(chunk, count);
    if (error) co_return received;
  }
}

// The value of a Content-Length field in a request head, 0 when there is none.
std::size_t content_length_of(std::string_view head) {
  // The leading line break ties the match to the start of a field, so "X-Content-Length:" does not
  // count.
  constexpr std::string_view kName = "\r\ncontent-length:";
  std::string lower(head);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  const auto at = lower.find(kName);
  if (at == std::string::npos) return 0;
  return std::strtoull(lower.c_str() + at + kName.size(), nullptr, 10);
}

}  // namespace

LoopbackListener::LoopbackListener(asio::io_context& io)
    : io_(io), acceptor_(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {}

void LoopbackListener::start_input() {
  if (++inputs_on_port_ < 2000) return;
  inputs_on_port_ = 0;
  // The new acceptor is bound while the old one still holds its port, so the port changes; read it
  // only after this call.
  acceptor_ = tcp::acceptor(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
}

std::pair<tcp::socket, tcp::socket> LoopbackListener::connect_pair() {
  start_input();
  // Not the blocking calls: libFuzzer's timer signal would interrupt them now and then.
  tcp::socket client(io_);
  tcp::socket server(io_);
  boost::system::error_code connect_error;
  boost::system::error_code accept_error;
  client.async_connect(acceptor_.local_endpoint(), [&](boost::system::error_code error) { connect_error = error; });
  acceptor_.async_accept(server, [&](boost::system::error_code error) { accept_error = error; });
  // The handlers write to locals by reference; both have run once this returns.
  run_until_idle(io_);
  if (connect_error) fail("cannot connect to the loopback listener: " + connect_error.message());
  if (accept_error) fail("the loopback listener cannot accept: " + accept_error.message());
  return {std::move(client), std::move(server)};
}

asio::awaitable<std::string> send_and_drain(tcp::socket& socket, std::string bytes) {
  using namespace asio::experimental::awaitable_operators;
  co_return co_await (write_and_end(socket, std::move(bytes)) && read_until_closed(socket));
}

asio::awaitable<void> answer_one_request(tcp::socket socket, std::string response) {
  std::string request;
  char chunk[4096];
  std::size_t head_end = std::string::npos;
  while (head_end == std::string::npos) {
    auto [error, count] = co_await socket.async_read_some(asio::buffer(chunk), kNoThrow);
    request.append(chunk, count);
    if (error) co_return;
    head_end = request.find("\r\n\r\n");
  }
  // With a head of 34 bytes and "Content-Length: 5", wanted is 34 + 4 + 5 = 43, the 4 being the
  // blank line's "\r\n\r\n". Body bytes that came with the head are already counted in request.
  const std::size_t wanted = head_end + 4 + content_length_of(std::string_view(request).substr(0, head_end));
  while (request.size() < wanted) {
    auto [error, count] = co_await socket.async_read_some(asio::buffer(chunk), kNoThrow);
    request.append(chunk, count);
    if (error) co_return;
  }
  co_await write_and_end(socket, std::move(response));
  // Closing with unread bytes would reset the connection and could drop the answer.
  co_await read_until_closed(socket);
}


namespace {

// Accepts until the listener is cancelled.
asio::awaitable<void> answer_every_connection(tcp::acceptor& acceptor, std::string response) {
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(kNoThrow);
    if (error) co_return;
    asio::co_spawn(acceptor.get_executor(), answer_one_request(std::move(socket), response), asio::detached);
  }
}

asio::awaitable<void> run_then_stop(asio::awaitable<void> client, tcp::acceptor& acceptor) {
  co_await std::move(client);
  // Ends the pending accept with an error, on which the accept loop returns; otherwise
  // run_until_idle would never come back.
  acceptor.cancel();
}

}  // namespace

void spawn_checked(asio::io_context& io, asio::awaitable<void> task, std::string_view what,
                   asio::cancellation_slot stop) {
  // The handler owns a copy of the name, since it runs after this function has returned.
  asio::co_spawn(io, std::move(task), asio::bind_cancellation_slot(stop, [what = std::string(what)](std::exception_ptr thrown) {
    if (!thrown) return;
    try {
      std::rethrow_exception(thrown);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s let an exception through: %s\n", what.c_str(), e.what());
    } catch (...) {
      std::fprintf(stderr, "%s let an exception through\n", what.c_str());
    }
    std::abort();
  }));
}

void run_until_idle(asio::io_context& io) {
  // A run that ended for lack of work leaves the io_context stopped, and without this the next run
  // would return at once.
  io.restart();
  io.run();
}

void run_client_against(std::string_view answer, const std::function<asio::awaitable<void>(std::uint16_t)>& client) {
  static asio::io_context io;
  static LoopbackListener listener(io);
  listener.start_input();
  spawn_checked(io, answer_every_connection(listener.acceptor(), std::string(answer)), "the server");
  spawn_checked(io, run_then_stop(client(listener.port()), listener.acceptor()), "the client");
  run_until_idle(io);
}

}  // namespace korvane::fuzz
