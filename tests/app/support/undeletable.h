// Undeletable: a file that no one can delete, root included, while the object lives: the
// file system's immutable flag (which needs root and a file system that keeps the flag, as ext4
// and tmpfs do). set() tells whether the flag took; the flag is cleared again at the end.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>

namespace orv::testing {

class Undeletable {
 public:
  explicit Undeletable(std::filesystem::path file) : file_(std::move(file)) {}
  ~Undeletable() {
    if (set_) flag(false);
  }
  Undeletable(const Undeletable&) = delete;
  Undeletable& operator=(const Undeletable&) = delete;

  bool set() { return set_ = flag(true); }

 private:
  bool flag(bool on) const {
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
  }

  std::filesystem::path file_;
  bool set_ = false;
};

}  // namespace orv::testing
