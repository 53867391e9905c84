// One-time camera-setup reset: after an update every account's camera setup is reset once. The
// camera selection, modes, active calibration and calibrations move into a recovery backup folder
// of the data folder, each account's preferences are cut down to its legal, consent and report
// choices, and the capture library's legacy camera list moves into the backup as well.
//
// Two marker files make it resumable: the pending marker fixes the backup folder and the accounts
// before anything moves; the complete marker records that it is done. A run interrupted at any
// point finishes on the next start; nothing is ever overwritten or merged, and paths that are links
// or leave the data folder are refused.
//
// Runs alone at the start of the recognition service (which holds its lock); not thread-safe.
#pragma once

#include "core/error.h"
#include "core/json.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::camera_profile_reset {

namespace fs = std::filesystem;
using core::json::Json;

inline constexpr std::string_view kGeneration = "camera-setup-2026-10-16-v1";

// The changes the reset makes on disk. It makes every change through one of these, so that a
// test can stop it after any of them.
class FileOps {
 public:
  virtual ~FileOps() = default;
  // Creates the folder and its missing parents (0700).
  virtual core::Status create_folders(const fs::path& folder);
  // Renames, replacing a file at `to`; then flushes the folders.
  virtual core::Status rename(const fs::path& from, const fs::path& to);
  // Creates the file (it must not exist), writes the bytes and flushes them.
  virtual core::Status write_new(const fs::path& path, std::string_view bytes);
  virtual core::Status remove(const fs::path& path);
};

// The real file system.
FileOps& system_file_ops();

struct ResetMarker {
  std::string generation;
  std::string backup;  // "camera-setup-backup-" and a UUID, relative to the data folder
  std::vector<std::string> profiles;  // account ids, ascending

  // Errors: "Unknown camera reset generation", "Invalid camera reset backup" (or the UUID's
  // error), "Invalid camera reset account path", "Duplicate camera reset account".
  core::Status validate() const;
};

// The reset of `data_folder`, with the legacy folder $XDG_DATA_HOME/Orvane unless
// ORVANE_NATIVE_DATA_DIR names the data folder. Returns the complete marker; any failure is
// "Camera setup migration failed; camera data remains in its original folder or the recovery
// backup" with the reason as its cause.
core::Result<Json> run_camera_setup_reset(const fs::path& data_folder);

core::Result<Json> apply_reset(const fs::path& data_folder,
                               const std::optional<fs::path>& legacy_folder,
                               FileOps& files = system_file_ops());

// `relative` (plain names separated by "/" or "\") below `root`, refusing links on the way and
// paths that leave the root. Levels that do not exist yet are accepted.
core::Result<fs::path> resolve_under_root(const fs::path& root, std::string_view relative);

// Moves the item at `relative` below the data root to the same place below the backup folder.
core::Status move_into_backup(const fs::path& root, const fs::path& backup,
                              std::string_view relative, FileOps& files = system_file_ops());

// A JSON file of at most 4 MiB (a leading byte-order mark dropped).
core::Result<Json> read_json_limited(const fs::path& path);

// The value with ascending keys and two-space indentation, through a temporary file beside the
// target (its extension replaced by a UUID and ".tmp") and a replacing rename.
core::Status write_json_atomic(const fs::path& path, const Json& value,
                               FileOps& files = system_file_ops());

// Moves the legacy camera list "camera-legacy-directshow.txt" of the legacy folder into the
// backup as "legacy-camera-selection.txt": copied atomically, compared, then the source deleted.
core::Status migrate_legacy_selection(const fs::path& backup,
                                      const std::optional<fs::path>& legacy_folder,
                                      FileOps& files = system_file_ops());

}  // namespace orv::camera_profile_reset
