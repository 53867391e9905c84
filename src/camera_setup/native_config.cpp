/*
 * Turns a confirmed calibration result into files on disk and finds such files again later.
 * Writing runs in a fixed order: the result is checked, the three reference images are hashed, the
 * configuration is built in memory, and last the quality file and then the configuration are
 * written. Listing compares canonical paths, so one configuration reached by two routes appears
 * once. The helpers for sorted folder listings, reference paths and file digests stand alone and
 * keep no state between calls.
 */
#include "camera_setup/native_config.h"

#include "localization/text.h"
#include "core/files.h"
#include "core/ids.h"
#include "core/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <system_error>

namespace orv::camera_setup {
namespace {

namespace fs = std::filesystem;
using core::json::member;

constexpr double kDefaultRingRadii[] = {6.0, 16.75, 96.5, 106.5, 160.0, 170.0};
// Replaces the default radii when the result names one of the two OPENCV pipelines; both tables go
// into the file in the order given here.
constexpr double kLensRingRadii[] = {6.35, 15.9, 99.0, 107.0, 162.0, 170.0};
constexpr std::size_t kMaxListed = 100;

Json radii(const double (&values)[6]) {
  Json out = Json::array();
  for (double v : values) out.push_back(v);
  return out;
}

// The size is tested as well because all_of is true for an empty array; an "accepted" value other
// than JSON true fails the whole set.
bool three_accepted_reports(const Json& reports) {
  return reports.is_array() && reports.size() == 3 &&
         std::all_of(reports.begin(), reports.end(),
                     [](const Json& r) { return member(r, "accepted") == Json(true); });
}

}  // namespace

core::Result<fs::path> write_native_config(const Json& base, const Json& result) {
  const Json& reports = member(result, "reports");
  if (!three_accepted_reports(reports)) {
    return core::Error("Drei bestätigte Kalibrierungen erforderlich");
  }
  const Json& folder_text = member(result, "folder");
  if (!folder_text.is_string()) return core::Error("Kalibrierordner fehlt");
  const fs::path folder = folder_text.get<std::string>();

  // Works on a copy: keys of the base that are not set below survive into the new file, the others
  // are overwritten. A base that is no object counts as empty.
  Json config = base.is_object() ? base : Json::object();
  Json references = Json::array(), digests = Json::array();
  // Hashing comes before any writing, so a missing or unreadable CAM_1.png to CAM_3.png ends the
  // call with both output files untouched.
  for (int k = 1; k <= 3; ++k) {
    const fs::path reference = folder / fmt::format("CAM_{}.png", k);
    auto digest = file_sha256(reference);
    if (!digest.ok()) return digest.error();
    references.push_back(reference.string());
    digests.push_back(*digest);
  }
  config["references"] = std::move(references);
  config["reference_sha256"] = std::move(digests);
  config["calibrations"] = member(result, "calibrations");
  config["ring_radii"] = radii(kDefaultRingRadii);
  config["miss_radius_mm"] = 300.0;
  const Json& surround = member(base, "surround_enabled");
  // Only a real boolean in the base is taken over; a missing value or a text such as "false" gives
  // true.
  config["surround_enabled"] = surround.is_boolean() ? surround.get<bool>() : true;
  config["reference_review"] = "CONFIRMED_EMPTY";
  config["lens_pipeline"] = "RAW";
  config["calibration_method"] = "NATIVE_AUTO_WITH_SECTOR20";

  const std::string pipeline = core::json::string_or(result, "lens_pipeline");
  // These two pipelines replace the RAW defaults set above and need one camera model per camera.
  // Any other pipeline text leaves the defaults, and its camera models are not copied from the
  // result.
  if (pipeline == "OPENCV_LENS_HOMOGRAPHY_V1" || pipeline == "OPENCV_PINHOLE_V1") {
    const Json& models = member(result, "camera_models");
    if (!models.is_array() || models.size() != 3) {
      return core::Error("Drei Kameramodelle erforderlich");
    }
    config["camera_models"] = models;
    config["lens_pipeline"] = pipeline;
    config["calibration_method"] =
        pipeline == "OPENCV_LENS_HOMOGRAPHY_V1" ? "ORVANE_MANUAL_REVIEWED" : "ORVANE_VISION_V1";
    config["ring_radii"] = radii(kLensRingRadii);
  }

  // The quality file goes first because list_calibrations recognises a calibration by its
  // native-config.json: if this write fails, a new folder does not show up in the list.
  if (core::Status written = core::write_file_atomic(folder / "calibration-quality.json",
                                                     core::json::write_indented(reports));
      !written.ok()) {
    return written.error();
  }
  const fs::path target = folder / "native-config.json";
  if (core::Status written = core::write_file_atomic(target, core::json::write_indented(config));
      !written.ok()) {
    return written.error();
  }
  return target;
}

core::Result<std::vector<SavedCalibration>> list_calibrations(
    const fs::path& profile_folder, const std::optional<std::string>& active_path) {
  std::vector<fs::path> candidates;
  std::optional<fs::path> active;
  std::error_code ec;
  if (active_path) {
    // An active path that cannot be resolved is no error; the list then simply has no active
    // entry.
    fs::path resolved = fs::canonical(*active_path, ec);
    if (!ec) {
      active = resolved;
      candidates.push_back(std::move(resolved));
    }
  }
  const fs::path calibrations = profile_folder / "calibrations";
  if (fs::exists(fs::symlink_status(calibrations, ec))) {
    auto entries = sorted_entries(calibrations);
    if (!entries.ok()) return entries.error();
    for (const fs::directory_entry& entry : *entries) {
      const fs::file_status status = fs::symlink_status(entry.path(), ec);
      if (ec) return core::Error(entry.path().string() + ": " + ec.message());
      if (!fs::is_directory(status)) continue;
      // Resolving fails when the sub-folder has no native-config.json, which is how unfinished
      // calibrations drop out.
      fs::path config = fs::canonical(entry.path() / "native-config.json", ec);
      if (ec) continue;
      // The active configuration often lies in this folder too and was added above; without this
      // test it would be listed twice.
      if (std::find(candidates.begin(), candidates.end(), config) == candidates.end()) {
        candidates.push_back(std::move(config));
      }
    }
  }

  std::vector<SavedCalibration> list;
  for (const fs::path& candidate : candidates) {
    const fs::file_time_type modified = fs::last_write_time(candidate, ec);
    if (ec) continue;
    list.push_back({candidate, format_local_file_time(modified), modified,
                    active && *active == candidate});
  }
  // Candidates are distinct paths, so the last comparison settles equal times and the order does
  // not depend on the folder listing.
  std::stable_sort(list.begin(), list.end(), [](const SavedCalibration& a, const SavedCalibration& b) {
    if (a.active != b.active) return a.active;
    if (a.modified != b.modified) return a.modified > b.modified;
    return a.path < b.path;
  });
  // Cut after sorting, so the active entry stays: of 130 usable candidates, the active one and the
  // 99 newest others remain.
  if (list.size() > kMaxListed) list.resize(kMaxListed);
  return list;
}

std::string format_local_file_time(fs::file_time_type time) {
  const auto system = std::chrono::file_clock::to_sys(time);
  const auto seconds =
      std::chrono::floor<std::chrono::seconds>(system.time_since_epoch()).count();
  // Times before 1970 are shown as the epoch: half a second before it floors to -1 and becomes 0.
  const std::time_t unix_seconds = seconds < 0 ? 0 : static_cast<std::time_t>(seconds);
  std::tm local{};
  if (::localtime_r(&unix_seconds, &local) == nullptr) {
    return localization::compose("Unix-Zeit {}", unix_seconds);
  }
  // tm_mon counts from 0 and tm_year from 1900, so 11 and 124 print as 12.2024.
  return localization::compose("{:02}.{:02}.{} · {:02}:{:02}:{:02}", local.tm_mday, local.tm_mon + 1,
                     local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
}

bool entry_name_less(const fs::directory_entry& a, const fs::directory_entry& b) {
  // Compares characters, not numbers: "CAM_10.png" comes before "CAM_2.png".
  return a.path().filename().native() < b.path().filename().native();
}

core::Result<std::vector<fs::directory_entry>> sorted_entries(const fs::path& folder) {
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return core::Error(folder.string() + ": " + ec.message());
  // On an error increment sets ec and makes the iterator equal to the end, so the loop stops and
  // the test after it discards the partial listing.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    entries.push_back(*it);
  }
  if (ec) return core::Error(folder.string() + ": " + ec.message());
  std::sort(entries.begin(), entries.end(), entry_name_less);
  return entries;
}

fs::path resolve_reference(const fs::path& folder, std::string_view text) {
  fs::path path{std::string(text)};
  return path.is_absolute() ? path : folder / path;
}

bool digest_matches(std::string_view stored, std::string_view computed) {
  return core::equals_ignoring_ascii_case(stored, computed);
}

core::Result<std::string> file_sha256(const fs::path& path) {
  // The whole file is in memory while it is hashed; the limit passed on is 256 << 20 = 268,435,456
  // bytes.
  auto bytes = core::read_file(path, kMaxReferenceBytes);
  if (!bytes.ok()) return bytes.error();
  return core::sha256_hex(*bytes);
}

}  // namespace orv::camera_setup
