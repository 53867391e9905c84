/*
 * Turns one accepted motion event into a reply and the matching session change. classic_detect
 * checks the command against the motion state, then hands over to takeout, which empties the
 * round, or to dart, which runs the three camera detections, elects a board point and chooses
 * between a pulled dart, a dart that did not stay and a scored or missed one. The motion step has
 * already counted the dart by then, so the first two outcomes take its support back through
 * rollback_motion_dart. Before pictures are stored ahead of detection, which reads them from the
 * engine state.
 */
#include "classic/event_decision.h"

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "classic/board_projection.h"
#include "classic/camera_detection.h"
#include "classic/election.h"
#include "classic/legacy_state.h"
#include "classic/references.h"
#include "classic/scoring.h"
#include "classic/session_commands.h"
#include "classic/worker_pool.h"
#include "common/clock.h"
#include "common/owned_image.h"

namespace orv::classic {
namespace {

using nlohmann::json;

// Built once and shared by later calls. The 9 x 9 ellipse grows a mask by up to 4 pixels to each
// side, the slack within which new pixels still belong to the moved ones.
const cv::Mat& removal_element() {
  static const cv::Mat element = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(9, 9));
  return element;
}

json miss_document() {
  return {{"nominal_field", "MISS"}, {"selected_field", "MISS"}, {"label", "MISS"},
          {"suggested_points", 0},   {"candidates", {"MISS"}}};
}

// Reads 0 for findings that are no object, for a missing key and for a value that is no number.
std::int32_t finding_int(const json& findings, const char* key) {
  if (!findings.is_object()) return 0;
  const auto it = findings.find(key);
  return it == findings.end() || !it->is_number() ? 0 : it->get<std::int32_t>();
}

// Needs the camera's vote that no dart was added, at least thr moved pixels, and fewer than thr
// new pixels away from the moved ones. With a threshold of 40, 60 moved pixels and 12 new ones
// outside the grown area count as a removal; 45 outside do not.
bool counts_as_removal(const CameraResult& r) {
  if (!r.bouncer_vote) return false;
  // At least 1, so that a missing threshold does not let zero moved pixels pass the next test.
  const std::int32_t thr = std::max(1, finding_int(r.findings, "new_pixels_threshold"));
  if (finding_int(r.findings, "moved_pixels") < thr) return false;
  if (r.moved_change.empty() || r.new_change.empty()) return false;
  cv::Mat grown, outside;
  cv::dilate(r.moved_change, grown, removal_element());
  cv::bitwise_and(r.new_change, ~grown, outside);
  return cv::countNonZero(outside) < thr;
}

// A camera moved beyond what a re-alignment follows abstains: its picture no longer matches its
// calibration.
CameraResult displaced_camera() {
  CameraResult result;
  result.findings = {{"point", nullptr},      {"field", nullptr},        {"abstention", true},
                     {"error", "CAMERA_DISPLACED"}, {"bouncer_vote", false}, {"vote_error_mm", 0.0}};
  return result;
}

json takeout(Session& session, json reply, const std::array<double, 3>& times, double event_time,
             const std::vector<cv::Mat>& frames) {
  EngineState& e = session.engine;
  // The motion step that reported the takeout started this wait; it is written back after the
  // resets so that it goes on running.
  const std::int32_t w = e.motion.wait_frames;
  e.motion_darts = 0;
  for (auto& masks : e.dart_masks) masks.clear();
  // The next motion step clears its classifier, all but the stable count, because of this flag.
  // The dart-counter flag is dropped with it, or the step after that would clear the counters once
  // more.
  e.reference_reset_pending = true;
  e.dart_counters_pending = false;
  e.motion.emit = false;
  e.motion.removal_in_progress = false;
  e.takeout_baselines = {};
  e.motion.motion_rect = {};
  e.motion.motion_present = {};
  for (std::size_t i = 0; i < 3; ++i) {
    // The picture of the emptied board becomes the reference, so the next motion step sees no
    // change where the darts were.
    orv::runtime::copy_owned(e.reduced_current[i], e.motion.reduced_reference[i]);
    e.motion.known_support_mask[i] = cv::Mat::zeros(e.reduced_current[i].size(), CV_8UC1);
    // A clone, since the motion step writes the remaining support in place and would otherwise
    // overwrite the known support too.
    e.remaining_support_mask[i] = e.motion.known_support_mask[i].clone();
    orv::runtime::keep_image(frames[i], e.before_images[i]);
  }
  ++e.stable_generation;
  ++e.dart_mask_generation;
  empty_dart_slots(e);
  session.entries = json::array();
  session.dart_new_masks.clear();
  ++session.round;
  session.takeout = session.unresolved = session.recovery = false;
  session.last_event_times = times;
  session.last_event_time = event_time;
  e.motion.wait_frames = w;

  reply["status"] = "EMPTY_RESET";
  reply["reason"] = "CLASSIC_ORIGINAL_TAKEOUT";
  reply["entries"] = session.entries;
  reply["round"] = session.round;
  reply["engine_flags"] = session.recovery_json();
  reply["reference_transition"] = {{"wait_frames_preserved", w},
                                   {"empty_reference_update", "NEXT_FIRST_DART_FROM_LAST_STABLE"}};
  // Built last because it reads the status and the entries from the reply; the entries are already
  // empty, so it lists no throws.
  reply["state"] = legacy_state_json(reply);
  if (!reply["state"].is_null()) session.state = reply["state"];
  return reply;
}

json dart(Session& session, json reply, const std::array<double, 3>& times, double event_time,
          const std::vector<cv::Mat>& frames) {
  EngineState& e = session.engine;
  // Darts entered before this one; the new entry gets the id n + 1.
  const std::size_t n = session.entries.size();
  const bool slots = n < 3;  // a fourth dart has no image slots
  if (slots) {
    std::array<cv::Mat, 3> chosen;
    for (std::size_t i = 0; i < 3; ++i) {
      // A picture already stored in this dart's slot wins over the engine's latest before picture.
      chosen[i] = e.before[n][i].empty() ? e.before_images[i] : e.before[n][i];
    }
    // Must come before the entry is pushed, as the slot follows from the number of entries, and
    // before detection, which reads these pictures.
    store_before_images(session, chosen);
  }
  const double t0 = monotonic_ms();

  std::array<cv::Rect, 3> regions;
  for (std::size_t k = 0; k < 3; ++k) {
    // The motion rectangles are in pixels of the reduced motion picture, while detection works on
    // the full frame.
    regions[k] = scale_roi_to_image(e.motion.motion_rect[k], e.motion.motion_image_size[k], frames[k].size());
  }
  // Each call uses only its own camera's index, so the three need no lock between them.
  std::array<CameraResult, 3> results = run_camera_workers([&](int camera) {
    const auto k = static_cast<std::size_t>(camera);
    if (session.room[k].displaced) return displaced_camera();
    const Calibration& calibration = session.cameras[k].calibration;
    const EffectiveThresholds thresholds = camera_effective_thresholds(e.noise[k], calibration);
    return detect_dart_in_camera(e.round_empty_images[k], e.before_images[k], frames[k], calibration,
                                 regions[k], &e.lenses[k], thresholds.detectionMinNewPixels);
  });
  if (slots) {
    for (std::size_t k = 0; k < 3; ++k) {
      // The results are this decision's own and end with it: their masks are the copies.
      e.diff[n][k] = results[k].selection;
      e.skeleton[n][k] = results[k].skeleton_mask;
    }
  }
  // The votes hold references to the findings, so results has to stay alive during the call. The
  // election also runs for a bouncer: its record goes into the reply, but its point is not used.
  json election = elect_camera({CameraVote{results[0].findings, results[0].point, results[0].has_line},
                                CameraVote{results[1].findings, results[1].point, results[1].has_line},
                                CameraVote{results[2].findings, results[2].point, results[2].has_line}});
  election["used_for_scoring"] = true;

  // The transient-bouncer flag is read here and cleared only once the decision is complete,
  // so that a retry after a failure still sees it.
  const bool transient = e.transient_bouncer;
  int removal_cameras = 0;
  for (const CameraResult& r : results) removal_cameras += counts_as_removal(r) ? 1 : 0;

  // Two cameras must agree, and a dart must have been counted before this event, or there was
  // nothing to pull. No entry is added and the event counter stays.
  if (!transient && e.darts_before_event > 0 && removal_cameras >= 2) {
    e.transient_bouncer = false;
    // The motion step counted the pull as a dart: with two darts on the board it went to 3, and
    // this sets it back to 2.
    e.motion_darts = e.darts_before_event;
    rollback_motion_dart(e);
    e.classifier.dart_confirmed = false;
    // With a hand confirmed, the next motion step measures how much known dart support remains and
    // can so complete the takeout.
    e.classifier.hand_confirmed = true;
    e.classifier.dart_frames = 0;
    e.dart_counters_pending = false;
    e.motion.emit = false;
    e.motion.removal_in_progress = true;
    session.takeout = true;
    session.state = legacy_state_json({{"status", "DART_REMOVED"}, {"entries", session.entries}});
    // The stored report still says "DART"; it is corrected before it replaces the copy that the
    // reply received at the start.
    e.motion.motion_report["class"] = "HAND";
    e.motion.motion_report["acceptance"] = "KNOWN_DART_SUPPORT_REMOVED";
    e.motion.motion_report["internal_darts_after_action"] = e.motion_darts;
    reply["status"] = "DART_REMOVED";
    reply["reason"] = "CLASSIC_PULL_WITHOUT_CONFIRMED_HAND";
    reply["removal_cameras"] = removal_cameras;
    reply["classic"] = election;
    reply["entries"] = session.entries;
    reply["round"] = session.round;
    reply["engine_flags"] = session.recovery_json();
    reply["state"] = session.state;
    reply["motion_state"] = e.motion.motion_report;
    return reply;
  }

  // Every camera that sees the board votes that the event added no dart.
  int voting = 0, bouncer_votes = 0;
  for (std::size_t k = 0; k < 3; ++k) {
    if (session.room[k].displaced) continue;
    ++voting;
    bouncer_votes += results[k].bouncer_vote ? 1 : 0;
  }
  // Displaced cameras do not vote: with one displaced, the other two suffice. Without the test for
  // voting > 0, three displaced cameras would give 0 == 0, a bouncer nobody saw; now the election
  // decides.
  const bool bouncer = transient || (voting > 0 && bouncer_votes == voting);
  json point = nullptr;
  if (!bouncer) point = election.at("point");
  const bool unresolved = !bouncer && point.is_null();
  json field;
  if (bouncer || unresolved) {
    field = miss_document();
  } else {
    field = score_board_point(point[0].get<double>(), point[1].get<double>());
    field["selected_field"] = field["nominal_field"];
  }
  // Nothing below can fail: commit the decision.
  if (bouncer) rollback_motion_dart(e);
  e.transient_bouncer = false;
  ++session.event_counter;
  // A null point makes contact_position_valid false, which keeps the legacy state from giving
  // coordinates. A bouncer voted by the cameras keeps the election's method; only the transient
  // one has its own.
  const json entry = {
      {"id", static_cast<std::uint64_t>(n + 1)},
      {"event", session.event_counter},
      {"round", session.round},
      {"field", field},
      {"board_xy_nominal_mm", point},
      {"score", nullptr},
      {"method", transient ? std::string("CLASSIC_TRANSIENT_BOUNCER")
                           : "CLASSIC_" + election.at("method").get<std::string>()},
      {"status", "EXPERIMENTAL_DART_CANDIDATE"},
      {"bouncer", bouncer},
      {"contact_position_valid", !point.is_null()},
      {"unresolved_score", false},
      {"position_unresolved", unresolved},
      {"decision_path",
       {{"final", unresolved ? "CONFIRMED_DART_MISS" : "CLASSIC_ELECTION"},
        {"modern_fallback_used", false}}}};
  ImageTriplet new_masks;
  for (std::size_t k = 0; k < 3; ++k) {
    // A camera without a change mask gets an all-zero one of its frame's size, so that each dart
    // has a full triplet.
    new_masks[k] = results[k].new_change.empty() ? cv::Mat::zeros(frames[k].size(), CV_8UC1)
                                                 : results[k].new_change;
  }
  session.dart_new_masks.push_back(new_masks);
  session.entries.push_back(entry);
  store_after_images(session, frames);
  session.last_event_times = times;
  session.last_event_time = event_time;
  // The event is used up: a repeated command now fails with NO_ACCEPTED_MOTION_DART instead of
  // entering the dart twice.
  e.motion.emit = false;

  reply["entry"] = entry;
  reply["entries"] = session.entries;
  reply["status"] = "DART_CANDIDATE";
  reply["reason"] = bouncer      ? "CLASSIC_CONFIRMED_EVENT_NO_RETAINED_DART"
                    : unresolved ? "CLASSIC_CONFIRMED_DART_POSITION_UNKNOWN_MISS"
                                 : "CLASSIC_ELECTION_COMPLETED";
  reply["classic"] = election;
  reply["round"] = session.round;
  reply["engine_flags"] = session.recovery_json();
  reply["timing"] = {{"process_ms", monotonic_ms() - t0}};
  reply["state"] = legacy_state_json(reply);
  if (!reply["state"].is_null()) session.state = reply["state"];
  reply["snapshot"] = session.state;
  return reply;
}

}  // namespace

