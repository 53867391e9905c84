/*
 * Tests the cache of rendered calibration previews: finding its folder, deciding which files must
 * stay, and deleting the others. prune_preview_cache covers the whole path, while
 * referenced_preview_files and remove_previews are also called one after the other, with the set
 * from the first passed to the second. The fixture gives each test its own profile without a cache
 * folder. Much of the code guards against deleting too much, so links, directories and files with
 * other names must survive.
 */
#include "camera_setup/preview_cache.h"

#include "core/ids.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>

namespace orv::camera_setup {
namespace {

namespace fs = std::filesystem;
using orv::testing::TempFolder;

// Names in the cache start with 64 hexadecimal digits; repeating one character gives a valid and
// easily told name per letter.
std::string key(char digit) { return std::string(64, digit); }

class PreviewCache : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(profile); }

  fs::path cache_folder() {
    // Calling this creates the folder, so tests about its absence must not use it. The result
    // holds an optional, hence the two dereferences.
    auto dir = preview_cache_dir(profile, true);
    EXPECT_TRUE(dir.ok() && dir->has_value());
    return **dir;
  }
  // A file in the cache, modified `age` seconds before a fixed instant.
  fs::path cached(const std::string& name, int age = 0) {
    const fs::path file = temp.write(cache_folder() / name, "preview");
    // The clock is read anew on each call, so ages have to differ by whole seconds where order
    // matters. The hour's distance leaves room for negative ages: -100 is newer than 0 but still
    // in the past.
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1) -
                                  std::chrono::seconds(age));
    return file;
  }

  // temp has to be declared before profile, whose initialiser uses it; members are initialised in
  // order of declaration.
  TempFolder temp;
  fs::path profile = temp / "profile";
};

TEST_F(PreviewCache, LocatingTheFolderCreatesOnlyWhenAsked) {
  // A missing folder is not an error when creation was not asked for: the call succeeds with an
  // empty optional.
  auto none = preview_cache_dir(profile, false);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(fs::exists(profile / "cache"));
  auto pruned = prune_preview_cache(profile, std::nullopt);
  ASSERT_TRUE(pruned.ok());
  // Without a folder the report has only this one member, unlike the three-member report of a real
  // run, so readers of it cannot count on the others.
  EXPECT_EQ(*pruned, Json({{"removed", 0}}));
  EXPECT_FALSE(fs::exists(profile / "cache"));
  EXPECT_FALSE(preview_cache_dir(temp / "no-profile", false)->has_value());

  auto made = preview_cache_dir(profile, true);
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(**made, fs::canonical(profile / "cache" / "calibration-view"));
  EXPECT_EQ(**preview_cache_dir(profile, false), **made);
}

TEST_F(PreviewCache, LinksAndFilesInPlaceOfTheFoldersAreRefused) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  // The link's target contains a real calibration-view folder, so following the link would
  // succeed. The refusal must therefore come from noticing the link.
  const fs::path elsewhere = temp / "elsewhere";
  fs::create_directories(elsewhere / "calibration-view");
  const Case cases[] = {
      {"cache is a link", [&] { fs::create_directory_symlink(elsewhere, profile / "cache"); }},
      {"calibration-view is a file", [&] { temp.write(profile / "cache" / "calibration-view", "x"); }},
      {"calibration-view is a link",
       [&] {
         fs::create_directories(profile / "cache");
         fs::create_directory_symlink(elsewhere / "calibration-view", profile / "cache" / "calibration-view");
       }},
  };
  for (const Case& c : cases) {
    // remove_all deletes a link and not what it points to, so elsewhere stays intact for the next
    // case.
    fs::remove_all(profile / "cache");
    fs::create_directories(profile);
    c.arrange();
    // Looking without creating must refuse as well, or a caller that only reads or prunes would
    // follow the link.
    for (bool create : {false, true}) {
      auto dir = preview_cache_dir(profile, create);
      ASSERT_FALSE(dir.ok()) << c.name;
      EXPECT_EQ(dir.error().text(), "Vorschauordner darf keine Verknüpfung sein") << c.name;
    }
  }
}

