// The game's answer for a copy it received that is no longer in flight, recorded whenever it
// comes and whatever the station decided for the copy meanwhile. Called by the board socket on the
// cloud thread's connection.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "journal/journal.h"
#include "journal/records.h"

namespace orv::delivery {
struct TransportContext;
}

namespace orv::journal {

// Stores the game's answer for a copy that is not in flight: one sent before the previous run
// ended, one held for the review after the game left it unanswered, one sent on an earlier
// connection, or one the station or the user decided on meanwhile (superseded by a new revision,
// discarded, expired). The game received that copy, so its answer is recorded whenever it comes:
// an acceptance becomes the copy's receipt whatever was decided for it (an answer already
// recorded stays), and the dart's newer throw revisions that never went out become
// 'superseded_rebound', so the game does not get the dart twice; a refusal becomes the receipt of
// a copy pending, held or given up, and is kept only as the ack detail of a copy the station had
// replaced or given up (the game holds nothing of it either way). A copy held, given up or
// decided on meanwhile gets an audit row 'late_answer'; a throw or correction the user had
// discarded that the game counts ('applied', 'duplicate') gets one 'discard_counted' as well,
// which names it in the window until the user takes note (doubled.h). One transaction; false
// when the identity is not stored, was never sent, or holds the game's answer already (nothing
// written).
Result<bool> apply_late_ack(Connection& journal, const Event& event, std::string_view receipt,
                            const std::optional<std::string>& reason, const delivery::TransportContext& context);

}  // namespace orv::journal
