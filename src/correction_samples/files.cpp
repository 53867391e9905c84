/*
 * Reads, writes and lists files by way of calls that look at an entry itself, not at the target of
 * a link. A write succeeds only once all bytes are handed over and flushed. The type checks
 * describe one moment, so callers still have to handle a later failure.
 */
#include "correction_samples/files.h"

#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace orv::correction_samples {

using core::Error;

core::Result<Json> read_json_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) > kMaxJsonFileBytes) {
    return Error("EVIDENCE_METADATA_TOO_LARGE");
  }
  core::Result<std::string> bytes = core::read_file(path, kMaxJsonFileBytes);
  if (!bytes.ok()) {
    // The file may have grown since the size check. The read's own limit is recognised by the
    // start of its message, so that wording must stay in step.
    if (bytes.error().text().rfind("file too large", 0) == 0) return Error("EVIDENCE_METADATA_TOO_LARGE");
    return bytes.error();
  }
  return core::json::parse(*bytes);
}

core::Status write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  // O_NONBLOCK keeps the open from hanging on a named pipe without a reader; it fails instead.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return Error("cannot write " + path.string() + ": " + core::errno_text(errno));
  // The code comes in as an argument, so errno is read before close can change it.
  auto fail = [&](int code) {
    ::close(fd);
    return Error("cannot write " + path.string() + ": " + core::errno_text(code));
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return fail(EINVAL);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    // A write may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // A package counts as complete once its last file is there: it has to be there whole.
  if (::fsync(fd) != 0) return fail(errno);
  // Does not go through `fail`, which would close the descriptor twice.
  if (::close(fd) != 0) return Error("cannot write " + path.string() + ": " + core::errno_text(errno));
  return {};
}

core::Status write_json_file(const std::filesystem::path& path, const Json& value) {
  return write_new_file(path, core::json::write_indented(value));
}

core::Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder) {
  std::vector<FolderEntry> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto status = it->symlink_status(ec);
    if (ec) break;
    out.push_back({it->path().filename().string(), status.type()});
  }
  // An error midway discards the entries gathered so far, so a partial list never passes for a
  // whole one.
  if (ec) return Error("cannot list " + folder.string() + ": " + ec.message());
  return out;
}

bool is_key_name(std::string_view name) {
  return name.size() == 64 && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

bool is_real_folder(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_plain_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace orv::correction_samples
