#include "classic/motion.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "classic/board_projection.h"
#include "classic/legacy_state.h"
#include "classic/parameters.h"
#include "classic/references.h"
#include "classic/room_change.h"
#include "classic/session_commands.h"
#include "common/owned_image.h"

namespace orv::classic {
namespace {

using nlohmann::json;

// Nonzero pixels of the mask inside and outside the (reduced) board mask.
std::pair<std::int32_t, std::int32_t> count_inside_outside(const cv::Mat& mask, const cv::Mat& board) {
  if (mask.empty()) return {0, 0};
  cv::Mat inside_board = board > 0;
  if (inside_board.size() != mask.size()) cv::resize(inside_board, inside_board, mask.size(), 0, 0, cv::INTER_NEAREST);
  cv::Mat inside, outside;
  cv::bitwise_and(mask, inside_board, inside);
  cv::bitwise_and(mask, ~inside_board, outside);
  return {cv::countNonZero(inside), cv::countNonZero(outside)};
}

// Every reference follows the current frame, but a camera whose room is changing: its change
// stays until the full pictures take the board anew in the new room.
void follow_references(Session& session) {
  EngineState& e = session.engine;
  for (std::size_t i = 0; i < 3; ++i) {
    if (!session.room[i].changing) orv::runtime::copy_owned(e.reduced_current[i], e.motion.reduced_reference[i]);
  }
  ++e.stable_generation;
}

// Frame periods from the last processed triplet to this one (at least 1), on the cameras'
// clock: the command's "frame_interval" (the measured rate), else 1 / fps.
std::int32_t elapsed_frames(const std::array<double, 3>& last, const std::array<double, 3>& times,
                            const json& command, std::int32_t fps) {
  const auto interval_value = command.find("frame_interval");
  double interval = 1.0 / std::max(fps, 1);
  if (interval_value != command.end() && interval_value->is_number() && interval_value->get<double>() > 0.0) {
    interval = interval_value->get<double>();
  }
  double step = 0.0;
  for (std::size_t i = 0; i < 3; ++i) {
    if (last[i] < 0.0) return 1;
    step = std::max(step, times[i] - last[i]);
  }
  const double periods = std::round(step / interval);
  if (!(periods >= 1.0)) return 1;
  return static_cast<std::int32_t>(std::min(periods, 1e6));
}

LegacyParameters nominal_profile(std::int32_t fps) {
  return derive_legacy_parameters(400.0, 1280, 720, fps, 3);
}


// The per-camera takeout baselines of the engine state by their meaning: the pixels (and
// background pixels) of the known dart support, and what of each remains.
struct TakeoutBaselines {
  std::int32_t* known_pixels;
  std::int32_t* known_background;
  std::int32_t* remaining_pixels;
  std::int32_t* remaining_background;
};

TakeoutBaselines takeout_baselines(EngineState& e) {
  return {&e.takeout_baselines[0], &e.takeout_baselines[3], &e.takeout_baselines[6], &e.takeout_baselines[9]};
}

// What a step knows before it measures the cameras.
struct StepStart {
  bool hand_confirmed = false;     // a hand was confirmed before this triplet
  bool takeout_completed = false;  // a takeout was completed before this triplet
  bool waiting = false;            // a wait after a dart, a takeout or the start-up runs
  std::int32_t fps = 0;
  std::int32_t stable_needed = 0;
  bool change_left = false;  // a camera sees a dart's change against its references (set per step)
};

// Changed pixels on the board (of the reduced picture) beyond which a change is a hand, not a
// dart: twenty times the smallest dart for every board scale (a dart's picture grows with the
// board's area, a dart of 1280 x 720 stays below a tenth of it).
std::int32_t hand_over_board_pixels(const Calibration& calibration) {
  const double scale = board_height_px(calibration) / 400.0;
  return static_cast<std::int32_t>(std::min(800.0 * scale * scale, 1e9));
}

// The part of a camera's motion mask that is in front of the board now: what also differs from
// the board the user confirmed empty, or where a counted dart was (its pull is a change too). A hand
// or a dart the references hold leaves change where the board has gone back to how it was
// confirmed; that change is neither a hand nor a dart. Without confirmed pictures of this size
// every change counts. Nonzero pixels inside and outside the board.
std::pair<std::int32_t, std::int32_t> present_change(const Session& session, std::size_t i, const cv::Mat& motion,
                                                     const cv::Mat& current, const cv::Mat& board) {
  const cv::Mat& confirmed = session.reduced_confirmed_empty[i];
  if (confirmed.empty() || confirmed.size() != current.size() || confirmed.type() != current.type()) {
    return count_inside_outside(motion, board);
  }
  cv::Mat present = change_mask(confirmed, current, session.cameras[i].calibration, 3, 8.0, motion_border_cut());
  const cv::Mat& counted = session.engine.motion.known_support_mask[i];
  if (counted.size() == present.size() && counted.type() == present.type()) cv::bitwise_or(present, counted, present);
  cv::bitwise_and(present, motion, present);
  return count_inside_outside(present, board);
}

// Where camera i's references hold something the board no longer shows (a hand they took in at
// the start or at a reset, gone since), its change against them is no change against the board
// the user confirmed empty either: the references take the current picture there, so that it
// neither stands for a hand nor keeps the board from settling. The counted darts' places keep
// their references (their pull is the takeout's). Returns the pixels taken.
std::int32_t heal_references(Session& session, std::size_t i, const cv::Mat& motion) {
  EngineState& e = session.engine;
  const cv::Mat& confirmed = session.reduced_confirmed_empty[i];
  const cv::Mat& current = e.reduced_current[i];
  cv::Mat& reference = e.motion.reduced_reference[i];
  if (confirmed.empty() || confirmed.size() != current.size() || confirmed.type() != current.type() ||
      cv::countNonZero(motion) == 0) {
    return 0;
  }
  cv::Mat present = change_mask(confirmed, current, session.cameras[i].calibration, 3, 8.0, motion_border_cut());
  cv::dilate(present, present, cv::Mat());
  const cv::Mat& counted = e.motion.known_support_mask[i];
  if (counted.size() == present.size() && counted.type() == present.type()) present |= counted;
  const cv::Mat ghost = motion & ~present;
  const std::int32_t pixels = cv::countNonZero(ghost);
  if (pixels == 0) return 0;
  cv::Mat healed = reference.clone();
  current.copyTo(healed, ghost);
  reference = healed;
  return pixels;
}

// True when the triplet is newer than the last one processed: every camera's time is finite and
// not older, and one is newer.
bool newer_triplet(const std::array<double, 3>& times, const std::array<double, 3>& last) {
  bool newer = false;
  for (std::size_t i = 0; i < 3; ++i) {
    if (!std::isfinite(times[i]) || times[i] < last[i]) return false;
    newer = newer || times[i] > last[i];
  }
  return newer;
}

// The clears a reset or the last counted dart left for this step: the whole classifier but its
// stable count, or its dart counters.
void apply_pending_clears(EngineState& e) {
  MotionClassifier& c = e.classifier;
  if (e.reference_reset_pending) {
    c = MotionClassifier{c.stable_count};
    e.reference_reset_pending = false;
  } else if (e.dart_counters_pending) {
    c.dart_frames = 0;
    c.dart_confirmed = false;
    e.dart_counters_pending = false;
  }
}

// Follows camera i's room (`changed`: the board pixels that differ from its reference): true
// while its change may be the room's, the light or its view, so that it counts as neither a dart
// nor a hand until the full pictures decide (classic_room) once its picture holds still again.
// A change found to be no room change is looked at again only when it has grown well beyond.
bool watch_room(RoomWatch& room, const cv::Mat& reference, const cv::Mat& current, const cv::Mat& board,
                const cv::Mat& change, const Calibration& calibration, std::int32_t changed, std::int32_t dart_pixels) {
  if (changed < dart_pixels) {
    room.changing = room.still_again = false;
    room.last.release();
    room.looked_at = -1;
    return false;
  }
  if (!room.changing) {
    if (room.looked_at >= 0 && changed <= 3 * room.looked_at) return false;
    const RoomChange look = look_at_room(reference, current, board, change);
    if (!look.any()) {
      room.looked_at = changed;
      return false;
    }
    room.changing = true;
    room.still_again = false;
    room.light_seen = look.light;
    room.moved_seen = look.moved;
    room.last = current.clone();
    return true;
  }
  const cv::Mat moving = change_mask(room.last, current, calibration, 3, 8.0, motion_border_cut());
  room.still_again = count_inside_outside(moving, board).first < dart_pixels;
  current.copyTo(room.last);
  return true;
}

// Camera i's change against its references.
cv::Mat reference_change(const Session& session, std::size_t i) {
  const EngineState& e = session.engine;
  return change_mask(e.motion.reduced_reference[i], e.reduced_current[i], session.cameras[i].calibration, 3, 8.0,
                     motion_border_cut());
}

// Camera i's frame `image` (reduced) taken as its current picture: its change against its references.
cv::Mat take_current(Session& session, std::size_t i, const cv::Mat& image) {
  EngineState& e = session.engine;
  const cv::Mat& reference = e.motion.reduced_reference[i];
  if (image.size() == reference.size()) {
    image.copyTo(e.reduced_current[i]);
  } else {
    cv::resize(image, e.reduced_current[i], reference.size(), 0, 0, cv::INTER_LINEAR);
  }
  return reference_change(session, i);
}

// Where camera i's change is, for the event's decision.
void note_motion(MotionState& m, std::size_t i, const cv::Mat& motion) {
  m.motion_rect[i] = mask_bounds(motion);
  m.motion_image_size[i] = motion.size();
  m.motion_present[i] = cv::countNonZero(motion) > 0;
}

// Measures camera i's reduced frame against its references: its board and background change,
// whether it is stable and shows a hand, a dart or a completed takeout (into cam), the takeout
// baselines while a hand is confirmed, and the noise while the start-up wait runs. Returns the
// camera's report.
json measure_camera(Session& session, std::size_t i, const cv::Mat& image, const StepStart& step,
                    const TakeoutBaselines& b, CameraMotion& cam) {
  EngineState& e = session.engine;
  MotionState& m = e.motion;
  const MotionClassifier& c = e.classifier;
  const bool H = step.hand_confirmed;
  const Calibration& calibration = session.cameras[i].calibration;
  const cv::Mat& reference = m.reduced_reference[i];
  cv::Mat motion = take_current(session, i, image);
  if (heal_references(session, i, motion) > 0) motion = reference_change(session, i);
  note_motion(m, i, motion);
  std::tie(cam.boardPixels, cam.backgroundPixels) = count_inside_outside(motion, m.reduced_board_mask[i]);

  const cv::Mat& current = session.cameras[i].current;
  const LegacyParameters parameters = derive_legacy_parameters(board_height_px(calibration), current.cols,
                                                               current.rows, step.fps, step.stable_needed);
  // A displaced camera has no say; a change that may be the room's is neither a dart nor a hand
  // (and not stable, so that nothing follows it) until the full pictures have decided.
  RoomWatch& room = session.room[i];
  if (room.displaced ||
      watch_room(room, reference, e.reduced_current[i], m.reduced_board_mask[i], motion, calibration, cam.boardPixels,
                 effective_thresholds(parameters, e.noise[i]).motionMinDartPixels)) {
    const std::int32_t changed = cam.boardPixels;
    cam = CameraMotion{};
    cam.isStable = room.displaced;
    cam.isTakeout = room.displaced && H;
    m.previous_board_pixels[i] = m.previous_background_pixels[i] = 0;
    return {{"boardPixels", 0},
            {"backgroundPixels", 0},
            {"roomBoardPixels", changed},
            {"room", room.displaced ? "DISPLACED" : room.still_again ? "STILL_AGAIN" : "CHANGING"},
            {"isStable", cam.isStable},
            {"isHand", false},
            {"isDart", false},
            {"isTakeout", cam.isTakeout},
            {"takeout_updated", false}};
  }

  cv::Mat empty_change;
  if (H) {
    empty_change = plain_change_mask(m.reduced_empty_reference[i], e.reduced_current[i], calibration);
    cv::bitwise_and(empty_change, m.known_support_mask[i], e.remaining_support_mask[i]);
    std::tie(b.known_pixels[i], b.known_background[i]) =
        count_inside_outside(m.known_support_mask[i], m.reduced_board_mask[i]);
    std::tie(b.remaining_pixels[i], b.remaining_background[i]) =
        count_inside_outside(e.remaining_support_mask[i], m.reduced_board_mask[i]);
  }

  CameraNoise& noise = e.noise[i];
  if (step.waiting && e.state_text == "STARTUP_WAIT" && m.wait_frames <= e.startup_frames) {
    noise.board = std::max(noise.board, cam.boardPixels);
    noise.background = std::max(noise.background, cam.backgroundPixels);
    noise.jitter = std::max({noise.jitter, std::abs(cam.boardPixels - m.previous_board_pixels[i]),
                             std::abs(cam.backgroundPixels - m.previous_background_pixels[i]) / 2});
    ++noise.samples;
  }

  const EffectiveThresholds E = effective_thresholds(parameters, noise);
  const std::int32_t k = step.takeout_completed ? 10 : 1;
  // A change on the board that stays smaller than a dart from one frame to the next (a sliver of a
  // dart at the board's edge whose pixels come and go with the sensor's noise) holds no motion.
  const bool below_a_dart =
      cam.boardPixels < E.motionMinDartPixels && m.previous_board_pixels[i] < E.motionMinDartPixels;
  cam.isStable = (std::abs(cam.boardPixels - m.previous_board_pixels[i]) < k * E.motionMinBoardPixels || below_a_dart) &&
                 std::abs(cam.backgroundPixels - m.previous_background_pixels[i]) < 2 * k * E.motionMinBoardPixels;
  const std::int32_t removed = H ? b.known_pixels[i] - b.remaining_pixels[i] : 0;
  const std::int32_t removed_background = H ? b.known_background[i] - b.remaining_background[i] : 0;
  // A hand needs change on and off the board; a change on the board far larger than any dart is
  // a hand as well (held over the board, its arm hidden behind it in this camera's picture).
  const std::int32_t hand_over_board = hand_over_board_pixels(calibration);
  cam.isHand = (cam.boardPixels - removed >= E.motionMinHandForegroundPixels &&
                cam.backgroundPixels - removed_background >= E.motionMinHandBackgroundPixels) ||
               cam.boardPixels - removed >= hand_over_board;
  cam.isDart = !cam.isHand && !H && e.motion_darts < 3 && cam.boardPixels >= E.motionMinDartPixels;
  // A hand or a dart is what is in front of the board now, not what the references hold.
  std::int32_t present_board = cam.boardPixels, present_background = cam.backgroundPixels;
  if (cam.isHand || cam.isDart || cam.boardPixels >= E.motionMinDartPixels) {
    std::tie(present_board, present_background) =
        present_change(session, i, motion, e.reduced_current[i], m.reduced_board_mask[i]);
    if (cam.isHand && (present_board < E.motionMinHandForegroundPixels ||
                       present_background < E.motionMinHandBackgroundPixels) &&
        present_board < hand_over_board) {
      cam.isHand = false;
      cam.isDart = !H && e.motion_darts < 3 && cam.boardPixels >= E.motionMinDartPixels;
    }
    if (cam.isDart && present_board < E.motionMinDartPixels) cam.isDart = false;
  }

  int darts_left = 0;
  const auto& masks = e.dart_masks[i];
  if (H && !masks.empty()) {
    const std::int32_t support = std::max(E.motionMinDartPixels / 4, 4);
    for (const cv::Mat& dart : masks) {
      const std::int32_t n = count_inside_outside(dart, m.reduced_board_mask[i]).first;
      if (n < support) continue;
      cv::Mat returned;
      cv::bitwise_and(dart, empty_change, returned);
      const std::int32_t r = count_inside_outside(returned, m.reduced_board_mask[i]).first;
      if (1.0 - static_cast<double>(r) / n < 0.8) ++darts_left;
    }
  }
  const bool support_gone = b.known_pixels[i] == 0 ||
                            1.0 - static_cast<double>(b.remaining_pixels[i]) / b.known_pixels[i] >= 0.8;
  cam.isTakeout = H && (masks.empty() || darts_left == 0 || c.hand_free_frames >= 3 * std::max(step.fps, 15)) &&
                  support_gone;

  json report = {{"boardPixels", cam.boardPixels},
                 {"backgroundPixels", cam.backgroundPixels},
                 {"takeoutPixels", b.remaining_pixels[i]},
                 {"dartPixels", b.known_pixels[i]},
                 {"dartBackgroundPixels", b.known_background[i]},
                 {"takeoutBackgroundPixels", b.remaining_background[i]},
                 {"knownPixels", b.known_pixels[i]},
                 {"removedPixels", b.known_pixels[i] - b.remaining_pixels[i]},
                 {"knownBackgroundPixels", b.known_background[i]},
                 {"remainingBackgroundPixels", b.remaining_background[i]},
                 {"isStable", cam.isStable},
                 {"isHand", cam.isHand},
                 {"isDart", cam.isDart},
                 {"isTakeout", cam.isTakeout},
                 {"takeout_updated", H},
                 {"presentBoardPixels", present_board},
                 {"presentBackgroundPixels", present_background},
                 {"dartMasks", static_cast<std::int32_t>(masks.size())},
                 {"dartsLeft", darts_left},
                 {"dartSizedChange", !cam.isHand && present_board >= E.motionMinDartPixels &&
                                         cam.boardPixels < hand_over_board}};
  m.previous_board_pixels[i] = cam.boardPixels;
  m.previous_background_pixels[i] = cam.backgroundPixels;
  return report;
}

// A dart or a hand that comes while the engine waits after a dart (a late decision, frames
// that came late or were dropped) ends the wait: the references do not take it in. The
// cameras' frames of a busy machine come out of step, so one camera's dart is enough, unless
// that camera's frame of the decided dart was older than the others' (it may only now show
// that dart). Returns what ended the wait, or null.
const char* end_dart_wait_early(EngineState& e, const CameraMotion (&cameras)[3], int dart_cameras,
                                StepStart& step) {
  MotionState& m = e.motion;
  const bool hand_in_view =
      std::any_of(std::begin(cameras), std::end(cameras), [](const CameraMotion& cam) { return cam.isHand; });
  const double accepted_newest = *std::max_element(m.accepted_times.begin(), m.accepted_times.end());
  int in_step_dart_cameras = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const bool in_step = m.accepted_times[i] >= accepted_newest - 0.5 / std::max(step.fps, 1);
    in_step_dart_cameras += cameras[i].isDart && in_step ? 1 : 0;
  }
  if (!step.waiting || e.state_text != "DART_WAIT" ||
      !(hand_in_view || dart_cameras >= 2 || in_step_dart_cameras >= 1)) {
    return nullptr;
  }
  step.waiting = false;
  m.wait_frames = 0;
  return hand_in_view ? "HAND_DURING_WAIT" : "DART_DURING_WAIT";
}

// The transient bouncer: a change that two cameras take for a dart in one frame, followed by a
// stable board within a quarter second (six frames at least) before a dart or a hand is
// confirmed, counts as a dart. While waiting the watch stays idle or ends. May turn the class
// into "DART".
void watch_transient_bouncer(EngineState& e, const StepStart& step, int dart_cameras, json& report,
                             std::string& cls) {
  const MotionClassifier& c = e.classifier;
  if (e.bouncer_frames < 0) {
    if (!step.waiting && !step.hand_confirmed && e.motion_darts < 3 && dart_cameras >= 2 && c.dart_frames == 1 &&
        !c.dart_confirmed) {
      e.bouncer_frames = 0;
    }
    return;
  }
  ++e.bouncer_frames;
  if (step.waiting) {
    e.bouncer_frames = -1;
  } else if (report["isHand"].get<bool>() || c.dart_confirmed || c.hand_confirmed ||
             e.bouncer_frames > std::max(step.fps / 4, 6)) {
    e.bouncer_frames = -1;
  } else if (cls == "STABLE") {
    e.bouncer_frames = -1;
    e.transient_bouncer = true;
    cls = "DART";
    report["transient_bouncer"] = true;
  }
}

// A counted dart: the empty board's references on the round's first dart, the dart's own
// support mask per camera, the references moved to the current frame and the wait after a dart.
void accept_dart(Session& session, const std::array<double, 3>& times, std::int32_t fps, const TakeoutBaselines& b) {
  EngineState& e = session.engine;
  MotionState& m = e.motion;
  if (e.motion_darts == 0) {
    for (std::size_t i = 0; i < 3; ++i) m.reduced_empty_reference[i] = m.reduced_reference[i].clone();
    ++e.empty_generation;
  }
  e.darts_before_event = e.motion_darts;
  for (std::size_t i = 0; i < 3; ++i) e.known_support_before_event[i] = m.known_support_mask[i].clone();
  for (std::size_t i = 0; i < 3; ++i) {
    e.takeout_baselines_before_event[i] = b.known_pixels[i];
    e.takeout_baselines_before_event[3 + i] = b.known_background[i];
  }
  e.dart_counters_pending = true;
  ++e.motion_darts;
  for (std::size_t i = 0; i < 3; ++i) {
    const Calibration& calibration = session.cameras[i].calibration;
    m.known_support_mask[i] = plain_change_mask(m.reduced_empty_reference[i], e.reduced_current[i], calibration);
    std::tie(b.known_pixels[i], b.known_background[i]) =
        count_inside_outside(m.known_support_mask[i], m.reduced_board_mask[i]);
    m.reduced_reference[i] = e.reduced_current[i].clone();
    cv::Mat own;
    if (e.known_support_before_event[i].empty()) {
      own = m.known_support_mask[i].clone();
    } else {
      cv::bitwise_and(m.known_support_mask[i], ~e.known_support_before_event[i], own);
    }
    e.dart_masks[i].push_back(own);
  }
  ++e.dart_mask_generation;
  ++e.stable_generation;
  e.state_text = "DART_WAIT";
  m.accepted_times = times;
  m.wait_frames = nominal_profile(fps).detectionWaitFrames;
}

// The start-up wait ends on a board at rest: while a camera sees a dart's or a hand's change
// from one frame to the next (the references follow every frame of the wait), the wait and its
// noise samples start again, so that the references it leaves never hold a hand or a dart in
// flight. Returns whether it started again.
bool restart_startup_wait(EngineState& e, const StepStart& step, const CameraMotion (&cameras)[3]) {
  if (!step.waiting || e.state_text != "STARTUP_WAIT") return false;
  const bool moving =
      std::any_of(std::begin(cameras), std::end(cameras), [](const CameraMotion& cam) { return cam.isHand || cam.isDart; });
  if (!moving) return false;
  const std::int32_t wait = nominal_profile(step.fps).startupWaitFrames;
  e.motion.wait_frames = wait + 1;  // this step counts one down
  e.startup_frames = wait / 2;
  for (CameraNoise& noise : e.noise) {
    noise.samples = noise.board = noise.background = noise.jitter = 0;
  }
  return true;
}

// Acts on the class: a running wait counts down on the cameras' clock (frames that never came
// count as waited) and ends as "STABLE"; a dart is counted; a stable board is followed by the
// references; a hand starts a removal; a takeout starts its wait. Returns the class the step
// reports.
std::string act_on_class(Session& session, const StepStart& step, std::int32_t elapsed,
                         const std::array<double, 3>& times, const TakeoutBaselines& b, json& report,
                         std::string cls) {
  EngineState& e = session.engine;
  MotionState& m = e.motion;
  if (step.waiting) {
    follow_references(session);
    m.wait_frames -= e.state_text == "STARTUP_WAIT" ? 1 : std::min(elapsed, m.wait_frames);
    return m.wait_frames == 0 ? "STABLE" : "NONE";
  }
  if (cls == "DART") {
    accept_dart(session, times, step.fps, b);
  } else if (cls == "STABLE") {
    const bool released = report["handReleased"].get<bool>();
    // A hand that leaves a board without darts: what it leaves on the board that was not there
    // before it came (a dart thrown while it left) stays a change, for the motion rules to decide.
    if (!released || !step.change_left) follow_references(session);
    if (released) {
      m.removal_in_progress = false;
      session.takeout = false;
      report["hand_released"] = step.change_left ? "CHANGE_LEFT_ON_THE_BOARD" : "NO_COUNTED_DART";
    }
  } else if (cls == "HAND") {
    e.dart_counters_pending = true;
    if (e.motion_darts == 0) {
      report["hand_without_darts"] = true;
    } else {
      m.removal_in_progress = true;
      session.takeout = true;
      session.state = legacy_state_json({{"status", "DART_REMOVED"}, {"entries", session.entries}});
    }
  } else if (cls == "TAKEOUT") {
    e.state_text = "TAKEOUT_WAIT";
    m.wait_frames = nominal_profile(step.fps).takeoutWaitFrames;
  }
  return cls;
}

// Why the board is not ready for the next throw, the first reason first: a running wait, a
// confirmed or current hand, three darts, dart support left after a takeout, an unstable
// background or foreground against the background before this step.
json block_reasons(const Session& session, const StepStart& step, const json& report, const CameraMotion (&cameras)[3],
                   const std::array<std::int32_t, 3>& background_before, const TakeoutBaselines& b) {
  const EngineState& e = session.engine;
  const MotionState& m = e.motion;
  json reasons = json::array();
  if (m.wait_frames > 0) reasons.push_back(e.state_text);
  if (e.classifier.hand_confirmed) reasons.push_back("CONFIRMED_HAND");
  if (e.motion_darts >= 3) reasons.push_back("THREE_MOTION_DARTS");
  if (report["isHand"].get<bool>()) reasons.push_back("CURRENT_HAND");
  if (step.hand_confirmed && !report["isTakeoutFull"].get<bool>()) {
    bool remains = false;
    for (std::size_t i = 0; i < 3; ++i) {
      remains = remains || (b.known_pixels[i] > 0 &&
                            1.0 - static_cast<double>(b.remaining_pixels[i]) / b.known_pixels[i] < 0.8);
    }
    if (remains) reasons.push_back("KNOWN_DART_SUPPORT_REMAINS");
    if (report["isTakeoutPartial"].get<bool>()) reasons.push_back("PARTIAL_CAMERA_TAKEOUT_ONLY");
  }
  if (!report["isStable"].get<bool>()) {
    const std::int32_t k2 = step.takeout_completed ? 20 : 2;
    bool background = false;
    for (std::size_t i = 0; i < 3; ++i) {
      const EffectiveThresholds E = camera_effective_thresholds(e.noise[i], session.cameras[i].calibration);
      background = background ||
                   std::abs(cameras[i].backgroundPixels - background_before[i]) >= k2 * E.motionMinBoardPixels;
    }
    reasons.push_back(background ? "UNSTABLE_BACKGROUND" : "UNSTABLE_FOREGROUND");
  }
  return reasons;
}

}  // namespace

