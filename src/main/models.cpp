/*
 * Turns camera flags, editor rows and a failed reply into the labels, JSON points and error that
 * messages and requests need.
 */
#include "main/models.h"

#include "localization/text.h"

#include <fmt/format.h>

#include <cmath>

namespace orv::main {

std::vector<std::string> camera_slot_labels(const std::array<bool, 3>& cameras) {
  std::vector<std::string> labels;
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    // Slots count from 0 and labels from 1: {true, false, true} gives "Kamera 1" and "Kamera 3".
    if (cameras[i]) labels.push_back(localization::compose("Kamera {}", i + 1));
  }
  return labels;
}

core::json::Json manual_points_json(
    const std::function<std::optional<ManualPointRow>(std::size_t)>& row, std::size_t begin,
    std::size_t end) {
  // JSON has no notation for NaN or infinity; null keeps the pair at two entries.
  auto coordinate = [](float v) -> core::json::Json {
    return std::isfinite(v) ? core::json::Json(static_cast<double>(v)) : core::json::Json(nullptr);
  };
  core::json::Json points = core::json::Json::array();
  for (std::size_t i = begin; i < end; ++i) {
    // A skipped row leaves no gap, so a point's position can be lower than its row's offset from
    // `begin`.
    if (auto point = row(i)) points.push_back({coordinate(point->x), coordinate(point->y)});
  }
  return points;
}

core::Error reply_error_or_missing_reference(const core::json::Json& reply) {
  if (reply.is_object()) {
    auto it = reply.find("error");
    if (it != reply.end() && it->is_string()) return core::Error(it->get<std::string>());
  }
  return core::Error("Referenzbild fehlt");
}

}  // namespace orv::main
