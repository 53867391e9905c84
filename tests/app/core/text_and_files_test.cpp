/*
 * Checks the text encodings, the Result type with a custom error, and two ways of putting a file
 * in place. The encoding tests feed in valid and broken input. The file tests each work in a fresh
 * folder and look at the disk as well as the returned value: content, permission bits, leftovers,
 * and that a symlink at a given name is not written through.
 */
#include "core/error.h"
#include "core/files.h"
#include "core/ids.h"
#include "core/json.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace orv::core {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CoreUtf8, TellsWellFormedText) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"plain", true},
      {"Größe €", true},
      {"\xf0\x9f\x8e\xaf", true},          // U+1F3AF
      {"\xc3", false},                      // cut sequence
      {"\xc0\xaf", false},                  // overlong
      {"\xe0\x80\xaf", false},              // overlong
      {"\xed\xa0\x80", false},              // surrogate
      {"\xf4\x90\x80\x80", false},          // past U+10FFFF
      {"\xff", false},
      {"a\x80", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(json::is_utf8(text), valid) << to_hex(text);
}

TEST(CoreBase64, RoundTripsEveryPaddingLength) {
  // Lengths 0, 1, 2, 3 and 100 cover each remainder by three; 100 leaves 1, like "f", and so ends
  // in two padding signs. The byte literal starts with a NUL and needs its length given.
  for (const std::string& bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                                   std::string("\x00\xff\x10", 3), random_bytes(100)}) {
    const std::string text = base64_encode(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(base64_decode(text), bytes);
  }
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  // Refused are lengths that are no multiple of four, here 3 and then 5, and last a sign outside
  // the alphabet in text of the right length.
  EXPECT_EQ(base64_decode("Zm9"), std::nullopt);
  EXPECT_EQ(base64_decode("Zm9=="), std::nullopt);
  EXPECT_EQ(base64_decode("Zm8*"), std::nullopt);
}

TEST(CoreResult, CarriesAnotherErrorType) {
  struct Refusal {
    int status;
  };
  Result<int, Refusal> refused(Refusal{409});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().status, 409);
  // A void result has no value to pass, so default construction is what means success.
  Result<void, Refusal> fine;
  EXPECT_TRUE(fine.ok());
  Result<void, Refusal> failed(Refusal{401});
  EXPECT_EQ(failed.error().status, 401);
}

class CoreFilesMore : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orv-core-more-XXXXXX";
    dir_ = ::mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(CoreFilesMore, CreatesAFileOnlyWhenNothingIsThere) {
  const fs::path file = dir_ / "id.txt";
  // The answer has two layers: ok() tells whether the call worked, the bool inside whether this
  // call made the file. An existing file is thus a success holding false, while the missing folder
  // at the end is an error.
  auto created = create_file_exclusive(file, "first", 0600);
  ASSERT_TRUE(created.ok());
  EXPECT_TRUE(*created);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto again = create_file_exclusive(file, "second");
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(*again);
  EXPECT_EQ(slurp(file), "first");

  // A dangling symlink counts as something there: its target is never created.
  fs::create_symlink(dir_ / "target", dir_ / "link");
  auto linked = create_file_exclusive(dir_ / "link", "x");
  ASSERT_TRUE(linked.ok());
  EXPECT_FALSE(*linked);
  EXPECT_FALSE(fs::exists(dir_ / "target"));
  EXPECT_FALSE(create_file_exclusive(dir_ / "missing" / "f", "x").ok());
}

TEST_F(CoreFilesMore, ReplacesThroughANamedTemporaryFile) {
  const fs::path target = dir_ / "session.dpapi";
  const fs::path temp = dir_ / "session.tmp";
  ASSERT_TRUE(write_file_atomic_via(target, temp, "one", 0600).ok());
  EXPECT_EQ(slurp(target), "one");
  EXPECT_FALSE(fs::exists(temp));

  // A leftover temporary file or a symlink there is replaced, never written through.
  std::ofstream(dir_ / "outside") << "keep";
  // The link sits at the temporary name before the call; opening that name for writing without
  // removing it first would overwrite outside.
  fs::create_symlink(dir_ / "outside", temp);
  ASSERT_TRUE(write_file_atomic_via(target, temp, "two", 0600).ok());
  EXPECT_EQ(slurp(target), "two");
  EXPECT_EQ(slurp(dir_ / "outside"), "keep");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace orv::core
