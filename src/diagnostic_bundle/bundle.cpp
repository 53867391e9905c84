/*
 * Gathers the evidence of a manual bundle and copies the round reports that both kinds of dump
 * carry. write_bundle runs strictly in sequence: folder, motion dump, diagnosis, snapshot, engine
 * evidence, report copies, and last the index, which needs the results of the earlier steps. The
 * first error ends it, so a folder without bundle.json belongs to a run that did not finish. The
 * report copier first selects files across all run folders, then sorts them by time, and only then
 * copies, so that the limits favour the newest.
 */
#include "diagnostic_bundle/bundle.h"

#include "core/version.h"
#include "diagnostic_bundle/classic_evidence.h"
#include "diagnostic_bundle/source_folder.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace orv::diagnostic_bundle {
namespace {

namespace fs = std::filesystem;
using core::Error;
using core::Result;
using core::json::member;

// Copied along with a run's events whatever their own age, since they may have been written long
// before the events.
constexpr std::array<const char*, 4> kRunFiles{"manifest.json", "reference-1.png", "reference-2.png",
                                               "reference-3.png"};

// One file chosen for copying. `stamp_ms` serves only as the sort key; for the run files it is not
// their real time.
struct Selected {
  std::size_t run;  // index into the opened run folders
  std::string name;
  std::int64_t stamp_ms;
};

// The text after the last dot, without the dot: "a.b.png" gives "png", a name without a dot gives
// "". Case counts, so "JPG" is not taken for "jpg".
std::string extension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

bool is_image(const std::string& name) {
  const std::string ext = extension(name);
  return ext == "jpg" || ext == "png";
}

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The number of elements of the snapshot's `cameras` whose `saved` is true.
std::uint64_t saved_cameras(const Json& snapshot) {
  const Json& cameras = member(snapshot, "cameras");
  if (!cameras.is_array()) return 0;
  return static_cast<std::uint64_t>(
      std::count_if(cameras.begin(), cameras.end(), [](const Json& c) { return core::json::is_true(c, "saved"); }));
}

}  // namespace

Result<ReportCopies> export_reports_and_references(const fs::path& root, const fs::path& destination,
                                                   std::int64_t window_s, std::int64_t now_ms) {
  ReportCopies copies;
  Result<SourceFolder> reports = SourceFolder::open(root);
  // A root that cannot be opened or listed means no history, not a failed bundle.
  if (!reports.ok()) return copies;
  Result<std::vector<FolderEntry>> runs = reports->list();
  if (!runs.ok()) return copies;

  std::vector<SourceFolder> folders;
  std::vector<Selected> selected;
  for (const FolderEntry& run : *runs) {
    if (run.kind != EntryKind::Folder || !starts_with(run.name, "orv-")) continue;
    Result<SourceFolder> folder = reports->open_folder(run.name);
    if (!folder.ok()) return folder.error();
    Result<std::vector<FolderEntry>> files = folder->list();
    if (!files.ok()) return files.error();
    // The place this folder will take in `folders` if it is kept. It is pushed only when an event
    // was selected, so a skipped run leaves neither an entry nor a gap.
    const std::size_t index = folders.size();
    bool events = false;
    for (const FolderEntry& file : *files) {
      // Only regular files: a link under a report's name is never followed out of the folder.
      if (file.kind != EntryKind::File) continue;
      const std::int64_t age_ms = now_ms - file.modified_ms;
      // Whole seconds count: with a window of 75, an age of 75,999 ms still passes and 76,000 ms
      // does not. A file stamped later than `now_ms` is left out.
      if (age_ms < 0 || age_ms / 1000 > window_s) continue;
      const std::string ext = extension(file.name);
      if (!starts_with(file.name, "event-") || (ext != "json" && ext != "jpg" && ext != "png")) continue;
      selected.push_back({index, file.name, file.modified_ms});
      events = true;
    }
    if (!events) continue;  // the folder is closed again
    for (const char* name : kRunFiles) {
      Result<FolderEntry> file = folder->entry(name);
      // Stamped `now_ms`, which no selected event exceeds, so manifests and references sort ahead
      // of older events and get their share of the limits first. A run file that is absent is
      // simply not selected.
      if (file.ok() && file->kind == EntryKind::File) selected.push_back({index, name, now_ms});
    }
    folders.push_back(std::move(folder).value());
  }
  // Newest first. The stable sort keeps the order of selection among equal stamps, so the run
  // files stay grouped by run.
  std::stable_sort(selected.begin(), selected.end(),
                   [](const Selected& a, const Selected& b) { return a.stamp_ms > b.stamp_ms; });

  std::uint64_t total = 0;
  for (const Selected& item : selected) {
    const SourceFolder& folder = folders[item.run];
    // Looked at again, because the file may have grown or gone since the listing. A failure here
    // ends the export, while one in opening or copying skips just that file.
    Result<FolderEntry> info = folder.entry(item.name);
    if (!info.ok()) return info.error();
    // Goes on rather than stopping: with 95 of 96 MiB used, a 2 MiB file is passed over, but a
    // later one of 0.5 MiB still fits.
    if (copies.files >= kBundleFileLimit || total + info->size > kBundleLimitBytes) continue;
    Result<SourceFile> source = folder.open_file(item.name);
    if (!source.ok()) continue;
    // At most the size looked at, so that a file still growing cannot break the limit.
    const fs::path target = destination / (folder.path().filename().string() + "-" + item.name);
    // The run folder's name in the target keeps the manifest.json of two runs apart.
    Result<std::uint64_t> copied = copy_file(*source, target, info->size);
    if (!copied.ok()) continue;
    copies.files += 1;
    if (is_image(item.name)) copies.images += 1;
    // Charges the size looked at, which is the most the copy was allowed to take.
    total += info->size;
  }
  return copies;
}

