// The licences folder that ships beside the program ("licenses": the copyright and licence
// texts of the open-source components the program links, and index.json, which the build
// writes). The legal page lists its components; "Lizenzen anzeigen" opens the folder. Plain
// functions; any thread may call them.
#pragma once

#include "core/error.h"

#include <filesystem>
#include <string>
#include <vector>

namespace orv::shell {

// The folder beside the program file `executable`.
std::filesystem::path licenses_folder(const std::filesystem::path& executable);

// One line per component of the folder's index.json, in its order: "name version · licence"
// (the version and the licence left out where the index has none). Errors: no readable index
// (at most 1 MiB), not JSON, or no "components" list. Entries without a name are skipped.
core::Result<std::vector<std::string>> license_lines(const std::filesystem::path& folder);

}  // namespace orv::shell
