// Model helpers of the entry module: camera labels for messages, the manual editor's points as
// JSON, and the error of a failed per-camera reply. Pure functions; any thread may call them.
#pragma once

#include "core/error.h"
#include "core/json.h"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orv::main {

// "Kamera 1" … "Kamera 3" for each set flag, in camera order.
std::vector<std::string> camera_slot_labels(const std::array<bool, 3>& cameras);

// One row of the manual editor's points model.
struct ManualPointRow {
  std::string label;
  float x = 0;
  float y = 0;
};

// The rows from `begin` to `end` (exclusive) as [x, y] arrays, in row order; `row` gives nothing
// for an index the model cannot deliver, which is skipped. A coordinate that is not finite is
// null.
core::json::Json manual_points_json(
    const std::function<std::optional<ManualPointRow>(std::size_t)>& row, std::size_t begin,
    std::size_t end);

// The reply's "error" text when it is a string, else "Referenzbild fehlt".
core::Error reply_error_or_missing_reference(const core::json::Json& reply);

}  // namespace orv::main
