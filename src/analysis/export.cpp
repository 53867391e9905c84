/*
 * Gathers recent round evidence into a new folder and adds a page, a manifest and a zip.
 * export_analysis checks the account, creates the folder, gets the runs from find_runs and sends
 * their files through add_export_file, which copies each under a name prefixed with its run.
 * AnalysisExportState carries the byte total, exported names, file list and omissions from step to
 * step, so the manifest and page can only be built after the last copy. A file over a limit is
 * noted as omitted and the export continues, whereas a failed copy ends it.
 */
#include "analysis/export.h"

#include "analysis/names.h"
#include "analysis/page.h"
#include "analysis/zip_writer.h"
#include "core/files.h"
#include "core/ids.h"
#include "core/version.h"
#include "preferences/administrator.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

namespace orv::analysis {
namespace {

namespace fs = std::filesystem;
using core::Error;
using core::Result;
using core::json::member;
using diagnostic_bundle::EntryKind;
using diagnostic_bundle::FolderEntry;
using diagnostic_bundle::SourceFile;
using diagnostic_bundle::SourceFolder;

// Tried for each run; one that is absent ends up in the omitted list and does not stop the export.
constexpr std::array<const char*, 4> kRunFiles{"manifest.json", "reference-1.png", "reference-2.png",
                                               "reference-3.png"};

struct Record {
  std::string name;
  std::int64_t modified_ms = 0;
};

// As returned by find_runs, records is never empty and newest_ms equals the time of its first
// element.
struct Run {
  SourceFolder folder;
  std::string name;
  std::vector<Record> records;  // newest first
  std::int64_t newest_ms = 0;
};

Result<std::string> read_source(const SourceFolder& folder, const std::string& name, std::uint64_t limit) {
  Result<SourceFile> file = folder.open_file(name);
  if (!file.ok()) return file.error();
  return file->read_all(static_cast<std::size_t>(limit));
}

// The run folders with event records of the window, newest run first. Errors: a qualifying
// manifest that cannot be read, a qualifying run folder that cannot be listed.
Result<std::vector<Run>> find_runs(const fs::path& reports, std::int64_t now_ms) {
  std::vector<Run> runs;
  Result<SourceFolder> root = SourceFolder::open(reports);
  // A reports folder that cannot be opened or listed counts as having no runs, so the export still
  // succeeds with an empty event list.
  if (!root.ok()) return runs;
  Result<std::vector<FolderEntry>> entries = root->list();
  if (!entries.ok()) return runs;
  for (const FolderEntry& entry : *entries) {
    if (entry.kind != EntryKind::Folder || !is_safe_name(entry.name) || entry.name.rfind("orv-", 0) != 0) continue;
    Result<SourceFolder> folder = root->open_folder(entry.name);
    if (!folder.ok()) continue;  // gone, or swapped for a link, since the listing
    Result<FolderEntry> manifest = folder->entry("manifest.json");
    if (!manifest.ok() || manifest->kind != EntryKind::File || manifest->size > kRecordLimitBytes) continue;
    Result<std::string> text = read_source(*folder, "manifest.json", kRecordLimitBytes);
    if (!text.ok()) return text.error();
    Result<Json> parsed = core::json::parse(*text);
    // A manifest that does not parse or has another schema only disqualifies its folder; one that
    // cannot be read has already ended the search above.
    if (!parsed.ok() || !core::json::is_text(member(*parsed, "schema"), "orvane-round-evidence-v1")) continue;
    Result<std::vector<FolderEntry>> files = folder->list();
    if (!files.ok()) return files.error();
    // Moves the folder handle away, so the listing has to be taken before this line.
    Run run{std::move(folder).value(), entry.name, {}, 0};
    for (const FolderEntry& file : *files) {
      if (file.kind != EntryKind::File || !is_event_record_name(file.name) || file.size > kRecordLimitBytes) continue;
      // A negative age is a file dated after now_ms and is skipped. The division drops the
      // fraction, so a record up to 999 ms past the window still counts.
      const std::int64_t age_ms = now_ms - file.modified_ms;
      if (age_ms < 0 || age_ms / 1000 > kHistoryWindowSeconds) continue;
      run.records.push_back({file.name, file.modified_ms});
    }
    // Without a record in the window the run is left out altogether, reference images included.
    // This also makes front() below valid.
    if (run.records.empty()) continue;
    std::stable_sort(run.records.begin(), run.records.end(),
                     [](const Record& a, const Record& b) { return a.modified_ms > b.modified_ms; });
    run.newest_ms = run.records.front().modified_ms;
    runs.push_back(std::move(run));
  }
  std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.newest_ms > b.newest_ms; });
  return runs;
}