void count_unseen_dart(Session& session, const std::vector<cv::Mat>& reduced, const std::array<double, 3>& times,
                       std::int32_t fps) {
  EngineState& e = session.engine;
  MotionState& m = e.motion;
  for (std::size_t i = 0; i < 3; ++i) note_motion(m, i, take_current(session, i, reduced[i]));
  accept_dart(session, times, fps, takeout_baselines(e));
  m.last_times = times;
  m.emit = true;
}

json classic_motion(Session& session, const json& command, const std::vector<cv::Mat>& images) {
  EngineState& e = session.engine;
  MotionState& m = e.motion;
  if (!session.armed || images.size() != 3) {
    throw std::runtime_error("CLASSIC_MOTION_REQUIRES_ARMED_THREE_CAMERAS");
  }
  const std::array<double, 3> times = frame_times(command);
  if (!newer_triplet(times, m.last_times)) return {{"emit", false}, {"status", "WAIT_NEW_FRAMES"}};
  StepStart step;
  step.fps = command_fps(command);
  step.stable_needed = command_stable_frames(command);
  const std::int32_t elapsed = elapsed_frames(m.last_times, times, command, step.fps);
  m.last_times = times;

  // The first triplet after arming takes the references.
  if (!e.references_taken) {
    const std::vector<cv::Mat> current{session.cameras[0].current, session.cameras[1].current,
                                       session.cameras[2].current};
    take_references(e, session, current, nominal_profile(step.fps).startupWaitFrames);
    m.last_times = times;
  }

  apply_pending_clears(e);
  MotionClassifier& c = e.classifier;
  step.hand_confirmed = c.hand_confirmed;
  step.takeout_completed = c.takeout_completed;
  step.waiting = m.wait_frames > 0;
  const std::array<std::int32_t, 3> background_before = m.previous_background_pixels;
  const json previous_flags = {
      {"dart", c.dart_confirmed}, {"hand", c.hand_confirmed}, {"takeout", c.takeout_completed}};

  CameraMotion cameras[3];
  json reports = json::array();
  const TakeoutBaselines baselines = takeout_baselines(e);
  int dart_cameras = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    reports.push_back(measure_camera(session, i, images[i], step, baselines, cameras[i]));
    dart_cameras += cameras[i].isDart ? 1 : 0;
    step.change_left = step.change_left || reports[i].value("dartSizedChange", false);
  }
  const char* wait_ended_by = end_dart_wait_early(e, cameras, dart_cameras, step);

  json report = classify_motion(c, cameras, e.motion_darts, step.stable_needed, step.fps, step.waiting);
  report["cameras"] = {{camera_names[0], reports[0]}, {camera_names[1], reports[1]},
                       {camera_names[2], reports[2]}};
  report["camStates"] = reports;
  const std::string classified = report["class"];
  std::string cls = classified;
  const std::int32_t darts_before = e.motion_darts;
  watch_transient_bouncer(e, step, dart_cameras, report, cls);
  if (restart_startup_wait(e, step, cameras)) report["startup_wait_restarted"] = true;
  cls = act_on_class(session, step, elapsed, times, baselines, report, cls);

  m.emit = cls == "DART" || cls == "TAKEOUT";
  report["class"] = cls;
  report["classified_class"] = classified;
  report["darts"] = darts_before;
  report["internal_darts_after_action"] = e.motion_darts;
  report["wait_frames"] = m.wait_frames;
  report["waiting_branch"] = step.waiting;
  if (wait_ended_by != nullptr) report["wait_ended_by"] = wait_ended_by;
  report["previous_flags"] = previous_flags;
  report["wait_reason"] = m.wait_frames > 0 ? e.state_text : std::string("NONE");
  report["takeout_pixels_semantics"] = "REMAINING_SUPPORT";
  report["reference_model"] = "LEGACY_STABLE_EMPTY_ADDDART";
  report["reference_generations"] = {{"stable", e.stable_generation},
                                     {"empty", e.empty_generation},
                                     {"dart_mask", e.dart_mask_generation}};
  const bool is_dart = report["isDart"].get<bool>();
  report["dart_trigger_reason"] = is_dart ? (c.dart_confirmed ? "CONFIRMED" : "DART_TOO_SHORT_OR_CONFIRMING")
                                          : "CHANGE_TOO_SMALL_OR_GATED";
  const json reasons = block_reasons(session, step, report, cameras, background_before, baselines);
  report["block_reason"] = reasons.empty() ? json("NONE") : reasons[0];
  report["block_reasons"] = reasons;
  const bool ready = m.wait_frames == 0 && c.stable_count >= step.stable_needed && !c.hand_confirmed &&
                     e.motion_darts < 3 && !report["isHand"].get<bool>() && !m.emit;
  report["ready_for_next_throw"] = ready;
  // A camera whose room changed and whose picture holds still again: the full pictures of this
  // triplet decide (classic_room).
  bool room_check = false;
  for (const RoomWatch& room : session.room) room_check = room_check || (room.changing && room.still_again);
  report["room_check"] = room_check;
  m.motion_report = report;

  // The step's history entry keeps the classifier's class beside the returned one.
  json entry = report;
  entry["class"] = classified;
  entry["returned_class"] = cls;
  e.motion_history.push(std::move(entry));
  while (e.motion_history.size() > kMotionHistoryLimit) e.motion_history.pop_front();

  return {{"status", ready ? "READY" : cls == "HAND" ? "HAND_OR_MOTION" : "SETTLING"},
          {"class", cls},
          {"emit", m.emit},
          {"motion_state", report},
          {"engine_flags", session.recovery_json()},
          {"state", session.state},
          {"entries", session.entries},
          {"round", session.round},
          {"room_check", room_check},
          {"detector", "CLASSIC_054156_STRICT"}};
}

}  // namespace orv::classic
