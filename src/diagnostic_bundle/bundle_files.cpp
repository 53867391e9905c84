#include "diagnostic_bundle/bundle_files.h"

#include "core/files.h"
#include "core/ids.h"

namespace orv::diagnostic_bundle {

namespace fs = std::filesystem;

std::string pretty_json(const core::json::Json& value) { return core::json::write_indented(value); }

core::Result<fs::path> create_bundle_folder(const fs::path& profile_folder) {
  const fs::path folder = profile_folder / "diagnostics" / ("Orvane-dump-" + core::uuid_v4());
  if (core::exists_without_following(folder)) return core::Error("bundle folder exists: " + folder.string());
  if (core::Status created = core::create_folder(folder); !created.ok()) return created.error();
  return folder;
}

core::Status write_json_file(const fs::path& folder, std::string_view name, const core::json::Json& value) {
  const fs::path path = folder / std::string(name);
  core::Result<bool> written = core::create_file_exclusive(path, pretty_json(value));
  if (!written.ok()) return written.error();
  if (!*written) return core::Error("file exists: " + path.string());
  return {};
}

}  // namespace orv::diagnostic_bundle
