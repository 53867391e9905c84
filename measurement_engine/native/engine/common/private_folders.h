// Folders the library creates for the user's pictures and calibrations: the user's alone.
#pragma once

#include <string>

namespace orv::runtime {

// Creates `folder` and its missing parents, each 0700 (whatever the umask); an existing folder
// keeps its mode. Throws std::system_error when the folder is not there afterwards.
void create_private_folders(const std::string& folder);

}  // namespace orv::runtime