// The image references of an event record, in the order they are exported.
std::vector<std::string> image_references(const Json& record) {
  std::vector<std::string> refs;
  // Values of the wrong type are passed over, so a malformed record yields fewer references and no
  // error. Duplicates stay in the list; add_export_file copies a repeated name once.
  auto strings = [&refs](const Json& list) {
    if (!list.is_array()) return;
    for (const Json& item : list) {
      if (item.is_string()) refs.push_back(item.get<std::string>());
    }
  };
  strings(member(record, "images"));
  const Json& frames = member(record, "motion_frames");
  if (frames.is_array()) {
    for (const Json& frame : frames) strings(member(frame, "images"));
  }
  for (const char* key : {"image_3d", "image_view"}) {
    const Json& value = member(record, key);
    if (value.is_string()) refs.push_back(value.get<std::string>());
  }
  const Json& dump = member(record, "dump_images");
  if (dump.is_object()) {
    for (const auto& [key, value] : dump.items()) {
      if (value.is_string()) refs.push_back(value.get<std::string>());
    }
  }
  return refs;
}

// The record's reduced form, for the page once its budget is used up.
Json reduced(const Json& record) {
  const Json& result = member(record, "result");
  // Only the page gets this form. The complete record has been copied to the export folder by
  // then.
  return {{"images", member(record, "images")},
          {"monotonic_seconds", member(record, "monotonic_seconds")},
          {"result", {{"reason", member(result, "reason")}, {"status", member(result, "status")}}},
          {"status", member(record, "status")},
          {"viewer_details_omitted_due_to_budget", true}};
}

// Writes one of the export's own documents and lists it with what was written.
core::Status add_document(AnalysisExportState& state, const std::string& name, const Json& value) {
  std::string bytes;
  // Turns an exception from serializing into an Error, the way callers expect failures.
  try {
    bytes = core::json::write_indented(value);
  } catch (const std::exception& e) {
    return Error(e.what());
  }
  const fs::path path = state.folder / name;
  if (core::Status written = diagnostic_bundle::write_copy(path, bytes); !written.ok()) return written;
  state.exported.insert(name);
  // Hash and size are taken from the file read back, so they describe what is on disk. The read
  // limit is wider than the export limit because these documents are neither checked against it
  // nor added to state.bytes.
  Result<std::string> back = core::read_file(path, static_cast<std::size_t>(kExportLimitBytes) * 4);
  if (!back.ok()) return back.error();
  state.files.push_back({{"file", name}, {"sha256", core::sha256_hex(*back)}, {"size", back->size()}});
  return {};
}

}  // namespace

// True means export_name is in the folder, copied now or earlier; false means it was added to the
// omitted list. An Error is meant to end the export.
Result<bool> add_export_file(AnalysisExportState& state, const SourceFolder& source, const std::string& name,
                             const std::string& export_name) {
  // Comes before the limit checks, so a file referenced by several records uses budget once and is
  // listed once.
  if (state.exported.count(export_name) != 0) return true;
  if (!is_safe_name(export_name)) return Error(kUnsafeExportName);
  auto omit = [&]() -> Result<bool> {
    state.omitted.push_back(export_name);
    return false;
  };
  Result<FolderEntry> entry = source.entry(name);
  // The entry must be known good before its kind and size are read, hence the order. A file that
  // brings the total exactly to the limit is still accepted.
  if (!entry.ok() || entry->kind != EntryKind::File || entry->size > kCopyLimitBytes ||
      state.files.size() >= kCopyLimitFiles || state.bytes + entry->size > kExportLimitBytes) {
    return omit();
  }
  Result<SourceFile> file = source.open_file(name);
  if (!file.ok()) return file.error();
  Result<std::string> bytes = file->read_all(static_cast<std::size_t>(kCopyLimitBytes));
  if (!bytes.ok()) return bytes.error();
  // A file that grew past a limit since it was looked at is left out as well.
  if (bytes->size() > kCopyLimitBytes || state.bytes + bytes->size() > kExportLimitBytes) return omit();
  if (core::Status written = diagnostic_bundle::write_copy(state.folder / export_name, *bytes); !written.ok()) {
    return written.error();
  }
  // Updated only after the write succeeded, so the totals and the list cover just the files that
  // were written.
  state.bytes += bytes->size();
  state.exported.insert(export_name);
  state.files.push_back({{"file", export_name}, {"sha256", core::sha256_hex(*bytes)}, {"size", bytes->size()}});
  return true;
}

