/*
 * Keeps each account's preferences and the pointer to its active calibration in one profile
 * folder. The savers share a path: load_preferences(), change some members, write_preferences().
 * The active calibration has its own text file; load_preferences() adds it to the object as
 * "active_config" and write_preferences() strips it again, so the two files cannot disagree. A
 * change of calibration goes through write_active_config(), which also prunes old calibration
 * folders. No lock is held between load and write, so savers for the same account must not
 * overlap.
 */
#include "preferences/preferences.h"

#include "camera_setup/modes.h"
#include "camera_setup/native_config.h"
#include "core/files.h"
#include "core/ids.h"
#include "core/text.h"
#include "localization/text.h"
#include "preferences/setup_checks.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <optional>
#include <system_error>
#include <vector>

namespace orv::preferences {
namespace {

namespace fs = std::filesystem;
using core::json::is_true;
using core::json::member;
using core::json::unsigned_value;

constexpr mode_t kProfileMode = 0700;
constexpr const char* kPreferencesFile = "preferences.json";
constexpr const char* kOptionResetCopy = "preferences-before-option-reset.json";
constexpr const char* kPointerFile = "active-config.txt";
constexpr std::size_t kMaxPointerBytes = 64u << 10;
constexpr auto kIncompleteFolderAge = std::chrono::seconds(3600);

// Looks at the entry itself: a link to a regular file does not count, and neither does a missing
// file or one whose status cannot be read.
bool is_plain_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

std::uint64_t unix_seconds(const core::Clock& clock) {
  const std::int64_t ms = clock.wall_ms();
  // A clock before 1970 gives 0 instead of wrapping to a huge unsigned number.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms / 1000);
}

// The active calibration's path from the pointer file, when it names an existing file inside
// `calibrations`, the folder the pointer belongs to; a stored path is checked like one that
// arrives in a request.
std::optional<std::string> read_pointer(const fs::path& pointer, const fs::path& calibrations) {
  auto text = core::read_file(pointer, kMaxPointerBytes);
  if (!text.ok()) return std::nullopt;
  const std::string path(core::trim_ascii_whitespace(*text));
  std::error_code ec;
  // An empty pointer is a normal state, since save_camera_setup() writes one to end a calibration.
  // It passes silently, as does a path whose file is gone; only an existing file in the wrong
  // place is logged.
  if (path.empty() || !fs::is_regular_file(path, ec)) return std::nullopt;
  if (!fs::path(path).is_absolute() || !core::is_inside(calibrations, path)) {
    std::fprintf(stderr, "preferences: %s names a file outside %s; no active calibration\n", pointer.c_str(),
                 calibrations.c_str());
    return std::nullopt;
  }
  return path;
}

// A calibration imported from a file whose empty-board images the user has not confirmed yet.
bool awaits_review(const fs::path& config) {
  // An unreadable or damaged file gives false, so prune_calibration_folders() treats its folder
  // like any finished calibration. The same holds without a "source_sha256" string, whatever the
  // review state is.
  auto bytes = core::read_file(config, camera_setup::kMaxConfigBytes);
  if (!bytes.ok()) return false;
  auto parsed = core::json::parse(*bytes);
  return parsed.ok() && member(*parsed, "source_sha256").is_string() &&
         member(*parsed, "reference_review") != Json("CONFIRMED_EMPTY");
}

// Deletes the overlay-*.png and manual-*.png files directly inside a kept calibration folder.
void clear_generated_pictures(const fs::path& folder) {
  auto entries = camera_setup::sorted_entries(folder);
  if (!entries.ok()) return;
  for (const fs::directory_entry& entry : *entries) {
    const std::string name = entry.path().filename().string();
    if (!(name.starts_with("overlay-") || name.starts_with("manual-")) || !name.ends_with(".png")) {
      continue;
    }
    std::error_code ec;
    // A folder with a matching name stays. A symbolic link is removed as a link and its target is
    // left alone.
    if (fs::is_directory(fs::symlink_status(entry.path(), ec))) continue;
    fs::remove(entry.path(), ec);
  }
}

core::Status check_camera_setup_request(const Json& setup) {
  const Json& bindings = member(setup, "device_bindings");
  if (!bindings.is_array() || bindings.size() != 3) return core::Error("Drei Kameras erforderlich");
  for (const Json& key : bindings) {
    if (!key.is_string()) return core::Error("Kamerazuordnung ungültig");
  }
  // Rotations are stored by device key, so two slots with the same device would overwrite each
  // other's entry.
  if (bindings[0] == bindings[1] || bindings[0] == bindings[2] || bindings[1] == bindings[2]) {
    return core::Error("Drei unterschiedliche Kameras erforderlich");
  }
  const auto width = unsigned_value(member(setup, "width"));
  const auto height = unsigned_value(member(setup, "height"));
  const auto fps = unsigned_value(member(setup, "fps"));
  // The tests for missing numbers come first because the later ones dereference them. 1280 × 720
  // at 30 passes; 1281 × 720 fails for its odd width.
  if (!width || !height || !fps || *width < 160 || *width > 4096 || *height < 120 ||
      *height > 3072 || *width % 2 != 0 || *height % 2 != 0 || *fps < 5 || *fps > 120) {
    return core::Error("Ungültiges Kameraformat");
  }
  return {};
}

}  // namespace

std::string preferences_unreadable_text(const fs::path& profile) {
  return localization::compose(
      "Einstellungsdatei preferences.json kann nicht gelesen werden (zu groß oder ohne Leserecht) und wurde nicht "
      "verändert. Bitte die Datei im Profilordner {folder} prüfen oder entfernen; danach gelten die "
      "Standardeinstellungen.",
      profile.string());
}

std::string preferences_damaged_text(const fs::path& profile) {
  return localization::compose(
      "Einstellungsdatei preferences.json ist beschädigt und wurde nicht verändert. Bitte die Datei im Profilordner "
      "{folder} reparieren oder entfernen; danach gelten die Standardeinstellungen.",
      profile.string());
}

core::Result<fs::path> profile_dir(const fs::path& data_dir, std::string_view account_id) {
  if (account_id.empty()) return core::Error("Bitte zuerst anmelden");
  // The hash makes a folder name of hexadecimal digits, so characters of the account id such as a
  // slash never reach the path.
  return data_dir / "profiles" / core::sha256_hex(account_id);
}

// Reading may also write: when camera_lock_on or dart_3d is stored as true, the file is copied
// aside and saved again with both off. A missing file is no error and gives an object with little
// more than those two options. An unreadable or damaged file gives an error, which also stops the
// savers from replacing it with defaults.
core::Result<Json> load_preferences(const fs::path& data_dir, std::string_view account_id) {
  auto profile = profile_dir(data_dir, account_id);
  if (!profile.ok()) return profile.error();
  const fs::path file = *profile / kPreferencesFile;
  Json preferences = Json::object();
  if (core::exists_without_following(file)) {
    auto bytes = core::read_file(file, kMaxPreferencesBytes);
    if (!bytes.ok()) {
      std::fprintf(stderr, "preferences: %s\n", bytes.error().full().c_str());
      return core::Error(preferences_unreadable_text(*profile));
    }
    auto parsed = core::json::parse(*bytes);
    if (!parsed.ok()) {
      std::fprintf(stderr, "preferences: %s: %s\n", file.c_str(), parsed.error().full().c_str());
      return core::Error(preferences_damaged_text(*profile));
    }
    // Only an object holds preferences; anything else reads as none.
    if (parsed->is_object()) preferences = std::move(*parsed);

    if (is_true(preferences, "camera_lock_on") || is_true(preferences, "dart_3d")) {
      const fs::path copy = *profile / kOptionResetCopy;
      // The copy is made once and a later reset keeps the first one. It comes before the change,
      // so when it cannot be written the load fails with the preferences file untouched.
      if (!core::exists_without_following(copy)) {
        if (core::Status saved = core::write_file_atomic(copy, *bytes); !saved.ok()) return saved.error();
      }
      preferences["camera_lock_on"] = false;
      preferences["dart_3d"] = false;
      if (core::Status written = write_preferences(*profile, preferences); !written.ok()) {
        return written.error();
      }
    }
  }
  // A value found in the file is dropped; only a pointer file may name the active calibration.
  preferences.erase("active_config");

  std::optional<fs::path> pointer;
  fs::path calibrations;
  // The profile's own pointer file wins even when it is empty or names nothing usable; the shared
  // one in the data folder is read only while the profile has none. "legacy_config_ignored", which
  // backup_before_reset() sets, closes that way too, so an old calibration does not return after a
  // reset.
  if (is_plain_file(*profile / kPointerFile)) {
    pointer = *profile / kPointerFile;
    calibrations = *profile / "calibrations";
  } else if (!is_true(preferences, "legacy_config_ignored")) {
    pointer = data_dir / kPointerFile;
    calibrations = data_dir / "calibrations";
  }
  if (pointer) {
    if (auto active = read_pointer(*pointer, calibrations)) preferences["active_config"] = *active;
  }
  // Repeated for the returned object so that both members exist even when there was no file.
  preferences["camera_lock_on"] = false;
  preferences["dart_3d"] = false;
  return preferences;
}

core::Status write_preferences(const fs::path& profile_folder, const Json& preferences) {
  if (core::Status created = core::create_folder(profile_folder, kProfileMode); !created.ok()) {
    return created;
  }
  // Works on a copy because the caller may go on using "active_config" after the save.
  Json stored = preferences;
  if (stored.is_object()) stored.erase("active_config");
  return core::write_file_atomic(profile_folder / kPreferencesFile,
                                 core::json::write_indented(stored), 0600);
}

// An empty config_path ends the active calibration: the pointer file stays, without content, and
// so still keeps load_preferences() from turning to the shared one. The pointer is written before
// anything is deleted, so a failed write leaves the calibration folders as they were.
core::Status write_active_config(const fs::path& data_dir, std::string_view account_id,
                                 std::string_view config_path) {
  auto profile = profile_dir(data_dir, account_id);
  if (!profile.ok()) return profile.error();
  if (core::Status created = core::create_folder(*profile, kProfileMode); !created.ok()) {
    return created;
  }
  if (core::Status written = core::write_file_atomic(*profile / kPointerFile, config_path, 0600);
      !written.ok()) {
    return written;
  }
  // The active folder keeps its references and configuration; the pictures drawn while it was
  // calibrated are not needed any more.
  const fs::path active{std::string(config_path)};
  // From here on the work is best effort: the pointer is in place, and a picture or folder that
  // cannot be removed does not fail the call. An empty path has no parent folder and skips this
  // step.
  if (active.has_parent_path()) clear_generated_pictures(active.parent_path());
  (void)prune_calibration_folders(*profile / "calibrations", config_path, 3);
  return {};
}

std::size_t sweep_unsaved_snapshots(const fs::path& data_dir) {
  static constexpr std::array<std::string_view, 4> kSnapshotPrefixes = {"setup-", "quick-", "remote-", "manual-"};
  const auto is_snapshot_file = [](const std::string& name) {
    return name == "CAM_1.png" || name == "CAM_2.png" || name == "CAM_3.png" ||
           ((name.starts_with("overlay-") || name.starts_with("manual-")) && name.ends_with(".png"));
  };
  std::size_t removed = 0;
  auto profiles = camera_setup::sorted_entries(data_dir / "profiles");
  if (!profiles.ok()) return 0;
  for (const fs::directory_entry& profile : *profiles) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(profile.path(), ec))) continue;
    const fs::path calibrations = profile.path() / "calibrations";
    if (!fs::is_directory(fs::symlink_status(calibrations, ec))) continue;
    auto folders = camera_setup::sorted_entries(calibrations);
    if (!folders.ok()) continue;
    for (const fs::directory_entry& folder : *folders) {
      const std::string name = folder.path().filename().string();
      if (std::none_of(kSnapshotPrefixes.begin(), kSnapshotPrefixes.end(),
                       [&](std::string_view prefix) { return name.starts_with(prefix); })) {
        continue;
      }
      // Whatever carries the configuration's name keeps the folder, even a link whose target is
      // gone, because the link itself is examined.
      if (!fs::is_directory(fs::symlink_status(folder.path(), ec)) ||
          fs::exists(fs::symlink_status(folder.path() / "native-config.json", ec))) {
        continue;
      }
      // Only what the runtime writes into a snapshot folder; anything else keeps the folder.
      auto files = camera_setup::sorted_entries(folder.path());
      if (!files.ok()) continue;
      const bool only_snapshots = std::all_of(files->begin(), files->end(), [&](const fs::directory_entry& file) {
        return is_plain_file(file.path()) && is_snapshot_file(file.path().filename().string());
      });
      if (!only_snapshots) continue;
      if (core::remove_what_can_be_removed(folder.path()).empty()) ++removed;
    }
  }
  return removed;
}

