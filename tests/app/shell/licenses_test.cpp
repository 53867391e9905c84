// The licences folder: the lines the legal page lists from its index, and the folder the build
// writes beside the program (every linked library's package and both fonts, each with its text).
#include "shell/licenses.h"
#include "core/files.h"
#include "core/json.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace orv::shell {
namespace {

namespace fs = std::filesystem;

TEST(Licenses, FolderBesideTheProgram) {
  EXPECT_EQ(licenses_folder("/opt/orvane/lib/orvane-native/orvane-native"),
            fs::path("/opt/orvane/lib/orvane-native/licenses"));
}

// One line per named component; the version and the licence only where the index gives them.
TEST(Licenses, LinesFromTheIndex) {
  struct Case {
    const char* index;  // nullptr: no index file
    bool ok;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {R"({"components": [{"name": "qt6-base", "version": "6.4.2", "license": "LGPL-3 or GPL-2"},
                          {"name": "Orbitron", "version": "", "license": "OFL-1.1"},
                          {"name": "x", "license": ""},
                          {"version": "1"}, {"name": 5}, 7]})",
       true,
       {"qt6-base 6.4.2 · LGPL-3 or GPL-2", "Orbitron · OFL-1.1", "x"}},
      {R"({"components": []})", true, {}},
      {R"({"components": {}})", false, {}},
      {R"([])", false, {}},
      {"{\"components\": [", false, {}},
      {nullptr, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index == nullptr ? "(no index)" : c.index);
    testing::TempFolder folder;
    if (c.index != nullptr) {
      ASSERT_TRUE(core::write_file_atomic(folder / "index.json", c.index).ok());
    }
    auto lines = license_lines(folder.path());
    ASSERT_EQ(lines.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*lines, c.lines);
    }
  }
}

// A symlinked index is not followed.
TEST(Licenses, IndexBehindALinkIsRefused) {
  testing::TempFolder folder;
  ASSERT_TRUE(core::write_file_atomic(folder / "real.json", R"({"components": []})").ok());
  fs::create_symlink(folder / "real.json", folder / "index.json");
  EXPECT_FALSE(license_lines(folder.path()).ok());
}

// The build's folder beside the program: the packages of the libraries the program and its
// library link and of the header-only libraries, and both fonts, each with a non-empty text; no
// entry for the C library or the compiler's runtime; nothing in the folder that the index does
// not name.
TEST(Licenses, BuiltFolderNamesEveryLinkedLibrary) {
  const fs::path folder = licenses_folder(ORV_PROGRAM_PATH);
  auto text = core::read_file(folder / "index.json", 1u << 20);
  ASSERT_TRUE(text.ok()) << text.error().full();
  auto index = core::json::parse(*text);
  ASSERT_TRUE(index.ok());
  std::set<std::string> names;
  std::set<std::string> files{"index.json", "README.txt"};
  for (const auto& component : core::json::member(*index, "components")) {
    const std::string name = core::json::string_or(component, "name");
    const std::string file = core::json::string_or(component, "file");
    names.insert(name);
    files.insert(file);
    SCOPED_TRACE(name);
    EXPECT_FALSE(core::json::string_or(component, "license").empty());
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.find('/'), std::string::npos);
    EXPECT_GT(fs::file_size(folder / file), 500u);
  }
  for (const char* expected : {"qt6-base", "qt6-declarative", "opencv", "sqlite3", "openssl", "curl", "re2",
                               "fmtlib", "nlohmann-json3", "boost1.74", "Space Grotesk", "Orbitron"}) {
    EXPECT_TRUE(names.count(expected)) << expected;
  }
  for (const char* system : {"glibc", "gcc-12"}) EXPECT_FALSE(names.count(system)) << system;
  for (const auto& entry : fs::directory_iterator(folder)) {
    EXPECT_TRUE(files.count(entry.path().filename().string())) << entry.path();
  }
  auto lines = license_lines(folder);
  ASSERT_TRUE(lines.ok());
  EXPECT_EQ(lines->size(), names.size());
}

}  // namespace
}  // namespace orv::shell
