/*
 * Checks how a finished calibration is saved as native-config.json, how saved ones are listed
 * again, and how their dates, reference paths and digests are handled. The writer merges a base
 * configuration with a result that names a folder; the three reference images must already lie
 * there, because their digests go into the file. Refused input must leave that folder as it was.
 * The listing tests set modification times explicitly, since the order depends on them, and each
 * test that touches the disk works in its own temporary folder.
 */
#include "camera_setup/native_config.h"

#include "core/ids.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <chrono>

namespace orv::camera_setup {
namespace {

namespace fs = std::filesystem;
using orv::testing::TempFolder;

// The reports mix two methods on purpose. The tests below use them unchanged with several lens
// pipelines and get different calibration_method values, so that value does not come from the
// reports alone.
Json accepted_reports() {
  return Json::array({{{"accepted", true}, {"method", "MANUAL_FOUR_POINTS"}},
                      {{"accepted", true}, {"method", "MANUAL_FOUR_POINTS"}},
                      {{"accepted", true}, {"method", "ORVANE_VISION_V1"}}});
}

// The result names no lens_pipeline, so a test that adds none gets the default, RAW. The
// calibrations are arbitrary values, which is enough to see that they are copied through.
Json result_for(const fs::path& folder) {
  return {{"reports", accepted_reports()},
          {"folder", folder.string()},
          {"calibrations", Json::array({{1}, {2}, {3}})}};
}

void write_references(const TempFolder& temp, const fs::path& folder) {
  // Each image gets different bytes, so a digest stored at the wrong position would show up.
  for (int k = 1; k <= 3; ++k) temp.write(folder / ("CAM_" + std::to_string(k) + ".png"), "png " + std::to_string(k));
}

// Sets the process's time zone for the test's lifetime.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    // The value is copied before TZ is set, because setenv may invalidate the pointer that getenv
    // returned.
    if (const char* old = ::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // Running in the destructor restores the zone even when an ASSERT leaves the test early. The
  // tzset call is needed as well, or the C library could go on using the test's zone in later
  // tests.
  ~TimeZone() {
    // With no earlier TZ the variable is removed, since an empty value would select UTC and not
    // the system's own zone.
    if (saved_.empty()) {
      ::unsetenv("TZ");
    } else {
      ::setenv("TZ", saved_.c_str(), 1);
    }
    ::tzset();
  }

 private:
  std::string saved_;
};

// The standard leaves the epoch of file_clock open, so Unix seconds have to go through from_sys;
// using them directly as a file time could be off by a fixed span.
fs::file_time_type file_time_of_unix(std::int64_t seconds) {
  return std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds)));
}

TEST(NativeConfig, WritesReferencesDigestsAndTheDefaults) {
  TempFolder temp;
  const fs::path folder = temp / "calibrations" / "run-1";
  write_references(temp, folder);
  // The old references and ring_radii must be replaced by the write, while devices, which the
  // result does not mention, must come through untouched.
  const Json base = {{"devices", {"0", "1", "2"}}, {"width", 1280}, {"references", {"old"}},
                     {"ring_radii", {1.0}}, {"camera_models", "kept"}};
  auto written = write_native_config(base, result_for(folder));
  ASSERT_TRUE(written.ok()) << written.error().full();
  EXPECT_EQ(*written, folder / "native-config.json");
  const std::string text = TempFolder::read(*written);
  EXPECT_EQ(text.substr(0, 4), "{\n  ") << "pretty-printed with two spaces";
  // The file ends with the closing brace, without a final newline.
  EXPECT_NE(text.back(), '\n');
  const Json config = Json::parse(text);
  EXPECT_EQ(config["devices"], base["devices"]);
  EXPECT_EQ(config["references"], Json::array({(folder / "CAM_1.png").string(), (folder / "CAM_2.png").string(),
                                                (folder / "CAM_3.png").string()}));
  // Position 1 belongs to CAM_2.png, as the files count from 1 and the array from 0.
  EXPECT_EQ(config["reference_sha256"][1], core::sha256_hex("png 2"));
  EXPECT_EQ(config["calibrations"], Json::array({{1}, {2}, {3}}));
  EXPECT_EQ(config["ring_radii"], Json::parse("[6.0,16.75,96.5,106.5,160.0,170.0]"));
  // The comparison above treats 6 and 6.0 as equal, so the number's type needs its own check: the
  // radii have to be written as floats.
  EXPECT_TRUE(config["ring_radii"][0].is_number_float());
  EXPECT_EQ(config["miss_radius_mm"], 300.0);
  EXPECT_EQ(config["surround_enabled"], true);
  EXPECT_EQ(config["reference_review"], "CONFIRMED_EMPTY");
  EXPECT_EQ(config["lens_pipeline"], "RAW");
  EXPECT_EQ(config["calibration_method"], "NATIVE_AUTO_WITH_SECTOR20");
  EXPECT_EQ(config["camera_models"], "kept") << "RAW keeps the base's member";
  // The reports go unchanged into a second file in the same folder.
  EXPECT_EQ(Json::parse(TempFolder::read(folder / "calibration-quality.json")), accepted_reports());
}