// Sorts the folders into three groups. The active one and those awaiting review are left alone and
// do not count towards `keep`. Of the others with a configuration, the newest `keep` stay, and
// those without one go once they are more than an hour old. With keep = 3 and five finished
// folders beside the active one, the two oldest are deleted. Returns how many folders were removed
// completely.
core::Result<std::size_t> prune_calibration_folders(const fs::path& calibrations_folder,
                                                    std::string_view active_config_path,
                                                    std::size_t keep, fs::file_time_type now) {
  const fs::path active_config{std::string(active_config_path)};
  std::optional<fs::path> active_folder;
  if (active_config.has_parent_path()) active_folder = active_config.parent_path();

  auto entries = camera_setup::sorted_entries(calibrations_folder);
  if (!entries.ok()) return entries.error();

  struct Candidate {
    fs::path folder;
    std::optional<fs::file_time_type> modified;
  };
  std::vector<Candidate> candidates;
  std::size_t removed = 0;
  for (const fs::directory_entry& entry : *entries) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(entry.path(), ec);
    if (ec || !fs::is_directory(status)) continue;
    // Paths are compared element by element without resolving links, so active_config_path must
    // spell the folder the way calibrations_folder does; otherwise the active calibration becomes
    // a candidate for deletion.
    if (active_folder && entry.path() == *active_folder) continue;
    const fs::path config = entry.path() / "native-config.json";
    if (is_plain_file(config)) {
      if (awaits_review(config)) continue;
      const fs::file_time_type modified = fs::last_write_time(config, ec);
      // A time that cannot be read is noted as unknown instead of dropping the folder from the
      // list.
      candidates.push_back({entry.path(), ec ? std::nullopt : std::optional(modified)});
      continue;
    }
    const fs::file_time_type modified = fs::last_write_time(entry.path(), ec);
    // A younger folder may belong to a calibration that has yet to write its configuration. A time
    // after `now` gives a negative age and keeps the folder as well.
    if (ec || now - modified <= kIncompleteFolderAge) continue;
    fs::remove_all(entry.path(), ec);
    if (!ec) ++removed;
  }

  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    // Known times come first, newest in front, so folders of unknown age are the first to go. Two
    // unknown ones compare false both ways, which keeps the strict ordering std::stable_sort needs
    // and leaves them in listing order.
    if (a.modified.has_value() != b.modified.has_value()) return a.modified.has_value();
    return a.modified && *a.modified > *b.modified;
  });
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (i < keep) {
      // A kept calibration still loses its drawn pictures; its configuration and references stay.
      clear_generated_pictures(candidates[i].folder);
      continue;
    }
    std::error_code ec;
    fs::remove_all(candidates[i].folder, ec);
    if (!ec) ++removed;
  }
  return removed;
}

