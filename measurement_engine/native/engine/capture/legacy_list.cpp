#include "capture/legacy_list.h"

#include "capture/device_path.h"
#include "common/private_folders.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <system_error>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv::capture {
namespace {

constexpr std::size_t kMaxPathBytes = 4096;
constexpr const char* kFolderAndFile = "/Orvane/camera-legacy-directshow.txt";

bool is_listed(const std::string& key, const std::string& list_path) {
  std::ifstream in(list_path, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == key) return true;
  }
  return false;
}

// mkdir -p; failures are left for the open that follows to notice.
void make_folders(const std::string& folder) {
  try {
    runtime::create_private_folders(folder);
  } catch (const std::system_error&) {
  }
}

// False only when the file is known to end in something other than a line feed.
bool ends_with_line_feed(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_size <= 0) return true;
  char last = '\n';
  if (::pread(fd, &last, 1, info.st_size - 1) != 1) return true;
  return last == '\n';
}

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string legacy_directshow_list_path() {
  try {
    std::string path;
    const char* data_home = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (data_home != nullptr && data_home[0] == '/') {
      path = data_home;
    } else if (home != nullptr && home[0] != '\0') {
      path = std::string(home) + "/.local/share";
    } else {
      return {};
    }
    path += kFolderAndFile;
    if (path.size() >= kMaxPathBytes) return {};
    return path;
  } catch (...) {
    return {};
  }
}

std::string legacy_device_key(std::string_view device_path) {
  if (device_path.empty() || device_path.find('\n') != std::string_view::npos) return {};
  return normalize_device_path(device_path);
}

bool read_legacy_directshow_list(std::string_view device_path) {
  return read_legacy_directshow_list(device_path, legacy_directshow_list_path());
}

bool read_legacy_directshow_list(std::string_view device_path, const std::string& list_path) {
  try {
    const std::string key = legacy_device_key(device_path);
    if (key.empty() || list_path.empty()) return false;
    return is_listed(key, list_path);
  } catch (...) {
    return false;
  }
}

void append_legacy_directshow_device(std::string_view device_path) {
  append_legacy_directshow_device(device_path, legacy_directshow_list_path());
}

void append_legacy_directshow_device(std::string_view device_path, const std::string& list_path) {
  try {
    const std::string key = legacy_device_key(device_path);
    if (key.empty() || list_path.empty() || is_listed(key, list_path)) return;
    if (const std::size_t slash = list_path.rfind('/'); slash != std::string::npos && slash > 0) {
      make_folders(list_path.substr(0, slash));
    }
    int fd = ::open(list_path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) fd = ::open(list_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // Appenders take turns so that the check of the last byte never sees another appender's
    // line half written; lookups do not lock. A failed lock still appends.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    // A last line without its line end is closed first, so the new key does not join it.
    std::string line = ends_with_line_feed(fd) ? std::string() : std::string("\r\n");
    line += key;
    line += "\r\n";
    write_all(fd, line);
    ::close(fd);  // also releases the lock
  } catch (...) {
  }
}

}  // namespace orv::capture
