/*
 * Exercises the on-disk device list end to end: how its path is derived from the environment, how
 * a device path is folded into a key, and how keys are appended and looked up. Most tests pass an
 * explicit list path inside a temporary folder owned by the fixture; others set XDG_DATA_HOME and
 * HOME to reach the path-free calls. An append folds the device path, skips keys already listed
 * and writes one CRLF line, and a lookup folds its argument the same way and compares whole lines.
 * Failures surface as an unchanged disk and a false lookup, so the tests check file contents as
 * well as return values.
 */
#include "capture/legacy_list.h"

#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace orv::capture;

// The leading slash lets this be joined straight onto a folder name. It is 36 bytes long, which
// the length limit test below builds on.
constexpr const char* kTail = "/Orvane/camera-legacy-directshow.txt";

using orv::testing::ScopedEnv;

class LegacyList : public testing::Test {
 protected:
  // mkdtemp replaces the X's in place, so the pattern has to be a writable string, and dir_ is
  // taken from it only after the call.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "legacy-list-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // This is the path the library derives when XDG_DATA_HOME is dir_, which lets the path-free
    // calls be checked through list_. The Orvane folder is not created here, so a first append has
    // to make it.
    list_ = dir_ + kTail;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Binary mode keeps CR and LF visible to the comparisons. A file that cannot be opened reads as
  // an empty string.
  static std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void write_all(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    // Opening truncates, so in a table of cases each file holds just its own text and nothing from
    // the case before.
    std::ofstream(path, std::ios::binary) << text;
  }

  std::string dir_;
  std::string list_;
};