// Moves the items instead of copying them, then writes fresh preferences that name the backup.
// Items that do not exist are skipped. When a move fails the call ends there: what was moved stays
// in the backup folder and the fresh file is not written.
core::Result<fs::path> backup_before_reset(const fs::path& data_dir, std::string_view account_id,
                                           const core::Clock& clock) {
  auto profile = profile_dir(data_dir, account_id);
  if (!profile.ok()) return profile.error();
  if (core::Status created = core::create_folder(*profile, kProfileMode); !created.ok()) {
    return created.error();
  }
  // Made absolute because the path is stored in the preferences and has to hold for a later run
  // with another working folder.
  const fs::path backup =
      fs::absolute(*profile / ("reset-backup-" + std::to_string(unix_seconds(clock))));
  if (core::Status created = core::create_folder(backup, kProfileMode); !created.ok()) {
    return created.error();
  }
  for (const char* item : {kPreferencesFile, kPointerFile, "calibrations"}) {
    if (!core::exists_without_following(*profile / item)) continue;
    std::error_code ec;
    // Source and target lie in the same profile folder, so a rename is enough even for the whole
    // calibrations tree.
    fs::rename(*profile / item, backup / item, ec);
    if (ec) return core::Error((*profile / item).string() + ": " + ec.message());
  }
  const Json fresh = {{"legacy_config_ignored", true}, {"reset_backup", backup.string()}};
  if (core::Status written = write_preferences(*profile, fresh); !written.ok()) {
    return written.error();
  }
  return backup;
}

