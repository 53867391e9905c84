// The automatic dump: a smaller diagnostic bundle that the service writes by itself after a
// recognition fault or another sign of trouble (the reason), in the folder
// "diagnostics/Orvane-autodump-<Unix seconds>-<reason>" of the account's profile: the motion dump,
// the diagnosis document with its `auto_dump_reason`, the camera images of the moment, the
// round-report files of the episode and bundle.json. Only the newest three automatic dumps are
// kept; manual bundles ("Orvane-dump-…") are never touched.
//
// start_auto_dump runs on the service thread and asks the runtime at once (so that the images
// belong to the moment of the release); the files are written by the thread "orv-autodump",
// one per dump, which holds copies of all it needs and ends by itself. It is counted among the
// program's detached threads (cloud/threads.h), which the program waits for before it ends.
#pragma once

#include "diagnostic_bundle/bundle_files.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace orv::diagnostic_bundle {

inline constexpr std::size_t kAutoDumpsKept = 3;

// What the thread "orv-autodump" writes.
struct AutoDumpJob {
  std::filesystem::path folder;
  std::string reason;
  Json motion_dump;
  Json diagnosis;  // with `auto_dump_reason`
  Json snapshot;   // the runtime's "diagnostic_snapshot" answer
  std::filesystem::path report_root;
  std::uint64_t window_s = 0;
  std::int64_t now_ms = 0;  // the release, for the round-report window
  std::filesystem::path diagnostics;
};

// Creates the dump folder, asks the runtime for "motion_dump" and "diagnostic_snapshot" and
// starts the thread; the folder's path. `reason` must be a word of capitals and "_".
// Errors: the folder's, the runtime's, the thread's start.
core::Result<std::filesystem::path> start_auto_dump(const RuntimeAccess& runtime,
                                                    const std::filesystem::path& profile_folder,
                                                    const Json& diagnosis, const std::string& reason,
                                                    std::uint64_t window_s, const core::Clock& clock);

// The body of "orv-autodump": the three documents, the round-report copies of the window (at
// least 75 s, at most 900 s), bundle.json, then the pruning. Failures leave out what failed.
void auto_dump_thread(AutoDumpJob job);

// Removes all but the newest `keep` automatic dump folders (by name) of `diagnostics`, each with
// everything inside, oldest first; links and other entries are never touched. The number
// removed. Errors: the listing's, the first failed removal's.
core::Result<std::size_t> prune_auto_dumps(const std::filesystem::path& diagnostics, std::size_t keep);

}  // namespace orv::diagnostic_bundle
