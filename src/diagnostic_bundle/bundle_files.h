// The files of a diagnostic bundle: each bundle is a new folder
// "diagnostics/Orvane-dump-<random UUID>" in the account's profile folder, never reused, and its
// JSON files are written directly under their names (the folder is new), pretty-printed with
// two-space indentation, keys in byte order, without a newline at the end. Any thread.
#pragma once

#include "core/error.h"
#include "core/json.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace orv::diagnostic_bundle {

// The bytes of a bundle's JSON file.
std::string pretty_json(const core::json::Json& value);

// Creates a new bundle folder (and the missing parents) in `profile_folder`; its path.
core::Result<std::filesystem::path> create_bundle_folder(const std::filesystem::path& profile_folder);

// Writes `name` in the bundle folder; an existing file or link of that name is an error.
core::Status write_json_file(const std::filesystem::path& folder, std::string_view name,
                             const core::json::Json& value);

}  // namespace orv::diagnostic_bundle