TEST(NativeConfig, LensPipelinesAndSurround) {
  struct Case {
    Json pipeline;
    int models;
    Json surround;
    const char* method;  // null: the write fails with "Drei Kameramodelle erforderlich"
    double inner_radius;
    bool surround_out;
  };
  // The pipeline selects the method and the first ring radius: 6.35 for the two recognised OpenCV
  // names, otherwise 6.0. Names are case-sensitive, so the lower-case one is handled like RAW and
  // its three models are left out. Only a real boolean false turns surround off; the text "false"
  // and an absent member both give true. The last row has two models where three are needed.
  const Case cases[] = {
      {"RAW", 0, false, "NATIVE_AUTO_WITH_SECTOR20", 6.0, false},
      {nullptr, 0, "false", "NATIVE_AUTO_WITH_SECTOR20", 6.0, true},
      {"opencv_pinhole_v1", 3, nullptr, "NATIVE_AUTO_WITH_SECTOR20", 6.0, true},
      {"OPENCV_PINHOLE_V1", 3, true, "ORVANE_VISION_V1", 6.35, true},
      {"OPENCV_LENS_HOMOGRAPHY_V1", 3, nullptr, "ORVANE_MANUAL_REVIEWED", 6.35, true},
      {"OPENCV_PINHOLE_V1", 2, nullptr, nullptr, 0, false},
  };
  for (const Case& c : cases) {
    TempFolder temp;
    const fs::path folder = temp / "run";
    write_references(temp, folder);
    Json result = result_for(folder);
    // A null in the table leaves the member out altogether, so the row tests an absent pipeline
    // and not a null one. The surround value below works the same way.
    if (!c.pipeline.is_null()) result["lens_pipeline"] = c.pipeline;
    if (c.models > 0) result["camera_models"] = Json::array();
    for (int i = 0; i < c.models; ++i) result["camera_models"].push_back({{"K", i}});
    Json base = Json::object();
    if (!c.surround.is_null()) base["surround_enabled"] = c.surround;
    auto written = write_native_config(base, result);
    if (c.method == nullptr) {
      ASSERT_FALSE(written.ok());
      EXPECT_EQ(written.error().text(), "Drei Kameramodelle erforderlich");
      // The models are counted before anything is written, so neither of the two files may appear.
      EXPECT_FALSE(fs::exists(folder / "native-config.json"));
      EXPECT_FALSE(fs::exists(folder / "calibration-quality.json"));
      continue;
    }
    ASSERT_TRUE(written.ok()) << written.error().full();
    const Json config = Json::parse(TempFolder::read(*written));
    EXPECT_EQ(config["calibration_method"], c.method) << c.pipeline;
    EXPECT_EQ(config["ring_radii"][0], c.inner_radius) << c.pipeline;
    EXPECT_EQ(config["surround_enabled"], c.surround_out) << c.pipeline;
    // The method is wrapped in a string because comparing two character pointers would compare
    // addresses. This base has no camera_models, so if the member is present it came from the
    // result.
    EXPECT_EQ(config.contains("camera_models"), std::string(c.method) != "NATIVE_AUTO_WITH_SECTOR20");
  }
}

