// The diagnostic bundle a person sends in when the recognition misbehaves: one new folder
// "diagnostics/Orvane-dump-<uuid>" of the account's profile with the runtime's motion dump
// (state.json), the diagnosis document (diagnosis.json), the camera images of the moment and
// their index (current-images.json, the images written by the runtime), the detection engine's
// evidence (classic_evidence.h), copies of the round-report files of the last 75 s and the index
// bundle.json. Runs on the caller's thread (the service's, while "dump_save" is handled); the
// round-report copier is shared with the automatic dump's thread.
//
// Round-report copies are taken from the run folders "orv-*" of the round-report root, opened
// without following links: only regular files inside them are copied, as
// "<run folder>-<file name>", at most 512 files and 96 MiB.
#pragma once

#include "diagnostic_bundle/bundle_files.h"

#include <cstdint>
#include <filesystem>

namespace orv::diagnostic_bundle {

inline constexpr std::size_t kBundleFileLimit = 512;
inline constexpr std::int64_t kBundleHistorySeconds = 75;

struct ReportCopies {
  std::uint64_t images = 0;  // copies of ".jpg" and ".png" files
  std::uint64_t files = 0;
};

// Copies the event files written at most `window_s` whole seconds before `now_ms` (Unix ms),
// with their run folders' manifest and reference images, newest first, into `destination`. A
// missing root copies nothing. Errors: a run folder that cannot be listed, a selected file
// that cannot be looked at.
core::Result<ReportCopies> export_reports_and_references(const std::filesystem::path& root,
                                                         const std::filesystem::path& destination,
                                                         std::int64_t window_s, std::int64_t now_ms);

// Writes one bundle into a new folder of `profile_folder` and returns
// {cameras, classic_images, current_images, frames, images, path}. Errors: the first failed
// step's (what was written stays).
core::Result<Json> write_bundle(const RuntimeAccess& runtime, const std::filesystem::path& profile_folder,
                                const Json& diagnosis, const core::Clock& clock);

}  // namespace orv::diagnostic_bundle
