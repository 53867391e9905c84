/*
 * Turns the runtime's status document into two JSON documents, the board state and the camera
 * state. The raw status is first reduced to flags, from which the phase, the German texts and the
 * readiness are chosen by ordered tests in which the first match wins. The derivation itself keeps
 * no state: the same status gives the same pair. The shared holder at the end keeps the latest
 * pair behind a mutex and counts its replacements, so that readers can take a consistent copy.
 */
#include "board_status/board_state.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace orv::board_status {
namespace {

using core::json::element;
using core::json::is_true;
using core::json::member;
using core::json::unsigned_value;

// Both pointers refer to string literals, so a WaitReason can be copied and returned freely.
struct WaitReason {
  const char* phase;
  const char* text;
};

// Gives exactly three values, in camera order, whatever the length of `cameras`.
Json per_camera(const Json& cameras, const char* key) {
  Json out = Json::array();
  for (std::size_t i = 0; i < 3; ++i) out.push_back(member(element(cameras, i), key));
  return out;
}

Json takeout_progress(const Json& cam_states) {
  std::vector<double> ratios;
  if (cam_states.is_array()) {
    for (const Json& cam : cam_states) {
      if (auto ratio = camera_takeout_ratio(cam)) ratios.push_back(*ratio);
    }
  }
  if (ratios.empty()) return nullptr;
  std::sort(ratios.begin(), ratios.end(), std::greater<>());
  // The second-best camera sets the progress, in line with the two cameras a takeout needs: ratios
  // of 1.0, 0.6 and 0.2 give 60, so one camera alone cannot show 100 while others lag. A single
  // usable ratio stands for itself; with none the result is null, which differs from 0 percent.
  const double ratio = ratios.size() == 1 ? ratios[0] : ratios[1];
  const double percent = std::round(ratio * 100.0);
  return static_cast<std::uint64_t>(percent < 0.0 ? 0.0 : percent);
}

// The flags of the runtime's status the board state's texts and phase follow.
struct BoardFlags {
  // This is the runtime's own flag; the board state's "running" is the negation of `blocked`
  // instead.
  bool running = false;
  bool setup_only = false;
  bool startup_pending = false;
  bool reset_pending = false;
  bool frames_fresh = false;
  bool calibration_rejected = false;
  bool fault = false;
  bool health_stale = false;
  bool busy = false;
  bool wait_frames = false;
  bool takeout = false;
  bool stopped = false;
  bool blocked = false;
  bool ready = false;
  std::uint64_t dart_count = 0;
};

struct CameraFlags {
  bool all_opened = false;
  bool frames_fresh = false;
  bool camera_problem = false;
};

// Opened and fresh demand exactly three cameras, so a missing one makes both false. Fresh also
// needs each camera running with a frame age from 0 to 500 ms: 500 passes, 501 does not.
CameraFlags camera_flags(const Json& cameras, const Json& result_status) {
  CameraFlags flags;
  const bool three_cameras = cameras.is_array() && cameras.size() == 3;
  flags.all_opened = three_cameras && std::all_of(cameras.begin(), cameras.end(), [](const Json& c) {
                       return is_true(c, "opened");
                     });
  flags.frames_fresh =
      three_cameras && std::all_of(cameras.begin(), cameras.end(), [](const Json& c) {
        const Json& age = member(c, "frame_age_ms");
        return is_true(c, "running") && age.is_number() && age.get<double>() >= 0.0 &&
               age.get<double>() <= 500.0;
      });
  flags.camera_problem = result_status == Json("CAPTURE_ERROR");
  if (!flags.camera_problem && cameras.is_array()) {
    flags.camera_problem = std::any_of(cameras.begin(), cameras.end(), [](const Json& c) {
      const Json& error = member(c, "error");
      // Only an explicit false or a non-empty error text counts as a problem; one such camera is
      // enough, and it makes the board "stopped".
      return member(c, "format_matches_requested") == Json(false) ||
             (error.is_string() && !error.get_ref<const std::string&>().empty());
    });
  }
  return flags;
}

// The phase and text of what the board waits for, the first that holds.
WaitReason wait_reason_of(const BoardFlags& f, const Json& wait_reason) {
  // The order is the priority: several conditions often hold at once, and the text should name the
  // one that has to be cleared first. A fault hides stale images, for example, and three counted
  // darts hide a running evaluation. What matches nothing, such as waiting frames with another
  // reason, ends as "settling".
  return f.stopped                  ? WaitReason{"stopped", "Erkennung gestoppt"}
         : f.setup_only             ? WaitReason{"calibrating", "Kamera-Einrichtung / Kalibrierung"}
         : f.startup_pending        ? WaitReason{"startup", "Kameras starten · Startprüfung"}
         : f.reset_pending          ? WaitReason{"resetting", "Leeres Board wird neu aufgenommen"}
         : f.calibration_rejected   ? WaitReason{"calibration_rejected", "Kalibrierung abgelehnt"}
         : f.fault                  ? WaitReason{"fault", "Erkennung angehalten · bitte Reset drücken"}
         : f.health_stale || !f.frames_fresh
             ? WaitReason{"camera_stale", "Warte auf aktuelle Kamerabilder"}
         : f.takeout                ? WaitReason{"takeout", "Pfeile werden gezogen"}
         : f.dart_count >= 3        ? WaitReason{"three_darts", "Drei Pfeile gezählt · bitte ziehen"}
         : f.busy                   ? WaitReason{"dart_check", "Dart wird ausgewertet"}
         : f.wait_frames && wait_reason == Json("DART_WAIT")
             ? WaitReason{"dart_check", "Dart wird ausgewertet"}
         : f.wait_frames && wait_reason == Json("TAKEOUT_WAIT")
             ? WaitReason{"after_takeout", "Board leer · gleich wurfbereit"}
         : f.ready ? WaitReason{"ready", "Bereit für den nächsten Wurf"}
                   : WaitReason{"settling", "Bild beruhigt sich"};
}

const char* run_phase(const BoardFlags& f, bool local_test) {
  // Whatever sets `stopped` also sets `blocked`, so "Stopped" would never appear if it were tested
  // second. "Starting" covers every other block, including a fault or a reset. In a local test,
  // takeout and throw are not told apart.
  return f.stopped                          ? "Stopped"
         : f.blocked                        ? "Starting"
         : local_test                       ? "Running"
         : f.dart_count >= 3 || f.takeout   ? "Takeout"
                                            : "Throw";
}

struct TakeoutStage {
  WaitReason reason;
  std::uint64_t cameras_done = 0;
};

// How far a takeout has come: a hand at the board, the cameras that see the board empty.
TakeoutStage takeout_stage(const Json& motion, const Json& cam_states, bool takeout, bool after_takeout) {
  // The cameras are counted at every stage, even when the chosen text does not depend on the
  // count.
  std::uint64_t cameras_done = 0;
  bool hand_seen = is_true(motion, "isHand");
  if (cam_states.is_array()) {
    for (const Json& cam : cam_states) {
      if (is_true(cam, "isTakeout")) ++cameras_done;
      if (is_true(cam, "isHand")) hand_seen = true;
    }
  }
  // The wait after a takeout comes first, since `takeout` may still be set then. A hand outranks
  // the count: two cameras that see an empty board give "confirming" only when neither the motion
  // state nor any camera reports a hand.
  const WaitReason stage =
      after_takeout       ? WaitReason{"finished", "Board leer · gleich wurfbereit"}
      : !takeout          ? WaitReason{"none", ""}
      : hand_seen         ? WaitReason{"hand", "Hand am Board · Pfeile werden gezogen"}
      : cameras_done >= 2 ? WaitReason{"confirming", "Board leer erkannt · wird 1 s bestätigt"}
                          : WaitReason{"darts_remaining", "Noch Pfeile oder Hand im Bild · weiter ziehen"};
  return {stage, cameras_done};
}

// Lists the three camera ids 0 to 2 regardless of how many the status holds. The overall
// "isRunning" is stricter than the single ones, as it needs fresh frames from all three.
Json camera_state(const Json& cameras, bool running, const CameraFlags& flags) {
  Json cams = Json::array();
  for (std::size_t i = 0; i < 3; ++i) {
    const Json& camera = element(cameras, i);
    cams.push_back({{"id", static_cast<std::uint64_t>(i)},
                    {"isOpened", is_true(camera, "opened")},
                    {"isRunning", is_true(camera, "running")}});
  }
  return {{"isOpened", flags.all_opened},
          {"isRunning", running && flags.frames_fresh},
          {"cameras", std::move(cams)}};
}

}  // namespace

