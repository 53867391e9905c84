// Preferences and profile folder of each signed-in account: "profiles/<SHA-256 of the account
// id>/" in the data directory with "preferences.json" (pretty JSON), "active-config.txt" (the
// full path of the active calibration's "native-config.json"), "calibrations/", the reset
// backups and the preview cache. Nothing is cached: every call reads its files again and every
// write replaces a whole file atomically. The recognition service's thread writes; any thread
// may load or use the predicates. Failures are error values with the German texts the window
// shows ("Bitte zuerst anmelden" when nobody is signed in).
#pragma once

#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orv::preferences {

using Json = core::json::Json;

inline constexpr const char* kLegalVersion = "2026-10-01";
// The error of a load whose preferences.json in `profile` cannot be read (too large, no access);
// the text names the folder the user finds the file in, the system's finding goes to the log.
std::string preferences_unreadable_text(const std::filesystem::path& profile);
// The error of a load whose preferences.json in `profile` cannot be read as JSON; the file stays as
// it is.
std::string preferences_damaged_text(const std::filesystem::path& profile);
// The error of a board start for an account that has not accepted the current legal terms.
inline constexpr const char* kLegalNotAccepted =
    "Zuerst in der Windows-App die Datenschutzhinweise lesen und die AGB akzeptieren";
inline constexpr std::size_t kMaxPreferencesBytes = 16u << 20;

// data_dir/profiles/<profile key>; "Bitte zuerst anmelden" for an empty account id.
core::Result<std::filesystem::path> profile_dir(const std::filesystem::path& data_dir,
                                                std::string_view account_id);

// The preferences as callers use them: the file's object (empty when missing), `active_config`
// set from the pointer file when it names an existing file inside the pointer's calibrations
// folder, `camera_lock_on` and `dart_3d` false. Runs the one-time option reset when the file
// holds either flag true. A file that is not JSON fails with preferences_damaged_text (the parser's
// finding goes to standard error) and is left untouched, so no write replaces it.
core::Result<Json> load_preferences(const std::filesystem::path& data_dir,
                                    std::string_view account_id);

// Creates the profile folder and replaces "preferences.json" (without `active_config`).
core::Status write_preferences(const std::filesystem::path& profile_folder, const Json& preferences);

// Makes `config_path` (or the empty text: none) the active calibration, clears the overlay-/
// manual- PNGs of its folder, then prunes the profile's calibrations keeping three; neither
// outcome is reported.
core::Status write_active_config(const std::filesystem::path& data_dir, std::string_view account_id,
                                 std::string_view config_path);

// Removes the calibration snapshot folders that a run left unsaved ("setup-", "quick-", "remote-"
// and "manual-" folders without "native-config.json" that hold only the runtime's references and
// drawn pictures) in every profile below `data_dir`. Run at start, before any snapshot; returns
// the number of folders removed. Anything else in such a folder keeps it.
std::size_t sweep_unsaved_snapshots(const std::filesystem::path& data_dir);

// Removes old calibration folders: keeps the active one, imports that still await their review
// and the `keep` newest complete ones (their overlay-/manual- PNGs are cleared); removes the
// others and incomplete folders older than an hour. Returns the number of folders removed.
core::Result<std::size_t> prune_calibration_folders(
    const std::filesystem::path& calibrations_folder, std::string_view active_config_path,
    std::size_t keep,
    std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

// Moves preferences, pointer and calibrations into "reset-backup-<unix seconds>" and starts
// fresh preferences {legacy_config_ignored, reset_backup}. Returns the backup folder.
core::Result<std::filesystem::path> backup_before_reset(
    const std::filesystem::path& data_dir, std::string_view account_id,
    const core::Clock& clock = core::system_clock());

// Deletes the profile folder with everything in it that can be deleted, going on past what
// cannot. Gives what stayed (core::remove_what_can_be_removed); empty when all is gone or the
// folder did not exist. Errors: no account, or a profile path outside "profiles".
core::Result<std::vector<std::filesystem::path>> remove_profile_dir(const std::filesystem::path& data_dir,
                                                                    std::string_view account_id);

// Stores a camera setup {device_bindings, width, height, fps, fourcc?, camera_rotations?};
// clears the active calibration when the setup no longer fits it.
core::Status save_camera_setup(const std::filesystem::path& data_dir, std::string_view account_id,
                               const Json& setup);

// Applies the engine options of the request; returns those applied, under the request's keys.
core::Result<Json> save_engine_options(const std::filesystem::path& data_dir,
                                       std::string_view account_id, const Json& options);

core::Status save_workflow(const std::filesystem::path& data_dir, std::string_view account_id,
                           bool auto_start, bool local_test);

core::Status accept_legal(const std::filesystem::path& data_dir, std::string_view account_id,
                          bool share_calibration_samples,
                          const core::Clock& clock = core::system_clock());

bool legal_terms_accepted(const Json& preferences);
// Nothing, or kLegalNotAccepted.
core::Status check_legal_terms(const Json& preferences);
bool calibration_sharing_enabled(const Json& preferences);
bool correction_sharing_enabled(const Json& preferences);
bool round_reports_enabled(std::string_view account_id, const Json& preferences);

// A positive decimal integer that fits 64 bits, digits only after an optional "+".
bool parse_account_id(std::string_view text);

}  // namespace orv::preferences
