/*
 * Turns one picture into a rated camera model by letting several batches of start cameras compete.
 * The keypoints give the crossings and the bull, and each batch is solved against them. One
 * BestSolution passes through all batches, so a later batch replaces it only with a better
 * solution. The winner is then turned by whole segments and copied into the model, and the rating
 * comes last because it reads the fields filled before it.
 */
#include "calibration/auto_calibration.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <opencv2/imgproc.hpp>

#include "calibration/board_orientation.h"
#include "calibration/bull_location.h"
#include "calibration/start_cameras.h"

namespace orv::calibration {
namespace {

constexpr int kSolvePasses = 6;
constexpr double kFinalTolerance = 0.25;
constexpr double kTraceStartTolerance = 0.35;
constexpr int kMinCrossings = 12;
constexpr int kEnoughForQuickStarts = 40;
constexpr int kMinMatched = 25;
constexpr int kViewpointStarts = 8;
constexpr int kEllipseStarts = 6;

// Solves the outline starts a second time only to print them; nothing found here reaches `best`.
// The count before the solve uses 0.35 and the one after it 0.25, so a pair such as 30->28 need
// not mean that the solve made the camera worse.
void trace_normal_search(const BestSolution& best, cv::Point2d bull,
                         const std::vector<CameraGeometry>& starts,
                         const std::vector<cv::Point2d>& crossings) {
  std::string line = fmt::format("[dbg] normale Suche: {} Kreuzungen, bull {:.1f} {:.1f}, {} Ellipsen-Starts:",
                                 best.matched, bull.x, bull.y, starts.size());
  for (const CameraGeometry& start : starts) {
    const int before = match_quality(start, crossings, kTraceStartTolerance).first;
    const CameraGeometry solved = solve_camera(start, crossings, bull, kSolvePasses);
    const int after = match_quality(solved, crossings, kFinalTolerance).first;
    line += fmt::format(" {}->{}", before, after);
  }
  line += "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// `best` is input and output: a batch has to beat what earlier batches left there, and a batch
// without a usable solution leaves it unchanged.
void evaluate_candidates(const std::vector<CameraGeometry>& starts,
                         const std::vector<cv::Point2d>& crossings, cv::Point2d bull,
                         BestSolution& best) {
  for (const CameraGeometry& start : starts) {
    CameraGeometry solved = solve_camera(start, crossings, bull, kSolvePasses);
    // The negated comparison also drops a camera whose centre is NaN, which a plain `z <= 0` test
    // would let through.
    if (!(camera_centre(solved).z > 0)) continue;
    const auto [matched, rms] = match_quality(solved, crossings, kFinalTolerance);
    // The match count decides before the RMS: against 50 matches at RMS 1.2, a solution with 51 at
    // 2.0 wins. A full tie keeps the earlier start, so the order of the batches matters.
    if (!best.found || matched > best.matched || (matched == best.matched && rms < best.rms)) {
      best.found = true;
      best.matched = matched;
      best.rms = rms;
      best.camera = std::move(solved);
    }
  }
}

int traffic_light(int matched, double rms_px, bool twenty_sure, int width, int height) {
  if (matched < kMinMatched) return 2;
  // The allowed RMS grows with the longer side: 3 pixels up to 1280, 4.5 at 1920. A NaN RMS fails
  // the comparison below and ends as red.
  const double limit = 3.0 * std::max(1.0, static_cast<double>(std::max(width, height)) / 1280.0);
  if (rms_px < limit) return twenty_sure ? 0 : 1;
  return 2;
}

CameraModel& auto_calibrate_image(KeypointSource& source, CameraModel& model, const cv::Mat& image) {
  // Reset first, so nothing from an earlier picture survives an early return.
  model = CameraModel{};
  const double t0 = now_ms();
  model.breite = image.cols;
  model.hoehe = image.rows;

  const Keypoints keypoints = source.detect(image);
  const std::vector<cv::Point2d> crossings = wire_crossings(keypoints);
  model.ms_modell = now_ms() - t0;
  model.kreuzungen_erkannt = static_cast<int>(crossings.size());

  const cv::Point2d bull = locate_bull(keypoints);
  // A negative bull x is the sign for "no bull found"; the solve needs the bull as well as the
  // crossings.
  if (bull.x < 0 || static_cast<int>(crossings.size()) < kMinCrossings) {
    model.grund = "zu wenige Kreuzungen oder kein Bull";
    model.ms_gesamt = now_ms() - t0;
    return model;
  }

  BestSolution best;
  std::vector<CameraGeometry> starts = fit_board_homography(image.cols, image.rows, keypoints, bull);
  for (CameraGeometry& c : viewpoint_search_starts(image.cols, image.rows, crossings, bull, kViewpointStarts)) {
    starts.push_back(std::move(c));
  }
  evaluate_candidates(starts, crossings, bull, best);

  if (!best.found || best.matched < kEnoughForQuickStarts) {
    const std::vector<CameraGeometry> ellipse_starts =
        fit_board_ellipses(image.cols, image.rows, crossings, kEllipseStarts);
    // Traced before the batch is evaluated, so the printed count belongs to the earlier starts; it
    // is -1 when none of them was usable.
    if (std::getenv("ORV_DEBUG") != nullptr) trace_normal_search(best, bull, ellipse_starts, crossings);
    evaluate_candidates(ellipse_starts, crossings, bull, best);
  }
  // A solution locked onto wrong rings in part of the picture still matches mostly right
  // crossings, and its RMS looks good, while single crossings lie a ring's width off: a start
  // from the consensus homography of its matches competes with it (scripts/bench-calibration,
  // the "Boards" runs, shows such boards).
  for (int round = 0; round < 3 && best.found; ++round) {
    const CameraGeometry solved = best.camera;
    const int before = best.matched;
    evaluate_candidates(consensus_starts(solved, crossings), crossings, bull, best);
    if (best.matched <= before) break;
  }
  if (!best.found) {
    model.grund = "keine Loesung";
    model.ms_gesamt = now_ms() - t0;
    return model;
  }
  // Count and RMS were measured before the turn. They still hold after it, because whole-segment
  // turns map the wire pattern onto itself.
  model.kreuzungen_passend = best.matched;
  model.rms_px = best.rms;

  cv::Mat hsv;
  cv::cvtColor(image, hsv, cv::COLOR_BGR2HSV);
  const BoardOrientation oriented = orient_camera(best.camera, hsv, keypoints);
  model.farbe = oriented.farbe;
  model.zwanzig_sicher = oriented.zwanzig_sicher;
  model.ok = true;
  // Copying a cv::Mat shares its data; the clones give the model matrices of its own.
  model.K = oriented.camera.K.clone();
  model.dist = oriented.camera.dist.clone();
  model.rvec = oriented.camera.rvec.clone();
  model.tvec = oriented.camera.tvec.clone();
  model.ampel = traffic_light(model.kreuzungen_passend, model.rms_px, model.zwanzig_sicher,
                              image.cols, image.rows);
  model.ms_gesamt = now_ms() - t0;
  return model;
}

}  // namespace orv::calibration
