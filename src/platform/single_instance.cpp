/*
 * Builds a hand-over between processes from a non-blocking flock and a Unix stream socket. The
 * lock decides who is first, and RaiseListener::listen() relies on that: it deletes an existing
 * socket file without asking, so the lock has to be taken before. A client sends no bytes;
 * connecting is the request, and the answer is one line that ask_to_raise() compares with the same
 * two constants serve_pending() sends. Both ends check the other's user id. Each descriptor has
 * one owning object, and -1 stands for none.
 */
#include "platform/single_instance.h"

#include "core/files.h"
#include "platform/data_folder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace orv::platform {
namespace {

constexpr const char* kLockName = "Orvane.Native.Desktop.lock";
constexpr const char* kSocketName = "Orvane.Native.Desktop.MainWindow";
constexpr std::string_view kRaised = "raised\n";
constexpr std::string_view kNotRaised = "not-raised\n";

// Fails for an empty path and for one that does not fit together with its terminating zero. On
// Linux sun_path has 108 bytes, so 107 characters are the most a path may have.
bool socket_address(const std::filesystem::path& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.empty() || text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// SO_PEERCRED returns what the kernel recorded when the connection was made, not something the
// peer states itself. A failed query counts as a different user.
bool peer_is_same_user(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  return credentials.uid == ::getuid();
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

core::Result<InstancePaths> instance_paths() {
  std::filesystem::path folder;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  // A relative value is refused because it would depend on each process's working folder, and two
  // instances could then lock different files.
  if (runtime != nullptr && runtime[0] == '/' && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) {
    folder = runtime;
  } else {
    auto data = ensure_data_directory();
    if (!data.ok()) return data.error();
    folder = *data;
  }
  return InstancePaths{folder / kLockName, folder / kSocketName};
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    // The lock held so far is given up here, since closing the descriptor ends its flock.
    close_fd(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

InstanceLock::~InstanceLock() { close_fd(fd_); }

LockAttempt try_lock_instance(const std::filesystem::path& lock_file) {
  LockAttempt attempt;
  // O_CLOEXEC keeps the descriptor out of programs started with exec, which could otherwise hold
  // the lock after this process ends. O_NOFOLLOW makes the call fail when the file is a symbolic
  // link.
  int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    attempt.error = core::Error("cannot open " + lock_file.string() + ": " + core::errno_text(errno));
    return attempt;
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved at once because close() may change errno before the message is built.
    const int code = errno;
    if (code == EINTR) continue;
    ::close(fd);
    // Only this code proves another holder. Other failures leave the outcome Unchecked, so the
    // caller can tell "taken" from "could not find out".
    if (code == EWOULDBLOCK) {
      attempt.outcome = LockAttempt::Outcome::HeldByAnother;
    } else {
      attempt.error = core::Error("cannot lock " + lock_file.string() + ": " + core::errno_text(code));
    }
    return attempt;
  }
  attempt.outcome = LockAttempt::Outcome::Acquired;
  attempt.lock.emplace(fd);
  return attempt;
}

core::Result<RaiseListener> RaiseListener::listen(const std::filesystem::path& socket) {
  sockaddr_un address{};
  if (!socket_address(socket, address)) {
    return core::Error("socket path too long: " + socket.string());
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return core::Error("cannot create socket: " + core::errno_text(errno));
  // A file left by an instance that ended without cleaning up; the lock says nobody uses it.
  struct stat st {};
  // bind() fails when the name exists, so an old socket has to go first. A regular file or a link
  // of that name is not deleted and makes bind() fail instead.
  if (::lstat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(socket.c_str());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 8) != 0) {
    const int code = errno;
    ::close(fd);
    return core::Error("cannot listen on " + socket.string() + ": " + core::errno_text(code));
  }
  ::chmod(socket.c_str(), 0600);
  return RaiseListener(fd, socket);
}

RaiseListener::RaiseListener(RaiseListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {
  other.path_.clear();
}

RaiseListener& RaiseListener::operator=(RaiseListener&& other) noexcept {
  if (this != &other) {
    close_and_remove();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

RaiseListener::~RaiseListener() { close_and_remove(); }

void RaiseListener::close_and_remove() {
  // A moved-from listener has -1 here and must not remove the file, which now belongs to the
  // object that took over.
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  if (!path_.empty()) ::unlink(path_.c_str());
}

int RaiseListener::serve_pending(const std::function<bool()>& raise) {
  int answered = 0;
  while (true) {
    int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (peer < 0) {
      // An interrupted call or a client that hung up while queued does not end the loop; those
      // behind it still get their turn.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return answered;  // EAGAIN: nothing more waiting
    }
    if (peer_is_same_user(peer)) {
      const std::string_view reply = raise() ? kRaised : kNotRaised;
      // A fresh socket's buffer holds the short reply; a peer that has gone simply misses it.
      (void)::send(peer, reply.data(), reply.size(), MSG_NOSIGNAL);
      ++answered;
    }
    ::close(peer);
  }
}

RaiseAnswer ask_to_raise(const std::filesystem::path& socket, std::chrono::milliseconds timeout) {
  sockaddr_un address{};
  if (!socket_address(socket, address)) return RaiseAnswer::NoAnswer;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return RaiseAnswer::NoAnswer;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      !peer_is_same_user(fd)) {
    ::close(fd);
    return RaiseAnswer::NoAnswer;
  }
  std::string reply;
  // One deadline covers all rounds, so a peer that sends single bytes cannot prolong the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[64];
  while (reply.size() < 64 && reply.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd waiting{fd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // The whole line must match: "raised" without its newline, or with more bytes after it, counts
  // as no answer.
  if (reply == kRaised) return RaiseAnswer::Raised;
  if (reply == kNotRaised) return RaiseAnswer::NotRaised;
  return RaiseAnswer::NoAnswer;
}

}  // namespace orv::platform
