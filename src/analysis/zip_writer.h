// The analysis archive: the export folder packed into one ZIP file beside it by the station's own
// minimal writer. Every file of the folder (in byte order of the names) is stored uncompressed
// under "<folder name>/<file name>", streamed once from disk while its CRC-32 is computed, with
// CRC and sizes in a data descriptor after the data; then the central directory and its end
// record. No compression, encryption, extra fields, comments, folder entries or 64-bit
// extension; every entry is dated 1980-01-01 00:00. Anything but regular files of safe names in
// the folder (subfolders, links) fails the archive. Memory: a 64 KiB read buffer and an 8 KiB
// write buffer. Any thread.
#pragma once

#include "core/error.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace orv::analysis {

inline constexpr const char* kZipInvalidFolder = "Ungültiger Analyseordner";
inline constexpr const char* kZipUnsafeFolder = "Ungültiger ZIP-Ordner";
inline constexpr const char* kZipUnexpectedFile = "ZIP enthält unerwartete Datei";
inline constexpr const char* kZipUnsafeFile = "Ungültiger ZIP-Dateiname";
inline constexpr const char* kZipFileChanged = "Datei während ZIP-Export verändert";
inline constexpr const char* kZipOutOfRange = "out of range integral type conversion attempted";

// The ZIP checksum (reflected polynomial 0xEDB88320) of `bytes`, continuing from `crc` (0 to
// start).
std::uint32_t crc32(std::uint32_t crc, std::string_view bytes);

// Writes the archive of `folder` to `archive`, which must not exist yet. On failure the folder
// is untouched and the part of the archive written stays. Errors: the texts above or the
// system's.
core::Status write_zip(const std::filesystem::path& folder, const std::filesystem::path& archive);

}  // namespace orv::analysis
