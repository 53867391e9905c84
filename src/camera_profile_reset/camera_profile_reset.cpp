/*
 * Moves the camera setup of a data folder into a backup folder, once, and records progress in two
 * marker files. The pending marker names the backup and the accounts and is written before the
 * first move; the complete marker follows the last step. A run that was cut short resumes from the
 * pending marker, and each step skips what an earlier run already did. Item paths go through
 * resolve_under_root, which refuses links, and moves and new files go through FileOps, which also
 * syncs the folders it renames or deletes in. Later starts find the complete marker and only tidy
 * up.
 */
#include "camera_profile_reset/camera_profile_reset.h"

#include "core/files.h"
#include "core/ids.h"
#include "platform/data_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace orv::camera_profile_reset {
namespace {

// 4 MiB for the markers and preferences read as JSON; the plain legacy list below gets 1 MiB.
constexpr std::uintmax_t kJsonLimit = 4 * 1024 * 1024;
constexpr std::uintmax_t kLegacyLimit = 1024 * 1024;
constexpr std::string_view kBackupPrefix = "camera-setup-backup-";
constexpr const char* kPendingMarker = "camera-setup-reset-v1.pending.json";
constexpr const char* kCompleteMarker = "camera-setup-reset-v1.complete.json";
constexpr const char* kLegacyList = "camera-legacy-directshow.txt";
constexpr const char* kLegacyCopy = "legacy-camera-selection.txt";

// Paths relative to the root. begin_reset checks the same list that apply_reset later moves, so an
// item added here is covered by both.
constexpr const char* kRootItems[] = {"active-config.txt", "calibrations", "cache/calibration-view",
                                      "camera-legacy-directshow.txt"};
constexpr const char* kAccountItems[] = {"preferences.json", "active-config.txt", "calibrations",
                                         "cache/calibration-view"};
// The only old preferences carried into the new file; all others remain in the backup copy alone.
constexpr const char* kKeptPreferences[] = {"legal_accepted_version", "legal_accepted_at",
                                            "share_calibration_samples", "share_correction_samples",
                                            "record_reports"};

core::Error io_error(const std::string& what, const fs::path& path, int code) {
  return core::Error(what + " " + path.string() + ": " + core::errno_text(code));
}

// lstat: the entry itself, links not followed. Nothing when it does not exist or cannot be seen.
std::optional<struct stat> inspect(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Accepts exactly 64 hexadecimal digits of either case, which also rules out separators and dots
// in a name that becomes part of a path.
bool is_account_id(std::string_view name) {
  return name.size() == 64 && std::all_of(name.begin(), name.end(), is_hex);
}

// Checks the shape 8-4-4-4-12 only, with dashes at positions 8, 13, 18 and 23. Version digits are
// not looked at.
bool is_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

// A POSIX path may hold any bytes, but this one is stored in JSON, which needs valid UTF-8.
// apply_reset asks before it moves anything.
core::Result<std::string> path_to_utf8(const fs::path& path) {
  if (!core::json::is_utf8(path.native())) {
    return core::Error("path contains invalid UTF-8 characters");
  }
  return path.native();
}

// The JSON reader's error for a member of the pending marker.
template <typename T>
core::Result<T> marker_member(const Json& marker, const char* key) {
  if (!marker.is_object()) return core::Error("invalid type: expected a marker object");
  auto it = marker.find(key);
  if (it == marker.end()) return core::Error(std::string("missing field `") + key + "`");
  // get() throws on a value of the wrong type; caught here so that a damaged marker ends as an
  // ordinary error.
  try {
    return it->get<T>();
  } catch (const std::exception&) {
    return core::Error(std::string("invalid type for field `") + key + "`");
  }
}

// Checks presence and types only. The values still have to pass ResetMarker::validate before they
// are used as paths.
core::Result<ResetMarker> read_pending_marker(const fs::path& path) {
  auto value = read_json_limited(path);
  if (!value.ok()) return value.error();
  auto backup = marker_member<std::string>(*value, "backup");
  if (!backup.ok()) return backup.error();
  auto generation = marker_member<std::string>(*value, "generation");
  if (!generation.ok()) return generation.error();
  auto profiles = marker_member<std::vector<std::string>>(*value, "profiles");
  if (!profiles.ok()) return profiles.error();
  return ResetMarker{std::move(*generation), std::move(*backup), std::move(*profiles)};
}

// The accounts below "profiles" of the root: folders named by 64 hexadecimal characters.
core::Result<std::vector<std::string>> find_accounts(const fs::path& root) {
  auto profiles = resolve_under_root(root, "profiles");
  if (!profiles.ok()) return profiles.error();
  std::vector<std::string> accounts;
  // No "profiles" folder means no accounts, not a failure.
  if (!inspect(*profiles)) return accounts;
  std::error_code ec;
  fs::directory_iterator entries(*profiles, ec);
  if (ec) return core::Error("cannot list " + profiles->string() + ": " + ec.message());
  for (const fs::directory_entry& entry : entries) {
    const std::string name = entry.path().filename().string();
    // Folders with other names are left alone, but an entry with a valid account name that is a
    // file or a link stops the reset.
    if (!is_account_id(name)) continue;
    auto st = inspect(entry.path());
    if (!st || !S_ISDIR(st->st_mode)) {
      return core::Error("Camera account folder is not a normal directory");
    }
    accounts.push_back(name);
  }
  // Directory order is arbitrary; sorting makes the marker's list independent of it.
  std::sort(accounts.begin(), accounts.end());
  return accounts;
}

std::string account_item(const std::string& account, const char* item) {
  return "profiles/" + account + "/" + item;
}

// Prepares a fresh reset without moving anything. If any check fails, no marker exists and the
// next start begins anew.
core::Result<ResetMarker> begin_reset(const fs::path& root, const fs::path& pending,
                                      FileOps& files) {
  auto accounts = find_accounts(root);
  if (!accounts.ok()) return accounts.error();
  ResetMarker marker{std::string(kGeneration), std::string(kBackupPrefix) + core::uuid_v4(),
                     std::move(*accounts)};
  if (core::Status valid = marker.validate(); !valid.ok()) return valid.error();
  // Prove that no item is a link or leaves the root before anything is written.
  for (const char* item : kRootItems) {
    if (auto r = resolve_under_root(root, item); !r.ok()) return r.error();
  }
  for (const std::string& account : marker.profiles) {
    for (const char* item : kAccountItems) {
      if (auto r = resolve_under_root(root, account_item(account, item)); !r.ok()) return r.error();
    }
  }
  const Json value = {{"backup", marker.backup},
                      {"generation", marker.generation},
                      {"profiles", marker.profiles}};
  // From here on the backup name is fixed: a resumed run must use the same folder, or the setup
  // would be spread over two backups.
  if (core::Status written = write_json_atomic(pending, value, files); !written.ok()) {
    return written.error();
  }
  return marker;
}

// Empties the account into the backup, then writes new preferences. Repeating it after an
// interruption is harmless, since items already moved are skipped and the preferences are built
// again from the same backup copy.
core::Status reset_account(const fs::path& root, const fs::path& backup,
                           const std::string& backup_text, const std::string& account,
                           FileOps& files) {
  for (const char* item : kAccountItems) {
    if (core::Status moved = move_into_backup(root, backup, account_item(account, item), files);
        !moved.ok()) {
      return moved;
    }
  }
  // Read from the backup rather than the original place, because the file has been moved by now,
  // perhaps by an earlier run. If it is absent or unreadable, nothing is carried over.
  Json old_preferences = Json::object();
  if (auto moved = resolve_under_root(backup, account_item(account, "preferences.json")); moved.ok()) {
    if (auto read = read_json_limited(*moved); read.ok()) old_preferences = std::move(*read);
  }
  // The generation entry lets move_into_backup recognise this file on a resumed run. Without it
  // the new file would be taken for a second original and the run would stop.
  Json preferences = {{"camera_reset_backup", backup_text},
                      {"camera_reset_generation", std::string(kGeneration)},
                      {"legacy_config_ignored", true}};
  if (old_preferences.is_object()) {
    for (const char* key : kKeptPreferences) {
      if (auto it = old_preferences.find(key); it != old_preferences.end()) preferences[key] = *it;
    }
  }
  auto target = resolve_under_root(root, account_item(account, "preferences.json"));
  if (!target.ok()) return target.error();
  return write_json_atomic(*target, preferences, files);
}

}  // namespace

core::Status FileOps::create_folders(const fs::path& folder) {
  return core::create_folder(folder, 0700);
}

core::Status FileOps::rename(const fs::path& from, const fs::path& to) {
  // rename() silently replaces an existing file, so move_into_backup looks for a target
  // beforehand.
  if (::rename(from.c_str(), to.c_str()) != 0) return io_error("cannot move", from, errno);
  // A rename survives a power loss for certain only once the folders are synced. The receiving
  // folder goes first; the source folder follows when it is a different one.
  if (core::Status synced = core::sync_folder(to.parent_path()); !synced.ok()) return synced;
  if (from.parent_path() != to.parent_path()) return core::sync_folder(from.parent_path());
  return {};
}

core::Status FileOps::write_new(const fs::path& path, std::string_view bytes) {
  // Readable by the owner only, and never written over an existing file: a name already taken is
  // reported as an error.
  auto created = core::create_file_exclusive(path, bytes, 0600);
  if (!created.ok()) return created.error();
  if (!*created) return core::Error("cannot create " + path.string() + ": it exists");
  return {};
}

core::Status FileOps::remove(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return io_error("cannot delete", path, errno);
  return core::sync_folder(path.parent_path());
}

FileOps& system_file_ops() {
  static FileOps files;
  return files;
}

// Run on fresh and resumed markers alike, because both names become paths below the root.
core::Status ResetMarker::validate() const {
  if (generation != kGeneration) return core::Error("Unknown camera reset generation");
  // The prefix has 20 characters, so this catches anything shorter. The bare prefix gets past it
  // but fails the UUID check below; a valid name has 20 + 36 = 56 characters.
  if (backup.size() <= 19 || backup.compare(0, kBackupPrefix.size(), kBackupPrefix) != 0) {
    return core::Error("Invalid camera reset backup");
  }
  if (!is_uuid(std::string_view(backup).substr(kBackupPrefix.size()))) {
    return core::Error("invalid UUID in the camera reset backup name");
  }
  // The views point into `profiles`, which does not change during the check.
  std::set<std::string_view> seen;
  for (const std::string& account : profiles) {
    if (!is_account_id(account)) return core::Error("Invalid camera reset account path");
  }
  for (const std::string& account : profiles) {
    if (!seen.insert(account).second) return core::Error("Duplicate camera reset account");
  }
  return {};
}

// Builds the path name by name and refuses absolute paths, "." and "..", and links at any level
// below the root. The root itself is not inspected, so callers pass one they have already
// resolved.
core::Result<fs::path> resolve_under_root(const fs::path& root, std::string_view relative) {
  std::vector<std::string> names;
  std::string name;
  if (relative.empty() || relative.front() == '/' || relative.front() == '\\') {
    return core::Error("Invalid camera reset path");
  }
  // Runs one step past the end so that the last name is stored too. Both slashes separate, and
  // empty names are dropped: "a//b/" gives a and b.
  for (std::size_t i = 0; i <= relative.size(); ++i) {
    if (i == relative.size() || relative[i] == '/' || relative[i] == '\\') {
      if (name == "." || name == "..") return core::Error("Invalid camera reset path");
      if (!name.empty()) names.push_back(std::move(name));
      name.clear();
    } else {
      name += relative[i];
    }
  }
  if (names.empty()) return core::Error("Invalid camera reset path");
  fs::path path = root;
  for (const std::string& part : names) {
    path /= part;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      // A level that does not exist is fine, since targets are often resolved before they are
      // created. Any other failure stops, as a link could not be ruled out.
      if (errno == ENOENT) continue;
      return io_error("cannot inspect", path, errno);
    }
    if (S_ISLNK(st.st_mode)) return core::Error("Camera reset refuses a linked path");
  }
  const std::string& base = root.native();
  const std::string& full = path.native();
  if (full.compare(0, base.size(), base) != 0) {
    return core::Error("Camera reset path escaped profile root");
  }
  return path;
}