Result<Json> write_bundle(const RuntimeAccess& runtime, const fs::path& profile_folder, const Json& diagnosis,
                          const core::Clock& clock) {
  // The runtime is told the folder as JSON text, which cannot carry any other bytes.
  if (!core::json::is_utf8(profile_folder.string())) return Error("path contains invalid UTF-8 characters");
  Result<fs::path> folder = create_bundle_folder(profile_folder);
  if (!folder.ok()) return folder.error();
  const std::string path = folder->string();

  Result<Json> motion = runtime({{"command", "motion_dump"}});
  if (!motion.ok()) return motion.error();
  if (core::Status written = write_json_file(*folder, "state.json", *motion); !written.ok()) return written.error();
  if (core::Status written = write_json_file(*folder, "diagnosis.json", diagnosis); !written.ok()) {
    return written.error();
  }
  Result<Json> snapshot = runtime({{"command", "diagnostic_snapshot"}, {"folder", path}});
  if (!snapshot.ok()) return snapshot.error();
  if (core::Status written = write_json_file(*folder, "current-images.json", *snapshot); !written.ok()) {
    return written.error();
  }
  Result<Json> evidence = collect_classic_evidence(*folder, runtime);
  if (!evidence.ok()) return evidence.error();
  // The clock is read here, after the runtime has answered, so the 75 s count back from this step
  // and not from the start of the bundle.
  Result<ReportCopies> history = export_reports_and_references(profile_folder / "round-reports", *folder,
                                                               kBundleHistorySeconds, clock.wall_ms());
  if (!history.ok()) return history.error();

  // Counts the cameras marked as saved, not the cameras listed: three entries of which one has
  // `saved` false give 2.
  const std::uint64_t current = saved_cameras(*snapshot);
  const Json& classic_images = member(*evidence, "images");
  const Json& frames = member(*motion, "frames");
  const Json bundle = {{"app_version", core::kAppVersion},
                       {"cameras", member(*snapshot, "cameras")},
                       {"classic_evidence", "classic-evidence.json"},
                       {"classic_images", classic_images},
                       {"current_image_role", "CURRENT_AT_EXPORT_NOT_ORIGINAL_THROW"},
                       {"current_images", current},
                       {"historical_files", history->files},
                       {"historical_images", history->images},
                       {"historical_limit_bytes", kBundleLimitBytes},
                       {"motion_frames", frames},
                       {"running", member(*snapshot, "running")},
                       {"schema", "orvane-diagnostic-bundle-v1"},
                       {"setup_only", member(*snapshot, "setup_only")}};
  if (core::Status written = write_json_file(*folder, "bundle.json", bundle); !written.ok()) return written.error();
  // Needed as a number for the sum alone; a value that is no unsigned integer counts as 0 there,
  // while `classic_images` itself is passed on unchanged.
  const std::uint64_t evidence_images = core::json::unsigned_value(classic_images).value_or(0);
  // `images` adds up the three sources: 12 from the history, 3 current and 4 of the engine's
  // evidence give 19.
  return Json{{"cameras", member(*snapshot, "cameras")},
              {"classic_images", classic_images},
              {"current_images", current},
              {"frames", frames},
              {"images", history->images + current + evidence_images},
              {"path", path}};
}

}  // namespace orv::diagnostic_bundle
