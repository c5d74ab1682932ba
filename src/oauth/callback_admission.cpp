/*
 * Keeps the admitted connections in a queue ordered by age, each entry sharing its id and a drop
 * token with one ticket. Admission adds the entry, answering shields it from eviction, and the
 * ticket's destructor removes it. An entry can vanish before its ticket does, so lookups by id
 * accept a miss.
 */
#include "oauth/callback_admission.hpp"

#include <algorithm>
#include <utility>

namespace korvane {

CallbackAdmission::Ticket::Ticket(std::shared_ptr<CallbackAdmission> admission, std::uint64_t id,
                                  CancellationToken drop)
    : admission_(std::move(admission)), id_(id), drop_(std::move(drop)) {}

// The move empties the other ticket's admission_, so its destructor does nothing and the place is
// given back once.
CallbackAdmission::Ticket::Ticket(Ticket&& other) noexcept
    : admission_(std::move(other.admission_)), id_(other.id_), drop_(std::move(other.drop_)) {}

CallbackAdmission::Ticket::~Ticket() {
  if (admission_) admission_->leave(id_);
}

bool CallbackAdmission::Ticket::start_answering() const { return admission_->mark_answering(id_); }

// A bound of 0 becomes 1; otherwise no connection could ever be admitted.
CallbackAdmission::CallbackAdmission(boost::asio::any_io_executor executor, std::size_t max_connections)
    : executor_(std::move(executor)), max_connections_(std::max<std::size_t>(max_connections, 1)) {}

std::optional<CallbackAdmission::Ticket> CallbackAdmission::admit() {
  std::optional<CancellationToken> making_room;
  if (entries_.size() >= max_connections_) {
    const auto oldest_waiting = std::ranges::find_if(entries_, [](const Entry& entry) { return !entry.answering; });
    if (oldest_waiting == entries_.end()) return std::nullopt;
    // The token is copied out first, because erasing destroys the entry that holds it.
    making_room = oldest_waiting->drop;
    entries_.erase(oldest_waiting);
  }
  const std::uint64_t id = next_id_++;
  CancellationToken drop(executor_);
  entries_.push_back({id, drop});
  // Cancelling wakes the dropped connection's task.
  if (making_room) making_room->cancel();
  return Ticket(shared_from_this(), id, std::move(drop));
}

void CallbackAdmission::drop_all() {
  // Emptying entries_ before cancelling keeps a ticket's leave() from changing the queue being
  // walked.
  std::deque<Entry> dropped;
  dropped.swap(entries_);
  for (const Entry& entry : dropped) entry.drop.cancel();
}

bool CallbackAdmission::mark_answering(std::uint64_t id) {
  const auto entry = std::ranges::find(entries_, id, &Entry::id);
  if (entry == entries_.end()) return false;
  entry->answering = true;
  return true;
}

void CallbackAdmission::leave(std::uint64_t id) {
  if (const auto entry = std::ranges::find(entries_, id, &Entry::id); entry != entries_.end()) entries_.erase(entry);
}

}  // namespace korvane
