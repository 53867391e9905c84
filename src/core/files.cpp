/*
 * Writes, reads, creates and deletes files and folders through POSIX calls, turning failures into
 * Error texts with the system's reason. The two atomic writers differ in how the temporary name is
 * chosen and cleared, then share one routine that creates, writes, flushes and renames.
 * Descriptors sit in an owner that closes them on early returns, while the writers close by hand
 * at the end so that a failing close is reported too.
 */
#include "core/files.h"

#include "core/ids.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace orv::core {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Gives up ownership: the destructor then sees -1 and closes nothing, so a descriptor closed by
  // hand is not closed twice.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

Error io_error(const std::string& what, const std::filesystem::path& path, int code) {
  return Error(what + " " + path.string() + ": " + errno_text(code));
}

// A write may take fewer bytes than offered, so the loop drops what was taken and offers the rest:
// 10 bytes with 6 taken leave 4. After EINTR the same bytes are offered again. The error holds the
// system's reason alone; callers add the path.
Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(errno_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Writes `bytes` to the new file `temp`, flushes it, renames it over `target` and flushes the
// folder.
Status replace_through(const std::filesystem::path& target, const std::filesystem::path& temp,
                       std::string_view bytes, mode_t mode) {
  // A bare file name has an empty parent path, which open would refuse, so "." stands in.
  const std::filesystem::path folder =
      target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  // O_EXCL fails if anything has this name, a link included, so a file unlinked after a later
  // failure is one created here.
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_EXCL, mode));
  if (fd.get() < 0) return io_error("cannot create", temp, errno);
  // Callers pass errno as an argument, so it is read before the unlink in here can change it.
  auto fail = [&](const std::string& what, int code) {
    ::unlink(temp.c_str());
    return io_error(what, target, code);
  };
  // The umask cuts the mode given to open; this sets it exactly.
  if (::fchmod(fd.get(), mode) != 0) return fail("cannot set mode of", errno);
  if (Status written = write_all(fd.get(), bytes); !written.ok()) {
    ::unlink(temp.c_str());
    return Error("cannot write " + target.string() + ": " + written.error().text());
  }
  // The bytes must reach the disk before the rename, or a crash could leave the target's name on a
  // file without its content.
  if (::fsync(fd.get()) != 0) return fail("cannot flush", errno);
  if (::close(fd.release()) != 0) return fail("cannot close", errno);
  // The swap is one step only within a file system; a temporary path on another one fails here.
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail("cannot replace", errno);
  (void)sync_folder(folder);
  return {};
}

}  // namespace

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

Status sync_folder(const std::filesystem::path& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return io_error("cannot open", folder, errno);
  if (::fsync(dir.get()) != 0) return io_error("cannot flush", folder, errno);
  return {};
}

Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                         mode_t mode) {
  const std::filesystem::path folder =
      target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  // For a.json the name is ".a.json.", 16 random hex digits and ".tmp", so concurrent writers of
  // one target do not share a temporary file.
  const std::filesystem::path temp =
      folder / ("." + target.filename().string() + "." + random_hex(8) + ".tmp");
  return replace_through(target, temp, bytes, mode);
}

Status write_file_atomic_via(const std::filesystem::path& target,
                             const std::filesystem::path& temp, std::string_view bytes,
                             mode_t mode) {
  // A symlink at the temporary name is removed, never written through.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return io_error("cannot replace", temp, errno);
  return replace_through(target, temp, bytes, mode);
}

