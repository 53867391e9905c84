// Camera page helpers of the UI worker: mode labels, the common and the default mode, the
// camera-selection document, the advice for a camera start that waits for three quiet frames,
// the saved-calibration view (its own runtime and its texts) and the lookup of a camera by its
// index. Called on the UI worker thread; the library bindings they use belong to the calling
// thread.
#pragma once

#include "camera_setup/native_config.h"
#include "core/error.h"
#include "core/json.h"
#include "native/native.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orv::ui_controller {

using Json = core::json::Json;

// One label per mode of `modes` (an array of {width, height, fps, fourcc[, mode_verified]}):
// "1280 × 720 · 30 FPS · MJPG", with " · Testmodus" when the list is in test mode.
std::vector<std::string> camera_mode_labels(const Json& modes, bool test_mode);

struct CommonModes {
  Json modes = Json::array();
  bool test_mode = false;  // not every camera reported its modes; no mode is verified
};

// The modes the three cameras share, from the library's mode report of each entry's
// "dshow_index". The first failing report ends it with that error; other than three entries
// give an empty list.
core::Result<CommonModes> common_camera_modes(native::NativeEngine& engine, const Json& cameras);

// The mode to preselect: the one equal to the stored width, height, fps and fourcc of
// `preferences`, else the first 30 fps mode of 1280 × 960, 800 × 600, 1920 × 1080, 1280 × 720
// (in that order of sizes), else 0.
std::size_t default_camera_mode_index(const Json& modes, const Json& preferences);

// The chosen mode (index into `modes`) with the three selected camera entries: "devices" (their
// indexes as text), "device_bindings" (their device keys), "backend" 700 and "camera_rotations"
// from the saved "cameras" of `preferences`. Errors: "Bitte zuerst Kameraformate laden" for an
// index outside the list, the device-key and rotation errors.
core::Result<Json> build_camera_selection(const Json& modes, std::int64_t index, const Json& cameras,
                                          const Json& preferences);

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

// The saved-view summary of a saved calibration, rendered by a runtime of its own that is
// destroyed again (with its library reference) in every outcome.
core::Result<Json> load_calibration_view_with_runtime(const camera_setup::SavedCalibration& entry,
                                                      const std::filesystem::path& profile_folder);

// The position of the first camera entry whose non-negative integer "dshow_index", as decimal
// text, equals `index`; an entry without one matches only when no index is given.
std::optional<std::size_t> find_camera_by_dshow_index(const Json& cameras,
                                                      const std::optional<std::string>& index);

}  // namespace orv::ui_controller
