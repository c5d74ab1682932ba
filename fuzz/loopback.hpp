#pragma once
// Loopback sockets for the targets that read from a connection: the reader under test runs on
// one end of a real TCP connection on 127.0.0.1 while the fuzzer's bytes go in at the other, all
// on one io_context run by the fuzzer's thread.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace korvane::fuzz {

// A listener on 127.0.0.1, port 0, kept across inputs: an input costs a connection, not a
// listener.
class LoopbackListener {
 public:
  explicit LoopbackListener(boost::asio::io_context& io);

  // Called before each input's connection. Every closed connection keeps its pair of addresses
  // waiting for a minute (TIME_WAIT), and all the client ports towards one listening port are
  // taken after some 28,000 connections, so the listener moves to a fresh port now and then.
  void start_input();
  // A connected pair, the client's end first; calls start_input.
  std::pair<boost::asio::ip::tcp::socket, boost::asio::ip::tcp::socket> connect_pair();
  boost::asio::ip::tcp::acceptor& acceptor() { return acceptor_; }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  boost::asio::io_context& io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned inputs_on_port_ = 0;
};

// Writes `bytes`, then ends the sending direction, while reading whatever comes back until the
// peer closes; what came back. Reading and writing go side by side, so a peer that answers while
// it still receives never waits for us.
boost::asio::awaitable<std::string> send_and_drain(boost::asio::ip::tcp::socket& socket, std::string bytes);

// Reads one request (its head, and a body as long as its Content-Length), answers `response` as
// it stands, ends the sending direction and reads until the client closes: a server that answers
// whatever it likes.
boost::asio::awaitable<void> answer_one_request(boost::asio::ip::tcp::socket socket, std::string response);

// Runs `client`, given the port of a loopback server that answers every request on every
// connection with `answer` (see answer_one_request), until the client is done.
void run_client_against(std::string_view answer,
                        const std::function<boost::asio::awaitable<void>(std::uint16_t port)>& client);

// Starts `task` on `io`, cancelled when `stop` is emitted; an exception it lets through ends the
// process with the exception's text, since no exception may cross a task's boundary here.
void spawn_checked(boost::asio::io_context& io, boost::asio::awaitable<void> task, std::string_view what,
                   boost::asio::cancellation_slot stop = {});

// Runs `io` until it has nothing left to do (the tasks of one input), ready for the next input.
void run_until_idle(boost::asio::io_context& io);

}  // namespace korvane::fuzz
