// The cloud client's detached threads (session threads and heartbeats), and the other threads
// that may outlive their owner (the UI worker's background jobs, the in-process service), are
// counted here so that the program can wait for them, with a bound, before it ends: a thread that
// is still inside OpenSSL, libcurl, SQLite or the recognition library when the process tears
// those down would crash it. Any thread.
#pragma once

#include <chrono>
#include <cstddef>

namespace orv::cloud {

// Marks the lifetime of one detached thread; create it first thing in the thread's body.
class DetachedThreadScope {
 public:
  DetachedThreadScope();
  ~DetachedThreadScope();
  DetachedThreadScope(const DetachedThreadScope&) = delete;
  DetachedThreadScope& operator=(const DetachedThreadScope&) = delete;
};

// Registers a thread about to be started, before it runs (so that a wait cannot miss it).
// The thread's DetachedThreadScope takes the registration over; call
// cancel_detached_thread() when the thread could not be started.
void announce_detached_thread();
void cancel_detached_thread();

std::size_t running_detached_threads();

// Waits until no detached cloud thread runs; false when the time passed first.
bool wait_for_detached_threads(std::chrono::milliseconds timeout);

}  // namespace orv::cloud
