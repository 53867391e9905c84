// A visit the board stopped looking at: the board starts (after a stop, a calibration, a restart
// of the program or the service) while the journal holds a visit of this board with darts whose
// turn no takeout ended. Whether that visit goes on or ended while nobody looked is read from the
// board: the runtime compares its pictures with the calibration's empty board where the visit's
// darts were found. Darts still in: the visit goes on in its turn. Board empty: its takeout
// ends its turn under its own identity, and the next visit gets a turn of its own. A board that
// cannot be read leaves the decision to the user. Until one of these is decided new rounds are
// parked, so nothing is numbered into a turn that may not be theirs; the same wait covers the
// game-state proof after a restart, which tells the darts the game took before it.
//
// Service thread only.
#pragma once

#include <optional>
#include <string>

#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"
#include "journal/queries.h"

namespace orv::service {

struct ServiceState;

struct InterruptedVisit {
  journal::OpenVisit visit;
  core::SteadyTime since{};      // when the board started
  bool proof_in = false;         // the game said which darts of the turn it holds
  bool ask_user = false;         // the board could not be read: the user decides
  std::string reason;            // why the user is asked
  core::json::Json reading;      // the runtime's last answer
};

// After a start the runtime accepted: looks for the signed-in board's open visit in the journal.
// The service's own visit of the runs before ends here; a visit found waits for its decision.
core::Status look_for_interrupted_visit(ServiceState& state);

// One step of the decision, from the standing work of the service loop.
core::Status follow_interrupted_visit(ServiceState& state);

// The user's answer ("in_board": the darts are still in the board, "empty": they were pulled).
// Errors: INTERRUPTED_VISIT_NONE, INTERRUPTED_VISIT_ACTION, the journal's.
core::Result<core::json::Json> answer_interrupted_visit(ServiceState& state, const core::json::Json& request);

// {"state": "checking" | "ask", "darts": n, "fields": [...], "reason"} while a visit waits for
// its decision, else null.
core::json::Json interrupted_visit_json(const ServiceState& state);

}  // namespace orv::service
