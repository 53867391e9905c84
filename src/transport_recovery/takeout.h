// Takeout events: a takeout is one journal entry whose dart id is the takeout id, with revision
// 1 "started" and revision 2 "finished", both of kind "orv.takeout" in a transport envelope bound
// to the board's binding. Recording the finish also stores its round boundary. Called on the
// service thread with its journal connection; the open takeout is the caller's loop state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "delivery/envelope.h"
#include "journal/journal.h"

namespace orv::transport_recovery {

using Json = core::json::Json;

// {"engineId": takeout id + ":started" | ":finished", "event": "started" | "finished",
//  "status": "Takeout" | "Throw", "takeoutId"}
Json takeout_event_data(std::string_view takeout_id, bool finished);

// True when a runtime reply shows a takeout in progress: hand_confirmed; or a DETECTION whose
// result is not EMPTY_RESET and has the takeout engine flag or the status EMPTY_PENDING or
// DART_REMOVED.
bool takeout_state_from_result(const Json& packet);

// The takeout start: without a binding, or while a takeout is open, nothing happens. Otherwise
// revision 1 is recorded (a stored start is recorded again unchanged) and the takeout becomes
// the open one. Journal errors are returned and leave the open takeout unchanged.
core::Status record_takeout_event(journal::Connection& journal,
                                  const std::optional<delivery::TransportContext>& binding,
                                  std::optional<std::string>& open_takeout,
                                  const std::string& takeout_id);

// The takeout finish of a board command: without a binding nothing happens. The open takeout,
// or a new "takeout:" + UUID that becomes the open one, gets revision 2 with its round boundary,
// unless that finish is recorded already (any receipt). The caller clears the open takeout.
core::Status record_command_takeout(journal::Connection& journal,
                                    const std::optional<delivery::TransportContext>& binding,
                                    std::optional<std::string>& open_takeout);

// After a restart: the finished takeout of the context's game and turn that the restart
// recovery gave up ('discarded_on_restart') while the game still waits for it (its context is
// still that game and turn, and no finished takeout of that turn waits for delivery or was
// accepted) is recorded again under its takeout id with the next revision, with its round
// boundary, so that the game's turn moves on. True when it was recorded now.
core::Result<bool> resend_awaited_takeout(journal::Connection& journal, const delivery::TransportContext& context);

}  // namespace orv::transport_recovery
