/*
 * Reads facts about the running process and sets the allocator's arena limit; a failed lookup
 * comes back as an error value or, for the arguments, as an empty list.
 */
#include "platform/process.h"

#include "core/files.h"

#include <malloc.h>
#include <unistd.h>

#include <cerrno>

namespace orv::platform {

core::Result<std::filesystem::path> executable_path() {
  std::string buffer(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n < 0) return core::Error("cannot find the executable: " + core::errno_text(errno));
  // readlink cuts a long path without an error, so a full buffer counts as cut: 4095 bytes is the
  // longest path accepted.
  if (static_cast<std::size_t>(n) >= buffer.size()) {
    return core::Error("cannot find the executable: path too long");
  }
  buffer.resize(static_cast<std::size_t>(n));
  return std::filesystem::path(buffer);
}

core::Result<std::filesystem::path> executable_folder() {
  auto path = executable_path();
  if (!path.ok()) return path;
  return path->parent_path();
}

int process_id() { return static_cast<int>(::getpid()); }

std::vector<std::string> process_arguments() {
  auto bytes = core::read_file("/proc/self/cmdline", 1 << 20);
  std::vector<std::string> arguments;
  if (!bytes.ok()) return arguments;
  std::size_t start = 0;
  const std::string& text = *bytes;
  while (start < text.size()) {
    // A NUL byte ends each argument, so "a\0\0b\0" gives "a", "" and "b"; a last one without its
    // NUL runs to the end of the text.
    std::size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    arguments.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

void share_allocator_arenas(int count) { (void)::mallopt(M_ARENA_MAX, count); }

}  // namespace orv::platform
