// How a visit's turn ends: the takeout ids of a round and of a visit, the finished takeout in
// the game and turn of the visit, the finish of a visit a user's reset ended, and the local
// board-empty event. Service thread only.
#pragma once

#include <string>

#include "core/error.h"
#include "core/json.h"
#include "delivery/cloud_state.h"
#include "journal/journal.h"
#include "journal/records.h"

namespace orv::visit {

using Json = core::json::Json;

// "takeout:" run ":" JSON text of the result's round.
std::string round_takeout_id(const std::string& run, const Json& result);
// "takeout:" run ":" JSON text of the visit's round.
std::string visit_takeout_id(const std::string& run, const Json& round);

// A visit that a user's reset ended (with the board empty: its darts are out) while darts of it
// are bound: its takeout finishes in the game and turn of those darts, with its round boundary,
// as at an empty board, so that the next visit goes into a turn of its own and is not numbered
// on into this one. Nothing when none of the round's darts is bound.
core::Status finish_reset_visit(journal::Connection& journal, const delivery::CloudState& binding,
                                const std::string& run, const Json& round, const std::string& takeout_id);

// The local "board.empty" event (revision 2) of a takeout.
journal::Event board_empty_event(const std::string& run, const std::string& takeout_id, const Json& result);

// The finished takeout ("orv.takeout" revision 2) bound to `context`, or the stored event of
// that identity.
core::Result<journal::Event> bound_takeout_finish(journal::Connection& journal, const delivery::CloudState& context,
                                                  const std::string& takeout_id);

// The finished takeout bound to `context`, recorded with its round boundary.
core::Status record_takeout_finish(journal::Connection& journal, const delivery::CloudState& context,
                                   const std::string& takeout_id);

}  // namespace orv::visit
