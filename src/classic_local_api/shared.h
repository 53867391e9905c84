// What the server handle, the listener and every connection thread of one loopback API server
// share (reference-counted: it lives until the last of them lets go), and the connection's own
// parts. Internal to classic_local_api.
#pragma once

#include "classic_local_api/local_api.h"
#include "core/channel.h"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace orv::classic_local_api {

using EventChannel = core::Channel<Json>;

struct LocalApiShared {
  explicit LocalApiShared(Timing t) : timing(t) {}

  const Timing timing;
  std::mutex mutex;
  std::vector<core::Sender<Json>> subscribers;  // guarded by mutex: one per open event stream
  std::atomic<unsigned> active{0};              // connection threads that run now
  std::atomic<bool> stop{false};                // set once when the server stops
};

// A socket descriptor, closed with its owner.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  ~Socket() { reset(); }

  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// One accepted connection and what its thread owns.
struct Connection {
  Socket socket;
  std::string token;
  std::string owner;
  std::shared_ptr<RequestQueue> requests;
  std::shared_ptr<LocalApiShared> shared;
  bool counted = true;  // holds one of the active-connection places

  // Gives the place back; done before the socket closes, so that a client that saw the
  // connection end finds the place free.
  void leave() {
    if (counted) shared->active.fetch_sub(1);
    counted = false;
  }
};

// The event stream of an upgraded GET "/api/events" (event_stream.cpp): subscribes, performs the
// WebSocket handshake on the bytes already read (`consumed`: the head and whatever followed it),
// sends `first`, then the published events until the client closes, a read or write fails, the
// subscription is dropped or the server stops. Takes the socket over.
void serve_event_stream(Connection& connection, std::string consumed, const Json& first);

}  // namespace orv::classic_local_api
