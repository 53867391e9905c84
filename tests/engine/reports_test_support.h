// Helpers of the round-report tests: a temporary folder, waiting for the writer, sparse files.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "reports/recorder.h"

namespace orv::testing {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "orv-reports-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline nlohmann::json read_json(const fs::path& path) {
  return nlohmann::json::parse(read_text(path));
}

inline void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A file of `bytes` apparent size that takes no disk blocks.
inline void sparse_file(const fs::path& path, std::uint64_t bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(bytes)), 0);
  ::close(fd);
}

// A segment folder as the recorder writes it: a manifest of the given schema and the files.
inline void segment_folder(const fs::path& folder, std::uint64_t bytes,
                           const std::string& schema = "orvane-round-evidence-v1",
                           const std::string& big_file = "event-1-cam-1.png") {
  fs::create_directories(folder);
  write_text(folder / "manifest.json", nlohmann::json{{"schema", schema}}.dump(2));
  sparse_file(folder / big_file, bytes);
}

inline std::uint64_t folder_bytes(const fs::path& folder) {
  std::uint64_t sum = 0;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.is_regular_file()) sum += e.file_size();
  }
  return sum;
}

// Waits until the recorder has written everything it queued (at most `limit`, generous: the
// writer runs at a low priority and a busy machine may leave it little time).
inline bool wait_drained(const reports::RoundReportRecorder& recorder,
                         std::chrono::milliseconds limit = std::chrono::seconds(180)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (recorder.status_json()["pending"] == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

inline std::vector<fs::path> segment_folders(const fs::path& root) {
  std::vector<fs::path> all;
  for (const auto& e : fs::directory_iterator(root)) {
    if (e.is_directory() && e.path().filename().string().rfind("orv-", 0) == 0) {
      all.push_back(e.path());
    }
  }
  std::sort(all.begin(), all.end());
  return all;
}

inline nlohmann::json dart_event(const std::string& field, double x = 0.0, double y = -100.0) {
  return {{"status", "DART_CANDIDATE"},
          {"result",
           {{"status", "DART_CANDIDATE"},
            {"entries", nlohmann::json::array({{{"board_xy_nominal_mm", {x, y}},
                                                {"field", {{"selected_field", field}}}}})}}}};
}

}  // namespace orv::testing
