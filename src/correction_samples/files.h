// File helpers of the correction outbox and of the round reports it reads. Nothing here follows a
// symbolic link at the last path part: a link planted in the outbox or in a round-report folder
// is neither read nor written through. Outbox files are written directly under their final
// names (created or truncated), not through a temporary name. Any thread.
#pragma once

#include "core/error.h"
#include "core/json.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orv::correction_samples {

using Json = core::json::Json;

inline constexpr std::uint64_t kMaxJsonFileBytes = 4'194'304;

// A JSON file of at most 4 MiB: EVIDENCE_METADATA_TOO_LARGE for a longer one, else the read's or
// the parser's error.
core::Result<Json> read_json_file(const std::filesystem::path& path);

// Creates or truncates `path` and writes `bytes`; a link at the path is refused, not followed.
core::Status write_new_file(const std::filesystem::path& path, std::string_view bytes);

// The same with `value` indented by two spaces (keys in byte order, no line end at the end).
core::Status write_json_file(const std::filesystem::path& path, const Json& value);

// A folder's entries in listing order, each with the type of the entry itself (a link is a link).
struct FolderEntry {
  std::string name;
  std::filesystem::file_type type = std::filesystem::file_type::none;
};
core::Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder);

// True for a name of exactly 64 characters 0-9, a-f, A-F.
bool is_key_name(std::string_view name);

// True when something is at `path` and it is a folder, not a link.
bool is_real_folder(const std::filesystem::path& path);
// True when something is at `path` and it is a regular file, not a link.
bool is_plain_file(const std::filesystem::path& path);

}  // namespace orv::correction_samples
