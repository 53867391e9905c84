// Three-camera election: intersects the board lines of every pair of cameras and elects one
// board point for an event, by the first method that yields a camera: "UNANIMOUS_CAM",
// "CAM_PLUS_ONE", "BEST_CAM", else "FAILED". Pure functions; any thread may call them. They
// only read the caller's camera data and return new JSON.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <opencv2/core/types.hpp>

namespace orv::classic {

// What the election reads of one camera's detection result. `findings` must outlive the call.
// Keys read: "segment_id" (text, "-" when missing), "vote_error_mm" (number, 0.0 when
// missing), "tip_only" (bool, false when missing) and, with has_line, "line_points"
// ([[x, y], [x, y]], two board points of the dart's line).
struct CameraVote {
  const nlohmann::json& findings;
  cv::Point2d point;  // tip in board millimetres
  bool has_line = false;
};

// The election record, schema "orvane-classic-original-election-v1": "cameras" (the three
// findings by camera name), "intersections" (pairs CAM_1-CAM_2, CAM_1-CAM_3, CAM_2-CAM_3),
// "method", "point" ([x, y] or null), "field", "selected_camera" and
// "legacy_exe_equivalence_measured" (false). Throws nlohmann::json's exceptions only for
// malformed findings (a findings value that is not an object, a key of the wrong type, or
// missing "line_points" with has_line).
nlohmann::json elect_camera(const std::array<CameraVote, 3>& cameras);

// Intersection of the line through p1 and p2 with the line through p3 and p4; parallel lines
// give a far but finite point (a zero determinant counts as 1e-6).
cv::Point2d intersect_lines(cv::Point2d p1, cv::Point2d p2, cv::Point2d p3, cv::Point2d p4);

// True when the pair record has an intersection whose "segment_id" equals the camera's own.
bool pair_agrees(const nlohmann::json& pair, const CameraVote& camera);

// Ordering key of a pair record for camera index `camera` (0..2): the distance from the
// intersection to the other camera's tip ("errors_mm" of the partner).
double partner_error(const nlohmann::json& pair, int camera);

// Camera indices sorted by "vote_error_mm" ascending; equal values keep the order 0, 1, 2.
std::array<int, 3> order_cameras_by_vote_error(const std::array<CameraVote, 3>& cameras);

// [x, y] to a point; throws nlohmann::json's exceptions for any other shape.
cv::Point2d point_from_json(const nlohmann::json& xy);

}  // namespace orv::classic
