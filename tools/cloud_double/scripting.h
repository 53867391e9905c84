// The cloud double scripted by lines of JSON, as `cloud_double` reads them on its standard input
// (tools/fault_runs drives it so). Each line that scripts the double itself is run and answered
// with one "script: …" text:
//   {"acks": ["applied", "stalled", …]}  how the game acknowledges the next new events
//                                         (applied, rejected, duplicate, board_only, late, never,
//                                         queued, lost, stalled: see AckMode)
//   {"stall": "end"}                      the game's stall ends (CloudDouble::end_stall)
//   {"stall": "answer"}                   the game answers what it stalls on now, "applied", in
//                                         the turns the events name (CloudDouble::answer_stall);
//                                         answered "script: stall answer N", N events answered
//   {"stall": "refuse"}                   the same, but the game refuses them late ("rejected",
//                                         reason "turn_over"); "script: stall refuse N"
//   {"context": "hold"|"answer"}          context requests unanswered, or answered again (the
//                                         context is then sent at once)
//   {"game_state": {"status": 503}}       the game's state ("GET /api/games/<game>") fails with that
//   {"game_state": {"delay_ms": 3000}}    status, or answers that late (both: fails that late);
//   {"game_state": {…, "times": 3}}       for every request until "plain", or for the next `times`
//   {"game_state": "plain"}               the game's state answers at once again
// A line with an unknown value is answered "script: unknown …" and changes nothing.
#pragma once

#include "cloud_double.h"

#include "core/json.h"

#include <optional>
#include <string>

namespace orv::cloud_double {

// The answer to a line that scripts the double, whose game is `game` (its id text); none for a
// line meant for someone else (the boards, the game's own moves).
std::optional<std::string> run_script_line(CloudDouble& cloud, const core::json::Json& line,
                                           const std::string& game);

}  // namespace orv::cloud_double
