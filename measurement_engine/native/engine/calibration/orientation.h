// Orientation by the 20: a calibration can be right in every wire and still be turned by whole
// segments. One click into the 20 field (or on the printed 20) turns a calibration record so
// that the 20 lies where the user clicked, and marks the orientation as confirmed by the user.
// Works on its arguments only.
#pragma once

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

namespace orv::calibration {

// A new record turned by the whole number of segments that brings the 20 to the click (raw
// image pixels), with orientation_source "USER_CONFIRMED_20"; the input is not changed.
// - method "MANUAL_FOUR_POINTS": board_to_image is turned (its camera_model, if any, only takes
//   the lens out of the click); manual_points is dropped, every other key kept.
// - any other method: the camera model's pose is turned and the report rebuilt
//   (camera_model_report_json), now with a sure 20.
// Throws "GEOMETRY_REQUIRED_BEFORE_20_CLICK" unless geometry_valid is true; a click off the
// ring 25..250 mm throws "Bitte in das 20er-Feld klicken" (manual) or "Bitte in das
// 20er-Feld oder auf die Zahl 20 klicken" (automatic); "Projection at infinity"; the record's
// reading errors.
nlohmann::json orient_by_twenty_click(const nlohmann::json& record, cv::Point2d click);

}  // namespace orv::calibration
