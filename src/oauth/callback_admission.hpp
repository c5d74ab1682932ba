#pragma once
// Which connections of one loopback listener are being served. Their number is bounded; past
// the bound the oldest connection still waiting for its request head is dropped to make room.
// A browser sends its redirect as soon as it has connected, so the redirect is never the oldest
// waiting one for long, while connections that send nothing are the first to go. Used on the
// runtime's thread only, as the listener and its connections are.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "runtime/cancellation_token.hpp"

namespace korvane {

class CallbackAdmission : public std::enable_shared_from_this<CallbackAdmission> {
 public:
  // One admitted connection; its place is given back when the ticket goes.
  class Ticket {
   public:
    Ticket(std::shared_ptr<CallbackAdmission> admission, std::uint64_t id, CancellationToken drop);
    Ticket(Ticket&& other) noexcept;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket();

    // Completes when the connection is dropped: to make room, or because the wait is over.
    boost::asio::awaitable<void> dropped() const { return drop_.cancelled(); }
    // The head is in: from now on the connection is answered, never dropped to make room.
    // False when it was dropped meanwhile, and then it gets no answer.
    bool start_answering() const;

   private:
    std::shared_ptr<CallbackAdmission> admission_;
    std::uint64_t id_;
    CancellationToken drop_;
  };

  // Tokens for the connections are made on `executor` (any executor of the listener's runtime).
  CallbackAdmission(boost::asio::any_io_executor executor, std::size_t max_connections);

  // A place for a new connection, or none when every place is held by a connection that is
  // being answered (which takes no longer than writing one small page).
  std::optional<Ticket> admit();
  // Drops every admitted connection: the wait is over.
  void drop_all();

 private:
  struct Entry {
    std::uint64_t id;
    CancellationToken drop;
    bool answering = false;
  };

  bool mark_answering(std::uint64_t id);
  void leave(std::uint64_t id);

  boost::asio::any_io_executor executor_;
  std::size_t max_connections_;
  std::deque<Entry> entries_;  // oldest first
  std::uint64_t next_id_ = 0;
};

}  // namespace korvane