// Moves one item and can be repeated. Both ends are resolved before anything is touched, so a link
// on either side stops the move.
core::Status move_into_backup(const fs::path& root, const fs::path& backup,
                              std::string_view relative, FileOps& files) {
  auto source = resolve_under_root(root, relative);
  if (!source.ok()) return source.error();
  auto target = resolve_under_root(backup, relative);
  if (!target.ok()) return target.error();
  // Either the item never existed or an earlier run has moved it; both count as done.
  if (!inspect(*source)) return {};
  if (source->filename() == "preferences.json") {
    // The file this reset already wrote stays.
    if (auto written = read_json_limited(*source);
        written.ok() && core::json::string_or(*written, "camera_reset_generation") == kGeneration) {
      return {};
    }
  }
  // Source and target both exist, and a rename would destroy the backup copy, so the reset stops
  // with both in place.
  if (inspect(*target)) {
    return core::Error("Camera reset found two different copies; both were preserved");
  }
  if (!target->has_parent_path()) return core::Error("Camera backup parent missing");
  // Nested items need their parents first: "cache/calibration-view" needs "cache" inside the
  // backup.
  if (core::Status made = files.create_folders(target->parent_path()); !made.ok()) return made;
  if (core::Status moved = files.rename(*source, *target); !moved.ok()) {
    return moved.error().wrap("Could not back up camera setup; original data was preserved");
  }
  return {};
}

