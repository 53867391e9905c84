// Manual four-point calibration: the user places four points on the outer double wire where it
// meets the wires 20/1, 6/10, 3/19 and 11/14 (board points at 170 mm, angles -81, 9, 99 and
// 189 degrees of the homography frame). The calibration is the homography from those board
// points to the image; the lens model of an earlier valid calibration stays with the result and
// takes the distortion out of the points first. Works on its arguments only.
//
// Point lists are JSON arrays of four [x, y] image fractions (0 at the left/top edge) in that
// order.
#pragma once

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

namespace orv::calibration {

// (radius cos a, radius sin a) with a = 90 i - 81 degrees, i = 0..3, homography frame.
cv::Point2d manual_crossing_point(int index, double radius);

// Where the editor puts its four markers: the crossings projected through the record when its
// geometry_valid is true (not clamped to the image), else an ellipse of 0.32 x 0.38 of the
// image around its centre. Throws the projection's errors.
nlohmann::json manual_start_points(const nlohmann::json& record, int width, int height);

// The record of method "MANUAL_FOUR_POINTS" from the editor's points on `image` (only its size
// is used). Throws, before anything is built: "Vier Punkte erforderlich", "Ungültiger
// Kalibrierpunkt", the JSON type error of a non-number, "Alle Punkte müssen im Kamerabild
// liegen", "Reihenfolge oder Abstand ungültig: 20/1, 6/10, 3/19, 11/14", "LENS_SIZE_MISMATCH",
// the camera model's reading errors, "Ungültige Board-Perspektive" or "Board-Perspektive zu
// steil oder Punkte falsch angeordnet".
nlohmann::json manual_four_point_calibration(const cv::Mat& image, const nlohmann::json& previous,
                                             const nlohmann::json& points);

}  // namespace orv::calibration
