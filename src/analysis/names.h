// The name rules of the administrator's analysis export and its archive. A safe name is 1 to
// 179 bytes of ASCII letters, digits, ".", "_" and "-" without ".."; path separators, drive
// colons, spaces and other letters never pass. Pure; any thread.
#pragma once

#include <string_view>

namespace orv::analysis {

inline constexpr std::size_t kMaxSafeNameBytes = 179;

bool is_safe_name(std::string_view name);

// A safe name that is "manifest.json" or begins with "event-" or "reference-", with the
// extension "json", "png" or "jpg" (exact case).
bool is_exportable_file(std::string_view name);

// An exportable file name that begins with "event-" and ends with ".json".
bool is_event_record_name(std::string_view name);

}  // namespace orv::analysis
