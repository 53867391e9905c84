/*
 * Turns three images of one camera into pairwise change masks, sorts the changed pixels into new,
 * moved and old ones, votes on whether a dart was added and passes the remaining selection to the
 * tip and line stage. The masks are frame-sized with their content inside the detail rectangle, so
 * they combine pixel by pixel without offsets. Counting and voting happen in raw image pixels;
 * lens correction follows and moves the masks and the detail rectangle together. Findings are
 * filled in stage by stage, so an early return still carries what was measured up to then.
 */
#include "classic/camera_detection.h"

#include <algorithm>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <vector>

#include "classic/parameters.h"
#include "classic/session.h"
#include "classic/tip_and_line.h"

namespace orv::classic {
namespace {

using nlohmann::json;

constexpr double kDetectionContourFactor = 32.0;
constexpr std::int32_t kNominalFps = 30;
constexpr std::int32_t kStableFrameCap = 3;
constexpr double kNewPixelBase = 160.0;

BorderCut detection_cut() { return BorderCut{1, 1, 0, 1}; }

// Lowest row holding a set pixel, 0 for an empty mask.
int lowest_row(const cv::Mat& mask) {
  for (int y = mask.rows - 1; y >= 0; --y) {
    if (cv::countNonZero(mask.row(y)) > 0) return y;
  }
  return 0;
}

// Normalises any nonzero value to 255. Without it a bitwise AND of two set pixels could vanish: 1
// & 2 is 0.
cv::Mat set_pixels(const cv::Mat& mask) { return mask != 0; }

std::int32_t count_on(const cv::Mat& mask, const cv::Mat& board) {
  return cv::countNonZero(set_pixels(mask) & board);
}

// a set and b not set, as a 0/255 mask.
cv::Mat and_not(const cv::Mat& a, const cv::Mat& b) { return set_pixels(a) & (b == 0); }

void check_images(const cv::Mat& empty, const cv::Mat& before, const cv::Mat& after) {
  const auto same = [&](const cv::Mat& m) {
    return m.size() == after.size() && m.type() == after.type();
  };
  // `after` is the reference for size and type, so channel counts must match too, but their number
  // is left open; only the depth is fixed to 8 bits.
  if (!same(empty) || !same(before) || after.depth() != CV_8U) {
    throw std::runtime_error("CLASSIC_IMAGE_CONTRACT");
  }
}

// Drops the components of the selection inside `detail` that have no pixel on the board, when
// some but not all selected pixels lie on it.
void drop_off_board_components(cv::Mat& selection, const cv::Mat& board, cv::Rect detail,
                               json& findings) {
  const cv::Mat s = set_pixels(selection(detail));
  const cv::Mat on = s & board(detail);
  const int n = cv::countNonZero(s);
  const int n_on = cv::countNonZero(on);
  // With no selected pixel on the board there is nothing to prefer, and with all of them on it
  // there is nothing to drop; both leave the selection as it is.
  if (n_on == 0 || n_on >= n) return;
  cv::Mat labels;
  const int label_count = cv::connectedComponents(s, labels, 8, CV_32S);
  std::vector<unsigned char> keep(static_cast<std::size_t>(label_count), 0);
  for (int y = 0; y < on.rows; ++y) {
    const unsigned char* on_row = on.ptr<unsigned char>(y);
    const int* label_row = labels.ptr<int>(y);
    for (int x = 0; x < on.cols; ++x) {
      // `on` is a subset of `s`, so the label here is above 0. One board pixel keeps its whole
      // 8-connected component, including the part beyond the board: of 100 pixels in components of
      // 60 and 40, where 10 of the 60 touch the board, 60 stay and 40 are reported.
      if (on_row[x] != 0) keep[static_cast<std::size_t>(label_row[x])] = 1;
    }
  }
  cv::Mat kept = cv::Mat::zeros(s.size(), CV_8UC1);
  for (int y = 0; y < kept.rows; ++y) {
    const int* label_row = labels.ptr<int>(y);
    unsigned char* kept_row = kept.ptr<unsigned char>(y);
    for (int x = 0; x < kept.cols; ++x) {
      const int label = label_row[x];
      if (label > 0 && keep[static_cast<std::size_t>(label)] != 0) kept_row[x] = 255;
    }
  }
  const int n_kept = cv::countNonZero(kept);
  if (n_kept >= n) return;
  findings["off_board_pixels_ignored"] = n - n_kept;
  // Assigning a zeros expression reuses a buffer of the same size and type, so this can overwrite
  // the caller's pixels in place. The selection must not share its data with a mask that is still
  // needed.
  selection = cv::Mat::zeros(selection.size(), CV_8UC1);
  kept.copyTo(selection(detail));
}

}  // namespace

cv::Mat segment_change(const cv::Mat& x, const cv::Mat& y, cv::Rect detail,
                       const Calibration& calibration) {
  cv::Mat out = cv::Mat::zeros(x.size(), CV_8UC1);
  detail &= cv::Rect(0, 0, x.cols, x.rows);
  if (detail.empty()) return out;
  change_mask(x(detail), y(detail), calibration, legacy_profile::kDetectionMedian,
              kDetectionContourFactor, detection_cut())
      .copyTo(out(detail));
  return out;
}

cv::Mat select_old_new(const cv::Mat& new_mask, const cv::Mat& old_mask) {
  // Old pixels at row 340 and new ones ending at row 300 give the new ones alone; equal rows give
  // the union. With an empty old mask the union is just the new pixels, while an empty new mask
  // against old pixels below row 0 gives an empty selection. The clone keeps later edits of the
  // selection out of `new_mask`.
  if (lowest_row(new_mask) < lowest_row(old_mask)) return new_mask.clone();
  return new_mask | old_mask;
}

NewPixelVote vote_on_new_pixels(std::int32_t new_pixels, std::int32_t moved_pixels,
                                std::int32_t threshold) {
  NewPixelVote vote;
  // Summed in 64 bits because two large 32-bit counts could overflow.
  const std::int64_t total = static_cast<std::int64_t>(new_pixels) + moved_pixels;
  vote.ratio = total == 0 ? 0.0 : static_cast<double>(new_pixels) / static_cast<double>(total);
  // Either test is enough. With a threshold of 160, 90 new and 60 moved pixels fail on the total
  // of 150 although the ratio is 0.6; 120 new and 100 moved pass the total but fail on a ratio of
  // about 0.55. Zero pixels have ratio 0 and so vote bouncer whatever the threshold.
  vote.bouncer =
      total < threshold || vote.ratio < legacy_profile::kDetectionMinNewDartPixelRatio;
  return vote;
}

cv::Rect undistort_rect(const LensRecord& lens, cv::Rect rect, cv::Size frame) {
  const std::vector<cv::Point2d> corners = {
      {static_cast<double>(rect.x), static_cast<double>(rect.y)},
      {static_cast<double>(rect.x + rect.width), static_cast<double>(rect.y)},
      {static_cast<double>(rect.x + rect.width), static_cast<double>(rect.y + rect.height)},
      {static_cast<double>(rect.x), static_cast<double>(rect.y + rect.height)}};
  std::vector<cv::Point2d> undistorted;
  // Passing KNew as the projection matrix returns pixel coordinates of the corrected image;
  // without it the points would be normalised camera coordinates.
  cv::undistortPoints(corners, undistorted, lens.K, lens.dist, cv::noArray(), lens.KNew);
  // Clamping to one pixel beyond the frame before truncating keeps the clipped result and
  // keeps the integer conversion defined.
  const auto clamp = [](double v, int limit) {
    return static_cast<int>(std::clamp(v, -1.0, static_cast<double>(limit)));
  };
  int min_x = frame.width, min_y = frame.height, max_x = -1, max_y = -1;
  for (const cv::Point2d& p : undistorted) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return {};
    const int x = clamp(p.x, frame.width);
    const int y = clamp(p.y, frame.height);
    min_x = std::min(min_x, x);
    max_x = std::max(max_x, x);
    min_y = std::min(min_y, y);
    max_y = std::max(max_y, y);
  }
  // The maxima are inclusive, hence the + 1: corners from 10.7 to 50.2 truncate to 10 and 50, a
  // width of 41. A rectangle wholly left of the frame collapses to column -1 and one wholly right
  // of it to column `frame.width`, so the intersection comes out empty.
  const cv::Rect bounds(min_x, min_y, max_x - min_x + 1, max_y - min_y + 1);
  return bounds & cv::Rect(0, 0, frame.width, frame.height);
}

