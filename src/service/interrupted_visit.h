// A visit the board stopped looking at: the board starts (after a stop, a calibration, a restart
// of the program or the service) while the journal holds a visit of this board with darts whose
// turn no takeout ended. Whether that visit goes on or ended while nobody looked is read from the
// board: the runtime compares its pictures with the calibration's empty board where the visit's
// darts were found. Darts still in: the visit goes on in its turn, and the runtime counts its
// darts as its own, so that their pull is the visit's takeout. Board empty: its takeout
// ends its turn under its own identity, and the next visit gets a turn of its own. A board that
// cannot be read leaves the decision to the user. Until one of these is decided new rounds are
// parked, so nothing is numbered into a turn that may not be theirs; the same wait covers the
// game-state proof after a restart, which tells the darts the game took before it.
//
// Service thread only.
#pragma once

#include <optional>
#include <string>

#include "core/error.h"
#include "core/json.h"

namespace orv::service {

struct ServiceState;

// After a start the runtime accepted: looks for the signed-in board's open visit in the journal.
// The service's own visit of the runs before ends here; a visit found waits for its decision.
core::Status look_for_interrupted_visit(ServiceState& state);

// From the standing work while nothing else is being decided: the board's oldest parked round
// when it is of an earlier board run, not closed and not known to go on, becomes the visit
// that waits for its decision. True when there is one; no parked round is released before.
core::Result<bool> look_for_parked_visit(ServiceState& state);

// One step of the decision, from the standing work of the service loop.
core::Status follow_interrupted_visit(ServiceState& state);

// The user's answer ("in_board": the darts are still in the board, "empty": they were pulled),
// taken only while the user is asked: {"outcome", "interrupted_visit"} with the outcome "goes_on",
// "ended", "ended_by_game" (the game left the turn meanwhile), or, changing nothing,
// "still_checking" (the board is still being read) and "already_decided" (no visit waits).
// Errors: INTERRUPTED_VISIT_ACTION, the journal's.
core::Result<core::json::Json> answer_interrupted_visit(ServiceState& state, const core::json::Json& request);

// {"state": "checking" | "ask", "darts": n, "fields": [...], "reason"} while a visit waits for
// its decision, else null.
core::json::Json interrupted_visit_json(const ServiceState& state);

}  // namespace orv::service
