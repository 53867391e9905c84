// The inbox replay: result packets the service did not consume (a crash between the journal's
// commit and the inbox's consume, a failed pass, a packet of an earlier run) are turned into
// journal events again: throws, the takeout start, the hold of a round reset with an unscored
// dart, the round's closing and the board-empty event. Every write looks its identity up first
// or goes through the throw recording's tables, so a packet replayed twice writes nothing new.
// Service thread only, on the service's own journal and inbox connections.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/sqlite.h"
#include "delivery/cloud_state.h"
#include "journal/journal.h"
#include "journal/records.h"
#include "recognition_inbox/recognition_inbox.h"

namespace orv::service {

using Json = core::json::Json;

// Replays the pending packets in storing order; with a filter only those of that run (the others
// stay pending). Returns {"conflicts": [{"error": "REVISION_CONTENT_CONFLICT", "packet_id",
// "retained": true}...], "recovered": consumed count, "review_required": conflicts not empty}.
// A packet refused as REVISION_CONTENT_CONFLICT stays pending and the replay goes on; any other
// error ends it (packets consumed before stay consumed). A row the inbox sets aside (not JSON, or
// no text run in its scope) gets its audit row and quarantine record in the journal and is
// added to `set_aside` when given, for its fault record.
core::Result<Json> process_inbox_round(journal::Connection& journal, core::sqlite::Database& inbox,
                                       const std::optional<std::string>& run_filter,
                                       std::vector<recognition_inbox::SetAsideRow>* set_aside = nullptr);

// The open takeout of a run as the service's visit has it (none while no takeout is open), and
// the visit's round (none before its first darts).
struct VisitTakeout {
  std::string run;
  std::optional<std::string> open;
  std::optional<Json> round;
};

// Replays the one pending packet `packet_id` (one the recognition thread stored late) alone,
// with tables of its own: its throws, takeout and round end are recorded under its scope's run
// and binding, never under the visit the service records now. A round whose darts went to the
// game's turn keeps that turn. A round none of whose darts is bound yet is parked, as a live one
// would be, when its scope's turn was over (a finished takeout of this board is recorded in it),
// a round boundary waits or an earlier round is parked: the scope told the turn the game was
// in when the packet was seen, which was only the turn before while the previous visit's takeout
// waited unstored, so its darts go to the game's next turn, numbered from 1. The report as above;
// an unknown or consumed id recovers nothing. With a visit takeout, a takeout the packet starts
// or finishes in that run goes under the open one (else under the id of the visit's round), and
// the open one follows the packet: set by its start, cleared by its end. So a takeout keeps one
// identity whether its start, its finish or both were stored late.
core::Result<Json> process_inbox_packet(journal::Connection& journal, core::sqlite::Database& inbox,
                                        const std::string& packet_id,
                                        std::vector<recognition_inbox::SetAsideRow>* set_aside = nullptr,
                                        VisitTakeout* visit_takeout = nullptr);

}  // namespace orv::service
