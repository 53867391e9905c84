// Conversions shared by the worker's posts: the dart labels of a round, the manual editor's four
// rows and its points as JSON, the camera rows of a saved calibration, the device and mode labels
// of the camera set-up, camera labels for messages, the error of a failed per-camera reply. Pure
// functions, except saved_view_camera_rows, which loads pictures through the window's image
// loader and so runs on the UI thread.
#pragma once

#include "core/error.h"
#include "core/json.h"
#include "ui_controller/window_port.h"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orv::ui_controller {

using Json = core::json::Json;

// The label of dart slots 0, 1, 2: the entry's selected field, else its nominal field, else
// "Unklar" for an unresolved score, else "—" (also for a slot without an entry).
std::array<std::string, 3> dart_field_labels(const Json& entries);

// The label of one round entry as dart_field_labels gives it.
std::string dart_field_label(const Json& entry);

// Always four rows {label, x, y} ("20/1", "6/10", "3/19", "11/14"); a missing or non-numeric
// coordinate is 0.5.
Rows manual_points_model(const Json& points);

// One row {raw, overlay, title, detail, available} per camera from `first` to `end` (exclusive)
// of a saved-view summary; a camera whose pictures cannot be had is unavailable with the reason.
Rows saved_view_camera_rows(WindowView& view, const Json& summary, int first, int end);

// "<dshow_index> · <name>" ("Kamera" without a name).
std::vector<std::string> camera_choice_labels(const Json& devices);
// "Kamera <dshow_index>: <name>" ("Unbekannt" without a name).
std::vector<std::string> camera_device_labels(const Json& devices);
// "<fps> FPS · <fourcc>", with " · Test" for a mode whose mode_verified is false.
std::string format_mode_choice(const Json& mode);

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
Json manual_points_json(const std::function<std::optional<ManualPointRow>(std::size_t)>& row, std::size_t begin,
                        std::size_t end);

// The reply's "error" text when it is a string, else "Referenzbild fehlt".
core::Error reply_error_or_missing_reference(const Json& reply);

}  // namespace orv::ui_controller
