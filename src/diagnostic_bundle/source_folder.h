// SourceFolder: a folder that a bundle or an export copies from, opened without following a link
// at its own path; its entries are looked at and opened relative to the opened folder, never
// through a link. Whatever a copy reads therefore lies inside that folder, even when files are
// swapped for links meanwhile. SourceFile: one regular file of it, opened for reading.
// Both own their descriptor; move-only; one thread at a time (any thread).
#pragma once

#include "core/error.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orv::diagnostic_bundle {

// What an entry is, judged without following links: a link is Other, whatever it points to.
enum class EntryKind { File, Folder, Other };

struct FolderEntry {
  std::string name;
  EntryKind kind = EntryKind::Other;
  std::uint64_t size = 0;
  std::int64_t modified_ms = 0;  // last write, Unix milliseconds
};

class SourceFile {
 public:
  SourceFile(SourceFile&& other) noexcept;
  SourceFile& operator=(SourceFile&& other) noexcept;
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  ~SourceFile();

  // Size and time of the opened file.
  const FolderEntry& info() const { return info_; }
  // The next bytes (up to `limit`); empty at the end. Errors: the system's.
  core::Result<std::string> read_some(std::size_t limit);
  // Everything up to the end, at most `max_bytes` + 1 bytes (more means "too large" to the
  // caller). Errors: the system's.
  core::Result<std::string> read_all(std::size_t max_bytes);

 private:
  friend class SourceFolder;
  SourceFile(int fd, FolderEntry info) : fd_(fd), info_(std::move(info)) {}
  int fd_ = -1;
  FolderEntry info_;
};

class SourceFolder {
 public:
  // The folder at `path`; a link (or anything but a folder) at the path is refused.
  static core::Result<SourceFolder> open(const std::filesystem::path& path);

  SourceFolder(SourceFolder&& other) noexcept;
  SourceFolder& operator=(SourceFolder&& other) noexcept;
  SourceFolder(const SourceFolder&) = delete;
  SourceFolder& operator=(const SourceFolder&) = delete;
  ~SourceFolder();

  const std::filesystem::path& path() const { return path_; }

  // The entries but "." and "..", sorted by name (byte order). An entry that vanished or cannot
  // be looked at is left out. Errors: the folder cannot be read.
  core::Result<std::vector<FolderEntry>> list() const;
  // One entry, without following a link. Errors: the system's (e.g. it does not exist).
  core::Result<FolderEntry> entry(std::string_view name) const;
  // A subfolder (not a link). Errors: as open().
  core::Result<SourceFolder> open_folder(std::string_view name) const;
  // A regular file (not a link, checked on the opened file). Errors: the system's, or
  // "not a regular file: PATH".
  core::Result<SourceFile> open_file(std::string_view name) const;

 private:
  SourceFolder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

// A name that stands for an entry of the folder itself: not empty, no "/", not "." or "..".
bool is_plain_name(std::string_view name);

// Writes `bytes` to `path`, created or replaced but never written through a link (not flushed:
// copies only). Errors: the system's.
core::Status write_copy(const std::filesystem::path& path, std::string_view bytes);

// Copies at most `max_bytes` of `source` (from its current position) to `path`, created or
// replaced but never written through a link, streaming 64 KiB at a time; the bytes copied.
core::Result<std::uint64_t> copy_file(SourceFile& source, const std::filesystem::path& path, std::uint64_t max_bytes);

}  // namespace orv::diagnostic_bundle
