// Dart detection in one camera: compares the round's empty board, the board before an event and
// the board after it inside the event's search rectangle, works out which changed pixels belong
// to the new dart and hands them to the tip and line stage (tip_and_line.h). The answer is one
// CameraResult: six stage masks, a JSON object of findings and the numbers the election reads.
//
// Stateless apart from the per-thread board caches of board_projection.h. The worker pool runs
// three detect_dart_in_camera calls at once, one per camera; each reads only its own camera's
// images, calibration and lens record without locks (the caller guarantees nobody writes them
// until all three results are in) and writes only its own result. Expected outcomes (no dart,
// no line, empty rectangle) are reported in `findings["error"]`; contract violations are thrown
// as std::runtime_error carrying the code.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "classic/board_projection.h"

namespace orv::classic {

struct LensRecord;

// One camera's detection result. Masks are frame-sized 8-bit 0/255 images, empty when the
// detection stopped before making them.
struct CameraResult {
  cv::Mat selection;       // dart pixels searched for the tip
  cv::Mat all_change;      // empty board vs after, inside the detail rectangle
  cv::Mat new_change;      // event change outside the darts already on the board
  cv::Mat moved_change;    // pixels of earlier darts that now match the empty board
  cv::Mat removed_change;  // the same set as moved_change, after lens correction when it ran
  cv::Mat skeleton_mask;   // skeleton of the selection inside the detail rectangle
  nlohmann::json findings;  // null until the detection starts
  cv::Point2d point{};                // tip in board millimetres
  std::array<double, 3> line{};       // a x + b y + c = 0 in board millimetres, a^2 + b^2 = 1
  bool has_line = false;
  bool bouncer_vote = false;  // this camera votes that the event added no dart
};

// Finds the new dart of one camera. `empty`, `before` and `after` are images of one size and
// 8-bit type ("CLASSIC_IMAGE_CONTRACT" otherwise); `search` is in frame pixels and clipped to
// the frame; `lens` may be null or disabled for raw images; a `new_pixel_threshold` of 0 or
// less selects the default from the board's scale. Throws the codes of the board helpers
// ("Projection at infinity", "INVALID_LEGACY_054156_PARAMETERS") and "LENS_SIZE_MISMATCH"
// when an enabled lens record's maps are not of the frame's size.
CameraResult detect_dart_in_camera(const cv::Mat& empty, const cv::Mat& before,
                                   const cv::Mat& after, const Calibration& calibration,
                                   cv::Rect search, const LensRecord* lens,
                                   std::int32_t new_pixel_threshold);

// A zero mask of x's size whose rectangle `detail` (clipped to the frame) holds the detection
// change mask of x and y there (median 5, contour factor 32, no cut at the bottom row).
cv::Mat segment_change(const cv::Mat& x, const cv::Mat& y, cv::Rect detail,
                       const Calibration& calibration);

// The new pixels alone when the old pixels reach lower in the image than every new pixel,
// otherwise the union of both. An empty mask counts as reaching row 0.
cv::Mat select_old_new(const cv::Mat& new_mask, const cv::Mat& old_mask);

// The share of new pixels among new and moved ones, and whether that says "no new dart": too
// few changed pixels in all, or a share below the profile's minimum of 0.6.
struct NewPixelVote {
  double ratio = 0.0;  // 0 when there are no pixels at all
  bool bouncer = false;
};
NewPixelVote vote_on_new_pixels(std::int32_t new_pixels, std::int32_t moved_pixels,
                                std::int32_t threshold);

// The bounding rectangle of the rectangle's four corners after undistortion with the lens's K,
// dist and KNew, truncated to integers and clipped to the frame. Empty when a corner does not
// undistort to a finite point.
cv::Rect undistort_rect(const LensRecord& lens, cv::Rect rect, cv::Size frame);

// A zero mask like `mask` whose rectangle `target` holds the remap of the mask's `source`
// rectangle through the lens maps (bilinear, constant border 0); every nonzero result is set to
// 255. Throws "LENS_SIZE_MISMATCH" when the maps are not 32-bit float maps of the mask's size.
cv::Mat undistort_mask(const LensRecord& lens, const cv::Mat& mask, cv::Rect source,
                       cv::Rect target);

// [x, y, width, height] as integers.
nlohmann::json rect_json(const cv::Rect& rect);
// [x, y].
nlohmann::json point_json(const cv::Point2d& point);

}  // namespace orv::classic
