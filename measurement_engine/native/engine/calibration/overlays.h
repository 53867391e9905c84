// Calibration pictures: the board's rings, wires and 20 field drawn over a camera image, the
// segment numbers, the markers of the four manual crossings and the brand text; and the view of
// a saved calibration rendered onto its stored reference image and written to a file.
//
// Every drawing works on a copy of the given BGR image (except the two "draw in place" calls
// on the image they are handed). Ring radii are six millimetre values: inner bull, outer bull,
// triple inner, triple outer, double inner, double outer. Works on its arguments only.
#pragma once

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <vector>

#include "calibration/camera_model.h"

namespace orv::calibration {

// A homography-frame board point (mm) to the rounded image pixel of a calibration record, as
// board_to_image_point does it. Reads board_to_image (required) and camera_model once; throws
// their reading errors there, and "Projection at infinity" for a point at infinity.
class BoardProjector {
 public:
  explicit BoardProjector(const nlohmann::json& record);
  cv::Point operator()(double x, double y) const;

 private:
  cv::Matx33d h_;
  bool has_lens_ = false;
  CameraModel lens_;
  cv::Matx33d k_inv_;
};

// Rings, the 20 wires and the filled 20 field, blended into `image` in place. Throws
// "INVALID_RING_RADII" for fewer than six radii.
void draw_board_fields(cv::Mat& image, const BoardProjector& project,
                       const std::vector<double>& radii);

// The green model-frame overlay of a camera model (rings, wires, numbers), in place; nothing
// when the model's ok is false.
void draw_model_overlay(cv::Mat& image, const CameraModel& model);

// Board fields, segment numbers, the four crossing markers (not for saved_view true) and the
// brand. Radii from ring_radii (exactly six, finite, increasing from above 0, none above
// 300 mm; else "INVALID_RING_RADII"), by default 6.35, 15.9, 99, 107, 162, 170.
cv::Mat draw_ring_overlay(const cv::Mat& image, const nlohmann::json& record);

// A record's check picture: the ring overlay for "MANUAL_FOUR_POINTS"; otherwise the camera
// model's picture with the 20 field when geometry_valid is true, else an unchanged copy. With
// orientation_required true (the spider found, its 20 a guess) only the rings and wires, in amber,
// without numbers or the 20 field.
cv::Mat draw_calibration_overlay(const cv::Mat& image, const nlohmann::json& record);

// Board fields of a view calibration {board_to_image, ring_radii (required), camera_model} and a
// large "20" 14 mm beyond the outer double wire.
cv::Mat draw_saved_view(const cv::Mat& image, const nlohmann::json& view);

// The "calibration_view" request: {width, height, source, output, board_to_image,
// camera_model?, ring_radii?} → {height, output, scoring: false, width}. Reads the reference
// image, draws the saved view and writes it to output (format by its extension) through a
// temporary file beside it and a rename: a symlink at output is replaced, never written
// through, and the reference is never written. Throws "INVALID_SAVED_IMAGE_SIZE",
// "REFERENCE_MUST_NOT_BE_OVERWRITTEN" (also when both paths name one file after normalising),
// "SAVED_REFERENCE_SIZE_MISMATCH", "INVALID_SAVED_HOMOGRAPHY", "INVALID_SAVED_PERSPECTIVE",
// "LENS_SIZE_MISMATCH", "INVALID_RING_RADII", "SAVED_OVERLAY_WRITE_FAILED" or the JSON errors.
nlohmann::json saved_calibration_view(const nlohmann::json& request);

}  // namespace orv::calibration
