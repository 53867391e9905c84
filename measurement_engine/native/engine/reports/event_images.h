// Annotated pictures of a round-report event: the 3-D dart overlay, the event view (what moved,
// with top-down board views) and the four dump images (a synthetic board in each camera's
// perspective next to the changed pixels). Colours are (B, G, R). Board millimetres have x to
// the right and y downwards, the bull at the origin. Pure functions of their arguments, drawn on
// the recorder's writer thread; malformed result documents throw.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <string>
#include <utility>
#include <vector>

namespace orv::reports {

// What the pictures read besides the event: the writer's memory of earlier events and the run's
// references, indexed by camera (missing or empty entries mean none). The pictures read only the
// grey of the previous and baseline images and the previous ones at kDumpPanelSize, so those may
// come as their grey (to_grey_picture) with the previous at that size beside them.
struct PictureInputs {
  std::vector<cv::Mat> previous_images;
  std::vector<cv::Mat> baseline_images;
  std::vector<cv::Mat> references;
  nlohmann::json calibrations;     // three 3x3 board-to-image matrices, anything else: none
  std::vector<double> ring_radii;  // six radii, see ring_radii_from
  std::vector<cv::Mat> previous_panels;  // the previous images at kDumpPanelSize; empty: resized here
};

// The size of a camera's panel in the dump's "image" picture.
inline const cv::Size kDumpPanelSize(640, 360);

// The grey of a BGR picture as the pictures compute it; any other picture as it is.
cv::Mat to_grey_picture(const cv::Mat& image);
// A picture shrunk to `size` as the pictures shrink it (pixel area).
cv::Mat area_resize(const cv::Mat& image, cv::Size size);

// Every number of the metadata's "ring_radii"; the default six when fewer than six are given.
std::vector<double> ring_radii_from(const nlohmann::json& metadata);

struct BoardPointClass {
  int segment = 0;  // 0 is the 20 at the top, clockwise
  int ring = 0;     // 0 inner bull ... 5 double, 6 outside the double up to 225 mm, 7 beyond
};
BoardPointClass classify_board_point(double x, double y, const std::vector<double>& radii);

// 8-bit masks of what changed: median-filtered grey differences above 16 (change_mask, empty
// unless both images have one size) and above 24 (moved_mask, current size, zero without other).
cv::Mat change_mask(const cv::Mat& a, const cv::Mat& b);
cv::Mat moved_mask(const cv::Mat& current_grey, const cv::Mat& current, const cv::Mat& other);

// The current image dimmed grey, coloured by darts already there (yellow), other motion (red)
// and the motion regions at the image point (u, v) (green; none when u or v is negative).
cv::Mat event_diff_image(const cv::Mat& current, const cv::Mat& previous, const cv::Mat& reference,
                         cv::Point2d point);

// A coloured board with segment numbers, 920 pixels square at 2 pixels per mm around the centre;
// the field of `board_point` highlighted unless it is NaN.
cv::Mat draw_board_picture(const std::vector<double>& radii, cv::Point2d board_point);

// That board picture warped into an image of `size` through H (board mm to image pixels); black
// when H is unusable.
cv::Mat draw_board_overlay(cv::Size size, const cv::Matx33d& H, const cv::Mat& board_picture);

cv::Mat draw_dart_3d_overlay(const std::vector<cv::Mat>& images, const nlohmann::json& result);
cv::Mat draw_event_view(const PictureInputs& inputs, const std::vector<cv::Mat>& images,
                        const nlohmann::json& result);
// ("image", "dart", "diff", "motion") pictures; empty without three calibrations.
std::vector<std::pair<std::string, cv::Mat>> draw_dump_images(const PictureInputs& inputs,
                                                              const std::vector<cv::Mat>& images,
                                                              const nlohmann::json& result);
// The same pictures in the same order, each handed to `take` and let go when `take` returns:
// the "image" picture before the others are drawn; none without three calibrations.
void draw_dump_images(const PictureInputs& inputs, const std::vector<cv::Mat>& images,
                      const nlohmann::json& result,
                      const std::function<void(const std::string&, const cv::Mat&)>& take);

// The top-down board view of 400 mm around the bull with the board grid, and the grid alone.
cv::Mat warp_to_board_view(const cv::Mat& image, const cv::Matx33d& H, int size,
                           const std::vector<double>& radii);
void draw_board_grid(cv::Mat& image, const cv::Matx33d& H, const cv::Scalar& colour,
                     const std::vector<double>& radii);

}  // namespace orv::reports