core::Result<Json> read_json_limited(const fs::path& path) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return core::Error("cannot inspect " + path.string() + ": " + ec.message());
  // Refuses an oversized file before reading it; the read below carries the same limit in case the
  // file grows in between.
  if (size > kJsonLimit) return core::Error("Camera reset metadata too large");
  auto bytes = core::read_file(path, kJsonLimit);
  if (!bytes.ok()) return bytes.error();
  std::string_view text = *bytes;
  // A UTF-8 byte order mark is not part of the JSON text, so its three bytes are dropped.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return core::json::parse(text);
}

core::Status write_json_atomic(const fs::path& path, const Json& value, FileOps& files) {
  fs::path temp = path;
  // Stays in the same folder, as "preferences.json" becomes "preferences.<uuid>.tmp", so the
  // rename does not cross file systems. A reader finds the old file or the whole new one, never a
  // part.
  temp.replace_extension(core::uuid_v4() + ".tmp");
  if (core::Status written = files.write_new(temp, core::json::write_indented(value));
      !written.ok()) {
    return written;
  }
  return files.rename(temp, path);
}

// Copies the old camera list into the backup and deletes the original only after comparing them.
// No folder or no list means nothing to do, which is also the case when a resumed run finds the
// list already migrated.
core::Status migrate_legacy_selection(const fs::path& backup,
                                      const std::optional<fs::path>& legacy_folder,
                                      FileOps& files) {
  if (!legacy_folder) return {};
  auto folder_state = inspect(*legacy_folder);
  if (!folder_state) return {};
  if (S_ISLNK(folder_state->st_mode)) return core::Error("Linked legacy camera folder");
  std::error_code ec;
  // The folder itself must not be a link, checked above, but links higher up in its path are
  // allowed and resolved here.
  const fs::path folder = fs::canonical(*legacy_folder, ec);
  if (ec) return core::Error("cannot resolve " + legacy_folder->string() + ": " + ec.message());
  auto source = resolve_under_root(folder, kLegacyList);
  if (!source.ok()) return source.error();
  auto source_state = inspect(*source);
  if (!source_state) return {};
  if (!S_ISREG(source_state->st_mode) ||
      static_cast<std::uintmax_t>(source_state->st_size) > kLegacyLimit) {
    return core::Error("Invalid legacy camera selection");
  }
  auto bytes = core::read_file(*source, kLegacyLimit);
  if (!bytes.ok()) return bytes.error();

  auto copy = resolve_under_root(backup, kLegacyCopy);
  if (!copy.ok()) return copy.error();
  // A copy left by an interrupted run is not written again; it goes straight to the comparison
  // below.
  if (!inspect(*copy)) {
    // Whole or not at all: a copy cut short by a crash would never compare equal again.
    fs::path temp = *copy;
    temp.replace_extension(core::uuid_v4() + ".tmp");
    if (core::Status written = files.write_new(temp, *bytes); !written.ok()) return written;
    if (core::Status moved = files.rename(temp, *copy); !moved.ok()) return moved;
  }
  // Both files are read afresh. The original goes only if the copy holds the bytes first read and
  // the original has not changed since.
  auto copied = core::read_file(*copy, kLegacyLimit);
  auto again = core::read_file(*source, kLegacyLimit);
  if (!copied.ok() || !again.ok() || *copied != *bytes || *again != *bytes) {
    return core::Error("Legacy camera selection changed; both files were preserved");
  }
  return files.remove(*source);
}

