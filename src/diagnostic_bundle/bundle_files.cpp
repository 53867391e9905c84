/*
 * Provides the folder and file steps that both kinds of dump build on. Folders and JSON files are
 * created new and never reused, so a name that is already taken comes back as an error instead of
 * mixing two dumps.
 */
#include "diagnostic_bundle/bundle_files.h"

#include "core/files.h"
#include "core/ids.h"

#include <sys/stat.h>

#include <cerrno>

namespace orv::diagnostic_bundle {

namespace fs = std::filesystem;

std::string pretty_json(const Json& value) { return core::json::write_indented(value); }

core::Result<fs::path> create_diagnostics_folder(const fs::path& profile_folder, const std::string& name) {
  const fs::path diagnostics = profile_folder / "diagnostics";
  if (core::Status created = core::create_folder(diagnostics); !created.ok()) return created.error();
  const fs::path folder = diagnostics / name;
  // Plain mkdir fails on an existing name, so two dumps with the same second and reason cannot
  // share a folder. Mode 0700 admits the owner only.
  if (::mkdir(folder.c_str(), 0700) != 0) {
    return core::Error("cannot create " + folder.string() + ": " + core::errno_text(errno));
  }
  return folder;
}

core::Result<fs::path> create_bundle_folder(const fs::path& profile_folder) {
  return create_diagnostics_folder(profile_folder, "Orvane-dump-" + core::uuid_v4());
}

core::Status write_json_file(const fs::path& folder, std::string_view name, const Json& value) {
  const fs::path path = folder / std::string(name);
  // Three outcomes: an error, false when the name is already taken, true when the file was
  // written.
  core::Result<bool> written = core::create_file_exclusive(path, pretty_json(value));
  if (!written.ok()) return written.error();
  if (!*written) return core::Error("file exists: " + path.string());
  return {};
}

std::string unix_seconds_text(const core::Clock& clock) {
  const std::int64_t ms = clock.wall_ms();
  // Cuts to whole seconds: 5,999 ms gives "5". A clock before 1970 gives "0", which keeps a minus
  // sign out of the folder name.
  return std::to_string(ms < 0 ? 0 : ms / 1000);
}

}  // namespace orv::diagnostic_bundle
