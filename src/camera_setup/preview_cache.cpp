/*
 * Locates a profile's preview folder and deletes generated images from it that nothing needs any
 * more. Pruning first resolves the folder, then gathers the reference images of the saved
 * configurations into a keep set, adds the newest overlays to it and hands it to the removal step.
 * Paths in the set and paths looked up in it are both canonical, as the set compares them as plain
 * paths. Folder entries are judged by their own status, so a symbolic link is seen as a link and
 * passed over.
 */
#include "camera_setup/preview_cache.h"

#include "camera_setup/native_config.h"
#include "core/files.h"
#include "core/text.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

namespace orv::camera_setup {
namespace {

namespace fs = std::filesystem;
using core::json::member;

constexpr std::size_t kKeyLength = 64;
// Applied by prune_preview_cache; remove_previews only repeats it in its report and deletes by the
// keep set alone.
constexpr int kMaximumGeneratedPreviews = 3;

bool all_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), core::is_hex_digit);
}

// Accepts the 8-4-4-4-12 layout: 32 hex digits and 4 dashes make 36 characters. Version and
// variant digits are not checked.
bool is_uuid_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !core::is_hex_digit(text[i])) return false;
  }
  return true;
}

core::Error fs_error(const fs::path& path, const std::error_code& ec) {
  return core::Error(path.string() + ": " + ec.message());
}

// True when `inner` has every component of `outer` as its leading part.
bool leading_components(const fs::path& outer, const fs::path& inner) {
  // Compares whole components, since a text prefix would accept "/data/profile2" as lying inside
  // "/data/profile". Equal paths count as inside.
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *o != *i) return false;
  }
  return true;
}

// A file of a folder listing, read without following links.
struct Listed {
  fs::path path;
  std::string name;
  fs::file_status status;
};

// Gives up on the first entry whose status cannot be read, including one that vanished after the
// folder was listed, so callers get a complete listing or an error.
core::Result<std::vector<Listed>> list_without_links(const fs::path& folder) {
  auto entries = sorted_entries(folder);
  if (!entries.ok()) return entries.error();
  std::vector<Listed> out;
  for (const fs::directory_entry& entry : *entries) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(entry.path(), ec);
    if (ec) return fs_error(entry.path(), ec);
    out.push_back({entry.path(), entry.path().filename().string(), status});
  }
  return out;
}

}  // namespace

bool is_rendered_overlay_name(std::string_view name) {
  return name.size() == kKeyLength + 4 && name.ends_with(".png") &&
         all_hex(name.substr(0, kKeyLength));
}

bool is_left_over_rendering_name(std::string_view name) {
  if (name.size() <= kKeyLength + 1 || !name.ends_with(".png")) return false;
  if (!all_hex(name.substr(0, kKeyLength)) || name[kKeyLength] != '-') return false;
  // The length cannot wrap below zero: in a name of 66 to 68 characters the dot of ".png" sits at
  // index 62 to 64, where a hex digit or the dash was required. For a name with a UUID and two
  // ".tmp" endings, 113 characters in all, the middle is 44 long and shrinks to 36.
  std::string_view middle = name.substr(kKeyLength + 1, name.size() - kKeyLength - 1 - 4);
  while (middle.ends_with(".tmp")) middle.remove_suffix(4);
  return is_uuid_text(middle);
}

core::Result<std::optional<fs::path>> preview_cache_dir(const fs::path& profile_folder,
                                                        bool create) {
  std::error_code ec;
  if (!create) {
    // Without `create` a missing profile means there is no cache; with it, the resolving below
    // fails, so the profile folder itself is never created.
    if (!fs::exists(fs::status(profile_folder, ec))) return std::optional<fs::path>();
  }
  const fs::path profile = fs::canonical(profile_folder, ec);
  if (ec) return fs_error(profile_folder, ec);
  fs::path folder = profile;
  // Each level is checked before the next is appended, so a link at "cache" is refused before
  // anything beneath it is looked at or created.
  for (const char* level : {"cache", "calibration-view"}) {
    folder /= level;
    const fs::file_status status = fs::symlink_status(folder, ec);
    // Tested before ec because symlink_status sets ec for a missing path too; in the other order a
    // missing level would be reported as an error.
    if (status.type() == fs::file_type::not_found) {
      if (!create) return std::optional<fs::path>();
      // EEXIST is accepted because another process or thread may create the level between the
      // status query and this call.
      if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return fs_error(folder, std::error_code(errno, std::generic_category()));
      }
      continue;
    }
    if (ec) return fs_error(folder, ec);
    if (!fs::is_directory(status)) {
      return core::Error("Vorschauordner darf keine Verknüpfung sein");
    }
  }
  fs::path resolved = fs::canonical(folder, ec);
  if (ec) return fs_error(folder, ec);
  // Checks the final resolved path once more, which catches a level that turned into a link
  // leading out of the profile after its own check.
  if (!leading_components(profile, resolved)) {
    return core::Error("Vorschauordner außerhalb des Profils");
  }
  return std::optional<fs::path>(std::move(resolved));
}

