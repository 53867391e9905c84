// The journal's two records and its vocabularies. An Event is one revision of a throw,
// correction, takeout or local event; a DeferredRound is a visit held back until the cloud's game
// context allows it. Both are stored as compact JSON text with their members in field order
// (not sorted), so a stored body can be compared byte for byte with a newly written one; objects
// inside them keep ascending key order. Plain values; any thread.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

namespace orv::journal {

using Json = core::json::Json;
template <typename T>
using Result = core::Result<T>;

// Owner and board of local events, which are never delivered.
inline constexpr std::string_view kLocalOwner = "UNASSIGNED_LOCAL";
inline constexpr std::string_view kLocalPreviewBoard = "local-preview";

// The largest revision the database's signed 64-bit INTEGER holds.
inline constexpr std::uint64_t kMaxRevision =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

namespace kind {
inline constexpr std::string_view kThrow = "orv.throw";
inline constexpr std::string_view kCorrection = "orv.throw.correction";
inline constexpr std::string_view kTakeout = "orv.takeout";
inline constexpr std::string_view kDartObserved = "dart.observed";
inline constexpr std::string_view kDartCorrected = "dart.corrected";
inline constexpr std::string_view kDartUnresolved = "dart.unresolved";
inline constexpr std::string_view kBoardEmpty = "board.empty";
inline constexpr std::string_view kBoardReset = "board.reset";
}  // namespace kind

// Values of events.receipt. A NULL receipt reads as "pending"; any other takes the event out of
// the delivery queue for good.
namespace receipt {
inline constexpr std::string_view kPending = "pending";
inline constexpr std::string_view kLocal = "local";
inline constexpr std::string_view kApplied = "applied";
inline constexpr std::string_view kDuplicate = "duplicate";
inline constexpr std::string_view kBoardOnly = "board_only";
inline constexpr std::string_view kRejected = "rejected";
inline constexpr std::string_view kHeldContextChanged = "held_context_changed";
inline constexpr std::string_view kSupersededReset = "superseded_reset";
inline constexpr std::string_view kExpired = "expired";
inline constexpr std::string_view kDiscardedOnRestart = "discarded_on_restart";
inline constexpr std::string_view kSupersededRebound = "superseded_rebound";
inline constexpr std::string_view kDiscardedByUser = "discarded_by_user";
// The body could not be read; the original text is kept in quarantined_bodies.
inline constexpr std::string_view kQuarantined = "quarantined";
// The cloud's final acknowledgements: applied, rejected, duplicate, board_only.
bool is_final_ack(std::string_view receipt);
// Accepted by the cloud: applied, duplicate, board_only.
bool is_accepted(std::string_view receipt);
}  // namespace receipt

// Values of deferred_rounds.status. A round is open while 'waiting' or "held_...".
namespace deferred_status {
inline constexpr std::string_view kWaiting = "waiting";
inline constexpr std::string_view kBound = "bound";
inline constexpr std::string_view kHeldGameChanged = "held_game_changed";
inline constexpr std::string_view kHeldForeignTurn = "held_foreign_turn";
inline constexpr std::string_view kHeldResetUnresolved = "held_reset_unresolved";
inline constexpr std::string_view kHeldClosedUnresolved = "held_closed_unresolved";
inline constexpr std::string_view kDiscardedOnRestart = "discarded_on_restart";
inline constexpr std::string_view kManuallyBound = "manually_bound";
inline constexpr std::string_view kDiscardedByUser = "discarded_by_user";
inline constexpr std::string_view kQuarantined = "quarantined";
}  // namespace deferred_status

// One revision of an event. Identity: every field but `payload`. For a delivered kind the
// payload is the transport envelope; `session` is then the JSON text of the bound game.
struct Event {
  std::string owner;
  std::string board;
  std::string session;
  std::string dart_id;
  std::uint64_t revision = 0;
  std::string kind;
  Json payload;
};

// The six identity fields equal.
bool same_identity(const Event& a, const Event& b);
// Same identity and payloads strictly equal (1 and 1.0 differ; member order does not count).
bool same_content(const Event& a, const Event& b);
// All five text fields non-empty and the revision at most kMaxRevision.
bool valid_identity(const Event& event);

// A visit whose throws wait for the cloud's context. `state` is the service's working state
// (its `entries` array holds the visit's darts).
struct DeferredRound {
  std::string key;
  std::string owner;
  std::string board;
  Json game;
  std::string run;
  Json round;
  Json state = Json::object();
  bool closed = false;
  std::string finish_id;
};

// Compact JSON text of a value: a string keeps its quotes, null is the four letters null.
std::string json_text(const Json& value);

// The stored body: compact, members in field order.
std::string write_event_body(const Event& event);
std::string write_round_body(const DeferredRound& round);

// An Event inside a service message: members in ascending key order like every document.
Json event_json(const Event& event);

// Reads a stored body: an object with every field (other members are skipped) or an array of
// the fields in order. A repeated key anywhere, a missing field, a wrong type or a negative or
// fractional revision is an error naming the field and the expected record.
Result<Event> read_event(std::string_view text);
Result<DeferredRound> read_round(std::string_view text);

}  // namespace orv::journal