Result<Json> export_analysis(const fs::path& base, const std::string& account_id, const Json& diagnosis,
                             const Json& motion_dump, const core::Clock& clock) {
  if (!preferences::is_administrator(account_id)) return Error(kAdministratorOnly);
  // Every path of the reply is this one with ASCII names below it.
  if (!core::json::is_utf8(base.string())) return Error("path contains invalid UTF-8 characters");

  const fs::path parent = base / "analysis";
  if (core::Status created = core::create_folder(parent); !created.ok()) return created.error();
  AnalysisExportState state;
  state.folder = parent / ("Orvane-Analyse-" + core::uuid_v4());
  // mkdir fails if the name already exists, so an export never mixes with older content. Mode 0700
  // keeps other users out.
  if (::mkdir(state.folder.c_str(), 0700) != 0) {
    return Error("cannot create " + state.folder.string() + ": " + core::errno_text(errno));
  }

  Result<std::vector<Run>> runs = find_runs(base / "round-reports", clock.wall_ms());
  if (!runs.ok()) return runs.error();
  Json events = Json::array();
  std::uint64_t page_bytes = 0;
  for (const Run& run : *runs) {
    for (const char* file : kRunFiles) {
      // All runs share one flat folder, and the prefix keeps their equal file names apart: run
      // "orv-a" yields "orv-a-manifest.json".
      Result<bool> added = add_export_file(state, run.folder, file, run.name + "-" + file);
      if (!added.ok()) return added.error();
    }
    for (const Record& record : run.records) {
      const std::string export_name = run.name + "-" + record.name;
      Result<bool> added = add_export_file(state, run.folder, record.name, export_name);
      if (!added.ok()) return added.error();
      // A record that was not copied gets no event on the page, and its images are not collected
      // either.
      if (!*added) continue;
      Result<std::string> text = read_source(run.folder, record.name, kCopyLimitBytes);
      if (!text.ok()) return text.error();
      Result<Json> parsed = core::json::parse(*text);
      if (!parsed.ok() || !parsed->is_object()) {
        state.omitted.push_back(export_name);
        continue;
      }
      for (const std::string& ref : image_references(*parsed)) {
        // The reference is text from inside the record, so it is checked before it is used as a
        // file name.
        if (!is_exportable_file(ref)) {
          state.omitted.push_back(ref);
          continue;
        }
        Result<bool> image = add_export_file(state, run.folder, ref, run.name + "-" + ref);
        // The bool needs no look: add_export_file has already noted an omission, and the event is
        // kept without that image.
        if (!image.ok()) return image.error();
      }
      const std::uint64_t length = core::json::write_compact(*parsed).size();
      Json data;
      // Runs and records arrive newest first, so recent ones get the space. With a budget of 100
      // and 90 used, a record of 20 is reduced and adds nothing to the count; a later one of 10
      // still fits in full.
      if (page_bytes + length <= kPageBudgetBytes) {
        page_bytes += length;
        data = std::move(parsed).value();
      } else {
        data = reduced(*parsed);
      }
      events.push_back({{"data", std::move(data)}, {"name", export_name}});
    }
  }

  if (core::Status written = add_document(state, "diagnosis.json", diagnosis); !written.ok()) return written.error();
  if (core::Status written = add_document(state, "state.json", motion_dump); !written.ok()) return written.error();

  const std::int64_t now_ms = clock.wall_ms();
  // The unsigned cast below would turn -1 into 18446744073709551615.
  if (now_ms < 0) return Error("system time before 1970");
  // Takes the file list as it stands after both documents were added. The page and the manifest
  // are written later and are not in it.
  const Json manifest = {{"app_version", core::kAppVersion},
                         {"automatic_learning", false},
                         {"created_at_unix_ms", static_cast<std::uint64_t>(now_ms)},
                         {"events", events.size()},
                         {"files", state.files},
                         {"history_window_seconds", kHistoryWindowSeconds},
                         {"limit_bytes", kExportLimitBytes},
                         {"local_only", true},
                         {"omitted", state.omitted},
                         {"originals_unchanged", true},
                         {"owner_id", account_id},
                         {"schema", "orvane-admin-analysis-v1"}};
  // Read before events is moved into page_data, since the reply needs the count afterwards.
  const std::size_t event_count = events.size();
  const Json page_data = {{"diagnosis", diagnosis},
                          {"events", std::move(events)},
                          {"files", state.files},
                          {"manifest", manifest},
                          {"motion", member(motion_dump, "motionState")},
                          {"omitted", state.omitted},
                          {"version", core::kAppVersion}};
  Result<std::string> page = render_page(page_data);
  if (!page.ok()) return page.error();
  const fs::path html = state.folder / "analysis.html";
  if (core::Status written = diagnostic_bundle::write_copy(html, *page); !written.ok()) return written.error();
  if (core::Status written =
          diagnostic_bundle::write_copy(state.folder / "analysis-manifest.json", core::json::write_indented(manifest));
      !written.ok()) {
    return written.error();
  }

  const fs::path archive = state.folder.string() + ".zip";
  // Runs last so that the folder is complete, and the archive lies beside the folder, not in it. A
  // failure here does not fail the export: the reply then has a null zip and the reason in
  // zip_error.
  const core::Status zipped = write_zip(state.folder, archive);
  return Json{{"events", event_count},
              {"files", state.files.size()},
              {"html", html.string()},
              {"omitted", state.omitted.size()},
              {"path", state.folder.string()},
              {"zip", zipped.ok() ? Json(archive.string()) : Json(nullptr)},
              {"zip_error", zipped.ok() ? Json(nullptr) : Json(zipped.error().full())}};
}

}  // namespace orv::analysis
