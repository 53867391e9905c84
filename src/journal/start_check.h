// The journal's check at the service's start, before anything reads it: damage that SQLite
// itself would pass over silently stops the start instead. A missing journal is made whole
// under a temporary name and moved into place, so a journal file is never left empty by a crash;
// an empty events.sqlite (0 bytes, no write-ahead log holding frames) therefore means the
// journal was lost. A write-ahead log whose header is damaged would be ignored by SQLite,
// dropping the transactions committed in it, and the next rows would take their row ids.
// Service thread only, before the other threads open the file.
#pragma once

#include "core/clock.h"
#include "core/error.h"
#include "journal/journal.h"

#include <filesystem>

namespace orv::journal {

// The texts of the check's errors; the cause of a damaged page or log is the finding.
inline constexpr const char* kJournalPagesDamaged = "journal pages damaged";
inline constexpr const char* kJournalEmpty = "journal empty";
inline constexpr const char* kJournalLogDamaged = "journal log damaged";

// Before the first connection: creates a missing journal (0600, with its tables) through a
// temporary file, and refuses an empty journal (kJournalEmpty) or a write-ahead log beside it
// whose header is not whole (kJournalLogDamaged). A path in URI form or ":memory:" is left to
// SQLite.
core::Status prepare_for_start(const std::filesystem::path& journal, const core::Clock& clock = core::system_clock());

// SQLite's page check of the whole file (PRAGMA quick_check: every page and row, without the
// index-to-table comparison of integrity_check); findings give kJournalPagesDamaged.
core::Status check_pages(Connection& journal);

// The write-ahead log's 32-byte header is whole: its magic, format 3007000, a page size SQLite
// writes, and the header's checksum.
bool log_header_whole(const unsigned char (&header)[32]);

}  // namespace orv::journal
