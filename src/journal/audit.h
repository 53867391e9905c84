// The transport audit: a durable row for every delivery that did not go the normal way (held on
// a context change, a rejected takeout, a rebound or discarded visit, a late answer), keyed by
// owner, board, the JSON text of the event's transportId and the reason. A later write of the
// same key updates the current game and turn and fills ages only with known values; the bound
// game and turn and the creation time stay those of the first write. Stateless functions on the
// calling thread's journal connection, inside the caller's transaction when there is one.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string_view>

#include "core/sqlite.h"
#include "delivery/envelope.h"
#include "journal/journal.h"
#include "journal/records.h"

namespace orv::journal {

namespace reason {
inline constexpr std::string_view kHeldContextChanged = "held_context_changed";
inline constexpr std::string_view kTakeoutRejected = "takeout_rejected";
inline constexpr std::string_view kVisitRebound = "visit_rebound";
inline constexpr std::string_view kVisitDiscarded = "visit_discarded";
// The game answered a copy after the station or the user had decided on it.
inline constexpr std::string_view kLateAnswer = "late_answer";
// The user took note that the game holds one dart twice.
inline constexpr std::string_view kDoubleConfirmed = "double_confirmed";
// The game counted a copy the user had discarded (beside its 'late_answer').
inline constexpr std::string_view kDiscardCounted = "discard_counted";
// The user took note that the game counts a copy they had discarded.
inline constexpr std::string_view kDiscardCountedConfirmed = "discard_counted_confirmed";
}  // namespace reason

// Writes or updates the audit row of the event for this reason. The cloud state gives the
// current game and turn and the ages of its last context and finished-takeout acknowledgement.
core::Status write_audit(journal::Connection& journal, const journal::Event& event,
                         const delivery::TransportContext& state, std::string_view reason);

// One line "transport_hold {...}" on `log` (standard error by default): the event's game and
// turn, the current ones and the ages of the last context and finished-takeout acknowledgement.
void log_context_hold(journal::Connection& journal, const journal::Event& event,
                      const delivery::TransportContext& state, std::string_view reason);
void log_context_hold(journal::Connection& journal, const journal::Event& event,
                      const delivery::TransportContext& state, std::string_view reason,
                      std::ostream& log);

// write_audit, then log_context_hold.
core::Status record_context_hold(journal::Connection& journal, const journal::Event& event,
                                 const delivery::TransportContext& state, std::string_view reason);
core::Status record_context_hold(journal::Connection& journal, const journal::Event& event,
                                 const delivery::TransportContext& state, std::string_view reason,
                                 std::ostream& log);

struct AuditCounts {
  std::int64_t held_context_changed_open = 0;   // events held now
  std::int64_t held_context_changed_total = 0;  // distinct keys ever held
  std::int64_t rejected_takeouts_total = 0;     // distinct takeout keys ever rejected
  Json to_json() const;
};
core::Result<AuditCounts> audit_counts(journal::Connection& journal, std::string_view owner,
                                       std::string_view board);

// One row of the recent-incidents query (columns reason, bound_game, bound_turn, current_game,
// current_turn, ack_age_ms, context_age_ms, created_ms) as a JSON object. A column of another
// type is an error.
core::Result<Json> audit_row_json(const core::sqlite::Statement& row);

}  // namespace orv::journal
