// Files: atomic replacement (a temporary name beside the target, written, flushed, fsync'd,
// renamed over the target, then the folder fsync'd), bounded reads that never follow a
// symlink at the last path part, and folder creation with a mode. New files are the user's
// alone (0600) and new folders too (0700) unless a caller asks otherwise, whatever the umask.
// Any thread may call these.
#pragma once

#include "core/error.h"

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orv::core {

// Replaces `target` with `bytes`: a reader sees the old file or the new one, never a part. A
// symlink at the target is replaced, not written through.
Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                         mode_t mode = 0600);

// The same through a temporary file of a fixed name (replaced if present, never followed
// through a symlink), for formats that name their temporary file.
Status write_file_atomic_via(const std::filesystem::path& target,
                             const std::filesystem::path& temp, std::string_view bytes,
                             mode_t mode = 0600);

// Writes a new file directly (no temporary name, never through a symlink) and flushes it.
// Gives false, writing nothing, when something already exists at the path. A failed write
// removes the part written.
Result<bool> create_file_exclusive(const std::filesystem::path& path, std::string_view bytes,
                                   mode_t mode = 0600);

// Reads a regular file of at most `max_bytes`. Errors name the path; a symlink, a folder or a
// longer file is refused.
Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes);

// Creates the folder and its missing parents, each made with `mode`. An existing folder keeps
// its mode. Refuses a symlink or a file at the path.
Status create_folder(const std::filesystem::path& path, mode_t mode = 0700);

// Deletes `path` with everything below it that can be deleted, going on past what cannot; links
// are removed, never followed. Gives what stayed, in path order: files, links and folders that
// could not be read or removed though nothing in them stayed. Empty when all is gone (or nothing
// was there).
std::vector<std::filesystem::path> remove_what_can_be_removed(const std::filesystem::path& path);

// Flushes the folder itself, so that a rename or an unlink in it lasts a crash. Errors name the
// folder.
Status sync_folder(const std::filesystem::path& folder);

// True when anything is at `path`, a link (even a dangling one) included; links are not followed.
bool exists_without_following(const std::filesystem::path& path);

// True when `path` lies inside `root` after both are made absolute and normalised (no "..",
// no symlink among the existing parts below `root`).
bool is_inside(const std::filesystem::path& root, const std::filesystem::path& path);

// The system's error text for errno `code`, e.g. "No such file or directory".
std::string errno_text(int code);

}  // namespace orv::core
