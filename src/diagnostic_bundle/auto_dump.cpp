/*
 * Splits an automatic dump into a part that must happen at once and a part that may take its time.
 * start_auto_dump creates the folder, collects both runtime answers and moves everything into a
 * job; the detached thread then writes the documents, copies the round reports, writes the index
 * and removes old dumps. The two parts share no memory, because the job owns its copies. Errors
 * reach the caller up to the start of the thread; after that a failed step is passed over and the
 * next one runs.
 */
#include "diagnostic_bundle/auto_dump.h"

#include "cloud/threads.h"
#include "core/version.h"
#include "diagnostic_bundle/bundle.h"
#include "diagnostic_bundle/source_folder.h"
#include "platform/thread_name.h"

#include <algorithm>
#include <system_error>
#include <thread>

namespace orv::diagnostic_bundle {
namespace {

namespace fs = std::filesystem;
using core::Error;
using core::Result;
using core::json::member;

constexpr std::uint64_t kMinWindow = 75;
constexpr std::uint64_t kMaxWindow = 900;
constexpr const char* kAutoDumpPrefix = "Orvane-autodump-";

// The reason becomes part of a folder name, so a "/", a "." or a digit is refused, as are an empty
// word and one of more than 64 characters.
bool is_reason_word(const std::string& reason) {
  return !reason.empty() && reason.size() <= 64 &&
         std::all_of(reason.begin(), reason.end(), [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; });
}

// A document that cannot be serialised becomes an empty file; write errors are left alone.
void write_document(const fs::path& folder, const char* name, const Json& value) {
  std::string bytes;
  try {
    bytes = pretty_json(value);
  } catch (const std::exception&) {
    bytes.clear();
  }
  (void)write_copy(folder / name, bytes);
}

}  // namespace

Result<fs::path> start_auto_dump(const RuntimeAccess& runtime, const fs::path& profile_folder, const Json& diagnosis,
                                 const std::string& reason, std::uint64_t window_s, const core::Clock& clock) {
  if (!is_reason_word(reason)) return Error("invalid dump reason");
  if (!core::json::is_utf8(profile_folder.string())) return Error("path contains invalid UTF-8 characters");
  // Read before the runtime is asked, so the time its answers take does not shift the round-report
  // window.
  const std::int64_t now_ms = clock.wall_ms();
  Result<fs::path> folder =
      create_diagnostics_folder(profile_folder, kAutoDumpPrefix + unix_seconds_text(clock) + "-" + reason);
  if (!folder.ok()) return folder.error();
  // From here on an error returns with the new folder left in place.
  Result<Json> motion = runtime({{"command", "motion_dump"}});
  if (!motion.ok()) return motion.error();
  Json document = diagnosis;
  // Only an object can take the string key set next; another kind of diagnosis is replaced by an
  // empty object.
  if (!document.is_object()) document = Json::object();
  document["auto_dump_reason"] = reason;
  // The folder has to exist by now, as the runtime is given its path.
  Result<Json> snapshot = runtime({{"command", "diagnostic_snapshot"}, {"folder", folder->string()}});
  if (!snapshot.ok()) return snapshot.error();

  AutoDumpJob job{*folder,
                  reason,
                  std::move(motion).value(),
                  std::move(document),
                  std::move(snapshot).value(),
                  profile_folder / "round-reports",
                  window_s,
                  now_ms,
                  profile_folder / "diagnostics"};
  // Announced before the thread exists, so there is no moment in which it runs unannounced. If the
  // start throws, the announcement is taken back below; otherwise a count would remain for a
  // thread that never ran.
  cloud::announce_detached_thread();
  try {
    // The lambda is mutable so that the job can be moved on into auto_dump_thread instead of being
    // copied a second time.
    std::thread([job = std::move(job)]() mutable {
      cloud::DetachedThreadScope counted;
      auto_dump_thread(std::move(job));
    }).detach();
  } catch (const std::system_error& e) {
    cloud::cancel_detached_thread();
    return Error("cannot start orv-autodump", Error(e.what()));
  }
  return folder;
}

void auto_dump_thread(AutoDumpJob job) {
  platform::set_thread_name("orv-autodump");
  write_document(job.folder, "state.json", job.motion_dump);
  write_document(job.folder, "diagnosis.json", job.diagnosis);
  write_document(job.folder, "current-images.json", job.snapshot);
  // A request for 10 s looks back 75 s, one for 3600 s looks back 900 s.
  const std::uint64_t window = std::clamp(job.window_s, kMinWindow, kMaxWindow);
  Result<ReportCopies> copies =
      export_reports_and_references(job.report_root, job.folder, static_cast<std::int64_t>(window), job.now_ms);
  // If the export ends with an error, bundle.json is still written, with both counts 0.
  const ReportCopies history = copies.ok() ? *copies : ReportCopies{};
  const Json bundle = {{"app_version", core::kAppVersion},
                       {"automatic", true},
                       {"current_image_role", "CURRENT_AT_EXPORT_NOT_ORIGINAL_THROW"},
                       {"historical_files", history.files},
                       {"historical_images", history.images},
                       {"motion_frames", member(job.motion_dump, "frames")},
                       {"reason", job.reason},
                       {"schema", "orvane-diagnostic-bundle-v1"}};
  write_document(job.folder, "bundle.json", bundle);
  (void)prune_auto_dumps(job.diagnostics, kAutoDumpsKept);
}

// Called last by the dump thread, so the dump just written is among the folders counted against
// `keep`.
Result<std::size_t> prune_auto_dumps(const fs::path& diagnostics, std::size_t keep) {
  Result<SourceFolder> folder = SourceFolder::open(diagnostics);
  if (!folder.ok()) return folder.error();
  Result<std::vector<FolderEntry>> entries = folder->list();
  if (!entries.ok()) return entries.error();
  std::vector<std::string> dumps;
  for (const FolderEntry& entry : *entries) {
    // Both the kind and the prefix must match; this is what keeps manual bundles and links out of
    // the removal.
    if (entry.kind == EntryKind::Folder && entry.name.rfind(kAutoDumpPrefix, 0) == 0) dumps.push_back(entry.name);
  }
  // Listed in name order: with the Unix seconds in the name, oldest first.
  std::size_t removed = 0;
  // With 5 dumps and keep 3, i takes 0 and 1, the two oldest. The sum stands on the left because
  // dumps.size() - keep would wrap around when there are fewer dumps than `keep`.
  for (std::size_t i = 0; i + keep < dumps.size(); ++i) {
    std::error_code ec;
    fs::remove_all(diagnostics / dumps[i], ec);  // removes links inside, never what they point to
    if (ec) return Error("cannot remove " + (diagnostics / dumps[i]).string() + ": " + ec.message());
    ++removed;
  }
  return removed;
}

}  // namespace orv::diagnostic_bundle