core::Result<std::vector<fs::path>> remove_profile_dir(const fs::path& data_dir, std::string_view account_id) {
  auto profile = profile_dir(data_dir, account_id);
  if (!profile.ok()) return profile.error();
  // Checked first because the removal that follows takes the entire folder.
  if (!core::is_inside(data_dir / "profiles", *profile)) return core::Error("Profilpfad ungültig");
  return core::remove_what_can_be_removed(*profile);
}

namespace {

// The calibration at `path` still exists, was made with `cameras` and has reviewed references.
bool fits_reviewed_calibration(const Json& cameras, const std::string& path) {
  auto bytes = core::read_file(path, camera_setup::kMaxConfigBytes);
  if (!bytes.ok()) return false;
  auto config = core::json::parse(*bytes);
  return config.ok() && member(*config, "reference_review") == "CONFIRMED_EMPTY" && same_camera_setup(cameras, *config);
}

}  // namespace

// Saves the cameras and settles what becomes of the calibration. With none active, a set-aside
// calibration that fits the new cameras is made active again. An active one that still fits stays.
// One that does not fit is set aside and the pointer is emptied. So replacing one camera ends the
// calibration, and putting the old camera back with the same settings restores it, provided its
// file still exists and its references are confirmed.
core::Status save_camera_setup(const fs::path& data_dir, std::string_view account_id,
                               const Json& setup) {
  if (core::Status format = camera_setup::check_fourcc(setup); !format.ok()) return format;
  auto profile = profile_dir(data_dir, account_id);
  if (!profile.ok()) return profile.error();
  if (core::Status created = core::create_folder(*profile, kProfileMode); !created.ok()) {
    return created;
  }
  if (core::Status valid = check_camera_setup_request(setup); !valid.ok()) return valid;
  auto rotations = parse_camera_rotations(setup);
  if (!rotations.ok()) return rotations.error();

  auto preferences = load_preferences(data_dir, account_id);
  if (!preferences.ok()) return preferences.error();
  // The indexing and the string access below depend on check_camera_setup_request(), which has
  // made sure of exactly three string bindings.
  const Json& bindings = setup["device_bindings"];
  // Holds the rotation of each device ever saved, not just the three in use, so entries of cameras
  // left out this time are carried over. A missing or wrongly typed value starts an empty map.
  Json by_device = member(member(*preferences, "cameras"), "rotations_by_device");
  if (!by_device.is_object()) by_device = Json::object();
  for (std::size_t slot = 0; slot < 3; ++slot) {
    by_device[bindings[slot].get<std::string>()] = (*rotations)[slot];
  }
  const Json& fourcc = member(setup, "fourcc");
  // Replaces the stored "cameras" object as a whole, so whatever should survive has to be listed
  // here. Without a fourcc string, "MJPG" is stored.
  const Json cameras = {
      {"backend", 700},
      {"camera_rotations", *rotations},
      {"device_bindings", bindings},
      {"fourcc", fourcc.is_string() ? fourcc : Json("MJPG")},
      {"fps", *unsigned_value(setup["fps"])},
      {"height", *unsigned_value(setup["height"])},
      {"rotations_by_device", std::move(by_device)},
      {"width", *unsigned_value(setup["width"])},
  };
  // Comes from the pointer file by way of load_preferences() and is empty when no usable
  // calibration is active.
  const std::string active = core::json::string_or(*preferences, "active_config");
  (*preferences)["cameras"] = cameras;
  if (active.empty()) {
    // The calibration that an earlier change of cameras ended comes back with its cameras.
    const std::string set_aside = core::json::string_or(*preferences, "set_aside_config");
    if (!set_aside.empty() && fits_reviewed_calibration(cameras, set_aside)) {
      preferences->erase("set_aside_config");
      if (core::Status written = write_preferences(*profile, *preferences); !written.ok()) return written;
      return write_active_config(data_dir, account_id, set_aside);
    }
    return write_preferences(*profile, *preferences);
  }
  // Saved before the calibration is read, so the new cameras are kept even when that file turns
  // out unreadable and the call reports an error.
  if (core::Status written = write_preferences(*profile, *preferences); !written.ok()) return written;

  auto bytes = core::read_file(active, camera_setup::kMaxConfigBytes);
  if (!bytes.ok()) return bytes.error();
  auto config = core::json::parse(*bytes);
  if (!config.ok()) return config.error();
  if (same_camera_setup(cameras, *config)) return {};
  (*preferences)["geometry_candidate"] =
      same_bindings_and_rotations(cameras, *config) ? Json(active) : Json(nullptr);
  (*preferences)["set_aside_config"] = active;
  // This second save must come before the pointer is emptied; a failure in between would otherwise
  // lose the path of the old calibration. "geometry_candidate" names that calibration only when
  // same_bindings_and_rotations() accepts it and is null otherwise.
  if (core::Status written = write_preferences(*profile, *preferences); !written.ok()) return written;
  return write_active_config(data_dir, account_id, "");
}