Result<bool> create_file_exclusive(const std::filesystem::path& path, std::string_view bytes,
                                   mode_t mode) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.get() < 0) {
    // A taken name is an answer, not an error, and nothing is unlinked since the file is not ours.
    if (errno == EEXIST) return false;
    return io_error("cannot create", path, errno);
  }
  Status written = write_all(fd.get(), bytes);
  // Each step runs only if those before it succeeded, so the first reason is kept. After a failed
  // write or flush the descriptor is still owned, and the destructor closes it.
  if (written.ok() && ::fsync(fd.get()) != 0) written = Error(errno_text(errno));
  if (written.ok() && ::close(fd.release()) != 0) written = Error(errno_text(errno));
  if (!written.ok()) {
    ::unlink(path.c_str());
    return Error("cannot write " + path.string() + ": " + written.error().text());
  }
  return true;
}

Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the type check then
  // refuses it. That check uses fstat on the open descriptor, so it judges the very file that is
  // read.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return io_error("cannot open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return io_error("cannot read", path, errno);
  if (!S_ISREG(st.st_mode)) return Error("not a regular file: " + path.string());
  if (static_cast<std::size_t>(st.st_size) > max_bytes) {
    return Error("file too large: " + path.string());
  }
  // Files the kernel generates (/proc) announce no size: what the size does not cover is read
  // in chunks.
  std::string out;
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t have = 0;
  char chunk[4096];
  // Up to the announced size, reads go straight into out; past it they go through chunk, with the
  // limit checked before each append. With no announced size and max_bytes 5000, a first read of
  // 4096 fits and a second of 1000 is refused, as only 904 remain.
  while (true) {
    const bool announced = have < out.size();
    char* into = announced ? out.data() + have : chunk;
    const std::size_t room = announced ? out.size() - have : sizeof chunk;
    const ssize_t n = ::read(fd.get(), into, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error("cannot read", path, errno);
    }
    if (n == 0) break;
    if (!announced) {
      if (static_cast<std::size_t>(n) > max_bytes - out.size()) return Error("file too large: " + path.string());
      out.append(chunk, static_cast<std::size_t>(n));
    }
    have += static_cast<std::size_t>(n);
  }
  // Cuts the unfilled tail when the file shrank after fstat.
  out.resize(have);
  return out;
}

Status create_folder(const std::filesystem::path& path, mode_t mode) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Error("not a folder: " + path.string());
  }
  if (path.has_parent_path() && path.parent_path() != path) {
    struct stat parent {};
    // stat follows links, so a parent may be a link to a folder, though lstat refuses a link at
    // the path itself. Missing parents are made outermost first: a, then a/b, then a/b/c.
    if (::stat(path.parent_path().c_str(), &parent) != 0) {
      if (Status made = create_folder(path.parent_path(), mode); !made.ok()) return made;
    }
  }
  // Another process may have made the path since the first look, so EEXIST passes and the lstat
  // below decides whether it is a folder.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    return io_error("cannot create", path, errno);
  }
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Error("not a folder: " + path.string());
  }
  return {};
}

namespace {

void remove_below(const std::filesystem::path& path, std::vector<std::filesystem::path>& stayed) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) stayed.push_back(path);
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) stayed.push_back(path);
    return;
  }
  const std::size_t before = stayed.size();
  // Children are collected before any is deleted, so the deletions do not disturb the iteration;
  // sorting them puts stayed in path order.
  std::vector<std::filesystem::path> children;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    children.push_back(it->path());
  }
  std::sort(children.begin(), children.end());
  for (const std::filesystem::path& child : children) remove_below(child, stayed);
  // A folder kept only by something already listed is not listed itself: if a/b/x cannot be
  // deleted, stayed holds a/b/x but neither a/b nor a.
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT && stayed.size() == before) stayed.push_back(path);
}

}  // namespace

std::vector<std::filesystem::path> remove_what_can_be_removed(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> stayed;
  remove_below(path, stayed);
  return stayed;
}

bool exists_without_following(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_inside(const std::filesystem::path& root, const std::filesystem::path& path) {
  std::error_code ec;
  const auto base = std::filesystem::weakly_canonical(std::filesystem::absolute(root), ec);
  if (ec) return false;
  const auto full = std::filesystem::weakly_canonical(std::filesystem::absolute(path), ec);
  if (ec) return false;
  auto b = base.begin();
  auto f = full.begin();
  // Compares whole path parts, not text, so /a/bc is not inside /a/b. A path equal to root counts
  // as inside.
  for (; b != base.end(); ++b, ++f) {
    if (f == full.end() || *b != *f) return false;
  }
  return true;
}

}  // namespace orv::core