// Removes `folder` when it holds folders only (no file, no link at any depth). True when gone.
bool remove_empty_tree(const fs::path& folder) {
  std::error_code ec;
  bool empty = true;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto st = inspect(it->path());
    // The recursion runs for real folders only. The loop goes on after finding a file, so empty
    // sibling folders are removed even when `folder` itself has to stay.
    if (!st || !S_ISDIR(st->st_mode) || !remove_empty_tree(it->path())) empty = false;
  }
  if (ec || !empty) return false;
  return fs::remove(folder, ec) && !ec;
}

// What a finished reset leaves that nothing needs: its backup folder when nothing was moved into
// it, and the pending marker of the same reset. A failure leaves them to the next start.
void tidy_finished_reset(const fs::path& root, const Json& done, FileOps& files) {
  const fs::path backup_path = core::json::string_or(done, "backup");
  const std::string backup = backup_path.filename().string();
  // The path comes from a marker file and leads to a deletion, so it must be a direct child of the
  // root with a well-formed backup name. Anything else is left untouched.
  if (backup_path.parent_path() != root || backup.size() <= kBackupPrefix.size() ||
      backup.compare(0, kBackupPrefix.size(), kBackupPrefix) != 0 ||
      !is_uuid(std::string_view(backup).substr(kBackupPrefix.size()))) {
    return;
  }
  // The result does not matter: a backup that holds any file simply remains.
  if (auto st = inspect(backup_path); st && S_ISDIR(st->st_mode)) (void)remove_empty_tree(backup_path);
  auto pending = resolve_under_root(root, kPendingMarker);
  if (!pending.ok() || !inspect(*pending)) return;
  auto marker = read_pending_marker(*pending);
  // A pending marker that names a different backup belongs to another reset and stays.
  if (!marker.ok() || marker->backup != backup) return;
  // Only logged, because the reset itself is finished; the next start tries again.
  if (core::Status removed = files.remove(*pending); !removed.ok()) {
    std::fprintf(stderr, "camera setup reset: %s\n", removed.error().full().c_str());
  }
}

