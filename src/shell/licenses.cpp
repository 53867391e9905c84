/*
 * Locates the licences folder from the program's path and turns its index into display lines,
 * giving the caller an error instead of a partial list.
 */
#include "shell/licenses.h"

#include "localization/text.h"
#include "core/files.h"
#include "core/json.h"

namespace orv::shell {

namespace {
constexpr std::size_t kIndexLimit = 1u << 20;
}  // namespace

std::filesystem::path licenses_folder(const std::filesystem::path& executable) {
  // For a bare file name the parent path is empty, so the result is "licenses" relative to the
  // working directory.
  return executable.parent_path() / "licenses";
}

core::Result<std::vector<std::string>> license_lines(const std::filesystem::path& folder) {
  auto text = core::read_file(folder / "index.json", kIndexLimit);
  if (!text.ok()) return text.error();
  auto index = core::json::parse(*text);
  if (!index.ok()) return core::Error("licence index", index.error());
  const auto& components = core::json::member(*index, "components");
  if (!components.is_array()) return core::Error("licence index: no list of components");
  std::vector<std::string> lines;
  for (const auto& component : components) {
    std::string line = core::json::string_or(component, "name");
    if (line.empty()) continue;
    if (auto version = core::json::string_or(component, "version"); !version.empty()) line += " " + version;
    // "zlib", "1.3" and "Zlib" give "zlib 1.3 · Zlib"; without a version the line is "zlib ·
    // Zlib".
    if (auto license = core::json::string_or(component, "license"); !license.empty()) line = localization::compose("{} · {}", line, license);
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace orv::shell