void store_before_images(Session& session, const std::array<cv::Mat, 3>& images) {
  EngineState& e = session.engine;
  // Slots run from 0 to 2; a larger number of entries falls on the last one.
  const std::size_t slot = std::min<std::size_t>(session.entries.size(), 2);
  // One deep copy per camera, shared by every field that stores it: the session never writes
  // into these images in place (each store replaces the image), so the fields stay as separate
  // as separate copies would be. An image the session already owns (the chosen before image)
  // is that copy.
  for (std::size_t i = 0; i < 3; ++i) {
    cv::Mat copy;
    orv::runtime::keep_image(images[i], copy);
    const cv::Mat gray = to_gray(copy);
    e.before_images[i] = copy;
    e.before[slot][i] = copy;
    CameraRecord& camera = session.cameras[i];
    camera.current = copy;
    camera.current_gray = gray;
    // The motion step has already counted the current dart, so 1 means the round's first: its
    // before pictures show the board without darts and become the round's empty pictures.
    if (e.motion_darts == 1) {
      e.round_empty_images[i] = copy;
      camera.frame = copy;
      camera.gray = gray;
    }
  }
}

// Restores what was saved when the dart was accepted. It leaves motion_darts alone: the removal
// branch sets that itself, while a bouncer still uses up one of the round's three darts.
void rollback_motion_dart(EngineState& e) {
  for (std::size_t i = 0; i < 3; ++i) {
    e.motion.known_support_mask[i] = e.known_support_before_event[i].empty()
                                         ? cv::Mat()
                                         : e.known_support_before_event[i].clone();
    // Drops the masks added since the event. The clamp to 0 matters because a negative count would
    // turn into a huge size and drop none.
    auto& masks = e.dart_masks[i];
    while (masks.size() > static_cast<std::size_t>(std::max(e.darts_before_event, 0))) masks.pop_back();
  }
  std::copy(e.takeout_baselines_before_event.begin(), e.takeout_baselines_before_event.end(),
            e.takeout_baselines.begin());
  ++e.dart_mask_generation;
}

