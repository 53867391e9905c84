// Camera page helpers of the entry module: mode labels, the default mode, the advice for a camera
// start that waits for three quiet frames, the texts of the saved-calibration view, the lookup of
// a camera by its index and the library's path. Pure functions of their inputs (the library path
// reads /proc); any thread may call them.
#pragma once

#include "core/error.h"
#include "core/json.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orv::main {

using core::json::Json;

// One label per mode of `modes` (an array of {width, height, fps, fourcc[, mode_verified]}):
// "1280 × 720 · 30 FPS · MJPG", with " · Testmodus" when the list is in test mode.
std::vector<std::string> camera_mode_labels(const Json& modes, bool test_mode);

// The mode to preselect: the one equal to the stored width, height, fps and fourcc of
// `preferences`, else the first 30 fps mode of 1280 × 960, 800 × 600, 1920 × 1080, 1280 × 720
// (in that order of sizes), else 0.
std::size_t default_camera_mode_index(const Json& modes, const Json& preferences);

// The advice for a status text holding "WAIT_FOR_THREE_QUIET_CAMERA_FRAMES"; other texts come
// back unchanged.
std::string explain_camera_sync_wait(const std::string& status);

// What the saved-calibration view shows of a saved-view summary.
struct SavedViewTexts {
  bool complete = false;
  bool active = false;
  bool reviewed = false;  // only when complete
  double aspect_ratio = 1280.0 / 720.0;
  std::string summary;
  std::string state;
};
SavedViewTexts saved_view_texts(const Json& summary);

// The position of the first camera entry whose non-negative integer "dshow_index", as decimal
// text, equals `index`; an entry without one matches only when no index is given.
std::optional<std::size_t> find_camera_by_dshow_index(const Json& cameras,
                                                      const std::optional<std::string>& index);

// liborvane_native.so in the executable's folder.
core::Result<std::filesystem::path> native_library_path();

}  // namespace orv::main
