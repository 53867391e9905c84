/*
 * Keeps the reference pictures that later frames are compared with, at full size and at a reduced
 * size. Session holds the confirmed empty board, while EngineState holds the working references,
 * masks, counters and noise. Taking references first wipes what was learnt about motion and then
 * fills it again from three frames. A user's reset replaces just part of the references once some
 * exist, and otherwise takes the full path. Noise sampling runs on stable frames and remembers the
 * last one per camera to compare with the next.
 */
#include "classic/references.h"

#include <opencv2/imgproc.hpp>

#include "classic/board_projection.h"
#include "common/owned_image.h"
#include "common/reduced_size.h"

namespace orv::classic {
namespace {

// The reduced image of camera i's frame: the camera's own motion image of it when the command
// brought one of that size, else the frame reduced here.
void reduce_frame(const Session& session, std::size_t i, const cv::Mat& frame, cv::Size size, cv::Mat& out) {
  const cv::Mat& motion = session.motion_images[i];
  if (!motion.empty() && motion.size() == size && motion.type() == frame.type()) {
    // A deep copy, so a stored reference does not share pixels with the session's motion image.
    motion.copyTo(out);
  } else {
    cv::resize(frame, out, size, 0, 0, cv::INTER_LINEAR);
  }
}

// Largest grey difference, in grey levels, of the middle of a board that shows the confirmed
// empty board: sensor noise and a little flicker, not a change of the light or of the view.
constexpr int kBoardDifferenceLevels = 8;

// Both inputs are one-channel 8-bit images of one size. An empty mask gives 255, which the
// caller's limit rejects.
int median_of(const cv::Mat& values, const cv::Mat& mask) {
  int histogram[256] = {};
  int count = 0;
  for (int y = 0; y < values.rows; ++y) {
    const auto* v = values.ptr<std::uint8_t>(y);
    const auto* m = mask.ptr<std::uint8_t>(y);
    for (int x = 0; x < values.cols; ++x) {
      if (m[x] == 0) continue;
      ++histogram[v[x]];
      ++count;
    }
  }
  int seen = 0;
  for (int level = 0; level < 256; ++level) {
    seen += histogram[level];
    // Takes the lower middle value of an even count: with 4 pixels it stops once 2 are seen, with
    // 5 once 3 are.
    if (2 * seen >= count && count > 0) return level;
  }
  return 255;
}

}  // namespace

void confirm_empty_board(Session& session, const std::vector<cv::Mat>& frames) {
  for (std::size_t i = 0; i < 3 && i < frames.size(); ++i) {
    session.confirmed_empty[i] = frames[i].clone();
    cv::resize(frames[i], session.reduced_confirmed_empty[i], reduced_size(frames[i].size()), 0, 0, cv::INTER_LINEAR);
  }
}

bool shows_confirmed_board(const Session& session, const std::vector<cv::Mat>& frames) {
  if (frames.size() != 3) return false;
  for (std::size_t i = 0; i < 3; ++i) {
    const cv::Mat& confirmed = session.reduced_confirmed_empty[i];
    // absdiff needs equal types, and equal full sizes make the reduced pictures comparable.
    if (confirmed.empty() || frames[i].empty() || frames[i].type() != confirmed.type() ||
        session.confirmed_empty[i].size() != frames[i].size()) {
      return false;
    }
    cv::Mat reduced;
    reduce_frame(session, i, frames[i], confirmed.size(), reduced);
    cv::Mat diff, board;
    cv::absdiff(reduced, confirmed, diff);
    if (diff.channels() > 1) cv::cvtColor(diff, diff, cv::COLOR_BGR2GRAY);
    // Nearest sampling adds no in-between values at the board's edge; median_of counts every
    // nonzero mask pixel in full.
    cv::resize(board_mask(frames[i].size(), session.cameras[i].calibration), board, confirmed.size(), 0, 0,
               cv::INTER_NEAREST);
    // With 10000 board pixels, a hand changing 4000 of them by 90 levels while the rest differ by
    // 3 gives a median of 3 and passes. A lamp that lifts the whole board by 12 levels fails.
    if (cv::countNonZero(board) == 0 || median_of(diff, board) > kBoardDifferenceLevels) return false;
  }
  return true;
}

void empty_dart_slots(EngineState& e) {
  for (DartImageSet* set : {&e.before, &e.after, &e.diff, &e.skeleton})
    for (ImageTriplet& triplet : *set)
      for (cv::Mat& image : triplet) image.release();
}

void reset_motion_state(EngineState& e) {
  e.motion = MotionState{};
  e.classifier = MotionClassifier{};
  for (CameraNoise& n : e.noise) n = CameraNoise{};
  e.startup_frames = 0;
  e.motion_darts = 0;
  for (auto& masks : e.dart_masks) masks.clear();
  e.bouncer_frames = -1;
  e.darts_before_event = 0;
  e.transient_bouncer = false;
  e.known_support_before_event = ImageTriplet{};
  e.takeout_baselines_before_event = {};
  e.reference_reset_pending = e.dart_counters_pending = e.references_taken = false;
  e.reduced_current = ImageTriplet{};
  e.remaining_support_mask = ImageTriplet{};
  e.before_images = ImageTriplet{};
  e.round_empty_images = ImageTriplet{};
  e.takeout_baselines = {};
  e.motion_history.clear();
  e.stable_generation = e.empty_generation = e.dart_mask_generation = 0;
  empty_dart_slots(e);
}

void take_references(EngineState& e, const Session& session, const std::vector<cv::Mat>& frames,
                     std::int32_t wait) {
  // Saved first because the reset replaces the whole MotionState, wait_frames included.
  const std::int32_t remembered = e.motion.wait_frames;
  reset_motion_state(e);
  e.motion.wait_frames = wait != 0 ? wait : remembered;
  for (std::size_t i = 0; i < 3; ++i) {
    const cv::Mat& frame = frames[i];
    e.before_images[i] = frame.clone();
    e.round_empty_images[i] = frame.clone();
    const cv::Size reduced = reduced_size(frame.size());
    reduce_frame(session, i, frame, reduced, e.motion.reduced_reference[i]);
    // Needs its own pixels: a later reset writes into reduced_reference's existing buffer and
    // would otherwise change the empty reference too.
    e.motion.reduced_empty_reference[i] = e.motion.reduced_reference[i].clone();
    // Linear scaling leaves values between 0 and 255 along the edge, so readers need a cut.
    cv::resize(board_mask(frame.size(), session.cameras[i].calibration),
               e.motion.reduced_board_mask[i], reduced, 0, 0, cv::INTER_LINEAR);
    e.motion.known_support_mask[i] = cv::Mat::zeros(reduced, CV_8UC1);
    e.remaining_support_mask[i] = e.motion.known_support_mask[i].clone();
  }
  e.stable_generation = e.empty_generation = e.dart_mask_generation = 1;
  e.references_taken = true;
  // Uses the wait chosen above, halved and truncated: 15 gives 7.
  e.startup_frames = e.motion.wait_frames / 2;
}

// Needs three non-empty frames. When references exist, the round's empty images, the reduced empty
// reference, the noise and wait_frames stay as they are.
void apply_reset(EngineState& e, const Session& session, const std::vector<cv::Mat>& frames) {
  if (e.references_taken) {
    for (std::size_t i = 0; i < 3; ++i) {
      cv::Mat& reference = e.motion.reduced_reference[i];
      // Keeping the existing reference's size keeps it matched to the reduced board mask, which is
      // not rebuilt here.
      const cv::Size size = reference.empty() ? reduced_size(frames[i].size()) : reference.size();
      reduce_frame(session, i, frames[i], size, reference);
      e.before_images[i] = frames[i].clone();
      e.motion.known_support_mask[i] = cv::Mat::zeros(size, CV_8UC1);
      e.remaining_support_mask[i] = e.motion.known_support_mask[i].clone();
    }
  } else {
    take_references(e, session, frames, 0);
  }
  // After a first take_references these two go from 1 to 2, while empty_generation stays at 1.
  ++e.stable_generation;
  ++e.dart_mask_generation;
  e.motion_darts = 0;
  for (auto& masks : e.dart_masks) masks.clear();
  // Must follow the branch above, since take_references clears this flag.
  e.reference_reset_pending = true;
  e.dart_counters_pending = false;
  e.motion.emit = e.motion.removal_in_progress = false;
  empty_dart_slots(e);
  e.takeout_baselines = {};
  e.motion.motion_present = {};
  e.motion.motion_rect = {};
  e.motion.reset_report = {{"reason", "USER_RESET_REFERENCE"},
                           {"wait_frames_preserved", e.motion.wait_frames},
                           {"empty_reference_update", "NEXT_FIRST_DART_FROM_LAST_STABLE"},
                           {"calibration_preserved", true}};
}

void sample_stable_noise(EngineState& e, const Session& session,
                         const std::vector<cv::Mat>& frames) {
  // A dart or an open entry would put real changes into the noise.
  if (e.motion_darts != 0 || !session.entries.empty() || frames.size() != 3) return;
  for (std::size_t i = 0; i < 3; ++i) {
    CameraNoise& noise = e.noise[i];
    const cv::Mat& frame = frames[i];
    if (noise.detectionSamples >= kStableNoiseSamples || frame.empty()) continue;
    const cv::Mat& last = noise.last_stable_frame;
    // The first frame is just stored, so ten samples take at least eleven stable frames.
    if (last.size() == frame.size() && last.type() == frame.type()) {
      const Calibration& calibration = session.cameras[i].calibration;
      const cv::Mat mask = board_mask(frame.size(), calibration);
      const cv::Mat change =
          change_mask(last, frame, calibration, 5, 32.0, BorderCut{1, 1, 0, 1});
      cv::Mat inside;
      cv::bitwise_and(change, mask, inside);
      // Keeps the worst sample: counts of 12, 50 and 18 give 50. The floor rule then caps a raise
      // at 100, so a new-pixel threshold of 64 with floor 120 becomes 100.
      noise.detection = std::max(noise.detection, cv::countNonZero(inside));
      ++noise.detectionSamples;
    }
    // Also runs when size or type differed, so sampling resumes with the next matching frame.
    orv::runtime::keep_image(frame, noise.last_stable_frame);
  }
}

}  // namespace orv::classic
