/*
 * Reads through descriptors and writes through paths. A SourceFolder holds the opened folder, and
 * its lookups, listings and opens go through that descriptor; the stored path serves the error
 * messages. open_file hands out a SourceFile with its own descriptor and read position, which
 * copy_file drains chunk by chunk, while write_copy stores bytes already in memory. Both writers
 * share the same create, write and close steps, and after an error they leave the partly written
 * target in place.
 */
#include "diagnostic_bundle/source_folder.h"

#include "core/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace orv::diagnostic_bundle {
namespace {

namespace fs = std::filesystem;
using core::Error;
using core::Result;

// Caps a single read and its buffer, however large a limit the caller gives.
constexpr std::size_t kChunk = 65536;

Error io_error(const std::string& what, const fs::path& path, int code) {
  return Error(what + " " + path.string() + ": " + core::errno_text(code));
}

// Expects a stat taken without following links, so that a link ends up as Other. Milliseconds are
// cut, not rounded: 12 s and 345,678,901 ns give 12345.
FolderEntry describe(std::string name, const struct stat& st) {
  FolderEntry entry;
  entry.name = std::move(name);
  entry.kind = S_ISREG(st.st_mode) ? EntryKind::File : S_ISDIR(st.st_mode) ? EntryKind::Folder : EntryKind::Other;
  entry.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  entry.modified_ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  return entry;
}

// Setting -1 matters because the system reuses descriptor numbers: a second close could hit a file
// opened elsewhere in the meantime.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// A NUL is refused because the system calls take a C string and would see only the part before it,
// a different name from the one checked here.
bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// ---- SourceFile ----

SourceFile::SourceFile(SourceFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), info_(std::move(other.info_)) {}

SourceFile& SourceFile::operator=(SourceFile&& other) noexcept {
  if (this != &other) {
    close_fd(fd_);
    fd_ = std::exchange(other.fd_, -1);
    info_ = std::move(other.info_);
  }
  return *this;
}

SourceFile::~SourceFile() { close_fd(fd_); }

// Fewer bytes than asked for do not mean the end; only an empty result does. A limit of 0 also
// gives an empty result, so callers that loop must ask for at least one byte.
Result<std::string> SourceFile::read_some(std::size_t limit) {
  std::string out(std::min(limit, kChunk), '\0');
  while (true) {
    const ssize_t n = ::read(fd_, out.data(), out.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error("cannot read " + info_.name + ": " + core::errno_text(errno));
    }
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
}

// The extra byte tells "exactly full" from "too large": with a maximum of 10, a file of 10 bytes
// gives 10, and files of 11 or 500 bytes both give 11. The size taken at opening only sets the
// reserve, so a file that has grown since is still read on.
Result<std::string> SourceFile::read_all(std::size_t max_bytes) {
  std::string out;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(info_.size, max_bytes)));
  while (out.size() <= max_bytes) {
    Result<std::string> chunk = read_some(max_bytes + 1 - out.size());
    if (!chunk.ok()) return chunk.error();
    if (chunk->empty()) break;
    out += *chunk;
  }
  return out;
}

// ---- SourceFolder ----

Result<SourceFolder> SourceFolder::open(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return io_error("cannot open", path, errno);
  return SourceFolder(fd, path);
}

