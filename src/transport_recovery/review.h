// The review of held deliveries: the journal's held and rejected events gathered into visits
// (one player's darts at the board with their takeouts), the deferred rounds that wait for a
// manual decision, and the decision whether a visit may be bound to the cloud's current turn.
// Read-only: the listings run on the caller's connection (the review thread's read-only one, or
// the service's inside a decision), the decisions on a cloud-state snapshot and the monotonic
// instant `now` the caller passes. A body that cannot be read is left out of a listing and
// reported to the caller, which quarantines it when its connection may write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board_status/record_builders.h"
#include "core/clock.h"
#include "delivery/binding.h"
#include "delivery/cloud_state.h"
#include "journal/journal.h"
#include "journal/quarantine.h"
#include "journal/records.h"

namespace orv::transport_recovery {

using Json = core::json::Json;

inline constexpr std::size_t kMaxVisits = 12;
inline constexpr std::size_t kMaxHeldRounds = 12;
inline constexpr std::string_view kTakeoutKeyPrefix = "@takeout:";
inline constexpr std::string_view kDeferredKeyPrefix = "@deferred:";

// Decision codes, in the order in which they are tested.
namespace decision {
inline constexpr std::string_view kContextNotFresh = "CONTEXT_NOT_FRESH";
inline constexpr std::string_view kGameChanged = "GAME_CHANGED";
inline constexpr std::string_view kVisitPartlyConfirmed = "VISIT_PARTLY_CONFIRMED";
inline constexpr std::string_view kDeliveryStillInFlight = "DELIVERY_STILL_IN_FLIGHT";
inline constexpr std::string_view kTakeoutWithoutDarts = "TAKEOUT_WITHOUT_DARTS";
inline constexpr std::string_view kEarlierSession = "EARLIER_SESSION_REQUIRES_REVIEW";
inline constexpr std::string_view kCloudDartCountUnknown = "CLOUD_DART_COUNT_UNKNOWN";
inline constexpr std::string_view kOpponentOrOtherPlayer = "OPPONENT_OR_OTHER_PLAYER";
inline constexpr std::string_view kCloudAlreadyHasDarts = "CLOUD_ALREADY_HAS_DARTS";
inline constexpr std::string_view kCloudRejection = "CLOUD_REJECTION_REQUIRES_REVIEW";
inline constexpr std::string_view kReadyToRebind = "READY_TO_REBIND";
// The code of every deferred-round row of the summary.
inline constexpr std::string_view kDeferredVisit = "DEFERRED_VISIT_REQUIRES_REVIEW";
}  // namespace decision

// One event of a visit with its delivery state (row id, receipt, none while pending, and send
// attempts) and the reason the cloud gave with its acknowledgement.
using ReviewEvent = board_status::HeldEvent;

// A visit: its key and its events in ascending rowid order (at least one).
struct ReviewVisit {
  std::string key;
  std::vector<ReviewEvent> events;
};

// A deferred round held for review, with the row's closed column.
struct HeldRound {
  journal::DeferredRound round;
  bool closed = false;
};

// The visit key of a throw or correction: its dart id up to the last ":" (none for other kinds
// or a dart id without ":").
std::optional<std::string> visit_key(const journal::Event& event);

// At most 12 visits of the snapshot's owner and board, the visit with the newest held or rejected
// event first. A visit filter ("@takeout:" + takeout id, or a dart-id prefix) lists that visit
// only; without one, a run filter lists the visits whose held darts begin with the run id. Rows
// whose bodies cannot be read are left out and appended to `unreadable` when it is given.
core::Result<std::vector<ReviewVisit>> review_rows(
    journal::Connection& journal, const delivery::CloudState& state,
    const std::optional<std::string>& visit_filter, const std::optional<std::string>& run_filter,
    std::vector<journal::QuarantinedRow>* unreadable = nullptr);

// At most 12 deferred rounds of the owner and board held for review, newest first: the "held_"
// ones, and the waiting ones of another game or recorded while another player was on turn.
core::Result<std::vector<HeldRound>> held_rounds(
    journal::Connection& journal, const delivery::CloudState& state,
    std::vector<journal::QuarantinedRow>* unreadable = nullptr);

// Signed in and connected, context at most 5 s old and newer than the last finished-takeout
// acknowledgement, game and turn known.
bool fresh_for_sending(const delivery::CloudState& state, core::SteadyTime now);
// The same without the connected condition (manual review): the cloud's own rule.
using delivery::context_fresh;
// The snapshot's proof when it proves the current game and turn and is at most 2 s old.
std::optional<delivery::GameProof> current_proof(const delivery::CloudState& state, core::SteadyTime now);
// Whether the state's game-state proof is of its current game and turn and says this board is on
// turn, whatever its age: what the station knows of the turn until the context changes.
bool proof_known_own_turn(const delivery::CloudState& state);
// The proof's own_turn, when it proves the current game and turn and is at most 2 s old.
bool proof_says_own_turn(const delivery::CloudState& state, const delivery::GameProof& proof,
                         core::SteadyTime now);
// Some event was rejected without the reason "TURN_CONTEXT_CHANGED_OR_UNKNOWN".
bool has_cloud_rejection(const std::vector<ReviewEvent>& events);

// The first decision code whose condition holds for the visit (see decision::).
std::string_view rebind_decision(const ReviewVisit& visit, const delivery::CloudState& state,
                                 std::string_view run_id, core::SteadyTime now);
// The German explanation of a decision code.
std::string_view rebind_decision_text(std::string_view code);

}  // namespace orv::transport_recovery