// Any one of the four sources is enough: the confirmed hand, the motion detector's frame flag, the
// engine's flag or the status of the last result. The takeout therefore lasts until all of them
// have cleared.
bool takeout_in_progress(const Json& motion_state, const Json& last_result, bool hand_confirmed) {
  if (hand_confirmed) return true;
  if (is_true(member(motion_state, "frameFlags"), "hand")) return true;
  if (is_true(member(last_result, "engine_flags"), "takeout")) return true;
  const Json& status = member(last_result, "status");
  return status == Json("DART_REMOVED") || status == Json("EMPTY_PENDING") ||
         status == Json("TAKEOUT_IN_PROGRESS");
}

std::optional<double> camera_takeout_ratio(const Json& cam_state) {
  const Json& known = member(cam_state, "knownPixels");
  // The test is written as "not greater than zero" so that a zero, a negative value and a NaN are
  // all refused before the division. Such a camera gives no ratio and is left out of the progress,
  // whereas a missing "removedPixels" counts as 0.
  if (!known.is_number() || !(known.get<double>() > 0.0)) return std::nullopt;
  const Json& removed = member(cam_state, "removedPixels");
  const double ratio = (removed.is_number() ? removed.get<double>() : 0.0) / known.get<double>();
  // With 450 of 600 pixels removed the ratio is 0.75; with 700 of 600 it is limited to 1.
  return std::clamp(ratio, 0.0, 1.0);
}