TEST_F(PreviewCache, PruneKeepsTheThreeNewestAndReferencedFiles) {
  // The ages run from 0 for a to 40 seconds for e.
  for (int i = 0; i < 5; ++i) cached(key(static_cast<char>('a' + i)) + ".png", 10 * i);  // a newest
  const fs::path left_over = cached(key('f') + "-" + core::uuid_v4() + ".tmp.png", -100);
  const fs::path double_tmp = cached(key('9') + "-" + core::uuid_v4() + ".tmp.tmp.png", 50);
  const fs::path no_tmp = cached(key('8') + "-" + core::uuid_v4() + ".png", 50);
  // Each name misses a pattern in one respect: 63 digits, another extension, no UUID, a .txt
  // ending, or no key at all. Their age of 0 would place them among the newest, so they must not
  // use up one of the three places either.
  const std::vector<fs::path> strangers = {
      cached(std::string(63, 'a') + ".png"), cached(key('a') + ".jpg"), cached(key('a') + "-abc.png"),
      cached(key('a') + "-" + core::uuid_v4() + ".tmp.txt"), cached("notes.png")};
  // A saved calibration names a file with an overlay's name as its reference.
  const fs::path referenced = cached(key('e') + ".png", 100);
  // The file for e was written again above with age 100, so only this reference saves it. The
  // relative name matches nothing and the number is skipped, and neither may make the run fail.
  temp.write(profile / "calibrations" / "run" / "native-config.json",
             Json{{"references", {referenced.string(), "CAM_2.png", 7}}}.dump());
  // A directory with an overlay name is never touched.
  fs::create_directories(cache_folder() / (key('7') + ".png"));

  auto report = prune_preview_cache(profile, std::nullopt);
  ASSERT_TRUE(report.ok()) << report.error().full();
  // The four are d, which is fourth by age, and the three left-over renderings, which get no place
  // among the newest.
  EXPECT_EQ(*report, Json({{"maximum_generated_previews", 3}, {"removed", 4}, {"retry_files", 0}}));
  for (char kept : {'a', 'b', 'c', 'e'}) EXPECT_TRUE(fs::exists(cache_folder() / (key(kept) + ".png"))) << kept;
  EXPECT_FALSE(fs::exists(cache_folder() / (key('d') + ".png")));
  EXPECT_FALSE(fs::exists(left_over)) << "a left-over rendering goes even when it is the newest file";
  EXPECT_FALSE(fs::exists(double_tmp));
  EXPECT_FALSE(fs::exists(no_tmp));
  for (const fs::path& stranger : strangers) EXPECT_TRUE(fs::exists(stranger)) << stranger;
  EXPECT_TRUE(fs::is_directory(cache_folder() / (key('7') + ".png")));
}

TEST_F(PreviewCache, LinkedPreviewsAndLinkedCalibrationsProtectNothing) {
  // A preview that is a link to a file outside the cache is skipped, never deleted.
  const fs::path outside = temp.write(temp / "outside.png", "precious");
  fs::create_symlink(outside, cache_folder() / (key('1') + ".png"));
  // References of a calibration folder that is a link, or of a config that is a link, do not count.
  const fs::path foreign = temp / "foreign";
  const fs::path reference = cached(key('2') + ".png", 10);
  // This configuration is valid and names the cached file, so it would protect it if either link
  // below were followed.
  temp.write(foreign / "native-config.json", Json{{"references", {reference.string()}}}.dump());
  fs::create_directories(profile / "calibrations");
  fs::create_directory_symlink(foreign, profile / "calibrations" / "linked");
  fs::create_directories(profile / "calibrations" / "linked-config");
  fs::create_symlink(foreign / "native-config.json", profile / "calibrations" / "linked-config" / "native-config.json");

  auto keep = referenced_preview_files(profile, std::nullopt);
  ASSERT_TRUE(keep.ok());
  EXPECT_TRUE(keep->empty());
  // remove_previews deletes each preview outside the given set. Keeping the three newest is not
  // its job, so the single file goes although it is far below the limit.
  auto report = remove_previews(cache_folder(), *keep);
  ASSERT_TRUE(report.ok()) << report.error().full();
  EXPECT_EQ((*report)["removed"], 1);
  EXPECT_FALSE(fs::exists(reference));
  EXPECT_EQ(TempFolder::read(outside), "precious");
  EXPECT_TRUE(fs::is_symlink(cache_folder() / (key('1') + ".png")));
}

