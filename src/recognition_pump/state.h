// The pump state: what the recognition thread publishes and the service reads, one record
// behind one mutex (SharedState). The replies that "poll" and "status" get are built from it
// here, without the runtime. Every member function runs with the mutex held by the caller and
// only copies fields: no runtime call, file access or channel wait happens under the mutex.
#pragma once

#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace orv::recognition_pump {

using Json = core::json::Json;
using core::SteadyTime;

// The runtime call the thread is making: a command's name, or "status", "poll" or "image".
struct InFlight {
  std::string command;
  SteadyTime since;
};

struct PumpState {
  std::deque<Json> queued_results;      // poll replies with a result, and fault replies
  std::optional<InFlight> in_flight;
  std::optional<SteadyTime> status_time;  // when cached_status was taken
  Json cached_status;                   // the runtime's latest "status" reply, null before
  Json cached_media_frames;             // the runtime's latest "media_frames" reply, null before
  Json fault;                           // the recognition fault record, null before the first
  Json service_context;                 // stored with every result packet
  std::optional<Json> idle_poll_reply;  // the latest poll reply that was not queued
  std::uint64_t fault_sequence = 0;
  bool poll_hold = false;
  bool frames_wanted = false;

  // A call has been in flight for more than 2 s.
  bool call_busy(SteadyTime now) const;
  // The fault record says "active": true.
  bool fault_active() const;

  // The cached status with "recognition_health" and the busy or fault status in "last_result".
  Json status_reply(SteadyTime now) const;
  // Calls `read` with status_reply(now) without copying the cached status: its health is written
  // into it in place. Only a reply that differs in more (a busy or fault status to show, no
  // cached object) is built as a copy.
  void read_status(SteadyTime now, const std::function<void(const Json&)>& read);
  // {"status", "result": {"status", "reason": "LOCAL_DETECTION_FAULT", "entries",
  // "recognition_fault"}, "recognition_fault"} with RECOGNITION_BUSY or RECOGNITION_ERROR.
  Json fault_reply(SteadyTime now) const;
  // The answer to "poll": the oldest queued result, else the fault reply while a fault is active
  // or a call is busy, else the idle reply or {"status":"WAIT_NEW_FRAMES"}.
  Json take_poll(SteadyTime now);

  // A poll failed: a new fault record with the next sequence number. It requires a reset after
  // the third attempt, unless `halted` says otherwise.
  void record_fault(std::uint32_t attempts, const std::string& error, std::optional<bool> halted = std::nullopt);
  // "active" and "requires_reset" false, in place (a null fault becomes an object of the two).
  void clear_fault();
  // A fault of a store the inbox refused: how many recognised results wait in memory for it
  // ("unstored_results") and whether the board is still watched meanwhile ("board_watched"); not
  // watched, darts thrown now are not seen.
  void note_unstored(std::size_t waiting, bool watched);
  // Hands the thread's poll result over: an error is queued as a fault reply, a DETECTION or
  // hand-confirmed reply is queued, anything else becomes the idle reply.
  void poll_reply(const core::Result<Json>& result, SteadyTime now);
};

class SharedState {
 public:
  std::mutex mutex;
  PumpState state;  // guarded by mutex
};

// Texts kept in fault records are cut to this many characters.
inline constexpr std::size_t kFaultTextChars = 2048;

// A poll reply whose result is queued: "status" "DETECTION", or "hand_confirmed" true.
bool carries_result(const Json& reply);
// A poll reply stored in the inbox: "hand_confirmed" true, or DETECTION with a result status of
// EMPTY_RESET, DART_REFINED, DART_REMOVED, STARTUP_READY, DART_CANDIDATE, DART_CORRECTED or
// TAKEOUT_IN_PROGRESS.
bool qualifies_for_inbox(const Json& reply);

}  // namespace orv::recognition_pump
