#include "service/auto_dump.h"

#include <chrono>

namespace orv::service {
namespace {

std::int64_t whole_seconds(core::SteadyTime from, core::SteadyTime to) {
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

}  // namespace

std::optional<DueDump> take_rate_limited_pending(recognition_pump::AutoDumpTrigger& trigger, core::SteadyTime now) {
  if (!trigger.ready_since) return std::nullopt;
  const std::int64_t ready = whole_seconds(*trigger.ready_since, now);
  if (ready < 3) return std::nullopt;
  if (ready < 60 && trigger.entry_count != 0) return std::nullopt;
  if (trigger.last_dump && whole_seconds(*trigger.last_dump, now) < 600) return std::nullopt;
  std::optional<std::string> reason = std::move(trigger.pending_reason);
  trigger.pending_reason.reset();
  if (!reason) return std::nullopt;
  trigger.last_dump = now;
  const std::int64_t noted = whole_seconds(trigger.reason_time, now);
  return DueDump{std::move(*reason), static_cast<std::uint64_t>(noted < 0 ? 0 : noted) + 5};
}

}  // namespace orv::service