TEST(NativeConfig, RefusedResultsWriteNothing) {
  struct Case {
    Json reports;
    Json folder;
    const char* error;
  };
  Json one_false = accepted_reports();
  one_false[1]["accepted"] = false;
  Json text_true = accepted_reports();
  text_true[2]["accepted"] = "true";
  // Acceptance needs exactly what the first three rows lack: three reports, each with a boolean
  // true. The text "true" does not count. The last row passes that check and fails on a folder
  // that is not text.
  const Case cases[] = {
      {Json::array({{{"accepted", true}}, {{"accepted", true}}}), "x", "Drei bestätigte Kalibrierungen erforderlich"},
      {one_false, "x", "Drei bestätigte Kalibrierungen erforderlich"},
      {text_true, "x", "Drei bestätigte Kalibrierungen erforderlich"},
      {accepted_reports(), 5, "Kalibrierordner fehlt"},
  };
  for (const Case& c : cases) {
    // No images exist and the result has no calibrations, yet the expected messages come back, so
    // these checks run before the references are read.
    auto written = write_native_config(Json::object(), {{"reports", c.reports}, {"folder", c.folder}});
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().text(), c.error);
  }

  // A missing CAM_2.png ends the write and leaves the folder's files as they were.
  TempFolder temp;
  const fs::path folder = temp / "run";
  temp.write(folder / "CAM_1.png", "1");
  temp.write(folder / "CAM_3.png", "3");
  // The old contents make a partial write visible. CAM_1.png is readable and CAM_2.png is not, so
  // all three digests have to be known before either output file is replaced.
  temp.write(folder / "calibration-quality.json", "old quality");
  temp.write(folder / "native-config.json", "old config");
  auto written = write_native_config(Json::object(), result_for(folder));
  ASSERT_FALSE(written.ok());
  EXPECT_NE(written.error().full().find("CAM_2.png"), std::string::npos) << written.error().full();
  EXPECT_EQ(TempFolder::read(folder / "calibration-quality.json"), "old quality");
  EXPECT_EQ(TempFolder::read(folder / "native-config.json"), "old config");
}