cv::Mat undistort_mask(const LensRecord& lens, const cv::Mat& mask, cv::Rect source,
                       cv::Rect target) {
  const auto fits = [&](const cv::Mat& map) {
    return map.type() == CV_32FC1 && map.size() == mask.size();
  };
  if (!fits(lens.map_x) || !fits(lens.map_y)) throw std::runtime_error("LENS_SIZE_MISMATCH");
  cv::Mat out = cv::Mat::zeros(mask.size(), mask.type());
  // The maps hold full-frame source coordinates, but remap is given the `source` crop, whose
  // origin is 0. With source.x at 100, a map value of 130 must read column 30. Coordinates outside
  // the crop read the constant border.
  const cv::Mat map_x = lens.map_x(target) - static_cast<float>(source.x);
  const cv::Mat map_y = lens.map_y(target) - static_cast<float>(source.y);
  cv::Mat remapped;
  cv::remap(mask(source), remapped, map_x, map_y, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
            cv::Scalar::all(0));
  out(target).setTo(cv::Scalar::all(255), remapped != 0);
  return out;
}

json rect_json(const cv::Rect& rect) {
  return json::array({rect.x, rect.y, rect.width, rect.height});
}

json point_json(const cv::Point2d& point) { return json::array({point.x, point.y}); }

