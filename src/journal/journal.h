// The event journal: one SQLite file (events.sqlite) that keeps every throw, correction and
// takeout with its delivery state, the deferred rounds, the round boundaries, the cloud's
// acknowledgement details and the transport audit. Several threads work on the file at once,
// each through a Connection of its own; a Connection belongs to one thread at a time.
// Write-ahead logging with synchronous FULL: a commit that returned is on disk.
//
// The file's `PRAGMA user_version` is the journal's schema version; the recognition inbox and
// the board command table share the file but not the version (their tables are created by their
// own open operations with IF NOT EXISTS).
#pragma once

#include <cstdint>
#include <string>

#include "core/clock.h"
#include "core/error.h"
#include "core/sqlite.h"

namespace orv::journal {

inline constexpr int kBusyTimeoutMs = 3000;
// Schema steps known to this build; a file with a higher user_version is refused with
// kJournalNewer, whose cause names both versions.
inline constexpr int kSchemaVersion = 3;
inline constexpr const char* kJournalNewer = "journal written by a newer program";
// A file that lacks a table or a column of this build's schema; the cause names each one.
inline constexpr const char* kJournalIncomplete = "journal incomplete";

// The current wall-clock time in Unix milliseconds; 0 when the clock reads before 1970.
std::int64_t now_unix_ms(const core::Clock& clock);

// A journal connection: the SQLite connection with its statement cache, and the clock whose
// times the journal stores and compares.
class Connection {
 public:
  Connection(core::sqlite::Database db, const core::Clock& clock)
      : db_(std::move(db)), clock_(&clock) {}

  core::sqlite::Database& db() { return db_; }
  const core::Clock& clock() const { return *clock_; }
  std::int64_t now_ms() const { return now_unix_ms(*clock_); }

 private:
  core::sqlite::Database db_;
  const core::Clock* clock_;
};

// Opens (creating when missing) the journal file: busy time-out 3000 ms, WAL, synchronous FULL,
// the schema steps this file still lacks (each in its own transaction), the check that every
// table and column the steps create is there (else kJournalIncomplete, the file untouched), then
// the two repairs of every open: pending local events become 'local', and every pending finished
// takeout with a transportId has its round boundary. Errors carry SQLite's message.
core::Result<Connection> open(const std::string& path,
                              const core::Clock& clock = core::system_clock());

}  // namespace orv::journal
