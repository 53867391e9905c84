/*
 * Forwards the V4l2Io calls to the operating system and wraps ioctl so that callers get an error
 * number instead of -1 plus errno. SystemIo keeps no state, so one shared instance can serve
 * several reader threads.
 */
#include "capture/v4l2/io.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace orv::mf_capture {
namespace {

class SystemIo final : public V4l2Io {
 public:
  int open(const std::string& path, int flags) override {
    // Close-on-exec keeps a program started from this process from inheriting the descriptor and
    // holding the camera open.
    return ::open(path.c_str(), flags | O_CLOEXEC);
  }
  int close(int fd) override { return ::close(fd); }
  int ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
  void* mmap(std::size_t length, int fd, off_t offset) override {
    return ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
  }
  int munmap(void* address, std::size_t length) override { return ::munmap(address, length); }
  int poll(int fd, short events, short* revents, int timeout_ms) override {
    pollfd entry{fd, events, 0};
    const int result = ::poll(&entry, 1, timeout_ms);
    *revents = entry.revents;
    return result;
  }
  bool list_directory(const std::string& folder, std::vector<std::string>& names) override {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return false;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return true;
  }
  std::string resolve_path(const std::string& path) override {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
  }
};

}  // namespace

std::shared_ptr<V4l2Io> system_io() {
  // A function-local static is initialised once, on first use, even when several threads arrive
  // together.
  static const std::shared_ptr<V4l2Io> io = std::make_shared<SystemIo>();
  return io;
}

int xioctl(V4l2Io& io, int fd, unsigned long request, void* arg) {
  for (;;) {
    if (io.ioctl(fd, request, arg) != -1) return 0;
    // A signal merely restarts the call. EIO replaces an errno of 0, because a result of 0 has to
    // mean success.
    if (errno != EINTR) return errno != 0 ? errno : EIO;
  }
}

}  // namespace orv::mf_capture
