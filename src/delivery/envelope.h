// The transport envelope and the transport context: what a delivered journal event carries as its
// payload, and the cloud game an event is bound to. Both are plain values, copied between
// threads; a TransportContext is a part of a cloud-state snapshot taken under that record's
// mutex, never a live view of it. The functions here are pure and run on any thread; the journal
// event around an envelope is built in journal/transport_event.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"

namespace orv::delivery {

struct CloudState;

using Json = core::json::Json;

// The cloud game context of a cloud-state snapshot: who is signed in on which board, the web
// game's current game and turn (JSON values as the cloud sent them, null when unknown), whether
// the board's player may throw, and when the context arrived and the last finished takeout was
// acknowledged (monotonic instants).
struct TransportContext {
  std::string owner;
  std::string board_id;
  Json game_session_id;
  Json turn_id;
  std::optional<bool> board_may_throw;
  std::optional<core::SteadyTime> context_received_at;
  std::optional<core::SteadyTime> takeout_ack_at;
  bool authenticated = false;
  bool connected = false;
};

// The context members of a snapshot.
TransportContext transport_context(const CloudState& snapshot);

// The payload of every delivered event. Written as a JSON object with its keys in ascending
// order; carries no "type" member.
struct TransportEnvelope {
  std::string kind;
  std::string v = "1.0";
  std::int64_t ts = 0;
  Json data;
  Json turn_id;
  std::string transport_id;
  Json game_session_id;

  Json to_json() const;
};

// Member names of an envelope.
inline constexpr const char* kTransportIdKey = "transportId";
inline constexpr const char* kGameSessionIdKey = "gameSessionId";
inline constexpr const char* kTurnIdKey = "turnId";
inline constexpr const char* kDataKey = "data";

// A member of a stored payload as the delivery side reads it: a missing member, or a payload
// that is not an object, reads as null. `data_member` reads a member of the payload's `data`.
const Json& envelope_member(const Json& payload, const char* key);
const Json& data_member(const Json& payload, const char* key);

// The transportId of one revision: SHA-256, as 64 lower-case hex digits, of the compact JSON
// array [owner, board, dart id, revision, kind]. The same revision always gets the same id.
std::string transport_id(std::string_view owner, std::string_view board, std::string_view dart_id,
                         std::uint64_t revision, std::string_view kind);

// Today's date in UTC as "YYYY-MM-DD" (1970-01-01 for a clock before 1970).
std::string utc_date_text(const core::Clock& clock = core::system_clock());

}  // namespace orv::delivery
