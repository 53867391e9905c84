// Calibration folders and their native configuration: writing "native-config.json" and
// "calibration-quality.json" for a finished calibration run, listing a profile's saved
// calibrations, the date text of a file time, and the reading of the reference images a
// configuration names (relative names belong to the configuration's folder; stored digests are
// compared without regard to letter case). Plain functions over files; no state; any thread.
#pragma once

#include "core/error.h"
#include "core/json.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::camera_setup {

using Json = core::json::Json;

// The largest reference image read whole.
inline constexpr std::size_t kMaxReferenceBytes = 256u << 20;
// The largest native configuration or quality file read whole.
inline constexpr std::size_t kMaxConfigBytes = 16u << 20;

// Writes the calibration folder's two files from the base configuration (copied whole) and the
// calibration result {reports, folder, calibrations, lens_pipeline?, camera_models?}. Returns
// the full path of "native-config.json".
core::Result<std::filesystem::path> write_native_config(const Json& base, const Json& result);

struct SavedCalibration {
  std::filesystem::path path;  // canonical path of the calibration's "native-config.json"
  std::string date;            // format_local_file_time(modified)
  std::filesystem::file_time_type modified;
  bool active = false;
};

// The active configuration (when it exists) and every complete sub-folder of the profile's
// "calibrations" (no links): active first, then newest first, then by path; at most 100.
core::Result<std::vector<SavedCalibration>> list_calibrations(
    const std::filesystem::path& profile_folder, const std::optional<std::string>& active_path);

// "05.03.2026 · 14:07:09" in local time; "Unix-Zeit N" when the conversion fails.
std::string format_local_file_time(std::filesystem::file_time_type time);

// Order of directory entries by their file names as byte strings.
bool entry_name_less(const std::filesystem::directory_entry& a,
                     const std::filesystem::directory_entry& b);
// The entries of a folder sorted by name; errors carry the system's text.
core::Result<std::vector<std::filesystem::directory_entry>> sorted_entries(
    const std::filesystem::path& folder);

// A `references` element as a path: absolute as it is, relative joined to `folder`.
std::filesystem::path resolve_reference(const std::filesystem::path& folder, std::string_view text);

// A stored digest equals a computed one (ASCII letters without regard to case).
bool digest_matches(std::string_view stored, std::string_view computed);

// The SHA-256 of a file's bytes as lowercase hexadecimal.
core::Result<std::string> file_sha256(const std::filesystem::path& path);

}  // namespace orv::camera_setup
