#pragma once
// An unbounded multi-producer channel: sending never waits; the receiver awaits the next item.
// The channel closes when the last sender is dropped (the receiver drains what is left and then
// gets no value) or when the receiver is dropped (sends then report false and drop the item).
#include <memory>
#include <span>
#include <optional>
#include <utility>

#include "runtime/wait_queue.hpp"

namespace korvane {

namespace detail {
// Shared by all copies of one sender; the last copy closes the queue.
template <class T>
struct SenderLink {
  explicit SenderLink(std::shared_ptr<WaitQueue<T>> q) : queue(std::move(q)) {}
  ~SenderLink() { queue->close(); }
  SenderLink(const SenderLink&) = delete;
  SenderLink& operator=(const SenderLink&) = delete;
  std::shared_ptr<WaitQueue<T>> queue;
};
}  // namespace detail

template <class T>
class ChannelSender {
 public:
  ChannelSender() = default;
  explicit ChannelSender(std::shared_ptr<detail::WaitQueue<T>> queue)
      : link_(std::make_shared<detail::SenderLink<T>>(std::move(queue))) {}

  // False when the receiver is gone (or this sender is empty); the item is dropped.
  bool send(T item) const { return link_ && link_->queue->push(std::move(item)); }
  // Every item in order, or none: when false the items are left as they were.
  bool send_all(std::span<T> items) const { return link_ && link_->queue->push_all(items); }
  explicit operator bool() const { return static_cast<bool>(link_); }

 private:
  std::shared_ptr<detail::SenderLink<T>> link_;
};

template <class T>
class ChannelReceiver {
 public:
  ChannelReceiver() = default;
  explicit ChannelReceiver(std::shared_ptr<detail::WaitQueue<T>> queue) : queue_(std::move(queue)) {}
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
    if (queue_) queue_->close();
    queue_ = std::move(other.queue_);
    return *this;
  }
  ~ChannelReceiver() {
    if (queue_) queue_->close();
  }

  // The next item; no value once every sender is gone and the queue is drained, or on cancel.
  boost::asio::awaitable<std::optional<T>> recv() { return queue_->pop(); }
  // The same, ended with no value when `stop` is emitted.
  boost::asio::awaitable<std::optional<T>> recv(boost::asio::cancellation_slot stop) { return queue_->pop(stop); }
  std::optional<T> try_recv() { return queue_->try_pop(); }
  // Every sender is gone and nothing is left to receive.
  bool drained() const { return queue_ && queue_->drained(); }

 private:
  std::shared_ptr<detail::WaitQueue<T>> queue_;
};

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_unbounded_channel(
    boost::asio::any_io_executor executor) {
  auto queue = std::make_shared<detail::WaitQueue<T>>(std::move(executor));
  return {ChannelSender<T>(queue), ChannelReceiver<T>(queue)};
}

}  // namespace korvane