TEST_F(PreviewCache, ReferencedFilesResolveRelativePathsAgainstTheirConfiguration) {
  const fs::path run = profile / "calibrations" / "run";
  temp.write(run / "CAM_1.png", "1");
  const fs::path absolute = temp.write(temp / "abs" / "CAM_2.png", "2");
  // The missing file and the null add nothing, and neither does the unparsable configuration
  // below. None of them stops the others from being collected.
  temp.write(run / "native-config.json",
             Json{{"references", {"CAM_1.png", absolute.string(), "missing.png", nullptr}}}.dump());
  temp.write(profile / "calibrations" / "broken" / "native-config.json", "{not json");
  // The active configuration lies outside the profile, and its relative reference is resolved
  // against its own folder.
  const fs::path given = temp.write(temp / "active" / "native-config.json", Json{{"references", {"A.png"}}}.dump());
  temp.write(temp / "active" / "A.png", "a");

  auto keep = referenced_preview_files(profile, given.string());
  ASSERT_TRUE(keep.ok()) << keep.error().full();
  // The set holds canonical paths, so files must be compared in that form to be recognised as
  // protected.
  EXPECT_EQ(*keep, (KeepSet{fs::canonical(run / "CAM_1.png"), fs::canonical(absolute),
                            fs::canonical(temp / "active" / "A.png")}));
}

TEST_F(PreviewCache, AFailedDeletionIsCountedForRetry) {
  const fs::path folder = cache_folder();
  cached(key('a') + ".png");
  cached(key('b') + ".png");
  // Deleting a file needs write permission on its folder, not on the file itself.
  fs::permissions(folder, fs::perms::owner_write, fs::perm_options::remove);
  auto report = remove_previews(folder, {});
  // The permission is restored before any check or skip can leave the test; otherwise the
  // temporary folder could not be removed.
  fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
  if (::geteuid() == 0) GTEST_SKIP() << "root deletes regardless of permissions";
  ASSERT_TRUE(report.ok());
  // A failed deletion leaves the call successful, and both files are counted for a later attempt.
  EXPECT_EQ(*report, Json({{"maximum_generated_previews", 3}, {"removed", 0}, {"retry_files", 2}}));
}

TEST(PreviewNames, Patterns) {
  // Digits may be upper case, but the extension may not.
  EXPECT_TRUE(is_rendered_overlay_name(key('A') + ".png"));
  EXPECT_FALSE(is_rendered_overlay_name(key('g') + ".png"));
  EXPECT_FALSE(is_rendered_overlay_name(key('a') + ".PNG"));
  const std::string uuid = "0f8e5a43-3c0a-4d2f-9f7e-0123456789ab";
  EXPECT_TRUE(is_left_over_rendering_name(key('a') + "-" + uuid + ".png"));
  // The .tmp part may be absent or repeated, but nothing else may stand between the UUID and .png,
  // and exactly one hyphen separates the key from the UUID.
  EXPECT_TRUE(is_left_over_rendering_name(key('a') + "-" + uuid + ".tmp.tmp.png"));
  EXPECT_FALSE(is_left_over_rendering_name(key('a') + "-" + uuid + ".tmpx.png"));
  EXPECT_FALSE(is_left_over_rendering_name(key('a') + "--" + uuid + ".tmp.png"));
  EXPECT_FALSE(is_left_over_rendering_name(std::string(63, 'a') + "-" + uuid + ".tmp.png"));
}

}  // namespace
}  // namespace orv::camera_setup
