// The stored session: the session token in "session.dpapi" in the data folder, sealed with
// AES-256-GCM under a random 256-bit key kept outside the data folder (by default
// $XDG_CONFIG_HOME/OrvaneNative/session.key, mode 0600, created on the first save, never read
// or written through a symlink). A blob that does not open under the key (no key, another key,
// a changed or cut file) is an error, and the file stays. Writes go through "session.tmp" and a replacing rename. Every buffer that held the
// token or its sealed form is overwritten before it is released. Any thread; the cloud state's
// lock orders saves against removal (see sign_in.h).
#pragma once

#include "core/error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orv::cloud::session_store {

inline constexpr std::size_t kMaxFileBytes = 1'048'575;
inline constexpr std::size_t kMaxTokenBytes = 65'535;

// $XDG_CONFIG_HOME/OrvaneNative/session.key, else ~/.config/OrvaneNative/session.key.
std::filesystem::path default_key_file();

// The stored token, none when there is no session file. Errors: "Sitzungsdatei zu groß",
// "Ungültige Sitzung" (not UTF-8), "Der Sitzungsschlüssel im Konfigurationsordner konnte die
// Sitzung nicht entschlüsseln/speichern" (no key, an unusable key, or a file that does not open
// under it), file system errors. No error carries the token.
core::Result<std::optional<std::string>> load(const std::filesystem::path& data_dir,
                                              const std::filesystem::path& key_file);

// Stores the token (1 to 65,535 bytes, else "Ungültige Sitzung"); creates the data folder and
// the key when missing. The old file stays until the rename.
core::Status save(const std::filesystem::path& data_dir, const std::filesystem::path& key_file,
                  std::string_view token);

// Whether "session.dpapi" is there (whether it opens under the key is not checked).
bool stored(const std::filesystem::path& data_dir);

// Deletes "session.dpapi"; a missing file is no error.
core::Status remove(const std::filesystem::path& data_dir);

// Seals (protect) or opens (!protect) bytes under the key. Input over 1,048,575 bytes fails with
// "Sitzungsdatei zu groß"; every other failure with "Der Sitzungsschlüssel im
// Konfigurationsordner konnte die Sitzung nicht entschlüsseln/speichern" and the cause.
core::Result<std::string> dpapi(std::string_view bytes, bool protect,
                                const std::filesystem::path& key_file);

}  // namespace orv::cloud::session_store
