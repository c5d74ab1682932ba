/*
 * Admits connections up to a bound and makes room by evicting an idle one. Each entry shares its
 * activity with the Place handed out, so the roster sees what the connection reports, and
 * destroying the Place removes the entry. Nothing here locks, so calls must not overlap.
 */
#include "http_server/connection_roster.hpp"

#include <algorithm>
#include <utility>

namespace korvane {

ConnectionRoster::Place::Place(std::shared_ptr<ConnectionRoster> roster, std::uint64_t id,
                               std::shared_ptr<ConnectionActivity> activity, CancellationToken drop)
    : roster_(std::move(roster)), id_(id), activity_(std::move(activity)), drop_(std::move(drop)) {}

ConnectionRoster::Place::~Place() {
  // A moved-from Place has a null roster and gives nothing back.
  if (roster_) roster_->leave(id_);
}

ConnectionRoster::ConnectionRoster(boost::asio::any_io_executor executor, std::size_t max_connections)
    : executor_(std::move(executor)), max_connections_(max_connections) {}

std::optional<ConnectionRoster::Place> ConnectionRoster::admit() {
  auto activity = std::make_shared<ConnectionActivity>();
  CancellationToken drop(executor_);
  std::optional<Entry> dropped;
  if (entries_.size() >= max_connections_) {
    dropped = take_longest_idle();
    if (!dropped) return std::nullopt;
  }
  const std::uint64_t id = next_id_++;
  entries_.push_back(Entry{id, activity, drop});
  // Its place is free from here on, though its socket closes a moment later, once its task runs.
  if (dropped) dropped->drop.cancel();
  return Place(shared_from_this(), id, std::move(activity), std::move(drop));
}

std::optional<ConnectionRoster::Entry> ConnectionRoster::take_longest_idle() {
  auto longest = entries_.end();
  std::int64_t longest_since = 0;
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    const auto since = it->activity->idle_since();
    // Closing connections report 0 and so win: of 500, 0 and 900, the 0 is taken. Ties go to the
    // earlier entry.
    if (since && (longest == entries_.end() || *since < longest_since)) {
      longest = it;
      longest_since = *since;
    }
  }
  if (longest == entries_.end()) return std::nullopt;
  longest->activity->claim();
  Entry taken = std::move(*longest);
  entries_.erase(longest);
  return taken;
}

void ConnectionRoster::leave(std::uint64_t id) {
  const auto it = std::ranges::find(entries_, id, &Entry::id);
  // A dropped connection's entry is already gone when its Place ends; ids are not reused, so no
  // other entry is hit.
  if (it != entries_.end()) entries_.erase(it);
}

}  // namespace korvane
