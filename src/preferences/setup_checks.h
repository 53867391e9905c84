// Camera setup checks: the rotations of a setup, the comparison of two setups (saved `cameras`
// of the preferences, a native configuration or a request), the rotations of a new camera
// choice, the settings check before the board starts and the check that a calibration's
// empty-board references are confirmed and unchanged. Pure functions over JSON except the last,
// which reads the reference files. Any thread.
#pragma once

#include "core/error.h"
#include "core/json.h"

#include <array>
#include <cstdint>
#include <filesystem>

namespace orv::preferences {

using Json = core::json::Json;
using Rotations = std::array<std::int32_t, 3>;

// `camera_rotations`: absent or null gives [0, 0, 0]; else three integers, each 0 or 180.
core::Result<Rotations> parse_camera_rotations(const Json& setup);

// Same `device_bindings` (JSON equality) and the same valid rotations.
bool same_bindings_and_rotations(const Json& a, const Json& b);
// Additionally the same `width` and `height` (an integer differs from a floating value).
bool same_camera_setup(const Json& a, const Json& b);

// Rotations for three device keys: a camera's own last rotation (`rotations_by_device`), else
// the rotation of the slot it had, else 0.
core::Result<Rotations> rotations_for_devices(const Json& saved_cameras, const Json& device_keys);

// The native configuration must fit the saved `cameras`; on success their `fourcc` and `fps`
// are copied into the configuration. A configuration that fails is left unchanged.
core::Status check_settings_match_calibration(Json& native_config, const Json& saved_cameras);

// The configuration has the setup's cameras and rotations, its references are confirmed empty
// ("CONFIRMED_EMPTY") and every reference file still has its stored digest. Relative
// references belong to `config_folder`, the folder holding the configuration.
bool references_confirmed(const Json& native_config, const std::filesystem::path& config_folder,
                          const Json& setup);

// Every reference file (relative ones joined to `config_folder`) has its stored SHA-256; the
// stored digests are compared without regard to letter case.
bool reference_hashes_match(const Json& references, const Json& hashes,
                            const std::filesystem::path& config_folder);

}  // namespace orv::preferences
