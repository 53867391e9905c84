// Applying a review decision: a held or rejected visit, or a deferred round waiting for a
// manual decision, is rebound (new pending revisions bound to the cloud's current game and turn,
// the old rows 'superseded_rebound') or discarded ('discarded_by_user'), with an audit row per
// event the game did not accept. Every decision is one BEGIN IMMEDIATE transaction on the service's journal connection
// that first proves the journal has not changed since the visit was listed; a refused decision
// writes nothing. Service thread only. Errors are the REVIEW_ codes below (bare texts),
// DELIVERY_STILL_IN_FLIGHT, throw_payload's texts, or the database's and the reader's messages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "delivery/cloud_state.h"
#include "journal/journal.h"
#include "journal/records.h"
#include "transport_recovery/review.h"

namespace orv::transport_recovery {

namespace review_error {
inline constexpr const char* kAuthRequired = "REVIEW_AUTH_REQUIRED";
inline constexpr const char* kNotAutomatic = "REVIEW_NOT_AUTOMATIC";
inline constexpr const char* kNotFound = "REVIEW_NOT_FOUND";
inline constexpr const char* kEntriesMissing = "REVIEW_ENTRIES_MISSING";
inline constexpr const char* kWaitForOwnFreshTurn = "REVIEW_WAIT_FOR_OWN_FRESH_TURN";
inline constexpr const char* kUnresolvedScore = "REVIEW_UNRESOLVED_SCORE";
inline constexpr const char* kPreviousTakeoutPending = "REVIEW_PREVIOUS_TAKEOUT_PENDING";
inline constexpr const char* kChangedRetry = "REVIEW_CHANGED_RETRY";
inline constexpr const char* kDeliveryStillInFlight = "DELIVERY_STILL_IN_FLIGHT";
inline constexpr const char* kCorrectionOtherGame = "REVIEW_CORRECTION_OTHER_GAME";
}  // namespace review_error

// Rebinds (discard false) or discards the visit or deferred round ("@deferred:" + round key)
// named by `key`, as the user's decision (manual) or the service's own (only a visit of the
// current run whose decision is READY_TO_REBIND). A deferred round that is no longer open when
// the transaction starts is REVIEW_CHANGED_RETRY. Bodies found unreadable while listing are
// quarantined and left out. Events the game accepted keep their receipt and are not sent again.
// With `end_turn` a rebound visit of darts whose finished takeout is not among what it sends
// gets one (started and finished, "takeout:" + its key): a visit that is over goes into the turn
// alone and ends it. A discard leaves the visit's takeout that waits in the queue for the game's
// current turn on its way: it ends the turn the game is in, which holds the visit's other darts.
core::Status apply_review(journal::Connection& journal, const delivery::CloudState& state,
                          const std::string& key, bool discard, bool manual,
                          const std::string& run_id, bool end_turn = false);

// The decision itself on a visit or held round as listed before (apply_review lists, quarantines
// what it could not read, and calls these): the transaction re-checks the listing first.
core::Status apply_listed_visit(journal::Connection& journal, const delivery::CloudState& state,
                                const ReviewVisit& listed, bool discard, bool manual,
                                const std::string& run_id, bool end_turn = false);
core::Status apply_listed_round(journal::Connection& journal, const delivery::CloudState& state,
                                const HeldRound& listed, bool discard);

// Inside a decision's transaction: a new pending revision of the source's dart (the next one,
// at least 3 for a takeout) of `kind`, carrying a copy of the source payload's data, bound to
// `binding`; a finished takeout also gets its waiting round boundary.
core::Status append_review_event(journal::Connection& journal, const journal::Event& source,
                                 const delivery::TransportContext& binding, std::string_view kind);

// Rebinds at most one visit of the current run whose decision is READY_TO_REBIND (the one with
// the newest held event), unless an event of the current game and turn is still pending.
// Returns the keys rebound (none or one).
core::Result<std::vector<std::string>> auto_rebind(journal::Connection& journal,
                                                   const delivery::CloudState& state,
                                                   const std::string& run_id);

}  // namespace orv::transport_recovery
