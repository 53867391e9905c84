// Quarantine of stored text that cannot be read: an event, deferred-round or boundary body that
// is not JSON or not its record, and a recognition inbox row that the inbox set aside. The
// original text moves to the table quarantined_bodies, a transport audit row (reason
// "body_unreadable") records it, and the row leaves the journal's reading paths: an open event
// gets the receipt 'quarantined', an open round the status 'quarantined', a waiting boundary is
// released, and a body that is not JSON at all is replaced by {"quarantined":true} so that the
// SQL JSON functions over the table keep working. Nothing is deleted. Runs on the caller's
// connection; a caller that reads bodies on a read-only connection skips what it cannot read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "journal/journal.h"
#include "journal/records.h"

namespace orv::journal {

inline constexpr std::string_view kUnreadableReason = "body_unreadable";

namespace source {
inline constexpr std::string_view kEvents = "events";
inline constexpr std::string_view kDeferredRounds = "deferred_rounds";
inline constexpr std::string_view kRoundBoundaries = "round_boundaries";
inline constexpr std::string_view kRecognitionInbox = "recognition_inbox";
}  // namespace source

// One quarantined row: its table, its key there (the rowid of an event, the key of a round or
// boundary, the packet id of an inbox row), its owner and board (UNASSIGNED_LOCAL and the table
// name for an inbox row) and the reader's error.
struct QuarantinedRow {
  std::string source;
  std::string key;
  std::string owner;
  std::string board;
  std::string error;

  // {"board", "error", "key", "owner", "source"}
  Json to_json() const;
};

// Scans the journal in one write transaction (the caller's when it holds one): every body that is not JSON, and every open
// or accepted event, open round and waiting boundary whose body does not read as its record, is
// quarantined; an accepted event keeps its receipt. Returns the rows quarantined now (none on a
// second run).
Result<std::vector<QuarantinedRow>> quarantine_unreadable(Connection& journal);

// Quarantines one row found unreadable elsewhere (an event's rowid as its key, or an inbox row
// the inbox set aside, whose text stays in the inbox). Runs inside the caller's transaction when
// there is one, else in its own. Repeating it changes nothing.
core::Status quarantine(Connection& journal, const QuarantinedRow& row);

}  // namespace orv::journal