// Takes the options one by one: one that is absent or has the wrong type changes nothing and is
// missing from the returned object, which lists just what this call applied. Writing is the last
// step, so an option that is refused leaves all the new values unsaved.
core::Result<Json> save_engine_options(const fs::path& data_dir, std::string_view account_id,
                                       const Json& options) {
  // True is the only value accepted; false, null or a text fails the whole request, while leaving
  // the option out is fine.
  if (options.is_object() && options.contains("surround_enabled") &&
      options["surround_enabled"] != Json(true)) {
    return core::Error(
        "Die Engine nutzt dauerhaft den bisherigen Suchbereich; ein Surround-Schalter ist nicht "
        "verfügbar");
  }
  auto profile = profile_dir(data_dir, account_id);
  if (!profile.ok()) return profile.error();
  auto preferences = load_preferences(data_dir, account_id);
  if (!preferences.ok()) return preferences.error();
  Json& stored = *preferences;
  Json applied = Json::object();
  auto given = [&](const char* key) -> std::optional<bool> {
    const Json& value = member(options, key);
    if (!value.is_boolean()) return std::nullopt;
    return value.get<bool>();
  };
  if (auto v = given("surround_enabled")) stored["surround_enabled"] = applied["surround_enabled"] = *v;
  // May be sent with either value but stays off. The answer reports false, so the caller sees the
  // state that really applies; "lock_camera" below works the same way and is stored as
  // "camera_lock_on".
  if (given("dart_3d")) stored["dart_3d"] = applied["dart_3d"] = false;
  if (auto v = given("adaptive_threshold")) {
    stored["adaptive_threshold"] = applied["adaptive_threshold"] = *v;
  }
  // Switched off at each save, whether or not the request mentions it, and not part of the answer.
  stored["plant_mode"] = false;
  if (auto v = given("auto_realign")) stored["auto_realign"] = applied["auto_realign"] = *v;
  if (given("lock_camera")) {
    stored["camera_lock_on"] = false;
    applied["lock_camera"] = false;
  }
  for (const char* key : {"share_calibration_samples", "share_correction_samples", "record_reports"}) {
    if (auto v = given(key)) stored[key] = applied[key] = *v;
  }
  if (auto settle = unsigned_value(member(options, "settle_ms"))) {
    // Fails the request even though earlier options are already set in `stored`; that object is
    // only in memory at this point.
    if (*settle != 100 && *settle != 200) return core::Error("Ruhezeit nur 100 oder 200 ms");
    stored["settle_ms"] = applied["settle_ms"] = *settle;
  }
  if (core::Status written = write_preferences(*profile, stored); !written.ok()) {
    return written.error();
  }
  return applied;
}

