// Import of a calibration file of the earlier application ("ORVANECALI", version 1): the file is
// checked completely (size, format, lens, three device keys that each name one present camera,
// three PNG references with their sizes and digests, three board-to-image matrices) before
// anything is written; then a new folder "import-<uuid>" in the destination holds CAM_1..3.png
// and a "native-config.json" whose references await the user's review ("REVIEW_REQUIRED").
// The imported file is only read. Runs on the caller's thread.
#pragma once

#include "core/error.h"
#include "core/json.h"
#include "migration/device_keys.h"

#include <cstdint>
#include <filesystem>

namespace orv::migration {

using Json = core::json::Json;

inline constexpr std::uintmax_t kMaxImportBytes = 64u << 20;

// The refusals of a chosen file that cannot be read, or is no JSON document; the system's or the
// parser's finding goes to the log.
inline constexpr const char* kUnreadableImport =
    "Die gewählte Datei kann nicht gelesen werden. Bitte prüfen, ob sie noch vorhanden und lesbar ist.";
inline constexpr const char* kNotACalibrationFile =
    "Die gewählte Datei ist keine Kalibrierdatei. Bitte die Profildatei der früheren Orvane-App wählen.";

// Returns the full path of the written "native-config.json".
core::Result<std::filesystem::path> import_profile(const std::filesystem::path& file,
                                                   const std::filesystem::path& destination,
                                                   const Json& camera_list,
                                                   const UsbIdLookup& usb_ids = system_usb_ids());

// [6.0, 16.75, 96.5, 106.5, 160.0, 170.0]
Json default_ring_radii();

}  // namespace orv::migration