// The steps build on each other: the camera flags feed the blocking flags, those feed the
// readiness, and the texts need all of them. A new blocking flag has to enter `blocked` and also
// get its own line in wait_reason_of, or the board would be blocked under a text that does not say
// why.
BoardStatePair derive_board_state(const Json& status, bool local_test) {
  BoardFlags f;
  f.running = is_true(status, "running");
  // These three flags count only while the runtime is running, so leftovers in the status of a
  // stopped runtime cannot show as setup, startup or reset.
  f.setup_only = f.running && is_true(status, "setup_only");
  f.startup_pending = f.running && is_true(status, "startup_pending");
  f.reset_pending = f.running && is_true(status, "reset_pending");
  const bool hand_confirmed = is_true(status, "hand_confirmed");
  const Json& cameras = member(status, "cameras");
  const Json& last_result = member(status, "last_result");
  const Json& motion = member(status, "motion_state");
  const Json& health = member(status, "recognition_health");
  const Json& result_status = member(last_result, "status");

  // Step 1: camera flags.
  const CameraFlags camera = camera_flags(cameras, result_status);
  f.frames_fresh = camera.frames_fresh;

  // Step 2: blocking flags.
  f.calibration_rejected = result_status == Json("CALIBRATION_REJECTED");
  f.fault = is_true(member(health, "fault"), "active");
  const auto age = unsigned_value(member(health, "age_ms"));
  // An age of exactly 2000 ms is still current, and a missing age does not count as stale.
  f.health_stale = age && *age > 2000;
  f.busy = is_true(health, "busy");
  const auto wait_frames_value = unsigned_value(member(motion, "wait_frames"));
  f.wait_frames = wait_frames_value && *wait_frames_value != 0;
  const Json& entries = member(last_result, "entries");
  f.dart_count = entries.is_array() ? entries.size() : 0;
  f.takeout = takeout_in_progress(motion, last_result, hand_confirmed);
  f.stopped = !f.running || camera.camera_problem;
  const bool starting_gate = !f.running || f.setup_only || f.startup_pending;
  f.blocked = starting_gate || f.reset_pending || !f.frames_fresh || f.calibration_rejected ||
              camera.camera_problem || f.fault || f.health_stale;

  // Step 3: readiness.
  if (!f.wait_frames && !f.blocked && !f.busy && !f.takeout && f.dart_count < 3) {
    // A motion state has to report readiness itself; when there is none, the checks above are
    // enough.
    f.ready = motion.is_object() ? is_true(motion, "ready_for_next_throw") : true;
  }

  // Steps 4 to 6: wait reason, run phase, takeout progress.
  const Json& wait_reason = member(motion, "wait_reason");
  const WaitReason reason = wait_reason_of(f, wait_reason);
  const char* phase = run_phase(f, local_test);
  const Json& cam_states = member(motion, "camStates");
  // The same two conditions choose "after_takeout" in wait_reason_of, so phase and takeout stage
  // change together.
  const bool after_takeout = f.wait_frames && wait_reason == Json("TAKEOUT_WAIT");
  const TakeoutStage stage = takeout_stage(motion, cam_states, f.takeout, after_takeout);

  // "throwPossible" is wider than "readyForNextThrow": it ignores an evaluation in progress and
  // waiting frames. "dartsRemaining" tests the count before subtracting because it is unsigned; 4
  // darts would otherwise wrap to a huge number instead of giving 0.
  Json board = {
      {"status", phase},
      {"running", !f.blocked},
      {"phase", reason.phase},
      {"phaseText", reason.text},
      {"throwPossible", !f.blocked && !f.takeout && f.dart_count < 3},
      {"takeout",
       {{"stage", stage.reason.phase},
        {"text", stage.reason.text},
        {"progressPercent", takeout_progress(cam_states)},
        {"camerasDone", stage.cameras_done},
        {"camerasNeeded", 2},
        {"confirmFrames", member(member(motion, "frameCounts"), "takeout")}}},
      {"dartsRemaining", f.dart_count >= 3 ? 0 : 3 - f.dart_count},
      {"cameraFps", per_camera(cameras, "recent_fps")},
      {"cameraFrameAgeMs", per_camera(cameras, "frame_age_ms")},
      {"motionWaitReason", wait_reason},
      {"cameraFramesFresh", f.frames_fresh},
      {"nativePhase", result_status},
      {"nativeReason", member(last_result, "reason")},
      {"recognitionHealth", health},
      {"dartCount", f.dart_count},
      {"scoreReviewRequired", is_true(last_result, "score_review_required")},
      {"takeoutPending", f.takeout && f.running && !f.setup_only && !f.startup_pending},
      {"handConfirmed", hand_confirmed},
      {"engineFlags", member(last_result, "engine_flags")},
      {"localTest", local_test},
      {"calibrating", f.setup_only},
      {"startupPending", f.startup_pending && !camera.camera_problem},
      {"resetPending", f.reset_pending},
      {"readyForNextThrow", f.ready},
      {"motionWaitFrames", member(motion, "wait_frames")},
      {"motionBlockReasons", member(motion, "block_reasons")},
      {"scoringTransport", "board-service-v1"},
      {"controlVersion", 1},
      {"controlCommands", {"start", "stop", "reset", "calibrate"}},
      {"resetMode", "reference-v1"},
      {"controlCapabilities", {"reference-reset-v1", "reset-keeps-visit-v1"}},
  };
  return {std::move(board), camera_state(cameras, f.running, camera)};
}

// The request type must match exactly; any other yields no reply, which leaves the handling to the
// caller.
std::optional<Json> cloud_state_reply(const BoardStatePair& pair, std::string_view request_type) {
  if (request_type == "get_state") return Json{{"type", "state"}, {"data", pair.board_state}};
  if (request_type == "get_cam_state") return Json{{"type", "cam_state"}, {"data", pair.cam_state}};
  return std::nullopt;
}

// Deriving from an empty status gives readers a complete "Stopped" state before the first
// replace().
SharedBoardState::SharedBoardState() : pair_(derive_board_state(Json::object(), false)) {}

// Returns a copy made under the lock, so board and camera state come from the same replacement and
// stay valid after it.
BoardStatePair SharedBoardState::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pair_;
}

// Locks separately from snapshot(), so a replacement may fall between the two calls.
std::uint64_t SharedBoardState::revision() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return revision_;
}

// The new pair is built before the lock is taken, which keeps the locked part short. The revision
// rises on each call, even when the content is equal, so it counts replacements rather than
// changes.
void SharedBoardState::replace(BoardStatePair pair) {
  std::lock_guard<std::mutex> lock(mutex_);
  pair_ = std::move(pair);
  ++revision_;
}

}  // namespace orv::board_status