json classic_detect(Session& session, const json& command, const std::vector<cv::Mat>& frames) {
  EngineState& e = session.engine;
  const std::array<double, 3> times = frame_times(command);
  double event_time = times[0];
  for (double t : times) {
    if (t > event_time) event_time = t;
  }
  std::string event_class;
  // A class in the command takes precedence over the one in the last motion report.
  if (command.contains("classic_event")) {
    event_class = command.at("classic_event").get<std::string>();
  } else if (e.motion.motion_report.contains("class")) {
    event_class = e.motion.motion_report.at("class").get<std::string>();
  }
  if (!e.motion.emit) throw std::runtime_error("NO_ACCEPTED_MOTION_DART");
  // A dart must come with exactly the frames the motion step accepted. A takeout may bring other
  // times, since accepted_times is set when a dart is accepted.
  bool same_times = true;
  for (std::size_t i = 0; i < 3; ++i) same_times = same_times && times[i] == e.motion.accepted_times[i];
  if (!same_times && event_class == "DART") throw std::runtime_error("NO_ACCEPTED_MOTION_DART");
  if (frames.size() != 3) throw std::runtime_error("CLASSIC_DETECT_REQUIRES_THREE_CAMERAS");

  json reply = {{"detector", "CLASSIC_054156_STRICT"},
                {"motion_state", e.motion.motion_report},
                {"modern_fallback_used", false}};
  if (event_class == "TAKEOUT") return takeout(session, std::move(reply), times, event_time, frames);
  if (event_class == "DART") return dart(session, std::move(reply), times, event_time, frames);
  throw std::runtime_error("NO_CLASSIC_PHYSICAL_EVENT");
}

}  // namespace orv::classic
