/*
 * Resolves the per-user data folder by falling back step by step: the override, then the XDG
 * folder, then HOME, then the password entry. Only ensure_data_directory creates anything on disk.
 */
#include "platform/data_folder.h"

#include "core/files.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace orv::platform {
namespace {

std::string env_value(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::string home_folder() {
  std::string home = env_value("HOME");
  if (!home.empty()) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it knows no limit; 16384 bytes are used then. The entry's strings lie in
  // this buffer, so pw_dir is copied out on return.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return {};
}

}  // namespace

core::Result<std::filesystem::path> local_app_data_folder() {
  const std::filesystem::path xdg = env_value("XDG_DATA_HOME");
  // An unset variable gives an empty path, which is not absolute, so it is passed over like a
  // relative one.
  if (xdg.is_absolute()) return xdg;
  const std::string home = home_folder();
  if (home.empty()) return core::Error("Profilordner fehlt");
  return std::filesystem::path(home) / ".local" / "share";
}

core::Result<std::filesystem::path> data_directory() {
  const std::string override_folder = env_value("ORVANE_NATIVE_DATA_DIR");
  if (!override_folder.empty()) return std::filesystem::path(override_folder);
  auto base = local_app_data_folder();
  if (!base.ok()) return base.error();
  return *base / "OrvaneNative";
}

core::Result<std::filesystem::path> ensure_data_directory() {
  auto folder = data_directory();
  if (!folder.ok()) return folder;
  if (core::Status made = core::create_folder(*folder, 0700); !made.ok()) return made.error();
  return folder;
}

void keep_new_files_private() {
  // umask returns the old mask only while setting a new one, hence two calls: an inherited 0022
  // becomes 0077, and 0200 becomes 0277.
  const mode_t mask = ::umask(077);
  ::umask(mask | 077);
}

}  // namespace orv::platform
