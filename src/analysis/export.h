// The administrator's analysis export: one new folder "analysis/Orvane-Analyse-<uuid>" of the
// profile with copies of the round-report evidence of the last 600 s (event records, the images
// they name, the runs' manifests and reference images, flat as "<run>-<file>"), the diagnosis
// document, the runtime's motion dump, the manifest "analysis-manifest.json" (every copy with its
// size and SHA-256), the offline viewer "analysis.html" (page.h), and the folder packed into
// "<folder>.zip" beside it (zip_writer.h). Round-report files are only read, never changed.
//
// Only the configured administrator may export (preferences/administrator.h). Sources are reached
// through their folders opened without following links: only regular files of the run folders
// are copied, and only names that pass the safe-name rule. Limits: 12 MiB per copy, 2000 copies,
// 256 MiB in all, 4 MiB per manifest or event record, 16 MiB of full records in the page.
// Runs on the caller's thread (the service's, inside "analysis_export").
#pragma once

#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"
#include "diagnostic_bundle/source_folder.h"

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

namespace orv::analysis {

using core::json::Json;

inline constexpr const char* kAdministratorOnly = "Adminanalyse ausschließlich für Pemmick verfügbar";
inline constexpr const char* kUnsafeExportName = "Ungültiger Exportname";
inline constexpr std::int64_t kHistoryWindowSeconds = 600;
inline constexpr std::uint64_t kRecordLimitBytes = 4194304;
inline constexpr std::uint64_t kCopyLimitBytes = 12582912;
inline constexpr std::size_t kCopyLimitFiles = 2000;
inline constexpr std::uint64_t kExportLimitBytes = 268435456;
inline constexpr std::uint64_t kPageBudgetBytes = 16777216;

// What one export has done so far; discarded at its end.
struct AnalysisExportState {
  std::filesystem::path folder;
  Json files = Json::array();    // {file, sha256, size} in the order of copying
  Json omitted = Json::array();  // texts, in order of occurrence
  std::set<std::string> exported;
  std::uint64_t bytes = 0;
};

// Adds the file `name` of `source` to the export as `export_name`: true when it is (now or
// already) part of the export, false when it went on the omitted list (missing, not a regular
// file, over a limit). Errors: an export name that is not safe ("Ungültiger Exportname"), a
// read or write failure.
core::Result<bool> add_export_file(AnalysisExportState& state, const diagnostic_bundle::SourceFolder& source,
                                   const std::string& name, const std::string& export_name);

// The export for `account_id` into `base` (the profile folder): {events, files, html, omitted,
// path, zip, zip_error}. A failed archive is reported in zip_error; the folder export stands.
// Errors: the administrator check, an unsafe export name, the file system's (what was written
// stays).
core::Result<Json> export_analysis(const std::filesystem::path& base, const std::string& account_id,
                                   const Json& diagnosis, const Json& motion_dump,
                                   const core::Clock& clock = core::system_clock());

}  // namespace orv::analysis
