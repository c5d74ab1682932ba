#pragma once
// The connections one listener serves, at most a bound of them. Past the bound the connection
// idle the longest is closed to make room, so that clients which connect and then sit still (or
// were only refused) cannot lock out one with a request to make; only when every connection has
// a request in progress is a new one turned away.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "http_server/connection_activity.hpp"
#include "runtime/cancellation_token.hpp"

namespace korvane {

class ConnectionRoster : public std::enable_shared_from_this<ConnectionRoster> {
 public:
  // One admitted connection; its place is given back when the place goes.
  class Place {
   public:
    Place(std::shared_ptr<ConnectionRoster> roster, std::uint64_t id, std::shared_ptr<ConnectionActivity> activity,
          CancellationToken drop);
    Place(Place&& other) noexcept = default;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    Place& operator=(Place&&) = delete;
    ~Place();

    // What the connection reports of itself.
    const std::shared_ptr<ConnectionActivity>& activity() const { return activity_; }
    // Completes when the connection is closed to make room for another.
    boost::asio::awaitable<void> dropped() const { return drop_.cancelled(); }

   private:
    std::shared_ptr<ConnectionRoster> roster_;
    std::uint64_t id_;
    std::shared_ptr<ConnectionActivity> activity_;
    CancellationToken drop_;
  };

  // The drop signals are made on `executor` (any executor of the listener's runtime).
  ConnectionRoster(boost::asio::any_io_executor executor, std::size_t max_connections);

  // A place for a new connection, made by dropping the connection idle the longest when every
  // place is taken; none when every connection has a request in progress.
  std::optional<Place> admit();

 private:
  struct Entry {
    std::uint64_t id;
    std::shared_ptr<ConnectionActivity> activity;
    CancellationToken drop;
  };

  // The entry of the connection idle the longest, claimed for closing; none when no connection is
  // idle.
  std::optional<Entry> take_longest_idle();
  void leave(std::uint64_t id);

  boost::asio::any_io_executor executor_;
  std::size_t max_connections_;
  std::vector<Entry> entries_;
  std::uint64_t next_id_ = 0;
};

}  // namespace korvane