TEST_F(LegacyList, PathFollowsTheDataHome) {
  struct Case {
    const char* name;
    const char* data_home;
    const char* home;
    std::string path;
  };
  // A null value stands for an unset variable and is kept apart from an empty one, though both are
  // expected to fall through to HOME. An empty result means the list is off.
  const std::vector<Case> cases = {
      {"data home wins", "/data/u", "/home/u", std::string("/data/u") + kTail},
      {"home when data home is unset", nullptr, "/home/u", std::string("/home/u/.local/share") + kTail},
      {"home when data home is empty", "", "/home/u", std::string("/home/u/.local/share") + kTail},
      {"a relative data home is ignored", "rel/dir", "/home/u", std::string("/home/u/.local/share") + kTail},
      {"both unset: off", nullptr, nullptr, ""},
      {"both empty: off", "", "", ""},
      {"relative data home, no home: off", "rel/dir", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv data_home("XDG_DATA_HOME", c.data_home);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(legacy_directshow_list_path(), c.path);
  }
}

TEST_F(LegacyList, PathOf4096BytesOrMoreTurnsTheListOff) {
  const std::size_t tail = std::string(kTail).size();
  // One slash plus 4058 letters makes a data home of 4059 bytes, and the 36-byte tail brings the
  // path to 4095, the longest that is accepted.
  const std::string longest = "/" + std::string(4095 - tail - 1, 'a');  // path of 4095 bytes
  {
    ScopedEnv data_home("XDG_DATA_HOME", longest.c_str());
    EXPECT_EQ(legacy_directshow_list_path().size(), 4095u);
  }
  // One byte more gives 4096, where the whole path is refused instead of being cut short, since a
  // cut path would name a different file.
  const std::string too_long = longest + "a";
  ScopedEnv data_home("XDG_DATA_HOME", too_long.c_str());
  EXPECT_EQ(legacy_directshow_list_path(), "");
}

TEST_F(LegacyList, KeysIgnoreLetterCaseAndTheClassTail) {
  EXPECT_EQ(legacy_device_key(""), "");
  // Everything from the '#' on is dropped and the rest is lowered in case, so the class suffix
  // never reaches the file.
  EXPECT_EQ(legacy_device_key("/DEV/V4L/by-path/X#{65E8}\\global"), "/dev/v4l/by-path/x");
  EXPECT_EQ(legacy_device_key("/dev/a\n/dev/b"), "");  // would split into two lines
}

TEST_F(LegacyList, AppendCreatesTheFolderAndWritesOneCrLfLine) {
  append_legacy_directshow_device("/DEV/Video0#{guid}", list_);
  EXPECT_EQ(read_all(list_), "/dev/video0\r\n");
  struct stat info {};
  ASSERT_EQ(::stat(list_.c_str(), &info), 0);
  // The mask covers the write bits of both group and others.
  EXPECT_EQ(info.st_mode & 0022, 0u);  // not writable by others
  EXPECT_TRUE(read_legacy_directshow_list("/dev/VIDEO0", list_));
  EXPECT_FALSE(read_legacy_directshow_list("/dev/video1", list_));
}

TEST_F(LegacyList, SpellingsOfAListedDeviceAreNotAppendedAgain) {
  // The first three calls fold to the same key, the third after losing its '#{other}' tail, so two
  // lines are expected from four calls.
  append_legacy_directshow_device("/dev/v4l/by-path/usb-0:2", list_);
  append_legacy_directshow_device("/dev/v4l/by-path/usb-0:2", list_);
  append_legacy_directshow_device("/DEV/v4l/BY-PATH/usb-0:2#{other}", list_);
  append_legacy_directshow_device("/dev/v4l/by-path/usb-0:3", list_);
  EXPECT_EQ(read_all(list_), "/dev/v4l/by-path/usb-0:2\r\n/dev/v4l/by-path/usb-0:3\r\n");
}

TEST_F(LegacyList, LookupMatchesWholeLinesWithOneCrStripped) {
  struct Case {
    const char* name;
    std::string file;
    bool found;
  };
  // The stored text is compared as it stands: just the query is folded, which is why an upper-case
  // line does not match. With two CRs, one is stripped and "/dev/cam\r" is left, which differs
  // from the key.
  const std::vector<Case> cases = {
      {"crlf line", "/dev/x\r\n/dev/cam\r\n", true},
      {"lf line", "/dev/x\n/dev/cam\n", true},
      {"last line without line end", "/dev/x\r\n/dev/cam", true},
      {"last line with a lone cr", "/dev/x\r\n/dev/cam\r", true},
      {"listed twice", "/dev/cam\r\n/dev/cam\r\n", true},
      {"two crs: only one is stripped", "/dev/cam\r\r\n", false},
      {"longer line", "/dev/camera\r\n", false},
      {"shorter line", "/dev/ca\r\n", false},
      {"leading blank", " /dev/cam\r\n", false},
      {"stored in upper case", "/DEV/CAM\r\n", false},
      {"empty file", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_all(list_, c.file);
    // The query folds to "/dev/cam", so every row also passes through the key folding.
    EXPECT_EQ(read_legacy_directshow_list("/Dev/Cam#{x}", list_), c.found);
  }
}

TEST_F(LegacyList, AppendAfterALastLineWithoutLineEndKeepsBothEntries) {
  // Regression: the new key used to join the unterminated line, losing both entries.
  write_all(list_, "/dev/old");
  // The open last line has to be ended with CRLF before the new key is written, so the old entry
  // gains a line end it did not have.
  append_legacy_directshow_device("/dev/new", list_);
  EXPECT_TRUE(read_legacy_directshow_list("/dev/old", list_));
  EXPECT_TRUE(read_legacy_directshow_list("/dev/new", list_));
  EXPECT_EQ(read_all(list_), "/dev/old\r\n/dev/new\r\n");
}

TEST_F(LegacyList, PathsWithALineFeedAreNeverListed) {
  // Written as it is, this path would put "/dev/video0" on a line of its own and list a device
  // nobody appended. Its key is empty, so nothing is written.
  append_legacy_directshow_device("/videos/a\n/dev/video0", list_);
  EXPECT_FALSE(fs::exists(list_));
  EXPECT_FALSE(read_legacy_directshow_list("/dev/video0", list_));
}

TEST_F(LegacyList, FailuresAreSilent) {
  // The lookup comes before any append so that the file is really missing; the existence check
  // below also shows that a lookup does not create it.
  EXPECT_FALSE(read_legacy_directshow_list("/dev/video0", list_));  // missing file
  append_legacy_directshow_device("", list_);                        // empty key
  EXPECT_FALSE(fs::exists(list_));

  append_legacy_directshow_device("/dev/video0", "");  // list off
  EXPECT_FALSE(read_legacy_directshow_list("/dev/video0", ""));

  // The folder's place is taken by a file: nothing can be created below it.
  write_all(dir_ + "/blocker", "x");
  const std::string blocked = dir_ + "/blocker/Orvane/list.txt";
  append_legacy_directshow_device("/dev/video0", blocked);
  EXPECT_FALSE(read_legacy_directshow_list("/dev/video0", blocked));
  EXPECT_EQ(read_all(dir_ + "/blocker"), "x");

  // The list's place is taken by a folder.
  fs::create_directories(list_);
  // A folder cannot be opened as a list for writing or reading; the append has to return quietly
  // and the lookup has to say false.
  append_legacy_directshow_device("/dev/video0", list_);
  EXPECT_FALSE(read_legacy_directshow_list("/dev/video0", list_));
}

TEST_F(LegacyList, PathFreeCallsUseTheDataHome) {
  ScopedEnv data_home("XDG_DATA_HOME", dir_.c_str());
  EXPECT_FALSE(read_legacy_directshow_list("/dev/video2"));
  append_legacy_directshow_device("/dev/VIDEO2");
  EXPECT_EQ(read_all(list_), "/dev/video2\r\n");
  EXPECT_TRUE(read_legacy_directshow_list("/dev/video2"));
}

TEST_F(LegacyList, WithoutDataHomeAndHomeNothingIsWritten) {
  ScopedEnv data_home("XDG_DATA_HOME", nullptr);
  ScopedEnv home("HOME", nullptr);
  const fs::path cwd = fs::current_path();
  // The working folder belongs to the whole process, so it is put back before the fixture deletes
  // dir_. The checks in between are EXPECTs, which do not return early and skip that.
  fs::current_path(dir_);  // a relative fallback would land here
  append_legacy_directshow_device("/dev/video0");
  EXPECT_FALSE(read_legacy_directshow_list("/dev/video0"));
  fs::current_path(cwd);
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(LegacyList, ConcurrentAppendsKeepEveryLineIntact) {
  constexpr int kThreads = 8;
  constexpr int kKeys = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([this, t] {
      for (int k = 0; k < kKeys; ++k) {
        append_legacy_directshow_device("/dev/cam-" + std::to_string(t) + "-" + std::to_string(k), list_);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::ifstream in(list_, std::ios::binary);
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    // getline removes the LF, so an intact line still ends in CR. Two entries joined without an LF
    // could pass this test, but they would lower the line count below.
    ASSERT_TRUE(line.size() > 1 && line.back() == '\r' && line.rfind("/dev/cam-", 0) == 0) << testing::PrintToString(line) << " at line " << lines;
  }
  // The 8 * 150 = 1200 keys all differ, so none may be skipped as a duplicate. The count shows
  // lost or extra lines, and the lookups that follow show names mixed together.
  EXPECT_EQ(lines, kThreads * kKeys);
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeys; ++k) {
      EXPECT_TRUE(read_legacy_directshow_list("/dev/cam-" + std::to_string(t) + "-" + std::to_string(k), list_));
    }
  }
}

}  // namespace
