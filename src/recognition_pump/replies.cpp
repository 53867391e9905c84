/*
 * Turns the runtime's JSON replies into small pieces of state: whether a takeout is going on, how
 * a reference reset went, which incident is pending, and the German text for an engine start. The
 * functions keep nothing themselves; the caller passes the record to update and the time, so
 * replies have to come in time order. Lookups go through helpers that treat a missing key as
 * absent, so an incomplete reply sets less state instead of failing.
 */
#include "recognition_pump/replies.h"

#include "localization/text.h"

#include <chrono>

namespace orv::recognition_pump {
namespace {

using namespace std::chrono_literals;

// The value at a path of object keys, or null when a step is missing or not an object.
const Json* at(const Json& root, std::initializer_list<const char*> path) {
  // The result points into root and is valid only while root lives unchanged. A path cannot step
  // through an array; that gives null.
  const Json* node = &root;
  for (const char* key : path) {
    if (!node->is_object()) return nullptr;
    const auto found = node->find(key);
    if (found == node->end()) return nullptr;
    node = &*found;
  }
  return node;
}

// Strict on the type: the number 1 or a text does not count as true.
bool is_true(const Json* value) { return value != nullptr && value->is_boolean() && value->get<bool>(); }
std::optional<bool> boolean(const Json* value) {
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}
std::string text(const Json* value) {
  return value != nullptr ? core::json::text_or(*value) : std::string();
}
bool is_text(const Json* value) { return value != nullptr && value->is_string(); }

// "result" when its "motion_state" is an object, else the reply itself.
const Json& motion_view(const Json& reply) {
  const Json* state = at(reply, {"result", "motion_state"});
  return state != nullptr && state->is_object() ? *at(reply, {"result"}) : reply;
}

void note_reason(AutoDumpTrigger& trigger, const char* reason, SteadyTime now) {
  // The first reason stays, with its time, while it is pending. The order of the checks in
  // describe_result is therefore their priority: a RECOGNITION_ERROR reply that also completes 15
  // s of takeout is noted as the error.
  if (trigger.pending_reason) return;
  trigger.pending_reason = reason;
  trigger.reason_time = now;
}

}  // namespace

void ReadinessTracker::track_run(const std::string& run_id) {
  // A takeout belongs to its run, so a new run id drops an unfinished one together with its times.
  if (run_id == run) return;
  run = run_id;
  takeout = false;
  takeout_start.reset();
  takeout_end.reset();
}

bool reply_reports_takeout(const Json& reply) {
  return is_true(at(reply, {"result", "engine_flags", "takeout"})) || is_true(at(reply, {"engine_flags", "takeout"}));
}

void ready_for_next_throw(ReadinessTracker& tracker, const Json& reply, SteadyTime now) {
  // A packet stored late (after a full disk) tells of the board as it was when it was seen: its
  // hand or empty board says nothing of the darts at the board now.
  if (is_true(at(reply, {"recognition_inbox", "stored_late"}))) return;
  const bool hand_confirmed = is_true(at(reply, {"hand_confirmed"}));
  const std::string result_status = text(at(reply, {"result", "status"}));
  const Json& view = motion_view(reply);
  const bool hand = boolean(at(view, {"motion_state", "frameFlags", "hand"})).value_or(false);
  const bool ready = is_true(at(view, {"motion_state", "ready_for_next_throw"}));
  const bool engine_takeout = reply_reports_takeout(reply);
  // A decision of a board at rest kept while the set-up was open: the next one follows at once, and
  // its board was at rest already, so an empty board of these ends the takeout without the wait.
  const bool settled = is_true(at(reply, {"settled_board"}));

  bool sign = hand_confirmed || result_status == "DART_REMOVED" || result_status == "EMPTY_PENDING" ||
              result_status == "TAKEOUT_IN_PROGRESS" || engine_takeout;
  if (!sign && hand) sign = true;
  // takeout_start keeps the time of the first sign, since later signs find takeout already set;
  // the 30 s limit at the end is counted from it.
  if (sign && !tracker.takeout) {
    tracker.takeout = true;
    tracker.takeout_start = now;
    tracker.takeout_end.reset();
  }
  if (tracker.takeout) {
    const bool board_reset = result_status == "STARTUP_READY" || result_status == "EMPTY_RESET";
    // One reply can start and end a takeout: DART_REMOVED with ready set and no hand or takeout
    // flag passes both blocks and leaves takeout false with takeout_end at now.
    if (board_reset || (ready && !hand && !engine_takeout && !hand_confirmed)) {
      tracker.takeout = false;
      tracker.takeout_end = now;
      if (settled && board_reset) tracker.takeout_end.reset();
    }
  }
  if (tracker.takeout_end) {
    // After an end at 10.0 s, a ready reply at 10.3 s keeps takeout_end and one at 10.5 s clears
    // it; without ready it goes with the first reply from 40.0 s on.
    if ((ready && now - *tracker.takeout_end >= 500ms) || now - *tracker.takeout_end >= 30s) {
      tracker.takeout_end.reset();
    }
  }
  // Drops a takeout whose end did not come. takeout_end stays unset, so no 500 ms wait follows,
  // and a sign in the next reply starts a new takeout.
  if (tracker.takeout && tracker.takeout_start && now - *tracker.takeout_start >= 30s) {
    tracker.takeout = false;
    tracker.takeout_start.reset();
  }
}

void reset_reference_outcome(ResetReferenceOutcome& reset, const Json& reply) {
  const std::string status = text(at(reply, {"status"}));
  const std::string result_status = text(at(reply, {"result", "status"}));
  // Success is tested first, so it is still taken after an earlier failure and clears the
  // recognition error. The reason must match as well, so board resets with another reason do not
  // count.
  if (status == "DETECTION" && (result_status == "STARTUP_READY" || result_status == "EMPTY_RESET") &&
      text(at(reply, {"result", "reason"})) == "USER_RESET_REFERENCE") {
    const Json* ms = at(reply, {"result", "reset_ms"});
    reset.reference_time = ms != nullptr && ms->is_number() ? ms->get<double>() : 0.0;
    reset.recognition_error.reset();
    return;
  }
  if (reset.reference_time) return;
  if (status == "RESET_REFERENCE_FAILED") {
    const Json* reason = at(reply, {"reason"});
    reset.failure_reason = is_text(reason) ? text(reason) : std::string("RESET_REFERENCE_FAILED");
  } else if (status == "RECOGNITION_ERROR") {
    const Json* error = at(reply, {"result", "error"});
    const Json* reason = at(reply, {"result", "reason"});
    // Prefers the error text, then the reason, then the fixed word, and keeps the first 160
    // characters.
    const std::string source = is_text(error) ? text(error) : is_text(reason) ? text(reason) : "RECOGNITION_ERROR";
    reset.recognition_error = core::json::utf8_first_chars(source, 160);
  }
}

std::string engine_start_text(const Json& status) {
  // The first match wins: with a rejected calibration and startup_pending together, only the
  // calibration text is returned.
  if (text(at(status, {"last_result", "status"})) == "CALIBRATION_REJECTED") {
    return "Kalibrierung passt nicht zum Kamerabild. Schnellkalibrieren oder Kameraposition prüfen.";
  }
  if (is_true(at(status, {"startup_pending"}))) {
    const Json* reason = at(status, {"last_result", "reason"});
    return localization::compose("Engine gestartet; Leerprüfung wartet: {}. Bei leerem Board Schnellkalibrieren verwenden.",
                                 is_text(reason) ? text(reason) : std::string("aktuelle Kamerabilder"));
  }
  if (is_true(at(status, {"reset_pending"}))) return "Engine gestartet; Board-Neustart wird abgeschlossen.";
  return "Engine gestartet; warte auf drei aktuelle Kamerabilder.";
}

void describe_result(AutoDumpTrigger& trigger, const Json& reply, SteadyTime now) {
  const std::string status = text(at(reply, {"status"}));
  const std::string result_status = text(at(reply, {"result", "status"}));
  if (status == "RECOGNITION_ERROR") note_reason(trigger, "ERKENNUNGSFEHLER", now);

  // A first such reply at 5 s gives the reason at 20 s if no other result status came between.
  // Replies without a result status do not restart the count.
  if (result_status == "TAKEOUT_IN_PROGRESS") {
    if (!trigger.takeout_since) trigger.takeout_since = now;
    if (now - *trigger.takeout_since >= 15s) note_reason(trigger, "ENTNAHME_HAENGT", now);
  } else if (!result_status.empty()) {
    trigger.takeout_since.reset();
    if (result_status == "EMPTY_RESET" || result_status == "STARTUP_READY") trigger.last_reset = now;
  }

  // A refresh up to 2 s after a reset is expected: after a reset at 10 s, one at 12 s is passed
  // over and one at 12.5 s is noted. last_reset is set above, so a reset reply that itself changes
  // references is passed over too.
  if ((!trigger.last_reset || now - *trigger.last_reset > 2s) && is_true(at(reply, {"result", "references_changed"})) &&
      text(at(reply, {"result", "reason"})).find("REFERENCE_REFRESH") != std::string::npos) {
    note_reason(trigger, "REFERENZ_UEBERNOMMEN", now);
  }

  // Done before the entries are read, so those in the same reply are judged as new.
  if (result_status == "EMPTY_RESET") {
    trigger.entry_count = 0;
    trigger.seen_entries.clear();
  }
  const Json* entries = at(reply, {"result", "entries"});
  if (entries != nullptr && entries->is_array()) {
    trigger.entry_count = entries->size();
    for (const Json& entry : *entries) {
      const Json* round = at(entry, {"round"});
      const Json* event = at(entry, {"event"});
      // Round 2 with event 5 gives the key 2:5; a missing value is written as null. An entry whose
      // key was seen before is skipped, so it is judged once, as it first appeared.
      const std::string key = core::json::write_compact(round != nullptr ? *round : Json()) + ":" +
                              core::json::write_compact(event != nullptr ? *event : Json());
      if (!trigger.seen_entries.insert(key).second) continue;
      if (is_true(at(entry, {"unresolved_score"}))) {
        note_reason(trigger, "WURF_UNGEKLAERT", now);
        continue;
      }
      const Json* selected = at(entry, {"field", "selected_field"});
      const std::string field = is_text(selected) ? text(selected) : text(at(entry, {"field", "nominal_field"}));
      if (field == "MISS" && text(at(entry, {"method"})).find("BEST_CAM") != std::string::npos) {
        note_reason(trigger, "MISS_EINE_KAMERA", now);
      }
    }
  }

  // Waiting replies leave ready_since alone: READY, WAIT_INTERVAL, READY keeps the first time,
  // while a status other than these three clears it.
  if (status == "WAIT_NEW_FRAMES" || status == "WAIT_INTERVAL") return;
  if (status == "READY") {
    if (!trigger.ready_since) trigger.ready_since = now;
  } else {
    trigger.ready_since.reset();
  }
}

}  // namespace orv::recognition_pump
