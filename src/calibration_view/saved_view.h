// The saved-calibration view and the start of a manual edit of the active calibration. The view
// checks each reference image against its stored digest, has the runtime draw the calibrated
// board over it into the preview cache (cached under a digest of the configuration's bytes, the
// image's digest and the camera, so a changed calibration never shows an old overlay), labels
// how each camera was calibrated, and removes every other generated preview no saved calibration
// references. Both operations block the caller's thread while the runtime works and keep nothing.
#pragma once

#include "camera_setup/native_config.h"
#include "core/error.h"
#include "core/json.h"

#include <filesystem>
#include <functional>

namespace orv::calibration_view {

using Json = core::json::Json;

// One call of the native runtime: the command object in, its reply object out; a reply with an
// "error" member is an error "Runtime: <compact reply>" (the binding's call convention).
using RuntimeCall = std::function<core::Result<Json>(const Json& command)>;

// {active, cameras[3], complete, date, fourcc, fps, height, preview_cache, reviewed, width}.
core::Result<Json> load_saved_calibration_view(const camera_setup::SavedCalibration& entry,
                                               const std::filesystem::path& profile_folder,
                                               const RuntimeCall& runtime);

// Sends "calibration_edit_saved" for the active entry into a new "calibrations/manual-<uuid>"
// (named in `edit_folder` when given); returns the configuration sent (references resolved to
// full paths).
core::Result<Json> start_saved_calibration_edit(const camera_setup::SavedCalibration& entry,
                                                const std::filesystem::path& profile_folder,
                                                const RuntimeCall& runtime,
                                                std::filesystem::path* edit_folder = nullptr);

}  // namespace orv::calibration_view
