/*
 * Reads and writes images through memory buffers, with OpenCV only decoding or encoding the bytes.
 * A write encodes first, so a failed encoding touches no file, then syncs a temporary file before
 * renaming it, and removes that file if a step fails.
 */
#include "common/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <opencv2/imgcodecs.hpp>

namespace orv::runtime {

std::string image_extension(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // For "a.png:x" only "a.png" is looked at, giving ".png".
  if (const std::size_t colon = name.find(':'); colon != std::string::npos) name.resize(colon);
  if (name == "." || name == "..") return {};
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot);
}

cv::Mat read_image_file(const std::string& path, int flags) {
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    if (bytes.empty()) return {};
    return cv::imdecode(bytes, flags);
  } catch (...) {
    return {};
  }
}

namespace {

bool write_all(int fd, const std::vector<unsigned char>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A signal can interrupt a write before any byte is taken; it is simply tried again. Short
    // writes continue from done.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// Encodes by the extension into a fresh file beside the target, then renames it over the
// target: the file is complete or untouched, and a symlink there is replaced, never followed.
bool write_image_file(const std::string& path, const cv::Mat& image,
                      const std::vector<int>& params) {
  std::vector<unsigned char> bytes;
  try {
    const std::string ext = image_extension(path);
    if (ext.empty() || image.empty() || !cv::imencode(ext, image, bytes, params)) return false;
  } catch (...) {
    return false;
  }
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return false;
  // The same folder keeps both names on one file system, which rename requires.
  std::string temp = folder + "." + name + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  // The contents are synced before the rename, so the target's name does not point at unwritten
  // data after a crash. The mode becomes 0600 whatever the replaced file had.
  bool ok = ::fchmod(fd, 0600) == 0 && write_all(fd, bytes) && ::fsync(fd) == 0;
  // Closes the descriptor even after an earlier failure.
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // Syncing the folder makes the rename itself durable; a failure here does not change the result.
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace orv::runtime
