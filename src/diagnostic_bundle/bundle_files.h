// The pieces every diagnostic bundle shares. Bundles live in the account's profile folder under
// "diagnostics": a manual bundle is a new folder "Orvane-dump-<random UUID>", an automatic dump
// "Orvane-autodump-<Unix seconds>-<reason>"; neither is ever reused, and a link in place of the
// diagnostics folder is refused. JSON files are written directly under their names (the folder
// is new), pretty-printed with two-space indentation, keys in byte order, without a newline at
// the end. The runtime is reached through RuntimeAccess (the recognition pump's request). Any
// thread.
#pragma once

#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace orv::diagnostic_bundle {

using core::json::Json;

// Sends one runtime command and gives its reply, or the error (RUNTIME_BUSY,
// RUNTIME_REPLY_TIMEOUT, the runtime's own error).
using RuntimeAccess = std::function<core::Result<Json>(const Json& command)>;

// Round-report copies and evidence images each stop at 96 MiB.
inline constexpr std::uint64_t kBundleLimitBytes = 100663296;

// The bytes of a bundle's JSON file.
std::string pretty_json(const Json& value);

// Creates a new bundle folder "diagnostics/Orvane-dump-<uuid>" (and the missing parents) in
// `profile_folder`; its path.
core::Result<std::filesystem::path> create_bundle_folder(const std::filesystem::path& profile_folder);

// Creates the new folder `name` in the profile's "diagnostics" folder; an existing one is an
// error. Its path.
core::Result<std::filesystem::path> create_diagnostics_folder(const std::filesystem::path& profile_folder,
                                                              const std::string& name);

// Writes `name` in the bundle folder; an existing file or link of that name is an error.
core::Status write_json_file(const std::filesystem::path& folder, std::string_view name, const Json& value);

// The wall clock's Unix time in whole seconds ("0" before 1970).
std::string unix_seconds_text(const core::Clock& clock);

}  // namespace orv::diagnostic_bundle
