// Update offers: the rules an offer of the cloud service must pass before the program keeps it,
// the version order, the name the package's download must announce, and the verification of a
// compact package against the installed version's files. Pure functions of their arguments
// (the compact check reads the installed files); any thread may call them.
#pragma once

#include "cloud/http_client.h"
#include "core/error.h"
#include "core/json.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orv::updates {

using Json = core::json::Json;

inline constexpr std::uint64_t kMinPackageBytes = 1'000'000;
inline constexpr std::uint64_t kMaxPackageBytes = 1'073'741'824;
inline constexpr std::size_t kMaxManifestBytes = 65'536;

// Three dot-separated unsigned 32-bit decimal numbers (one leading "+" allowed per part).
std::optional<std::array<std::uint32_t, 3>> parse_version(std::string_view text);

// The check reply as an offer newer than `app_version`, or the first rule it breaks: "Update-
// Version fehlt", "Update-Version ungültig", "App-Version ungültig", "Kein neueres Update",
// "Falscher Updatepfad", "Update-Prüfsumme fehlt", "Update-Prüfsumme ungültig", "Update-Größe
// fehlt", "Update-Größe ungültig".
core::Result<Json> validate_offer(const Json& reply, std::string_view app_version);

// Equal "version", "file_hash", "file_size" and "download_url" (a missing member counts as null).
bool same_offer(const Json& a, const Json& b);

// "Orvane-Native-<version>-Setup.exe" and "Orvane-Compact-<version>.exe".
std::string full_installer_name(std::string_view version);
std::string compact_package_name(std::string_view version);

// True when one ";"-separated part of the content-disposition value is filename= with the full
// installer's name for `version` (surrounding double quotes removed, compared exactly).
bool names_native_installer(std::string_view content_disposition, std::string_view version);

// The reply's content-disposition header; empty when missing or holding a byte other than tab
// or 32..126.
std::string content_disposition(const cloud::HttpReply& reply);

// The folder of the running version when the executable lies in <root>/versions/<version>/.
std::optional<std::filesystem::path> installed_version_dir(const std::filesystem::path& executable);

// The manifest reply's body as JSON (at most 65,536 bytes).
core::Result<Json> read_manifest_reply(const cloud::HttpReply& reply);

// The manifest's "compact" member checked by verify_compact_package.
core::Result<Json> compact_from_manifest(const Json& manifest, std::string_view version,
                                         const std::filesystem::path& version_dir);

// The compact package description, or the first rule it breaks (see the texts in offer.cpp);
// every listed installed file is hashed and must match.
core::Result<Json> verify_compact_package(const Json& compact, std::string_view version,
                                          const std::filesystem::path& version_dir);

// The release notes for the UI: "notes", else "release_notes", else "changelog" when text,
// control characters but the line feed dropped, at most 600 kept characters; null when there
// is no such text or only white space remains.
Json cleaned_notes(const Json& offer);

// 64 characters 0-9, a-f, A-F.
bool is_sha256_hex(const Json& value);

// An unsigned integer between the package limits.
bool is_package_size(const Json& value);

}  // namespace orv::updates
