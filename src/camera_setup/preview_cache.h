// The calibration preview cache: the folder "cache/calibration-view" of a profile, where the
// runtime renders the overlays of saved-calibration views under digest names. Every level is a
// plain folder inside the profile (no links); only generated previews (64 hex digits and
// ".png", or a left-over rendering "<64 hex>-<uuid>[.tmp…].png") are ever deleted, and never one
// in the keep set (reference images that saved calibrations name). Plain functions; no locks.
#pragma once

#include "core/error.h"
#include "core/json.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace orv::camera_setup {

using Json = core::json::Json;
using KeepSet = std::set<std::filesystem::path>;

// Canonical preview cache folder; none when `create` is false and a level is missing.
core::Result<std::optional<std::filesystem::path>> preview_cache_dir(
    const std::filesystem::path& profile_folder, bool create);

// Canonical paths of the reference images named by the given configuration and by every saved
// calibration of the profile.
core::Result<KeepSet> referenced_preview_files(const std::filesystem::path& profile_folder,
                                               const std::optional<std::string>& config_path);

// Deletes every generated preview not in `keep`. Report {maximum_generated_previews 3, removed,
// retry_files}.
core::Result<Json> remove_previews(const std::filesystem::path& cache_folder, const KeepSet& keep);

// Keeps the referenced files and the three newest overlays, deletes every other generated
// preview. {"removed": 0} alone when the profile has no cache folder.
core::Result<Json> prune_preview_cache(const std::filesystem::path& profile_folder,
                                       const std::optional<std::string>& active_config_path);

// Name tests of the two generated-preview patterns.
bool is_rendered_overlay_name(std::string_view name);
bool is_left_over_rendering_name(std::string_view name);

}  // namespace orv::camera_setup
