// Single instance: one application window per user. The first instance holds an exclusive
// flock on "Orvane.Native.Desktop.lock" for its whole run and, once its window is shown, listens
// on the Unix-domain socket "Orvane.Native.Desktop.MainWindow" beside it. A later instance finds
// the lock taken, connects, asks the first to bring its window forward and ends. Both files live
// in $XDG_RUNTIME_DIR, else in the data folder. Only peers of the same user are served.
//
// InstanceLock and RaiseListener are owned by the main thread; the listener is served from the UI
// thread's event loop when its descriptor is readable.
#pragma once

#include "core/error.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

namespace orv::platform {

struct InstancePaths {
  std::filesystem::path lock_file;
  std::filesystem::path socket;
};

// The two files' paths: $XDG_RUNTIME_DIR when it is an absolute folder, else the data folder
// (created 0700).
core::Result<InstancePaths> instance_paths();

// A held lock; released when the object goes away (or the process ends).
class InstanceLock {
 public:
  explicit InstanceLock(int locked_fd) : fd_(locked_fd) {}  // takes over the descriptor
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

 private:
  int fd_ = -1;
};

struct LockAttempt {
  enum class Outcome { Acquired, HeldByAnother, Unchecked };
  Outcome outcome = Outcome::Unchecked;
  std::optional<InstanceLock> lock;  // set when Acquired
  std::optional<core::Error> error;  // set when Unchecked
};

// Takes an exclusive lock on the file without waiting (also for other one-holder files, such as
// the recognition service's lock file).
LockAttempt try_lock_instance(const std::filesystem::path& lock_file);

// The running instance's listener. serve_pending() accepts every waiting connection, answers each
// with what `raise` reports and closes it; it never blocks.
class RaiseListener {
 public:
  // Binds the socket (replacing a stale file; the caller holds the lock) and listens.
  static core::Result<RaiseListener> listen(const std::filesystem::path& socket);

  RaiseListener(RaiseListener&& other) noexcept;
  RaiseListener& operator=(RaiseListener&& other) noexcept;
  RaiseListener(const RaiseListener&) = delete;
  RaiseListener& operator=(const RaiseListener&) = delete;
  ~RaiseListener();  // closes the socket and removes its file

  int descriptor() const { return fd_; }

  // `raise` brings the window forward and tells whether that worked. Connections of other users
  // are closed unanswered. Returns how many requests were answered.
  int serve_pending(const std::function<bool()>& raise);

 private:
  RaiseListener(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  void close_and_remove();
  int fd_ = -1;
  std::filesystem::path path_;
};

enum class RaiseAnswer {
  Raised,     // the running instance brought its window forward
  NotRaised,  // it answered but could not
  NoAnswer,   // nobody listens (still starting), a peer of another user, or no reply in time
};

// Asks the instance listening on `socket` to bring its window forward.
RaiseAnswer ask_to_raise(const std::filesystem::path& socket, std::chrono::milliseconds timeout);

}  // namespace orv::platform