SourceFolder::SourceFolder(SourceFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

SourceFolder& SourceFolder::operator=(SourceFolder&& other) noexcept {
  if (this != &other) {
    close_fd(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

SourceFolder::~SourceFolder() { close_fd(fd_); }

Result<std::vector<FolderEntry>> SourceFolder::list() const {
  // A descriptor of its own, so that every listing starts at the beginning.
  const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return io_error("cannot list", path_, errno);
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    // Saved first, because close may overwrite errno. After a successful fdopendir the descriptor
    // belongs to `dir`, and closedir closes it.
    const int code = errno;
    ::close(fd);
    return io_error("cannot list", path_, code);
  }
  std::vector<FolderEntry> entries;
  while (true) {
    // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    const dirent* item = ::readdir(dir);
    if (item == nullptr) {
      const int code = errno;
      ::closedir(dir);
      if (code != 0) return io_error("cannot list", path_, code);
      break;
    }
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries.push_back(describe(name, st));
  }
  std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return entries;
}

Result<FolderEntry> SourceFolder::entry(std::string_view name) const {
  const std::string text(name);
  if (!is_plain_name(name)) return Error("not a plain name: " + text);
  struct stat st {};
  if (::fstatat(fd_, text.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return io_error("cannot look at", path_ / text, errno);
  return describe(text, st);
}

Result<SourceFolder> SourceFolder::open_folder(std::string_view name) const {
  const std::string text(name);
  if (!is_plain_name(name)) return Error("not a plain name: " + text);
  // The subfolder gets a descriptor of its own and stays usable after this folder object is gone.
  const int fd = ::openat(fd_, text.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return io_error("cannot open", path_ / text, errno);
  return SourceFolder(fd, path_ / text);
}

Result<SourceFile> SourceFolder::open_file(std::string_view name) const {
  const std::string text(name);
  if (!is_plain_name(name)) return Error("not a plain name: " + text);
  // Non-blocking, so that a FIFO planted under the name cannot hold the open.
  int fd = ::openat(fd_, text.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return io_error("cannot open", path_ / text, errno);
  struct stat st {};
  // Asks the open descriptor, not the name, so that type, size and time belong to the very file
  // that will be read, even if the name now leads elsewhere.
  if (::fstat(fd, &st) != 0) {
    const int code = errno;
    ::close(fd);
    return io_error("cannot look at", path_ / text, code);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error("not a regular file: " + (path_ / text).string());
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return SourceFile(fd, describe(text, st));
}

// ---- writing ----

namespace {

// An existing file is emptied at once, before the first new byte. Mode 0600 applies only to a file
// created here; a replaced one keeps its permissions.
Result<int> create_target(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return io_error("cannot create", path, errno);
  return fd;
}

// write may take only part of the bytes: of 100 it may accept 60, and the next round sends the
// remaining 40.
core::Status write_all(int fd, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error("cannot write", path, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Copies are not flushed one by one: a bundle of hundreds of files would wait for the disk
// that long, and a copy lost in a crash loses nothing of the original.
core::Status finish(int fd, const fs::path& path) {
  // Some file systems report a failed write only at close, so its result counts as part of the
  // copy.
  if (::close(fd) != 0) return io_error("cannot close", path, errno);
  return {};
}

}  // namespace

core::Status write_copy(const fs::path& path, std::string_view bytes) {
  Result<int> fd = create_target(path);
  if (!fd.ok()) return fd.error();
  if (core::Status written = write_all(*fd, bytes, path); !written.ok()) {
    ::close(*fd);
    return written;
  }
  return finish(*fd, path);
}

// With a maximum of 100,000 and a larger source, it reads up to 65,536 bytes and then at most the
// 34,464 left. A result equal to `max_bytes` does not tell whether the source had more. The source
// stays open, its position moved on.
Result<std::uint64_t> copy_file(SourceFile& source, const fs::path& path, std::uint64_t max_bytes) {
  Result<int> fd = create_target(path);
  if (!fd.ok()) return fd.error();
  std::uint64_t copied = 0;
  while (copied < max_bytes) {
    Result<std::string> chunk = source.read_some(static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, max_bytes - copied)));
    if (!chunk.ok()) {
      ::close(*fd);
      return chunk.error();
    }
    if (chunk->empty()) break;
    if (core::Status written = write_all(*fd, *chunk, path); !written.ok()) {
      ::close(*fd);
      return written.error();
    }
    copied += chunk->size();
  }
  if (core::Status done = finish(*fd, path); !done.ok()) return done.error();
  return copied;
}

}  // namespace orv::diagnostic_bundle