core::Result<KeepSet> referenced_preview_files(const fs::path& profile_folder,
                                               const std::optional<std::string>& config_path) {
  std::vector<fs::path> configs;
  // The given configuration may lie outside the profile. If it is also found below, nothing is
  // counted twice, because the result is a set.
  if (config_path) configs.emplace_back(*config_path);
  const fs::path calibrations = profile_folder / "calibrations";
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(calibrations, ec);
  if (status.type() != fs::file_type::not_found) {
    if (ec) return fs_error(calibrations, ec);
    if (fs::is_directory(status)) {
      auto entries = list_without_links(calibrations);
      if (!entries.ok()) return entries.error();
      for (const Listed& entry : *entries) {
        if (!fs::is_directory(entry.status)) continue;
        const fs::path config = entry.path / "native-config.json";
        const fs::file_status config_status = fs::symlink_status(config, ec);
        if (config_status.type() == fs::file_type::not_found) continue;
        if (ec) return fs_error(config, ec);
        if (!fs::is_symlink(config_status)) configs.push_back(config);
      }
    }
  }

  KeepSet keep;
  for (const fs::path& config : configs) {
    auto bytes = core::read_file(config, kMaxConfigBytes);
    // A configuration that cannot be read or parsed adds nothing to the set, and the remaining
    // ones still count.
    if (!bytes.ok()) continue;
    auto parsed = core::json::parse(*bytes);
    if (!parsed.ok()) continue;
    const Json& references = member(*parsed, "references");
    if (!references.is_array()) continue;
    // A bare file name has no parent path; its relative references are then looked up from the
    // profile folder.
    const fs::path folder = config.has_parent_path() ? config.parent_path() : profile_folder;
    for (const Json& reference : references) {
      if (!reference.is_string()) continue;
      fs::path resolved =
          fs::canonical(resolve_reference(folder, reference.get<std::string>()), ec);
      // A reference that does not resolve is left out, as there is no existing file to protect.
      if (!ec) keep.insert(std::move(resolved));
    }
  }
  return keep;
}

core::Result<Json> remove_previews(const fs::path& cache_folder, const KeepSet& keep) {
  std::error_code ec;
  // Needed for the parent comparison and the keep lookup below, which both work on canonical
  // paths.
  const fs::path folder = fs::canonical(cache_folder, ec);
  if (ec) return fs_error(cache_folder, ec);
  auto entries = list_without_links(folder);
  if (!entries.ok()) return entries.error();
  std::uint64_t removed = 0, retry = 0;
  for (const Listed& entry : *entries) {
    // Files with any other name are neither deleted nor counted.
    if (!is_rendered_overlay_name(entry.name) && !is_left_over_rendering_name(entry.name)) continue;
    if (fs::is_directory(entry.status) || fs::is_symlink(entry.status)) continue;
    // An error here or in the next check ends the run without a report; files already deleted stay
    // deleted.
    const fs::path resolved = fs::canonical(entry.path, ec);
    if (ec) return fs_error(entry.path, ec);
    if (resolved.parent_path() != folder) {
      return core::Error("Vorschaudatei außerhalb des Cacheordners");
    }
    if (keep.count(resolved) != 0) continue;
    // remove returns false both on an error and when the file is already gone, so both count as
    // retry; neither stops the loop.
    if (fs::remove(resolved, ec)) {
      ++removed;
    } else {
      ++retry;
    }
  }
  return Json{{"maximum_generated_previews", kMaximumGeneratedPreviews},
              {"removed", removed},
              {"retry_files", retry}};
}

core::Result<Json> prune_preview_cache(const fs::path& profile_folder,
                                       const std::optional<std::string>& active_config_path) {
  auto cache = preview_cache_dir(profile_folder, false);
  if (!cache.ok()) return cache.error();
  if (!cache->has_value()) return Json{{"removed", 0}};
  const fs::path folder = **cache;
  // Gathered before anything is deleted: an error here ends pruning with the cache unchanged,
  // where an incomplete set could cost a reference image.
  auto keep = referenced_preview_files(profile_folder, active_config_path);
  if (!keep.ok()) return keep.error();

  auto entries = list_without_links(folder);
  if (!entries.ok()) return entries.error();
  struct Overlay {
    fs::path path;
    fs::file_time_type modified;
  };
  std::vector<Overlay> overlays;
  std::error_code ec;
  for (const Listed& entry : *entries) {
    // Left-over renderings take none of the three places; remove_previews deletes them whatever
    // their age unless the keep set names them.
    if (!is_rendered_overlay_name(entry.name)) continue;
    if (fs::is_directory(entry.status) || fs::is_symlink(entry.status)) continue;
    fs::path resolved = fs::canonical(entry.path, ec);
    if (ec) return fs_error(entry.path, ec);
    const fs::file_time_type modified = fs::last_write_time(entry.path, ec);
    if (ec) return fs_error(entry.path, ec);
    overlays.push_back({std::move(resolved), modified});
  }
  // Newest first, with the path deciding between equal times so that the choice of survivors is
  // repeatable.
  std::sort(overlays.begin(), overlays.end(), [](const Overlay& a, const Overlay& b) {
    if (a.modified != b.modified) return a.modified > b.modified;
    return a.path < b.path;
  });
  // Referenced overlays use up places too. With five overlays, of which the newest and the oldest
  // are referenced, the three newest and the oldest stay and one is removed.
  for (std::size_t i = 0; i < overlays.size() && i < kMaximumGeneratedPreviews; ++i) {
    keep->insert(overlays[i].path);
  }
  return remove_previews(folder, *keep);
}

}  // namespace orv::camera_setup
