/*
 * Converts a board point to a radius and a clockwise angle, then names its field by comparing the
 * radius with the ring limits. Both public functions go through the same conversion and limits, so
 * they agree on ring and segment. The comparisons form ordered chains in which later tests rely on
 * earlier ones having failed.
 */
#include "classic/scoring.h"

#include <cmath>
#include <fmt/format.h>

namespace orv::classic {
namespace {

constexpr double kDoubleOuterMm = 170.0;
constexpr double kBullRho = 7.0 / 170.0;
constexpr double kOuterBullRho = 0.1;
constexpr double kTripleInnerRho = 97.0 / 170.0;
constexpr double kTripleOuterRho = 107.0 / 170.0;
constexpr double kDoubleInnerRho = 160.0 / 170.0;
constexpr double kPi = 3.141592653589793;

struct Polar {
  double rho = 0.0;    // radius over the double ring's outer edge
  double alpha = 0.0;  // degrees clockwise from the 20, [0, 360)
  int segment = 0;     // segment number, 0 when the point is NaN
};

Polar polar_of(double x, double y) {
  Polar p;
  const double qx = x / kDoubleOuterMm;
  const double qy = y / kDoubleOuterMm;
  p.rho = std::sqrt(qx * qx + qy * qy);
  // -y, not 0 - y: the centre (0, 0) has to give atan2(+0, -0) = 180 degrees.
  p.alpha = std::atan2(x, -y) * 180.0 / kPi;
  // atan2 gives negative angles on the left half; -90 degrees becomes 270 here.
  p.alpha = std::fmod(p.alpha + 360.0, 360.0);
  if (std::isnan(p.alpha)) return p;  // no direction; converting NaN to an index is undefined
  // Adding 9 degrees centres each segment on its number. 9 degrees gives index 1, the segment 1;
  // 351 degrees gives 20, which the remainder turns back into 0, the 20.
  const int index = static_cast<int>(std::floor((p.alpha + 9.0) / 18.0)) % 20;
  p.segment = SEGMENT_ORDER[static_cast<std::size_t>(index)];
  return p;
}

}  // namespace

nlohmann::json score_board_point(double x, double y) {
  const Polar p = polar_of(x, y);
  std::string label;
  int points = 0;
  // A NaN radius fails both bull tests and is caught by the explicit check in the miss branch.
  if (p.rho <= kBullRho) {
    label = "BULL";
    points = 50;
  } else if (p.rho <= kOuterBullRho) {
    label = "25";
    points = 25;
  } else if (p.rho > 1.0 || std::isnan(p.rho)) {
    label = "MISS";
  } else if (p.rho > kDoubleInnerRho) {
    label = fmt::format("D{}", p.segment);
    points = 2 * p.segment;
  } else if (p.rho > kTripleInnerRho && p.rho <= kTripleOuterRho) {
    label = fmt::format("T{}", p.segment);
    points = 3 * p.segment;
  } else {
    // Both single areas end here, inside and outside the triple ring.
    label = fmt::format("S{}", p.segment);
    points = p.segment;
  }
  nlohmann::json doc = nlohmann::json::object();
  doc["nominal_field"] = label;
  doc["selected_field"] = label;
  doc["label"] = label;
  doc["candidates"] = nlohmann::json::array({label});
  doc["suggested_points"] = points;
  doc["radius_nominal_mm"] = p.rho * kDoubleOuterMm;
  doc["angle_degrees"] = p.alpha;
  doc["profile"] = kScoreProfile;
  return doc;
}

std::string segment_id_of(double x, double y) {
  const Polar p = polar_of(x, y);
  // Must come first: NaN fails every comparison below and would end as "SI0".
  if (std::isnan(p.rho)) return "M";
  if (p.rho <= kBullRho) return "D25";
  if (p.rho <= kOuterBullRho) return "S25";
  if (p.rho > 1.0) return fmt::format("M{}", p.segment);
  if (p.rho > kDoubleInnerRho) return fmt::format("D{}", p.segment);
  // Tested from the outside in, so one lower limit per ring is enough: (0, -130) has radius 0.765,
  // above 0.629, and gives "SO20".
  if (p.rho > kTripleOuterRho) return fmt::format("SO{}", p.segment);
  if (p.rho > kTripleInnerRho) return fmt::format("T{}", p.segment);
  return fmt::format("SI{}", p.segment);
}

}  // namespace orv::classic
