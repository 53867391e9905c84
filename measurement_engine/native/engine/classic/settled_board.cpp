#include "classic/settled_board.h"

#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "classic/board_projection.h"
#include "classic/event_decision.h"
#include "classic/motion.h"
#include "classic/parameters.h"
#include "classic/session_commands.h"
#include "common/owned_image.h"

namespace orv::classic {
namespace {

using nlohmann::json;

// Share of a camera's counted dart support that still differs from the round's empty board
// below which its darts are gone.
constexpr double kSupportLeft = 0.2;

std::int32_t on_board(const cv::Mat& mask, const cv::Mat& board) {
  cv::Mat inside;
  cv::bitwise_and(mask, board > 0, inside);
  return cv::countNonZero(inside);
}

}  // namespace

json classic_settled(Session& session, const json& command, const std::vector<cv::Mat>& images) {
  EngineState& e = session.engine;
  MotionState& m = e.motion;
  if (!session.armed || !e.references_taken || images.size() != 3) {
    throw std::runtime_error("CLASSIC_SETTLED_REQUIRES_STARTED_THREE_CAMERAS");
  }
  for (std::size_t i = 0; i < 3; ++i) {
    if (images[i].size() != session.cameras[i].frame.size() || images[i].type() != CV_8UC3) {
      throw std::runtime_error("CLASSIC_SETTLED_IMAGE_GEOMETRY_MISMATCH");
    }
  }
  const std::array<double, 3> times = frame_times(command);
  const std::int32_t fps = command_fps(command);
  std::vector<cv::Mat> reduced(3);
  int dart_cameras = 0, gone_cameras = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    cv::resize(images[i], reduced[i], m.reduced_reference[i].size(), 0, 0, cv::INTER_LINEAR);
    const Calibration& calibration = session.cameras[i].calibration;
    const cv::Mat& board = m.reduced_board_mask[i];
    const std::int32_t changed =
        on_board(change_mask(m.reduced_reference[i], reduced[i], calibration, 3, 8.0, motion_border_cut()), board);
    const EffectiveThresholds E = camera_effective_thresholds(e.noise[i], calibration);
    const double scale = board_height_px(calibration) / 400.0;
    if (changed >= 800.0 * scale * scale) return {{"status", "SETTLED_UNREADABLE"}, {"camera", camera_names[i]}};
    dart_cameras += changed >= E.motionMinDartPixels ? 1 : 0;
    const std::int32_t known = on_board(m.known_support_mask[i], board);
    if (known > 0) {
      const cv::Mat left = plain_change_mask(m.reduced_empty_reference[i], reduced[i], calibration) & m.known_support_mask[i];
      gone_cameras += on_board(left, board) < kSupportLeft * known ? 1 : 0;
    }
  }
  json decision = {{"times", {times[0], times[1], times[2]}}, {"fps", fps}};
  if (e.motion_darts > 0 && gone_cameras >= 2) {
    // The visit's darts were pulled: its takeout, and the board as it is now is the round's empty one.
    for (std::size_t i = 0; i < 3; ++i) reduced[i].copyTo(e.reduced_current[i]);
    m.emit = true;
    m.last_times = times;
    decision["classic_event"] = "TAKEOUT";
    const auto visit_round = session.round;
    json reply = classic_detect(session, decision, images);
    // The takeout ends the visit's round; the reply's round is the next one's.
    reply["ended_round"] = visit_round;
    return reply;
  }
  if (dart_cameras == 0) return {{"status", "SETTLED_UNCHANGED"}};
  if (e.motion_darts >= 3 || session.entries.size() >= 3) return {{"status", "SETTLED_ROUND_FULL"}};
  count_unseen_dart(session, reduced, times, fps);
  // The board is at rest already: no wait for it to settle after this dart.
  m.wait_frames = 0;
  decision["classic_event"] = "DART";
  json reply = classic_detect(session, decision, images);
  store_after_images(session, images);
  // This board stands before the next one, as the quiet board after a dart would.
  const std::size_t slot = session.entries.size();
  if (slot < 3) {
    for (std::size_t i = 0; i < 3; ++i) orv::runtime::keep_image(images[i], e.before[slot][i]);
  }
  return reply;
}

}  // namespace orv::classic
