// HopQueue: how work reaches the WebRTC worker's thread from elsewhere. The stack's callbacks
// (GStreamer threads) post closures here instead of touching worker state; the worker runs them
// between its passes. Offers to the worker's inbox wake it. Any thread may post or wake; only the
// worker thread waits and takes. After close() posts are dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace orv::rtc {

class HopQueue {
 public:
  using Task = std::function<void()>;

  void post(Task task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_) return;
      tasks_.push_back(std::move(task));
    }
    changed_.notify_one();
  }

  void wake() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      woken_ = true;
    }
    changed_.notify_one();
  }

  // Waits until a task was posted, someone woke the queue, or the deadline (real time) passed.
  void wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_until(lock, deadline, [&] { return woken_ || !tasks_.empty(); });
    woken_ = false;
  }

  std::deque<Task> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(tasks_, {});
  }

  void close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    tasks_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Task> tasks_;  // guarded by mutex_
  bool woken_ = false;      // guarded by mutex_
  bool closed_ = false;     // guarded by mutex_
};

}  // namespace orv::rtc
