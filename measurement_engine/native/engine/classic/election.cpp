/*
 * Combines the votes of three cameras into one board point. Each pair of cameras with lines
 * contributes the intersection of those lines, and a camera is supported by a pair when the
 * intersection falls in the segment the camera named itself. Cameras are tried in order of rising
 * vote error through passes of falling strictness, and the first match decides both the selected
 * camera and the point. The returned record keeps the cameras' findings and all three
 * intersections beside the result. The findings must be JSON objects, since reading a default from
 * a null value throws.
 */
#include "classic/election.h"

#include <cmath>
#include <cstddef>
#include <string>
#include <utility>

#include "classic/scoring.h"
#include "classic/session.h"

namespace orv::classic {
namespace {

using nlohmann::json;

constexpr const char* kSchema = "orvane-classic-original-election-v1";
constexpr double kLineScaleMm = 170.0;    // line points are intersected in double-ring units
constexpr double kNoErrorMm = 1e9;        // errors_mm of an abstaining pair
constexpr std::array<std::pair<int, int>, 3> kPairs = {{{0, 1}, {0, 2}, {1, 2}}};

json xy_json(double x, double y) { return json::array({x, y}); }

json field_of(double x, double y) { return score_board_point(x, y)["nominal_field"]; }

json pair_record(const std::array<CameraVote, 3>& cameras, int f, int s) {
  json record = json::object();
  record["cameras"] = json::array({camera_names[f], camera_names[s]});
  record["abstention"] = true;
  record["point"] = nullptr;
  record["field"] = nullptr;
  record["errors_mm"] = json::array({kNoErrorMm, kNoErrorMm});
  const CameraVote& first = cameras[static_cast<std::size_t>(f)];
  const CameraVote& second = cameras[static_cast<std::size_t>(s)];
  // An abstaining pair gets no "segment_id" key, so readers have to test "abstention" first.
  if (!first.has_line || !second.has_line) return record;
  const json& lf = first.findings.at("line_points");
  const json& ls = second.findings.at("line_points");
  // Scaling the points down and the result back up leaves an ordinary intersection unchanged; it
  // matters only for the substitute determinant that parallel lines get.
  const cv::Point2d p = intersect_lines(
      point_from_json(lf.at(0)) / kLineScaleMm, point_from_json(lf.at(1)) / kLineScaleMm,
      point_from_json(ls.at(0)) / kLineScaleMm, point_from_json(ls.at(1)) / kLineScaleMm);
  const double x = p.x * kLineScaleMm;
  const double y = p.y * kLineScaleMm;
  record["abstention"] = false;
  record["point"] = xy_json(x, y);
  record["field"] = field_of(x, y);
  record["segment_id"] = segment_id_of(x, y);
  record["errors_mm"] = json::array({std::hypot(x - first.point.x, y - first.point.y),
                                     std::hypot(x - second.point.x, y - second.point.y)});
  return record;
}

}  // namespace

cv::Point2d intersect_lines(cv::Point2d p1, cv::Point2d p2, cv::Point2d p3, cv::Point2d p4) {
  double den = (p1.x - p2.x) * (p3.y - p4.y) - (p1.y - p2.y) * (p3.x - p4.x);
  // Parallel lines yield a far but finite point instead of a division by zero. The lines y = 0 and
  // y = 1, each given from x = 0 to x = 1, meet at (-1000000, 0).
  if (den == 0.0) den = 1e-6;
  const double a = p1.x * p2.y - p1.y * p2.x;
  const double b = p3.x * p4.y - p3.y * p4.x;
  return {(a * (p3.x - p4.x) - b * (p1.x - p2.x)) / den,
          (a * (p3.y - p4.y) - b * (p1.y - p2.y)) / den};
}

bool pair_agrees(const json& pair, const CameraVote& camera) {
  if (pair.at("abstention").get<bool>()) return false;
  // The fallback "-" stands for a camera that named no segment, so the lookup does not throw.
  return pair.at("segment_id").get<std::string>() ==
         camera.findings.value("segment_id", std::string("-"));
}

double partner_error(const json& pair, int camera) {
  // Errors are stored in the order of the pair's cameras, so the first camera reads index 1 and
  // the second index 0. The camera must belong to the pair: a third one would silently get index
  // 0.
  const bool first = pair.at("cameras").at(0).get<std::string>() == camera_names[camera];
  return pair.at("errors_mm").at(first ? 1 : 0).get<double>();
}

std::array<int, 3> order_cameras_by_vote_error(const std::array<CameraVote, 3>& cameras) {
  std::array<double, 3> key{};
  // A missing error counts as 0.0 and sorts ahead of larger ones, which is why the passes of the
  // election test for a line themselves. Errors of 0.4, 0.1 and 0.1 give the order 1, 2, 0; ties
  // keep the camera order.
  for (std::size_t i = 0; i < 3; ++i) key[i] = cameras[i].findings.value("vote_error_mm", 0.0);
  std::array<int, 3> order = {0, 1, 2};
  // Insertion sort: stable, and well defined even for NaN keys.
  for (std::size_t i = 1; i < 3; ++i) {
    for (std::size_t j = i; j > 0; --j) {
      const auto before = static_cast<std::size_t>(order[j - 1]);
      const auto here = static_cast<std::size_t>(order[j]);
      if (!(key[here] < key[before])) break;
      std::swap(order[j - 1], order[j]);
    }
  }
  return order;
}

cv::Point2d point_from_json(const json& xy) {
  return {xy.at(0).get<double>(), xy.at(1).get<double>()};
}

json elect_camera(const std::array<CameraVote, 3>& cameras) {
  json findings = json::object();
  for (std::size_t i = 0; i < 3; ++i) findings[camera_names[i]] = cameras[i].findings;

  json intersections = json::array();
  std::array<std::array<std::size_t, 2>, 3> pairs_of{};  // each camera's two pair indices
  std::array<std::size_t, 3> listed{};
  for (std::size_t k = 0; k < kPairs.size(); ++k) {
    const auto [f, s] = kPairs[k];
    intersections.push_back(pair_record(cameras, f, s));
    // Each camera occurs in exactly two entries of kPairs, so `listed` fills both slots and never
    // runs past them: camera 1 gets pairs 0 and 2.
    pairs_of[static_cast<std::size_t>(f)][listed[static_cast<std::size_t>(f)]++] = k;
    pairs_of[static_cast<std::size_t>(s)][listed[static_cast<std::size_t>(s)]++] = k;
  }
  // Each camera tries first the pair whose intersection lies closest to its partner's tip.
  for (int c = 0; c < 3; ++c) {
    auto& list = pairs_of[static_cast<std::size_t>(c)];
    // An abstaining pair carries kNoErrorMm and so normally falls behind one with an intersection.
    // The strict comparison leaves ties in kPairs order.
    if (partner_error(intersections[list[1]], c) < partner_error(intersections[list[0]], c)) {
      std::swap(list[0], list[1]);
    }
  }
  const std::array<int, 3> order = order_cameras_by_vote_error(cameras);
  const auto agrees = [&](std::size_t pair, int c) {
    return pair_agrees(intersections[pair], cameras[static_cast<std::size_t>(c)]);
  };

  const char* method = "FAILED";
  int selected = -1;
  json point = nullptr;
  for (const int c : order) {  // every pair of the camera agrees
    const auto& list = pairs_of[static_cast<std::size_t>(c)];
    // Looks only at this camera's two pairs; the other cameras may have named different segments.
    // The point comes from list[0], the intersection closer to its partner's tip.
    if (cameras[static_cast<std::size_t>(c)].has_line && agrees(list[0], c) && agrees(list[1], c)) {
      method = "UNANIMOUS_CAM";
      selected = c;
      point = intersections[list[0]]["point"];
      break;
    }
  }
  for (const int c : order) {  // at least one pair agrees
    if (selected >= 0) break;
    if (!cameras[static_cast<std::size_t>(c)].has_line) continue;
    for (const std::size_t pair : pairs_of[static_cast<std::size_t>(c)]) {
      // The pairs are already sorted by partner error, so the first that agrees is the better
      // supported one.
      if (agrees(pair, c)) {
        method = "CAM_PLUS_ONE";
        selected = c;
        point = intersections[pair]["point"];
        break;
      }
    }
  }
  for (const int c : order) {  // a line, or failing that a tip without one
    if (selected >= 0) break;
    if (cameras[static_cast<std::size_t>(c)].has_line) selected = c;
  }
  for (const int c : order) {
    if (selected >= 0) break;
    if (cameras[static_cast<std::size_t>(c)].findings.value("tip_only", false)) selected = c;
  }
  // The point is still null only when no pair agreed, since an agreeing pair always has one. The
  // camera's own tip is used then, as happens when just one camera found a line. With no camera
  // selected, the method stays "FAILED" and the point null.
  if (selected >= 0 && point.is_null()) {
    method = "BEST_CAM";
    const cv::Point2d& tip = cameras[static_cast<std::size_t>(selected)].point;
    point = xy_json(tip.x, tip.y);
  }

  json record = json::object();
  record["schema"] = kSchema;
  record["cameras"] = std::move(findings);
  record["intersections"] = std::move(intersections);
  record["method"] = method;
  record["point"] = point;
  if (point.is_null()) {
    record["field"] = nullptr;
  } else {
    // The field is scored from the elected point, not copied from the selected camera, so it fits
    // an intersection that lies away from that camera's tip.
    const cv::Point2d p = point_from_json(point);
    record["field"] = field_of(p.x, p.y);
  }
  record["selected_camera"] = selected >= 0 ? json(camera_names[selected]) : json(nullptr);
  record["legacy_exe_equivalence_measured"] = false;
  return record;
}

}  // namespace orv::classic
