// Conversions shared by the worker's posts: the dart labels of a round, the manual editor's four
// rows, the camera rows of a saved calibration, the device and mode labels of the camera set-up.
// Pure functions, except saved_view_camera_rows, which loads pictures through the window's image
// loader and so runs on the UI thread.
#pragma once

#include "core/json.h"
#include "ui_controller/window_port.h"

#include <array>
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

}  // namespace orv::ui_controller