core::Status save_workflow(const fs::path& data_dir, std::string_view account_id, bool auto_start,
                           bool local_test) {
  auto profile = profile_dir(data_dir, account_id);
  if (!profile.ok()) return profile.error();
  auto preferences = load_preferences(data_dir, account_id);
  if (!preferences.ok()) return preferences.error();
  (*preferences)["auto_start"] = auto_start;
  (*preferences)["local_test"] = local_test;
  return write_preferences(*profile, *preferences);
}

// Records the accepted version, the time in Unix seconds and the sharing choice in one write,
// because calibration_sharing_enabled() needs both the acceptance and the choice.
core::Status accept_legal(const fs::path& data_dir, std::string_view account_id,
                          bool share_calibration_samples, const core::Clock& clock) {
  auto profile = profile_dir(data_dir, account_id);
  if (!profile.ok()) return profile.error();
  auto preferences = load_preferences(data_dir, account_id);
  if (!preferences.ok()) return preferences.error();
  (*preferences)["legal_accepted_version"] = kLegalVersion;
  (*preferences)["legal_accepted_at"] = unix_seconds(clock);
  (*preferences)["share_calibration_samples"] = share_calibration_samples;
  return write_preferences(*profile, *preferences);
}

bool legal_terms_accepted(const Json& preferences) {
  // Tests for equality, not for a minimum: a new kLegalVersion ends all stored acceptances until
  // accept_legal() runs again.
  return member(preferences, "legal_accepted_version") == Json(kLegalVersion);
}

core::Status check_legal_terms(const Json& preferences) {
  if (!legal_terms_accepted(preferences)) return core::Error(kLegalNotAccepted);
  return {};
}

bool calibration_sharing_enabled(const Json& preferences) {
  return legal_terms_accepted(preferences) && is_true(preferences, "share_calibration_samples");
}

bool correction_sharing_enabled(const Json& preferences) {
  // Depends on its own option alone; acceptance of the legal terms is not looked at here.
  return is_true(preferences, "share_correction_samples");
}

// On unless switched off: a missing "record_reports" gives true, and so does any value but false.
// A stored false still gives true when "share_correction_samples" is on. An account id that is not
// a positive number gives false before the options are read.
bool round_reports_enabled(std::string_view account_id, const Json& preferences) {
  if (!parse_account_id(account_id)) return false;
  if (member(preferences, "record_reports") != Json(false)) return true;
  return is_true(preferences, "share_correction_samples");
}

// Tells whether the text is a valid id without returning the number. One leading plus is allowed,
// so "+42" and "007" pass. An empty text, "+", "++1", "-5" and "0" fail, and so does
// 18446744073709551616, which is one more than 64 bits hold.
bool parse_account_id(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value > 0;
}

}  // namespace orv::preferences
