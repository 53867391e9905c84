// Data folder: where the application keeps its per-user files (preferences, journal, language
// choice). ORVANE_NATIVE_DATA_DIR names it when set to a non-empty value; otherwise it is the
// folder "OrvaneNative" in the user's local application-data folder ($XDG_DATA_HOME, else
// ~/.local/share). The lookups only read the environment; any thread may call them.
#pragma once

#include "core/error.h"

#include <filesystem>

namespace orv::platform {

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share (the password entry's home
// when HOME is empty). Error "Profilordner fehlt" when no home can be found.
core::Result<std::filesystem::path> local_app_data_folder();

// The data folder as described above; "Profilordner fehlt" when there is no override and no
// local application-data folder.
core::Result<std::filesystem::path> data_directory();

// data_directory(), created with its missing parents; the folder itself is made 0700.
core::Result<std::filesystem::path> ensure_data_directory();

// Adds group and other to the process's file-creation mask, so that everything the process and
// its library create (the journal with its -wal and -shm, the board id, the account folders,
// round reports, bundles) is the user's alone: files 0600, folders 0700. Files that exist keep
// their mode. Called once at start, before any thread; child processes inherit the mask.
void keep_new_files_private();

}  // namespace orv::platform
