#include "journal/start_check.h"

#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace orv::journal {
namespace {

namespace fs = std::filesystem;
using core::Error;

std::uint32_t big_endian(const unsigned char* at) {
  return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 | std::uint32_t{at[3]};
}

std::uint32_t little_endian(const unsigned char* at) {
  return std::uint32_t{at[3]} << 24 | std::uint32_t{at[2]} << 16 | std::uint32_t{at[1]} << 8 | std::uint32_t{at[0]};
}

// The size of the file at `path` (not followed through a link); -1 when nothing is there.
core::Result<off_t> size_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return off_t{-1};
    return Error("cannot read " + path.string() + ": " + core::errno_text(errno));
  }
  return st.st_size;
}

// The log's header when the log holds one; a log shorter than its header holds no commit.
core::Status check_log(const fs::path& log) {
  const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return Error("cannot read " + log.string() + ": " + core::errno_text(errno));
  }
  unsigned char header[32];
  std::size_t have = 0;
  while (have < sizeof header) {
    const ssize_t n = ::read(fd, header + have, sizeof header - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (have < sizeof header || log_header_whole(header)) return {};
  return Error(kJournalLogDamaged, Error("header checksum does not match"));
}

// A new journal: made whole beside the target, then renamed into place.
core::Status create_journal(const fs::path& journal, const core::Clock& clock) {
  const fs::path temp = journal.string() + ".new";
  for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((temp.string() + suffix).c_str());
  {
    core::Result<Connection> made = open(temp.string(), clock);
    if (!made.ok()) return made.error();
    // SQLite creates the log and its shared memory with the mode of the database file.
    if (::chmod(temp.c_str(), 0600) != 0) return Error("cannot set mode of " + temp.string() + ": " + core::errno_text(errno));
  }
  // The connection closed: its log is checkpointed into the file and removed.
  if (::rename(temp.c_str(), journal.c_str()) != 0) {
    return Error("cannot create " + journal.string() + ": " + core::errno_text(errno));
  }
  for (const char* suffix : {"-wal", "-shm"}) ::unlink((temp.string() + suffix).c_str());
  (void)core::sync_folder(journal.has_parent_path() ? journal.parent_path() : fs::path("."));
  return {};
}

}  // namespace

bool log_header_whole(const unsigned char (&header)[32]) {
  const std::uint32_t magic = big_endian(header);
  if (magic != 0x377f0682 && magic != 0x377f0683) return false;
  if (big_endian(header + 4) != 3007000) return false;
  const std::uint32_t page = big_endian(header + 8);
  if (page != 1 && (page < 512 || page > 32768 || (page & (page - 1)) != 0)) return false;
  // The checksum's words are read in the byte order the magic names.
  const bool big = (magic & 1) != 0;
  std::uint32_t s0 = 0, s1 = 0;
  for (int at = 0; at < 24; at += 8) {
    s0 += (big ? big_endian(header + at) : little_endian(header + at)) + s1;
    s1 += (big ? big_endian(header + at + 4) : little_endian(header + at + 4)) + s0;
  }
  return s0 == big_endian(header + 24) && s1 == big_endian(header + 28);
}

core::Status prepare_for_start(const fs::path& journal, const core::Clock& clock) {
  if (journal.empty() || journal == ":memory:" || journal.string().rfind("file:", 0) == 0) return {};
  const fs::path log = journal.string() + "-wal";
  core::Result<off_t> size = size_of(journal);
  if (!size.ok()) return size.error();
  if (*size < 0) {
    // No journal, but a log of one: SQLite would take the log into a new file.
    core::Result<off_t> log_size = size_of(log);
    if (!log_size.ok()) return log_size.error();
    if (*log_size <= 0) return create_journal(journal, clock);
  }
  if (core::Status whole = check_log(log); !whole.ok()) return whole;
  if (*size == 0) {
    core::Result<off_t> log_size = size_of(log);
    if (!log_size.ok()) return log_size.error();
    if (*log_size < 32) return Error(kJournalEmpty);
  }
  return {};
}

core::Status check_pages(Connection& journal) {
  if (core::Status whole = core::sqlite::quick_check(journal.db()); !whole.ok()) {
    return Error(kJournalPagesDamaged, whole.error());
  }
  return {};
}

}  // namespace orv::journal
