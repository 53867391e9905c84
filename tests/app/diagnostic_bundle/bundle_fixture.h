// Shared pieces of the bundle and export tests: a scripted runtime that records what it was
// asked, and files dated relative to a fixed "now".
#pragma once

#include "core/error.h"
#include "core/json.h"
#include "support/temp_folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace orv::testing {

using core::json::Json;

// Answers each runtime command through `answer`; every request is kept in order.
struct ScriptedRuntime {
  std::function<core::Result<Json>(const Json&)> answer = [](const Json&) { return core::Result<Json>(Json::object()); };
  std::vector<Json> requests;

  std::function<core::Result<Json>(const Json&)> access() {
    return [this](const Json& command) {
      requests.push_back(command);
      return answer(command);
    };
  }
  std::vector<Json> requests_of(const std::string& command) const {
    std::vector<Json> out;
    for (const Json& r : requests) {
      if (r.value("command", "") == command) out.push_back(r);
    }
    return out;
  }
};

// Dates the file (a link itself, not its target) `age_ms` before `now_ms`.
inline void set_age(const std::filesystem::path& path, std::int64_t now_ms, std::int64_t age_ms) {
  const std::int64_t at = now_ms - age_ms;
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = at / 1000;
  times[0].tv_nsec = times[1].tv_nsec = (at % 1000) * 1'000'000;
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Writes a file of `bytes` dated `age_ms` before `now_ms`.
inline std::filesystem::path dated_file(const std::filesystem::path& path, std::string_view bytes, std::int64_t now_ms,
                                        std::int64_t age_ms) {
  std::filesystem::create_directories(path.parent_path());
  TempFolder::write_file(path, bytes);
  set_age(path, now_ms, age_ms);
  return path;
}

inline std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace orv::testing

// The names the bundle and dump tests use, in their namespace.
namespace orv::diagnostic_bundle {
using core::Error;
using core::Result;
using testing::dated_file;
using testing::folder_names;
using testing::ScriptedRuntime;
using testing::TempFolder;
}  // namespace orv::diagnostic_bundle
