// The board PC's hardware id: "hardware-id.txt" in the data folder, created once as "ORV-" and
// a random UUID (40 characters, no line end), written directly (never through a symlink, never
// over an existing file). Read back byte for byte, but refused when it is empty, longer than
// 128 bytes, not UTF-8 or holds control characters (a line end included), so that no oversized
// or malformed id reaches requests and journal events. Any thread.
#pragma once

#include "core/error.h"

#include <filesystem>
#include <string>

namespace orv::cloud {

inline constexpr std::size_t kMaxHardwareIdBytes = 128;

// Reads the id, creating the file when it does not exist. Errors: "Ungültige Board-Kennung in
// hardware-id.txt" for content that fails the checks, file system errors otherwise.
core::Result<std::string> load_or_create_hardware_id(const std::filesystem::path& data_dir);

}  // namespace orv::cloud
