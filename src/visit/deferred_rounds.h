// Deferred rounds: a parked round is released under the cloud's fresh game context (its throws,
// and for a closed round its finished takeout with the round boundary, in one transaction) into a
// turn of its own, left waiting while the game's turn belongs to another visit, or held for the
// transport review when the game changed or the round was played on another player's turn. One
// round per call, oldest first. Service thread only.
#pragma once

#include <optional>
#include <utility>

#include "core/error.h"
#include "delivery/cloud_state.h"
#include "journal/journal.h"
#include "journal/records.h"

namespace orv::visit {

// A round that waited on a foreign turn for longer than this is held.
inline constexpr std::int64_t kForeignTurnGraceMs = 5000;

struct ReleasedRound {
  journal::DeferredRound round;
  delivery::CloudState context;  // the context it was released under
};

// Looks at the oldest waiting round of the context's owner and board. Errors:
// DEFERRED_ROUND_ENTRIES_MISSING, the throw data's, the journal's; the round keeps its status.
core::Result<std::optional<ReleasedRound>> process_deferred_rounds(journal::Connection& journal,
                                                                   const delivery::CloudState& context);

}  // namespace orv::visit
