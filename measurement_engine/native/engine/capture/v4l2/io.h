// V4l2Io: the seam between the V4L2 readers and the kernel. Production code goes through
// system_io() (the real open/ioctl/mmap/poll/close and directory listing); tests hand the
// readers a fake device with the same shape. Calls report failure like the system calls do
// (-1 or MAP_FAILED with errno set). An implementation must allow calls from several reader
// threads at once.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orv::mf_capture {

class V4l2Io {
 public:
  virtual ~V4l2Io() = default;
  virtual int open(const std::string& path, int flags) = 0;
  virtual int close(int fd) = 0;
  virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
  // Shared read/write mapping of a device buffer.
  virtual void* mmap(std::size_t length, int fd, off_t offset) = 0;
  virtual int munmap(void* address, std::size_t length) = 0;
  // One descriptor; revents receives the returned events.
  virtual int poll(int fd, short events, short* revents, int timeout_ms) = 0;
  // Entry names of a folder (without "." and ".."); false with errno when it cannot be read.
  virtual bool list_directory(const std::string& folder, std::vector<std::string>& names) = 0;
  // The canonical path a link leads to; empty when it cannot be resolved.
  virtual std::string resolve_path(const std::string& path) = 0;
};

// The real system calls.
std::shared_ptr<V4l2Io> system_io();

// ioctl that retries on EINTR. 0 on success, else the errno of the failure.
int xioctl(V4l2Io& io, int fd, unsigned long request, void* arg);

// An open device: closes its descriptor once, on destruction or close().
class DeviceFd {
 public:
  DeviceFd(V4l2Io& io, int fd) : io_(&io), fd_(fd) {}
  ~DeviceFd() { close(); }
  DeviceFd(const DeviceFd&) = delete;
  DeviceFd& operator=(const DeviceFd&) = delete;
  int get() const { return fd_; }
  void close() {
    if (fd_ >= 0) io_->close(fd_);
    fd_ = -1;
  }

 private:
  V4l2Io* io_;
  int fd_;
};

}  // namespace orv::mf_capture
