// Readers of the runtime's poll and status replies, run on the service thread while it
// processes packets and remote commands. They only read the reply; a missing key or a value of
// another type counts as absent. Each updates one record of the service run or returns a text.
#pragma once

#include "core/clock.h"
#include "core/json.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace orv::recognition_pump {

using Json = core::json::Json;
using core::SteadyTime;

// Whether a takeout is in progress, and so whether detected throws must be blocked: while the
// takeout flag is set or a takeout end is present. One per service run.
struct ReadinessTracker {
  std::string run;
  bool takeout = false;
  std::optional<SteadyTime> takeout_start;
  std::optional<SteadyTime> takeout_end;  // kept until the runtime reports readiness again
  std::uint64_t blocked_throws = 0;
  std::string notice;

  // A new run forgets the takeout state.
  void track_run(const std::string& run_id);
  bool blocks_throws() const { return takeout || takeout_end.has_value(); }
};

// The reason for the next automatic diagnostic dump. One per service run.
struct AutoDumpTrigger {
  std::optional<std::string> pending_reason;  // never overwritten while pending
  SteadyTime reason_time{};
  std::optional<SteadyTime> last_dump;
  std::optional<SteadyTime> last_reset;
  std::optional<SteadyTime> takeout_since;
  std::set<std::string> seen_entries;  // "<round JSON>:<event JSON>"
  std::uint64_t entry_count = 0;
  std::optional<SteadyTime> ready_since;
};

// A takeout from its first sign (hand confirmed, DART_REMOVED, EMPTY_PENDING,
// TAKEOUT_IN_PROGRESS, the engine's takeout flag, a hand at the board) until the board is empty,
// re-referenced or ready again, at most 30 s; throws stay blocked until readiness is reported at
// least 0.5 s after the takeout ended (at most 30 s), except after the empty board of a board
// decided at rest ("settled_board"). A packet stored late changes nothing.
void ready_for_next_throw(ReadinessTracker& tracker, const Json& reply, SteadyTime now);

// "result"."engine_flags"."takeout" or "engine_flags"."takeout" is true.
bool reply_reports_takeout(const Json& reply);

// What the poll replies told of a reset of the empty-board reference.
struct ResetReferenceOutcome {
  // Milliseconds the runtime reported for taking the new reference; final once present.
  std::optional<double> reference_time;
  // The runtime's reason when the new reference failed.
  std::optional<std::string> failure_reason;
  // An error that recognition reported meanwhile; cleared when the reference time arrives.
  std::optional<std::string> recognition_error;
};

// Fills a reset's outcome from a poll reply: the reference time of a USER_RESET_REFERENCE
// reset, else (until that arrives) the failure reason or a recognition error.
void reset_reference_outcome(ResetReferenceOutcome& reset, const Json& reply);

// The German start-up status line of the board from a status reply.
std::string engine_start_text(const Json& status);

// Notes a reason for an automatic dump (ERKENNUNGSFEHLER, ENTNAHME_HAENGT,
// REFERENZ_UEBERNOMMEN, WURF_UNGEKLAERT, MISS_EINE_KAMERA) and keeps the entry count and the
// time since which the runtime has been READY.
void describe_result(AutoDumpTrigger& trigger, const Json& reply, SteadyTime now);

}  // namespace orv::recognition_pump
