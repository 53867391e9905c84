// CloudFixture: a cloud double on loopback with its own test CA, a data folder and a session key
// file in a fresh temporary folder, and a CloudSetup pointing at them with a manual clock.
#pragma once

#include "cloud/session.h"
#include "cloud/setup.h"
#include "cloud/threads.h"
#include "cloud_double.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>
#include <thread>

namespace orv::testing {

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/orv-cloud-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_all(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_all(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// True when some file below `folder` holds `needle`.
inline bool any_file_contains(const std::filesystem::path& folder, const std::string& needle) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && read_all(entry.path()).find(needle) != std::string::npos) return true;
  }
  return false;
}

// Polls `done` until it holds or the (generous) deadline passes.
template <typename F>
bool eventually(F done, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class CloudFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud_double::Options options;
    options.folder = tmp_.path() / "ca";
    auto started = cloud_double::CloudDouble::start(options);
    ASSERT_TRUE(started.ok()) << started.error().full();
    cloud_ = std::move(*started);
    cloud_->add_account({"anna", "geheim", 42, "Anna"});
    setup_.endpoint.host = "localhost";
    setup_.endpoint.port = cloud_->port();
    setup_.endpoint.extra_ca_file = cloud_->ca().ca_file;
    setup_.data_dir = tmp_.path() / "data";
    setup_.key_file = tmp_.path() / "config" / "OrvaneNative" / "session.key";
    setup_.clock = clock_;
  }

  // Every session and heartbeat thread a test started has ended before the double goes.
  void TearDown() override { EXPECT_TRUE(cloud::wait_for_detached_threads(std::chrono::seconds(30))); }

  // A second double whose certificate names only `names` (made by the same kind of test CA).
  std::unique_ptr<cloud_double::CloudDouble> other_double(std::vector<std::string> names) {
    cloud_double::Options options;
    options.folder = tmp_.path() / ("ca-" + std::to_string(++others_));
    options.server_names = std::move(names);
    auto started = cloud_double::CloudDouble::start(options);
    EXPECT_TRUE(started.ok());
    return started.ok() ? std::move(*started) : nullptr;
  }
  // A session's journal in the test's folder.
  cloud::SessionOptions options() const {
    cloud::SessionOptions options;
    options.journal_file = tmp_.path() / "events.sqlite";
    return options;
  }

  // A loopback port on which nothing listens any more.
  std::uint16_t closed_port() { return other_double({"localhost"})->port(); }

  TempDir tmp_;
  int others_ = 0;
  std::unique_ptr<cloud_double::CloudDouble> cloud_;
  std::shared_ptr<core::ManualClock> clock_ = std::make_shared<core::ManualClock>();
  cloud::CloudSetup setup_;
};

}  // namespace orv::testing