core::Result<Json> apply_reset(const fs::path& data_folder,
                               const std::optional<fs::path>& legacy_folder, FileOps& files) {
  // Looked at before the folder is created, so nothing is made through a link, and again
  // afterwards, when it must exist.
  if (auto st = inspect(data_folder); st && S_ISLNK(st->st_mode)) {
    return core::Error("Linked native data folder");
  }
  if (core::Status made = files.create_folders(data_folder); !made.ok()) return made.error();
  if (auto st = inspect(data_folder); !st || S_ISLNK(st->st_mode)) {
    return core::Error("Linked native data folder");
  }
  std::error_code ec;
  // Gives the root one fixed spelling. tidy_finished_reset compares the parent of the stored
  // backup path with it.
  const fs::path root = fs::canonical(data_folder, ec);
  if (ec) return core::Error("cannot resolve " + data_folder.string() + ": " + ec.message());

  auto complete = resolve_under_root(root, kCompleteMarker);
  if (!complete.ok()) return complete.error();
  // A valid complete marker ends the call with the stored document. One that does not fit is an
  // error, not a reason to reset again, as that could move a setup made since.
  if (inspect(*complete)) {
    auto marker = read_json_limited(*complete);
    if (!marker.ok()) return marker.error();
    if (core::json::string_or(*marker, "generation") == kGeneration &&
        core::json::bool_or(*marker, "complete", false)) {
      tidy_finished_reset(root, *marker, files);
      return std::move(*marker);
    }
    return core::Error("Invalid camera reset completion marker");
  }

  auto pending = resolve_under_root(root, kPendingMarker);
  if (!pending.ok()) return pending.error();
  // A pending marker means an interrupted reset: resume with its backup folder and accounts.
  core::Result<ResetMarker> marker = inspect(*pending) ? read_pending_marker(*pending)
                                                       : begin_reset(root, *pending, files);
  if (!marker.ok()) return marker.error();
  if (core::Status valid = marker->validate(); !valid.ok()) return valid.error();

  auto backup = resolve_under_root(root, marker->backup);
  if (!backup.ok()) return backup.error();
  auto backup_text = path_to_utf8(*backup);
  if (!backup_text.ok()) return backup_text.error();
  if (core::Status made = files.create_folders(*backup); !made.ok()) return made.error();
  for (const char* item : kRootItems) {
    if (core::Status moved = move_into_backup(root, *backup, item, files); !moved.ok()) {
      return moved.error();
    }
  }
  // Uses the accounts listed in the marker, so on a resumed run an account folder added later is
  // not touched.
  for (const std::string& account : marker->profiles) {
    if (core::Status reset = reset_account(root, *backup, *backup_text, account, files);
        !reset.ok()) {
      return reset.error();
    }
  }
  if (core::Status migrated = migrate_legacy_selection(*backup, legacy_folder, files);
      !migrated.ok()) {
    return migrated.error();
  }
  Json done = {{"backup", *backup_text},
               {"complete", true},
               {"generation", std::string(kGeneration)},
               {"profiles_reset", marker->profiles.size()}};
  // Written after every other step, so its presence proves that all items were moved. An
  // interruption before this line leaves the pending marker to resume from.
  if (core::Status written = write_json_atomic(*complete, done, files); !written.ok()) {
    return written.error();
  }
  tidy_finished_reset(root, done, files);
  return done;
}

core::Result<Json> run_camera_setup_reset(const fs::path& data_folder) {
  std::optional<fs::path> legacy;
  const char* override_folder = std::getenv("ORVANE_NATIVE_DATA_DIR");
  // With the data folder overridden, `legacy` stays empty and the legacy list of the normal
  // location is not touched. An empty variable counts as unset.
  if (override_folder == nullptr || *override_folder == '\0') {
    if (auto local = platform::local_app_data_folder(); local.ok()) legacy = *local / "Orvane";
  }
  auto result = apply_reset(data_folder, legacy);
  if (!result.ok()) {
    return result.error().wrap(
        "Camera setup migration failed; camera data remains in its original folder or the "
        "recovery backup");
  }
  return result;
}

}  // namespace orv::camera_profile_reset
