// Channel<T>: a thread-safe queue between threads. Bounded (capacity > 0) or unbounded
// (capacity 0). Senders never block: try_send fails when the channel is full or closed.
// Receivers wait with a time-out. close() wakes every waiter; items already queued can still
// be received. Share it through std::shared_ptr; any thread may call any member.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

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

  void close() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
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
    return item;
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;  // guarded by mutex_
  bool closed_ = false;  // guarded by mutex_
};

}  // namespace orv::core
