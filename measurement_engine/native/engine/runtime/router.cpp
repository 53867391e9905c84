// The runtime's command router: the body of orv_runtime_call.
#include <cmath>
#include <stdexcept>

#include "calibration/overlays.h"
#include "common/json_out.h"
#include "runtime/runtime.h"

namespace orv::runtime {

namespace {

[[noreturn]] void fail(const std::string& code) { throw std::runtime_error(code); }

json times_json(const std::array<double, 3>& t) { return {t[0], t[1], t[2]}; }
json numbers_json(const std::array<std::int32_t, 3>& n) { return {n[0], n[1], n[2]}; }

bool optional_bool(const json& request, const char* key) {
  const auto it = request.find(key);
  return it != request.end() && it->get<bool>();
}

// One place per camera, in camera order, so a camera without a usable frame gives null and does
// not shorten the list. A frame is at most 0.5 s old: at clock 10.0 one from 9.6 is listed and one
// from 9.4 is null.
json media_frames(const Runtime& r) {
  json out = json::array();
  const double now = r.clock();
  for (std::size_t c = 0; c < 3; ++c) {
    if (r.running && r.frame_numbers[c] > 0 && now - r.capture_times[c] <= 0.5) {
      out.push_back({{"number", r.frame_numbers[c]}, {"timestamp", r.capture_times[c]}});
    } else {
      out.push_back(nullptr);
    }
  }
  return out;
}

// Changes the stored configuration in place. Switches that are absent or not boolean are passed
// over silently, whereas a numeric settle_ms outside the accepted values fails the command.
json options(Runtime& r, const json& request) {
  for (const char* key : {"dart_3d", "auto_realign", "plant_mode", "adaptive_threshold"}) {
    const auto it = request.find(key);
    if (it != request.end() && it->is_boolean()) r.config[key] = *it;
  }
  const auto settle = request.find("settle_ms");
  if (settle != request.end() && settle->is_number()) {
    // Range-checked before the conversion: only 100 and 200 (fractions cut) are accepted.
    const double value = std::trunc(settle->get<double>());
    // NaN and infinity differ from both values as well, so they fail here and the cast to int
    // below sees 100 or 200.
    if (value != 100.0 && value != 200.0) fail("INVALID_SETTLE_MS");
    const int ms = static_cast<int>(value);
    r.config["settle_ms"] = ms;
    r.settle_s.store(ms / 1000.0);
  }
  return {{"dart_3d", r.config.value("dart_3d", json(true))}, {"settle_ms", r.config.value("settle_ms", json(200))}};
}

// With a session open the request goes on to it, apart from the statistics, which come from the
// runtime's own counters. Without one, the paths known here get empty or stopped-state answers and
// other paths fail.
json classic_inspect(Runtime& r, const json& request) {
  const std::string path = request.value("path", std::string("/api/state/motion"));
  if (r.session) {
    if (path == "/api/state/stats") {
      return {{"core_calls", r.core_calls},
              {"core_ms", r.core_ms},
              {"seconds", r.perf_since > 0.0 ? r.clock() - r.perf_since : 0.0},
              {"configured_fps", r.fps},
              {"actual_fps", r.measured_fps.load()}};
    }
    // The request's other fields travel along, but fps and stable_frames are overwritten with the
    // runtime's values. call_classic hands in a pending stable triplet first, so the inspection
    // comes after it.
    json extra = request;
    extra.erase("command");
    extra["fps"] = r.fps;
    extra["stable_frames"] = r.stable_frames();
    return r.call_classic("classic_inspect", {}, extra);
  }
  if (path == "/api/state") {
    return {{"numThrows", 0}, {"ready_for_next_throw", false}, {"status", "Stopped"}, {"throws", json::array()}};
  }
  if (path == "/api/state/motion/history" || path == "/api/state/detections" || path == "/api/config/dynamic") {
    return json::array();
  }
  if (path == "/api/state/motion" || path == "/api/state/stats") return json::object();
  fail("IMAGE_NOT_AVAILABLE");
}

// Feeds the round reports after a poll: an analysis sample when one is due, a stall record
// when the board has waited long without a decision.
void after_poll(Runtime& r, const json& reply) {
  if (!r.running || r.setup_only) return;
  const double now = r.clock();
  if (r.report_recorder.analysis_sample_due(now)) {
    // One old or never captured camera makes the whole triplet stale. With a limit of 0.5 s, ages
    // of 0.1, 0.2 and 0.7 s give false, and the sample is then recorded without pictures.
    bool fresh = true;
    for (double t : r.capture_times) fresh = fresh && t > 0.0 && now - t <= r.stale_limit();
    json motion_state;
    // The classic backend's state is the newest document in motion_history, or an empty object
    // before the first one. Other backends use the runtime's own counters, with the number of
    // entries in the last result as the dart count.
    if (r.recognition_backend() == "classic_054156") {
      motion_state = r.motion_history.empty() ? json::object() : r.motion_history.back();
    } else {
      const json entries = r.last_result.value("entries", json::array());
      motion_state = motion_state_json(r.motion_state, static_cast<int>(entries.size()));
    }
    json sample = {{"gate", reply},
                   {"motion_state", motion_state},
                   {"hand_seen", r.hand_confirmed},
                   {"capture_times", times_json(r.capture_times)},
                   {"sequences", numbers_json(r.frame_numbers)},
                   {"last_result",
                    {{"status", r.last_result.value("status", json(""))},
                     {"reason", r.last_result.value("reason", json(""))},
                     {"round", r.last_result.value("round", json(0))},
                     {"entries", r.last_result.value("entries", json::array())},
                     {"engine_flags", r.last_result.value("engine_flags", json::object())}}},
                   {"last_result_role", "PRIOR_COMPLETED_RESULT_NOT_THIS_SAMPLE"},
                   {"fresh_camera_triplet", fresh}};
    std::vector<cv::Mat> images;
    if (fresh) images.assign(r.reduced_frames.begin(), r.reduced_frames.end());
    r.report_recorder.record_analysis_sample(std::move(sample), images, now);
  }
  // A reply that is no object, or whose status is not a string, yields an empty status instead of
  // a type error and can still be recorded as a stall.
  const json status_value = reply.is_object() ? reply.value("status", json("")) : json("");
  const std::string status = status_value.is_string() ? status_value.get<std::string>() : std::string();
  // last_detect_time starts at -1e30, so the 2 s test passes until a time is first stored there.
  // The two wait statuses are left out because they are ordinary pauses between steps.
  if (now - r.last_detect_time > 2.0 && status != "DETECTION" && status != "WAIT_INTERVAL" &&
      status != "WAIT_NEW_FRAMES") {
    r.report_recorder.record({{"status", status},
                              {"gate", reply},
                              {"capture_times", times_json(r.capture_times)},
                              {"sequences", numbers_json(r.frame_numbers)},
                              {"motion_pixels", numbers_json(r.motion_pixels)},
                              {"last_result", r.last_result}},
                             {}, now);
  }
}

// The fault record of a failed poll; never raises.
void record_poll_fault(Runtime& r, const std::string& message) noexcept {
  // Runs inside the catch of call(). The function is noexcept, so an escaping exception would end
  // the process; swallowing it lets the host still get the original error.
  try {
    std::vector<cv::Mat> images;
    // Pictures are attached when the fault hit the engine step and all three can be completed;
    // otherwise the record goes out without them and image_role says so.
    if (r.in_engine_step && r.complete_full_frames()) images.assign(r.full_frames.begin(), r.full_frames.end());
    const bool available = !images.empty();
    const json entries = r.last_result.is_object() ? r.last_result.value("entries", json::array()) : json::array();
    json event = {{"status", "RECOGNITION_ERROR"},
                  {"error", orv::json::utf8_prefix(message, 2048)},
                  {"result", {{"status", "RECOGNITION_ERROR"}, {"reason", "NATIVE_POLL_EXCEPTION"}, {"entries", entries}}},
                  {"capture_times", times_json(r.capture_times)},
                  {"sequences", numbers_json(r.frame_numbers)},
                  {"fault_phase", r.fault_phase},
                  {"fault_images_available", available},
                  {"image_role", available ? "OWNED_POLL_FRAMES_AT_ERROR" : "NO_MATCHING_FAULT_FRAME_TRIPLET"}};
    r.report_recorder.record(std::move(event), images, r.clock());
  } catch (...) {
  }
}

// Required fields are read with at(), so a missing one throws and becomes an error reply, like a
// failure inside a handler.
json route(Runtime& r, const std::string& command, const json& request) {
  if (command == "start") return r.start(request.at("config"));
  if (command == "preview_start") return r.preview_start(request.at("config"));
  if (command == "restart") return r.restart();
  if (command == "reset_reference") return r.reset_reference(request);
  if (command == "reset_begin") return r.reset_begin(request);
  if (command == "calibration_snapshot") {
    json reply = r.calibration_snapshot(request.at("folder").get<std::string>());
    // The seed is applied after the snapshot because it is offered to the pictures just taken. The
    // reply was built before it and does not reflect it.
    if (request.contains("seed")) r.apply_calibration_seed(request["seed"]);
    return reply;
  }
  if (command == "media_frames") return media_frames(r);
  if (command == "quick_snapshot") {
    const bool confirmed = optional_bool(request, "empty_confirmed");
    return r.quick_snapshot(request.at("folder").get<std::string>(), confirmed);
  }
  if (command == "confirm_empty") return r.confirm_empty(request);
  if (command == "turn_reset") return {{"status", "DISABLED_BRASK_ENGINE_MODE"}};
  if (command == "calibration_prepare_start") return r.calibration_prepare_start(request.at("config"));
  if (command == "calibrate") return r.calibrate(request);
  if (command == "manual_calibration") return r.manual_calibration(request);
  if (command == "calibration_view") return calibration::saved_calibration_view(request);
  if (command == "calibration_edit_saved") return r.calibration_edit_saved(request);
  if (command == "calibration_result") return r.calibration_result();
  if (command == "calibration_model_check") return r.calibration_model_check();
  if (command == "stop") {
    // A plain stop also drops the prepared start and its deadline; with
    // preserve_confirmed_calibration this step leaves both alone.
    if (!optional_bool(request, "preserve_confirmed_calibration")) {
      r.prepared_start = json::object();
      r.prepared_start_deadline = -1.0;
    }
    r.stop_capture();
    return {{"status", "STOPPED"}};
  }
  if (command == "poll") {
    json reply = r.poll();
    after_poll(r, reply);
    return reply;
  }
  if (command == "diagnostic_snapshot") return r.diagnostic_snapshot(request.at("folder").get<std::string>());
  if (command == "analysis_record") {
    if (!r.running || r.setup_only) fail("BOARD_PLAY_REQUIRED");
    return r.report_recorder.analysis_record(optional_bool(request, "enabled"), r.clock());
  }
  if (command == "motion_dump") return r.motion_dump();
  if (command == "check_darts") return r.check_darts(request);
  if (command == "visit_goes_on") return r.visit_goes_on(request);
  if (command == "classic_inspect") return classic_inspect(r, request);
  if (command == "status") return r.status_json();
  if (command == "surround") return r.set_surround(request);
  if (command == "options") return options(r, request);
  fail("UNKNOWN_COMMAND");
}

}  // namespace

// The reply is held in reply_text and returned by reference, so the text lasts until the next call
// on this runtime; a caller that needs it longer has to copy it.
const std::string& Runtime::call(const char* text) {
  // Declared outside the try so that the handler can tell which command failed. If parsing or
  // reading the name throws, it stays empty and no poll fault is recorded.
  std::string command;
  try {
    const json request = orv::json::parse_untrusted(text);
    command = request.at("command").get<std::string>();
    reply_text = orv::json::write_compact(route(*this, command, request));
  } catch (const std::exception& e) {
    if (command == "poll") record_poll_fault(*this, e.what());
    reply_text = orv::json::write_compact({{"error", e.what()}});
  }
  return reply_text;
}

}  // namespace orv::runtime