CameraResult detect_dart_in_camera(const cv::Mat& empty, const cv::Mat& before,
                                   const cv::Mat& after, const Calibration& calibration,
                                   cv::Rect search, const LensRecord* lens,
                                   std::int32_t new_pixel_threshold) {
  CameraResult result;
  const cv::Size size = after.size();
  const cv::Rect frame(0, 0, size.width, size.height);
  const cv::Rect roi = search & frame;

  json& f = result.findings;
  // Defaults go in before the first possible return, so these keys exist however early the
  // detection stops.
  f = json::object();
  f["point"] = nullptr;
  f["field"] = nullptr;
  f["abstention"] = true;
  f["old_pixels"] = 0;
  f["takeout_coverage"] = 0.0;
  f["error_mm"] = nullptr;
  f["coordinate_space"] = "LEGACY_DETECTION_PIXELS";
  f["vote_error_mm"] = 0.0;

  if (roi.width <= 0 || roi.height <= 0) {
    f["error"] = "EMPTY_EVENT_ROI";
    f["bouncer_vote"] = false;
    return result;
  }
  // Checked after the rectangle test: an empty search rectangle is reported as a finding even when
  // the images would break the contract.
  check_images(empty, before, after);

  // The event change, and the detail rectangle around it (bounds without the last row and
  // column, as the board helper measures them).
  const cv::Mat event = change_mask(before(roi), after(roi), calibration,
                                    legacy_profile::kDetectionMedian, kDetectionContourFactor,
                                    detection_cut());
  const cv::Rect2d b = mask_bounds(event);
  const cv::Rect bounds(static_cast<int>(b.x), static_cast<int>(b.y), static_cast<int>(b.width),
                        static_cast<int>(b.height));
  cv::Rect detail = cv::Rect(roi.x + bounds.x, roi.y + bounds.y, bounds.width, bounds.height) &
                    frame;
  f["motion_search_roi"] = rect_json(roi);
  f["detail_roi"] = rect_json(detail);
  f["detail_roi_source"] = "ORIGINAL_DIFF_FINDROI_BEFORE_SEGMENTATION";

  cv::Mat darts_before = segment_change(empty, before, detail, calibration);
  cv::Mat darts_after = segment_change(empty, after, detail, calibration);
  cv::Mat event_change = cv::Mat::zeros(size, CV_8UC1);
  // `event` is only as large as `roi`, so the frame-based detail rectangle is shifted back by the
  // corner of `roi` before cropping.
  event(detail - roi.tl()).copyTo(event_change(detail));

  const cv::Mat still_present = darts_before & darts_after;
  // An event pixel that was no dart before is new; one that is dart both before and after is old,
  // for instance where a new dart changes the look of an earlier one. An event pixel that was dart
  // before and now matches the empty board is neither; it counts as moved.
  result.moved_change = and_not(darts_before, darts_after);
  result.new_change = and_not(event_change, darts_before);
  const cv::Mat old_pixels = event_change & still_present;
  // Provisional masks in raw pixels. The return for an empty undistorted rectangle hands these
  // out; otherwise they are replaced further down.
  result.selection = event_change;
  result.all_change = darts_after;
  result.removed_change = result.moved_change.clone();

  const cv::Mat board = board_mask(size, calibration);
  // Counts are restricted to the board, so changes beside it influence neither the vote nor the
  // coverage.
  const std::int32_t n_new = count_on(result.new_change, board);
  const std::int32_t n_moved = count_on(result.moved_change, board);
  const std::int32_t n_before = count_on(darts_before, board);
  const std::int32_t n_old = count_on(old_pixels, board);
  const std::int32_t n_removed = count_on(result.removed_change, board);

  // Needed even when the caller supplies a pixel threshold, because the Hough threshold for the
  // line search comes from here as well. The frame rate is a fixed nominal value, not a measured
  // one.
  const LegacyParameters parameters = derive_legacy_parameters(
      board_height_px(calibration), size.width, size.height, kNominalFps, kStableFrameCap);
  const std::int32_t threshold =
      new_pixel_threshold > 0
          ? new_pixel_threshold
          : effective_threshold(parameters.braskLinearNewPixels, kNewPixelBase, kUnlimited);
  // The vote does not end the detection: a camera voting bouncer still looks for a tip and a line.
  const NewPixelVote vote = vote_on_new_pixels(n_new, n_moved, threshold);
  result.bouncer_vote = vote.bouncer;
  f["new_pixels"] = n_new;
  f["new_pixels_threshold"] = threshold;
  f["moved_pixels"] = n_moved;
  f["new_ratio"] = vote.ratio;
  f["bouncer_vote"] = vote.bouncer;
  f["old_pixels"] = n_old;
  f["darts_before_pixels"] = n_before;
  f["removed_pixels"] = n_removed;
  // Removed pixels are a subset of the earlier darts' pixels, so this lies between 0 and 1: 400 of
  // 1600 gives 0.25.
  f["takeout_coverage"] =
      n_before == 0 ? 0.0 : static_cast<double>(n_removed) / static_cast<double>(n_before);
  f["search_roi"] = rect_json(detail);
  f["old_new_selection"] = "OLD_DEEPER_ONLY_NEW_OTHERWISE_UNION";

  cv::Mat selection = select_old_new(result.new_change, old_pixels);
  drop_off_board_components(selection, board, detail, f);

  if (lens != nullptr && lens->enabled) {
    const cv::Rect corrected = undistort_rect(*lens, detail, size);
    if (corrected.width <= 0 || corrected.height <= 0) {
      f["error"] = "EMPTY_UNDISTORTED_ROI";
      return result;
    }
    // All masks are remapped from the raw detail rectangle, so `detail` may change only after the
    // last of these calls.
    selection = undistort_mask(*lens, selection, detail, corrected);
    darts_before = undistort_mask(*lens, darts_before, detail, corrected);
    darts_after = undistort_mask(*lens, darts_after, detail, corrected);
    result.moved_change = undistort_mask(*lens, result.moved_change, detail, corrected);
    result.new_change = undistort_mask(*lens, result.new_change, detail, corrected);
    f["undistorted_roi"] = rect_json(corrected);
    f["undistortion_stage"] = "AFTER_SEGMENTATION_BEFORE_SKELETON_AND_POINT";
    detail = corrected;
  }

  result.selection = selection;
  result.all_change = darts_after;
  // Rebuilt from the masks as they now stand. After lens correction an edge pixel interpolated
  // from both a removed and a remaining dart pixel can be set in `moved_change` but not here.
  result.removed_change = and_not(darts_before, darts_after);

  locate_tip_and_line(result.selection, detail, calibration, size,
                      parameters.detectionHoughThreshold, result);
  return result;
}

}  // namespace orv::classic