TEST(SavedCalibrations, ListingOrderAndWhatIsLeftOut) {
  TempFolder temp;
  const fs::path profile = temp / "profile";
  const fs::path calibrations = profile / "calibrations";
  // The time is set explicitly because files created in quick succession could share one. The
  // canonical path is returned since the listing yields canonical paths and the comparison is
  // exact.
  auto config = [&](const std::string& name, std::int64_t seconds) {
    const fs::path file = temp.write(calibrations / name / "native-config.json", "{}");
    fs::last_write_time(file, file_time_of_unix(seconds));
    return fs::canonical(file);
  };
  const fs::path older = config("b-older", 1'700'000'000);
  const fs::path newest = config("c-newest", 1'700'000'500);
  const fs::path same_a = config("a-same", 1'700'000'100);
  const fs::path same_b = config("d-same", 1'700'000'100);
  fs::create_directories(calibrations / "incomplete");
  temp.write(calibrations / "plain-file", "x");
  // Following this link would list c-newest a second time.
  fs::create_directory_symlink(calibrations / "c-newest", calibrations / "e-link");
  // The two steps up lead from calibrations to the temporary root, so this file lies outside the
  // profile. It is also the oldest of all, which means that only being active can put it first.
  const fs::path outside = config("../../elsewhere/f", 1'600'000'000);

  auto listed = list_calibrations(profile, std::nullopt);
  ASSERT_TRUE(listed.ok()) << listed.error().full();
  std::vector<fs::path> paths;
  for (const SavedCalibration& s : *listed) {
    paths.push_back(s.path);
    EXPECT_FALSE(s.active);
  }
  // Newest first; the two with equal times are ordered by path, which puts a-same before d-same
  // and keeps the list stable between calls.
  EXPECT_EQ(paths, (std::vector<fs::path>{newest, same_a, same_b, older}));

  // The active configuration comes first, wherever it lies; a vanished one marks nothing.
  auto with_active = list_calibrations(profile, outside.string());
  ASSERT_TRUE(with_active.ok());
  ASSERT_EQ(with_active->size(), 5u);
  EXPECT_EQ((*with_active)[0].path, outside);
  EXPECT_TRUE((*with_active)[0].active);
  // The extra "." makes this path differ as text from the listed one, so a match requires
  // resolving both. The entry is the oldest in the profile and moves from last place to first.
  auto active_older = list_calibrations(profile, (calibrations / "b-older" / "." / "native-config.json").string());
  ASSERT_TRUE(active_older.ok());
  EXPECT_EQ((*active_older)[0].path, older);
  EXPECT_EQ(active_older->size(), 4u) << "the active entry is not listed twice";
  auto gone = list_calibrations(profile, (temp / "gone" / "native-config.json").string());
  ASSERT_TRUE(gone.ok());
  EXPECT_EQ(gone->size(), 4u);
  EXPECT_FALSE((*gone)[0].active);
}

TEST(SavedCalibrations, AtMostOneHundredEntries) {
  TempFolder temp;
  for (int i = 0; i < 120; ++i) {
    const fs::path file = temp.write(temp / "calibrations" / ("c" + std::to_string(i)) / "native-config.json", "{}");
    fs::last_write_time(file, file_time_of_unix(1'700'000'000 + i));
  }
  auto listed = list_calibrations(temp.path(), std::nullopt);
  ASSERT_TRUE(listed.ok());
  // The limit has to apply after sorting, as directories are read in no fixed order. Of c0 to c119
  // the hundred newest remain, from c119 down to c20.
  ASSERT_EQ(listed->size(), 100u);
  EXPECT_EQ(listed->front().path.parent_path().filename(), "c119");
  EXPECT_EQ(listed->back().path.parent_path().filename(), "c20");
  // A profile that does not exist gives an empty list, not an error.
  EXPECT_TRUE(list_calibrations(temp / "no-profile", std::nullopt)->empty());
}

TEST(SavedCalibrations, DateTextInLocalTime) {
  // The zone is spelled out as a POSIX rule, so the test does not depend on an installed zone
  // database. The sign is reversed in this notation: CET-1 is one hour ahead of UTC.
  TimeZone berlin("CET-1CEST,M3.5.0,M10.5.0/3");
  struct Case {
    std::int64_t unix_seconds;
    const char* expected;
  };
  // The last row shows the clamp: five seconds before 1970 would otherwise read 00:59:55 in this
  // zone, while the result is the epoch itself, 01:00:00.
  const Case cases[] = {
      {1772716029, "05.03.2026 \u00b7 14:07:09"},  // 13:07:09 UTC, winter time
      {1798790400, "01.01.2027 \u00b7 09:00:00"},  // 08:00 UTC
      {-5, "01.01.1970 \u00b7 01:00:00"},          // before 1970 counts as 1970
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_local_file_time(file_time_of_unix(c.unix_seconds)), c.expected) << c.unix_seconds;
  }
  // Fractions of a second are cut, not rounded.
  EXPECT_EQ(format_local_file_time(file_time_of_unix(1798790400) + std::chrono::milliseconds(999)),
            "01.01.2027 \u00b7 09:00:00");
}

TEST(NativeConfig, ReferencePathsAndDigests) {
  // A relative name is joined to the calibration's folder; an absolute one replaces it.
  EXPECT_EQ(resolve_reference("/cal/run", "CAM_1.png"), fs::path("/cal/run/CAM_1.png"));
  EXPECT_EQ(resolve_reference("/cal/run", "/abs/CAM_1.png"), fs::path("/abs/CAM_1.png"));
  const std::string digest = core::sha256_hex("x");
  std::string upper = digest;
  // The cast to unsigned char is required, because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Upper-case digits match, but nothing is trimmed or compared by prefix: one extra space or one
  // missing digit fails.
  EXPECT_TRUE(digest_matches(upper, digest));
  EXPECT_FALSE(digest_matches(digest + " ", digest));
  EXPECT_FALSE(digest_matches(digest.substr(1), digest));
}

}  // namespace
}  // namespace orv::camera_setup
