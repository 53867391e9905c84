/*
 * Brings the trigger record up to date with a recognition packet, asks the rate limiter whether a
 * noted reason is due and, if so, gathers runtime status, cloud state and configuration into the
 * document of a dump. The reason is consumed and the dump time set before the dump is attempted,
 * so one that is skipped or fails still uses up its turn.
 */
#include "service/auto_dump.h"

#include "diagnostic_bundle/auto_dump.h"
#include "diagnostics/diagnosis_document.h"
#include "preferences/preferences.h"
#include "service/board_run.h"
#include "service/cloud_status.h"
#include "service/command_handler.h"
#include "service/service_state.h"

#include <chrono>
#include <cstdio>

namespace orv::service {
namespace {

using core::Result;
using core::json::Json;
using core::json::member;

// Truncates toward zero: 2.9 s counts as 2, so a limit of 3 is met only after three full seconds.
std::int64_t whole_seconds(core::SteadyTime from, core::SteadyTime to) {
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

// The dump of a released reason for the signed-in account; nothing without one.
void start_dump(ServiceState& state, const DueDump& due) {
  if (!state.cloud) return;
  const std::string owner = cloud_snapshot(state).owner;
  if (owner.empty()) return;
  Result<Json> status = state.pump->request(kStatusCommand);
  if (!status.ok()) return;
  Result<std::filesystem::path> profile = preferences::profile_dir(state.data_dir, owner);
  if (!profile.ok()) return;
  const Json cloud = cloud_status_document(*state.cloud, state.now());
  Json document = diagnostics::diagnosis_document(*status, state.service_config, cloud, *state.clock);
  document["transport_review"] = state.transport_review;
  document["round_reports"] = diagnostics::finite_copy(member(*status, "round_reports"));
  recognition_pump::RecognitionPump& pump = *state.pump;
  const diagnostic_bundle::RuntimeAccess runtime = [&pump](const Json& command) { return pump.request(command); };
  Result<std::filesystem::path> dump =
      diagnostic_bundle::start_auto_dump(runtime, *profile, document, due.reason, due.window_s, *state.clock);
  if (dump.ok()) {
    std::fprintf(stderr, "auto dump %s: %s\n", due.reason.c_str(), dump->string().c_str());
  } else {
    std::fprintf(stderr, "auto dump %s failed: %s\n", due.reason.c_str(), dump.error().full().c_str());
  }
}

}  // namespace

std::optional<DueDump> take_rate_limited_pending(recognition_pump::AutoDumpTrigger& trigger, core::SteadyTime now) {
  if (!trigger.ready_since) return std::nullopt;
  const std::int64_t ready = whole_seconds(*trigger.ready_since, now);
  if (ready < 3) return std::nullopt;
  // With a non-zero entry count, 45 s of readiness is too short and 60 s is enough; with a count
  // of zero the 3 s above suffice.
  if (ready < 60 && trigger.entry_count != 0) return std::nullopt;
  if (trigger.last_dump && whole_seconds(*trigger.last_dump, now) < 600) return std::nullopt;
  std::optional<std::string> reason = std::move(trigger.pending_reason);
  // A moved-from optional still holds a value, so without the reset the next call would find an
  // emptied reason pending.
  trigger.pending_reason.reset();
  if (!reason) return std::nullopt;
  trigger.last_dump = now;
  const std::int64_t noted = whole_seconds(trigger.reason_time, now);
  // Clamped before the cast, since a negative count would become a huge unsigned one. A reason
  // noted 12 s ago gives a window of 17 s; a note time later than now gives 5 s.
  return DueDump{std::move(*reason), static_cast<std::uint64_t>(noted < 0 ? 0 : noted) + 5};
}

void auto_dump_after_packet(ServiceState& state, const Json& packet) {
  recognition_pump::describe_result(state.auto_dump, packet, state.now());
  if (std::optional<DueDump> due = take_rate_limited_pending(state.auto_dump, state.now())) start_dump(state, *due);
}

}  // namespace orv::service
