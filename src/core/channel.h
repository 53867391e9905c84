// Channel<T>: a thread-safe queue between threads. Bounded (capacity > 0) or unbounded
// (capacity 0). try_send never blocks: it fails when the channel is full or closed; send waits
// for room instead. Receivers wait with a time-out. close() wakes every waiter, senders and
// receivers; items already queued can still be received. poll_for tells, in the same look, an
// item from a channel that has ended (closed and empty); asking closed() after an empty receive
// would take an item sent and closed in between for the end. Share it through std::shared_ptr;
// any thread may call any member.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace orv::core {

template <typename T>
class Channel {
 public:
  explicit Channel(std::size_t capacity = 0) : capacity_(capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  enum class SendResult { Sent, Full, Closed };

  SendResult try_send(T item) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_) return SendResult::Closed;
      if (capacity_ != 0 && items_.size() >= capacity_) return SendResult::Full;
      items_.push_back(std::move(item));
    }
    ready_.notify_one();
    return SendResult::Sent;
  }

  // Waits while the channel is full; Closed when it is (or becomes) closed first.
  SendResult send(T item) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      space_.wait(lock, [&] { return closed_ || capacity_ == 0 || items_.size() < capacity_; });
      if (closed_) return SendResult::Closed;
      items_.push_back(std::move(item));
    }
    ready_.notify_one();
    return SendResult::Sent;
  }

  std::optional<T> try_receive() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pop_locked();
  }

  // Waits until an item arrives, the time-out passes or the channel is closed and empty.
  template <typename Rep, typename Period>
  std::optional<T> receive_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait_for(lock, timeout, [&] { return !items_.empty() || closed_; });
    return pop_locked();
  }

  // What one look found: an item, or none and whether one can still come.
  struct Polled {
    std::optional<T> item;
    bool ended = false;  // closed and empty: no item will come any more
  };

  // Waits like receive_for; a zero time-out does not wait.
  template <typename Rep, typename Period>
  Polled poll_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait_for(lock, timeout, [&] { return !items_.empty() || closed_; });
    Polled polled{pop_locked()};
    polled.ended = !polled.item && closed_;
    return polled;
  }

  void close() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
    space_.notify_all();
  }

  bool closed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
  }

  std::size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.size();
  }

 private:
  std::optional<T> pop_locked() {
    if (items_.empty()) return std::nullopt;
    std::optional<T> item(std::move(items_.front()));
    items_.pop_front();
    space_.notify_one();
    return item;
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable space_;
  std::deque<T> items_;  // guarded by mutex_
  bool closed_ = false;  // guarded by mutex_
};

// A one-shot reply slot: one value from one thread to another, over a Channel of one. The
// sender never blocks: a value sent after the receiver gave up is dropped with the slot.
// Dropping the sender without sending closes the slot, which wakes the receiver at once.
template <typename T>
class OneshotSender {
 public:
  explicit OneshotSender(std::shared_ptr<Channel<T>> channel) : channel_(std::move(channel)) {}
  OneshotSender(OneshotSender&& other) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      close();
      channel_ = std::move(other.channel_);
    }
    return *this;
  }
  ~OneshotSender() { close(); }

  void send(T value) {
    if (!channel_) return;
    channel_->try_send(std::move(value));
    close();
  }

 private:
  void close() {
    if (channel_) channel_->close();
    channel_.reset();
  }
  std::shared_ptr<Channel<T>> channel_;
};

template <typename T>
class OneshotReceiver {
 public:
  explicit OneshotReceiver(std::shared_ptr<Channel<T>> channel) : channel_(std::move(channel)) {}

  // The value, once sent; nothing after the time-out or once the slot closed empty.
  template <typename Rep, typename Period>
  std::optional<T> receive_for(std::chrono::duration<Rep, Period> timeout) {
    return channel_->receive_for(timeout);
  }
  // The value, or none and whether the slot closed empty (the sender went away without one).
  template <typename Rep, typename Period>
  typename Channel<T>::Polled poll_for(std::chrono::duration<Rep, Period> timeout) {
    return channel_->poll_for(timeout);
  }

 private:
  std::shared_ptr<Channel<T>> channel_;
};

template <typename T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
  auto channel = std::make_shared<Channel<T>>(1);
  return {OneshotSender<T>(channel), OneshotReceiver<T>(channel)};
}

// Sender<T>: a copyable sending side of a channel. When the last copy goes away the channel
// closes, so its receiver sees the disconnection once the queued items are taken. A moved-from
// or reset sender reports Closed.
template <typename T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<Channel<T>> channel)
      : token_(std::make_shared<Token>(std::move(channel))) {}

  typename Channel<T>::SendResult try_send(T item) const {
    if (!token_) return Channel<T>::SendResult::Closed;
    return token_->channel->try_send(std::move(item));
  }

  // Drops this copy.
  void reset() { token_.reset(); }

 private:
  struct Token {
    explicit Token(std::shared_ptr<Channel<T>> c) : channel(std::move(c)) {}
    ~Token() { channel->close(); }
    std::shared_ptr<Channel<T>> channel;
  };
  std::shared_ptr<Token> token_;
};

}  // namespace orv::core
