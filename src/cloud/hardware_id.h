// The board PC's hardware id: "hardware-id.txt" in the data folder, created once as "ORV-" and
// a random UUID (40 characters, no line end), written directly (never through a symlink, never
// over an existing file). Read back byte for byte, except that line ends at its end (LF, CR LF,
// CR, as an editor adds them) are not part of the id; the file itself is never rewritten. An id
// that is empty, longer than 128 bytes, not UTF-8 or holds control characters (a line end inside
// it included) is refused, so that no oversized or malformed id reaches requests and journal
// events. Any thread.
#pragma once

#include "core/error.h"

#include <filesystem>
#include <string>

namespace orv::cloud {

inline constexpr std::size_t kMaxHardwareIdBytes = 128;

// The refusal of a file whose id fails the checks; it says what the user can do.
inline constexpr const char* kInvalidHardwareId =
    "Ungültige Board-Kennung in hardware-id.txt: die Datei im Orvane-Datenordner löschen, dann legt die "
    "nächste Anmeldung eine neue Board-Kennung an";

// Reads the id, creating the file when it does not exist. Errors: kInvalidHardwareId for
// content that fails the checks, file system errors otherwise.
core::Result<std::string> load_or_create_hardware_id(const std::filesystem::path& data_dir);

}  // namespace orv::cloud
