// The detection engine's own evidence in a diagnostic bundle: its five state documents and the
// 45 debug images it still holds (per camera three motion images and, per dart slot, the before,
// after, difference and skeleton images), asked for one by one with "classic_inspect" and saved
// as classic-*.json and classic-cam-*.png, indexed by "classic-evidence.json". A refused request
// or a missing image is recorded and the collection goes on; the images stop at 96 MiB. Runs on
// the caller's thread (the service's, while "dump_save" is handled).
#pragma once

#include "diagnostic_bundle/bundle_files.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace orv::diagnostic_bundle {

// Runs every request, writes what it gets into `folder` and returns the index (also written).
// Errors: undecodable Base64 from the runtime or a file that cannot be written (what was
// written stays).
core::Result<Json> collect_classic_evidence(const std::filesystem::path& folder, const RuntimeAccess& runtime);

// One image request: saves the image when it fits the budget, appends its record to `records`
// and counts it. Errors: as collect_classic_evidence.
core::Status image_entry(const std::filesystem::path& folder, const RuntimeAccess& runtime, const Json& request,
                         std::string_view file, Json& records, std::uint64_t& images, std::uint64_t& bytes);

}  // namespace orv::diagnostic_bundle
