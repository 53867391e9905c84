/*
 * Builds the answers to "poll" and "status" from the fields of PumpState and keeps the fault
 * record behind them. The recognition thread writes results in through poll_reply and failures
 * through record_fault; take_poll and status_reply read them out. Both readers weigh the fault
 * record against the age of the call in flight, and a call that has run too long outranks an
 * active fault. Order matters on a failed poll: record_fault comes first, then note_unstored, then
 * poll_reply, because the queued reply copies the fault as it stands.
 */
#include "recognition_pump/state.h"

#include <chrono>
#include <set>
#include <string_view>

namespace orv::recognition_pump {
namespace {

constexpr auto kBusyAfter = std::chrono::seconds(2);

std::int64_t millis_since(SteadyTime since, SteadyTime now) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
}

using core::json::is_true;
using core::json::member;
using core::json::string_or;

// "recognition_health" of the status reply.
Json health(const PumpState& s, SteadyTime now) {
  Json flight = nullptr;
  if (s.in_flight) flight = {{"command", s.in_flight->command}, {"elapsed_ms", millis_since(s.in_flight->since, now)}};
  return {{"cached", true},
          {"age_ms", s.status_time ? Json(millis_since(*s.status_time, now)) : Json(nullptr)},
          {"busy", s.call_busy(now)},
          {"in_flight", std::move(flight)},
          {"fault", s.fault}};
}

// The status the reply shows in "last_result" instead of the runtime's: RECOGNITION_BUSY,
// RECOGNITION_ERROR, or empty for none.
std::string shown_result_status(const PumpState& s, SteadyTime now) {
  // A busy call wins whatever the fault says, so an active fault shows as RECOGNITION_ERROR only
  // while no call is overdue. A fault that is still null has no boolean "active" and counts as
  // none.
  const bool busy = s.call_busy(now);
  const Json& active = member(s.fault, "active");
  const bool active_known = active.is_boolean();
  if (active_known && (active.get<bool>() || busy)) return busy ? "RECOGNITION_BUSY" : "RECOGNITION_ERROR";
  if (!active_known && busy) return "RECOGNITION_BUSY";
  return {};
}

}  // namespace

bool carries_result(const Json& reply) {
  return string_or(reply, "status") == "DETECTION" || is_true(reply, "hand_confirmed");
}

// Narrower than carries_result: whatever is stored is also queued for "poll", but a DETECTION with
// another result status is only queued.
bool qualifies_for_inbox(const Json& reply) {
  static const std::set<std::string, std::less<>> kStored = {
      "EMPTY_RESET",    "DART_REFINED",   "DART_REMOVED",       "STARTUP_READY",
      "DART_CANDIDATE", "DART_CORRECTED", "TAKEOUT_IN_PROGRESS"};
  if (is_true(reply, "hand_confirmed")) return true;
  if (string_or(reply, "status") != "DETECTION") return false;
  return kStored.count(string_or(member(reply, "result"), "status")) != 0;
}

// Strictly more: a call begun exactly 2000 ms ago is not yet busy.
bool PumpState::call_busy(SteadyTime now) const {
  return in_flight.has_value() && now - in_flight->since > kBusyAfter;
}

bool PumpState::fault_active() const { return is_true(fault, "active"); }

Json PumpState::status_reply(SteadyTime now) const {
  Json reply = cached_status.is_object() ? cached_status : Json{{"running", false}};
  reply["recognition_health"] = health(*this, now);
  if (const std::string status = shown_result_status(*this, now); !status.empty()) {
    // A missing or non-object "last_result" is replaced so that the status can be set; an existing
    // one keeps its other fields.
    if (!reply.contains("last_result") || !reply["last_result"].is_object()) reply["last_result"] = Json::object();
    reply["last_result"]["status"] = status;
  }
  return reply;
}

// `read` gets a reference into the cache on the usual path, so it must not keep it past the call.
void PumpState::read_status(SteadyTime now, const std::function<void(const Json&)>& read) {
  if (!cached_status.is_object() || !shown_result_status(*this, now).empty()) {
    read(status_reply(now));
    return;
  }
  // Every reply writes its own health, so the one left in the cache changes no later reply.
  cached_status["recognition_health"] = health(*this, now);
  read(cached_status);
}

Json PumpState::fault_reply(SteadyTime now) const {
  const std::string status = call_busy(now) ? "RECOGNITION_BUSY" : "RECOGNITION_ERROR";
  Json entries = member(member(cached_status, "last_result"), "entries");
  return {{"status", status},
          {"result",
           {{"status", status},
            {"reason", "LOCAL_DETECTION_FAULT"},
            {"entries", std::move(entries)},
            {"recognition_fault", fault}}},
          {"recognition_fault", fault}};
}

Json PumpState::take_poll(SteadyTime now) {
  // Results go out before any fault, each once and in order; the idle reply below is copied and
  // stays for the next poll.
  if (!queued_results.empty()) {
    Json oldest = std::move(queued_results.front());
    queued_results.pop_front();
    return oldest;
  }
  if (fault_active() || call_busy(now)) return fault_reply(now);
  if (idle_poll_reply) return *idle_poll_reply;
  return {{"status", "WAIT_NEW_FRAMES"}};
}

// Replaces the whole record, so counts from an earlier note_unstored vanish. By default attempts 1
// and 2 give "requires_reset" false and 3 gives true, matching the thread's kMaxAttempts.
void PumpState::record_fault(std::uint32_t attempts, const std::string& error, std::optional<bool> halted) {
  ++fault_sequence;
  fault = {{"active", true},
           {"sequence", fault_sequence},
           {"attempts", attempts},
           {"requires_reset", halted.value_or(attempts > 2)},
           {"phase", "poll"},
           {"error", core::json::utf8_first_chars(error, kFaultTextChars)}};
}

void PumpState::note_unstored(std::size_t waiting, bool watched) {
  fault["unstored_results"] = waiting;
  fault["board_watched"] = watched;
}

// The sequence number and error text of the last fault stay readable.
void PumpState::clear_fault() {
  if (!fault.is_object()) fault = Json::object();
  fault["active"] = false;
  fault["requires_reset"] = false;
}

void PumpState::poll_reply(const core::Result<Json>& result, SteadyTime now) {
  if (!result.ok()) {
    // The thread still has its poll in flight here, so a poll that failed after more than 2 s is
    // queued as RECOGNITION_BUSY.
    Json reply = fault_reply(now);
    reply["result"]["error"] = core::json::utf8_first_chars(result.error().full(), kFaultTextChars);
    queued_results.push_back(std::move(reply));
  } else if (carries_result(*result)) {
    queued_results.push_back(*result);
  } else {
    idle_poll_reply = *result;
  }
}

}  // namespace orv::recognition_pump
