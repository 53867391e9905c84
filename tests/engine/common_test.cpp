#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <opencv2/imgcodecs.hpp>
#include <thread>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "calibration/camera_model.h"
#include "capture/health.h"
#include "common/clock.h"
#include "common/image_file.h"
#include "common/private_folders.h"
#include "common/json_history.h"
#include "common/json_out.h"
#include "common/matrix_json.h"
#include "common/thread_name.h"
#include "runtime/previews.h"
#include "runtime/runtime.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

TEST(JsonOutput, FollowsTheLibraryRules) {
  struct Case {
    const char* what;
    json value;
    std::string expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"keys ascend by byte, compact", json{{"b", 1}, {"a", 2}, {"Z", 3}, {"_", 4}},
       R"({"Z":3,"_":4,"a":2,"b":1})"},
      {"integral double keeps a fraction", json{{"v", 225.0}}, R"({"v":225.0})"},
      {"integers stay bare", json{{"v", 225}}, R"({"v":225})"},
      {"shortest round-trip form", json{{"v", 0.1}}, R"({"v":0.1})"},
      {"non-finite values become null", json{{"n", std::nan("")}, {"p", inf}, {"m", -inf}},
       R"({"m":null,"n":null,"p":null})"},
      {"UTF-8 passes unescaped", json{{"k", "Grüße"}}, "{\"k\":\"Grüße\"}"},
      {"invalid UTF-8 is replaced", json{{"k", std::string("a\xff" "b")}},
       "{\"k\":\"a\xef\xbf\xbd" "b\"}"},
      {"umlaut key sorts after ASCII", json{{"\xc3\xa4", 1}, {"z", 2}}, "{\"z\":2,\"\xc3\xa4\":1}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(orv::json::write_compact(c.value), c.expected) << c.what;
  }
}

// Builds a German locale (decimal comma) in a private folder, so the test does not depend on
// the machine's installed locales.
TEST(JsonOutput, NumbersIgnoreTheProcessLocale) {
  const fs::path dir = fs::temp_directory_path() / ("orv-locale-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string command =
      "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0 || !fs::exists(dir / "de_DE.UTF-8")) {
    fs::remove_all(dir);
    GTEST_SKIP() << "localedef cannot build de_DE";
  }
  ::setenv("LOCPATH", dir.c_str(), 1);
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  char printed[16];
  std::snprintf(printed, sizeof printed, "%.1f", 1.5);
  EXPECT_STREQ(printed, "1,5");  // the locale is really in force

  // Every text of the library that carries a fraction, written under that locale.
  orv::runtime::Runtime runtime;
  runtime.spread = 0.0125;
  runtime.motion_fraction = {0.0015, 0.0125, 0.25};
  orv::calibration::CameraModel model;
  model.rms_px = 0.25;
  const struct {
    const char* what;
    std::string text;
    std::string expected;  // a part of the text
  } cases[] = {
      {"JSON", orv::json::write_compact(json{{"v", 1.5}, {"w", 1234567.25}}), R"({"v":1.5,"w":1234567.25})"},
      {"quiet-frames wait", runtime.quiet_wait_text(),
       "WAIT_FOR_THREE_QUIET_CAMERA_FRAMES spread_ms=12 motion_permille=1.5,12.5,250.0"},
      {"camera model", orv::calibration::camera_model_result_text(model), "0.25"},
      {"board-view geometry", orv::runtime::board_view_geometry_segment(400, 225.0), R"("radiusMm":225.000000)"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(c.text.find(c.expected), std::string::npos) << c.what << ": " << c.text;
  }
  EXPECT_EQ(cases[1].text, cases[1].expected);
  // A decimal comma would break the documents: each must read back and write out the same.
  const std::string health = orv::capture::health_text(2);
  json parsed;
  ASSERT_NO_THROW(parsed = json::parse(health)) << health;
  EXPECT_EQ(orv::json::write_compact(parsed), health);
  ASSERT_NO_THROW(parsed = json::parse(cases[2].text)) << cases[2].text;

  std::setlocale(LC_ALL, saved.c_str());
  ::unsetenv("LOCPATH");
  fs::remove_all(dir);
}

TEST(JsonOutput, IndentedReportsUseTwoSpaces) {
  EXPECT_EQ(orv::json::write_indented(json{{"b", 1}, {"a", json::array({1.0})}}),
            "{\n  \"a\": [\n    1.0\n  ],\n  \"b\": 1\n}");
}

// Regression: a fault record's message is cut to a byte limit; the cut must never leave half a
// character, or writing the record would produce invalid UTF-8.
// Entries come back as they were pushed: every kind of value, written out byte for byte alike
// (numbers of every width and sign, fractions, non-finite values, text that is not UTF-8);
// the newest is at hand as pushed, and stamps drop the oldest.
TEST(JsonHistory, EntriesComeBackAsPushed) {
  const json entries[] = {
      json::object(),
      {{"block_reason", "UNSTABLE_BACKGROUND"},
       {"camStates", {{{"boardPixels", 41}, {"isDart", true}, {"height", 412.25}}, {{"boardPixels", -3}, {"x", nullptr}}}},
       {"big", std::numeric_limits<std::uint64_t>::max()},
       {"small", std::numeric_limits<std::int64_t>::min()},
       {"third", 1.0 / 3.0},
       {"tiny", 5e-324},
       {"nan", std::numeric_limits<double>::quiet_NaN()},
       {"text", "Würfe \xff\xfe"}},
      json::array({1, "zwei", 3.5, false}),
  };
  orv::runtime::JsonHistory history;
  EXPECT_TRUE(history.empty());
  EXPECT_TRUE(history.back().is_null());
  EXPECT_EQ(history.front_time(), 0.0);
  double t = 10.0;
  for (const json& entry : entries) {
    history.push(entry, t);
    t += 1.0;
    EXPECT_EQ(orv::json::write_compact(history.back()), orv::json::write_compact(entry));
  }
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history.front_time(), 10.0);
  const json all = history.array();
  ASSERT_EQ(all.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(orv::json::write_compact(all[i]), orv::json::write_compact(entries[i])) << i;
  }
  EXPECT_EQ(all[1]["camStates"][0]["boardPixels"].get<int>(), 41);
  EXPECT_EQ(all[1]["big"].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());

  history.pop_front();
  EXPECT_EQ(history.front_time(), 11.0);
  EXPECT_EQ(history.array().size(), 2u);
  history.pop_front();
  history.pop_front();
  EXPECT_TRUE(history.empty());
  EXPECT_TRUE(history.back().is_null());
  history.pop_front();  // nothing left: no effect
  history.push({{"a", 1}}, 3.0);
  history.clear();
  EXPECT_TRUE(history.empty());
  EXPECT_TRUE(history.array().empty());
  EXPECT_TRUE(history.back().is_null());
}

// A window rolled over many blocks, as the motion histories keep the last minute: each entry read
// back is the one pushed, across block ends, after the blocks before it were freed, and for an
// entry larger than a block.
TEST(JsonHistory, ARollingWindowReadsBackAcrossBlocks) {
  auto entry = [](int n) {
    // 1–9 KB each, so that entries end at every offset of a block.
    return json{{"n", n}, {"text", std::string(static_cast<std::size_t>(1000 + (n * 797) % 8000), 'a' + n % 26)}};
  };
  const int huge = 230;  // one entry of 300 KB, larger than a block
  auto expected = [&](int n) { return n == huge ? json{{"n", n}, {"text", std::string(300'000, 'z')}} : entry(n); };
  orv::runtime::JsonHistory history;
  constexpr int kWindow = 150;
  for (int n = 0; n < 600; ++n) {
    history.push(expected(n), n);
    if (history.size() > kWindow) history.pop_front();
    if (n % 97 == 0 || n == huge || n == huge + 1 || n == huge + kWindow) {
      const json all = history.array();
      const int first = std::max(0, n - kWindow + 1);
      ASSERT_EQ(all.size(), static_cast<std::size_t>(n - first + 1)) << n;
      for (int k = first; k <= n; ++k) ASSERT_EQ(all[static_cast<std::size_t>(k - first)], expected(k)) << n << " " << k;
      EXPECT_EQ(history.front_time(), first);
      EXPECT_EQ(history.back(), expected(n));
    }
  }
  while (history.size() > 1) history.pop_front();
  EXPECT_EQ(history.array(), json::array({expected(599)}));
  history.pop_front();
  EXPECT_TRUE(history.empty());
  history.push(entry(1), 1.0);
  EXPECT_EQ(history.array(), json::array({entry(1)}));
}

TEST(Utf8Prefix, NeverEndsInsideACharacter) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string prefix;
  };
  const std::string ue = "\xC3\xBC";          // ü, two bytes
  const std::string euro = "\xE2\x82\xAC";   // €, three bytes
  const std::vector<Case> cases = {
      {"abc", 5, "abc"},          {"abc", 3, "abc"},          {"abc", 2, "ab"},
      {"a" + ue, 2, "a"},         {"a" + ue, 3, "a" + ue},    {euro + euro, 4, euro},
      {euro + euro, 5, euro},     {euro, 2, ""},              {"", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(orv::json::utf8_prefix(c.text, c.limit), c.prefix) << c.text << " " << c.limit;
  // A long error of two-byte characters cut at 2048 bytes stays writable.
  std::string long_text;
  for (int i = 0; i < 1500; ++i) long_text += (i == 0 ? "x" : ue);
  const std::string cut = orv::json::utf8_prefix(long_text, 2048);
  EXPECT_EQ(cut.size(), 2047u);
  EXPECT_EQ(nlohmann::json::parse(orv::json::write_compact(cut)).get<std::string>(), cut);
}

TEST(JsonInput, NestingLimitRejectsDeepDocuments) {
  EXPECT_NO_THROW(orv::json::parse_untrusted("[[[1]]]", 3));
  EXPECT_THROW(orv::json::parse_untrusted("[[[[1]]]]", 3), std::runtime_error);
  EXPECT_THROW(orv::json::parse_untrusted(std::string(100000, '['), 64), std::exception);
  EXPECT_THROW(orv::json::parse_untrusted("{\"a\":1,}"), json::parse_error);
}

TEST(Matrix33, ReadsIntegersAndFloatsAndWritesFloats) {
  const auto m = orv::runtime::matrix33_from_json(json::parse("[[1,0,0],[0,1,0],[0,0,1]]"));
  EXPECT_EQ(m, (orv::runtime::Matrix33{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  const auto n = orv::runtime::matrix33_from_json(
      json::parse("[[1.5,-2,3],[4,5,6],[7,8,9.25,99],[0,0,0]]"));  // extras ignored
  EXPECT_DOUBLE_EQ(n[0], 1.5);
  EXPECT_DOUBLE_EQ(n[1], -2.0);
  EXPECT_DOUBLE_EQ(n[8], 9.25);
  EXPECT_EQ(orv::json::write_compact(orv::runtime::matrix33_to_json(m)),
            "[[1.0,0.0,0.0],[0.0,1.0,0.0],[0.0,0.0,1.0]]");
}

TEST(Matrix33, RejectsWhatIsNotANumberMatrix) {
  struct Case {
    const char* text;
    const char* message_part;
  };
  const Case cases[] = {
      {R"([["1",0,0],[0,1,0],[0,0,1]])", "type must be number, but is string"},
      {R"([[true,0,0],[0,1,0],[0,0,1]])", "type must be number, but is boolean"},
      {R"([[1,0,0],[0,1,0]])", "array index 2 is out of range"},
      {R"([[1,0],[0,1,0],[0,0,1]])", "array index 2 is out of range"},
      {R"({"a":1})", "cannot use at() with object"},
  };
  for (const Case& c : cases) {
    try {
      orv::runtime::matrix33_from_json(json::parse(c.text));
      ADD_FAILURE() << c.text << " was accepted";
    } catch (const json::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos)
          << c.text << ": " << e.what();
    }
  }
}

class ImageFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orv-images-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(ImageFiles, RoundTripPngAndJpegIncludingNonAsciiPaths) {
  cv::Mat image(48, 64, CV_8UC3);
  cv::randu(image, 0, 255);
  const std::string png = (dir_ / "Jürgen-Kalibrierung.png").string();
  ASSERT_TRUE(orv::runtime::write_image_file(png, image));
  const cv::Mat back = orv::runtime::read_image_file(png, cv::IMREAD_COLOR);
  ASSERT_EQ(back.size(), image.size());
  EXPECT_EQ(cv::norm(back, image, cv::NORM_INF), 0.0);

  const std::string jpg = (dir_ / "ansicht.jpg").string();
  ASSERT_TRUE(orv::runtime::write_image_file(jpg, image, {cv::IMWRITE_JPEG_QUALITY, 90}));
  EXPECT_EQ(orv::runtime::read_image_file(jpg, cv::IMREAD_COLOR).size(), image.size());
}

// Regression: the library's pictures of the user's room and board (round reports, calibration
// snapshots and overlays, a dump's current pictures) were 0644, readable by every user of the
// PC, whatever the program's umask; their folders took the umask's 0755.
TEST_F(ImageFiles, PicturesAndTheirFoldersAreTheUsersAlone) {
  cv::Mat image(8, 8, CV_8UC3, cv::Scalar::all(7));
  const mode_t before = ::umask(022);
  const fs::path folder = dir_ / "profiles" / "42" / "calibrations" / "setup-1";
  bool made = true;
  try {
    orv::runtime::create_private_folders(folder.string());
  } catch (const std::exception&) {
    made = false;
  }
  const bool png = orv::runtime::write_image_file((folder / "CAM_1.png").string(), image);
  const bool jpg = orv::runtime::write_image_file((folder / "current-cam-1.jpg").string(), image);
  ::umask(before);
  ASSERT_TRUE(made && png && jpg);
  for (const fs::path& path : {dir_ / "profiles", dir_ / "profiles" / "42", folder.parent_path(), folder}) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << path;
  }
  for (const char* name : {"CAM_1.png", "current-cam-1.jpg"}) {
    struct stat st {};
    ASSERT_EQ(::stat((folder / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  // A file where a folder belongs is an error, not a folder.
  std::ofstream(dir_ / "file") << "x";
  EXPECT_THROW(orv::runtime::create_private_folders((dir_ / "file" / "sub").string()), std::system_error);
  EXPECT_THROW(orv::runtime::create_private_folders((dir_ / "file").string()), std::system_error);
}

TEST_F(ImageFiles, FailuresAreValuesNotExceptions) {
  cv::Mat image(8, 8, CV_8UC3, cv::Scalar::all(7));
  EXPECT_TRUE(orv::runtime::read_image_file((dir_ / "missing.png").string(), 1).empty());
  const std::string garbage = (dir_ / "garbage.png").string();
  { std::ofstream(garbage) << "not an image"; }
  EXPECT_TRUE(orv::runtime::read_image_file(garbage, 1).empty());
  EXPECT_FALSE(orv::runtime::write_image_file((dir_ / "no-folder" / "a.png").string(), image));
  EXPECT_FALSE(orv::runtime::write_image_file((dir_ / "noextension").string(), image));
  EXPECT_FALSE(orv::runtime::write_image_file((dir_ / "empty.png").string(), cv::Mat()));
}

// Regression: an image written where a symlink stands replaces the link and leaves the file it
// pointed to untouched; no temporary file is left behind.
TEST_F(ImageFiles, WriteReplacesASymlinkInsteadOfFollowingIt) {
  const fs::path victim = dir_ / "victim.txt";
  std::ofstream(victim) << "keep me";
  const fs::path link = dir_ / "CAM_1.png";
  fs::create_symlink(victim, link);
  const cv::Mat image(8, 8, CV_8UC3, cv::Scalar(1, 2, 3));
  ASSERT_TRUE(orv::runtime::write_image_file(link.string(), image));
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(cv::norm(orv::runtime::read_image_file(link.string(), cv::IMREAD_COLOR), image, cv::NORM_INF), 0.0);
  std::ifstream in(victim);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "keep me");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
  EXPECT_FALSE(orv::runtime::write_image_file((dir_ / "missing" / "x.png").string(), image));
}

TEST(ImageFileNames, ExtensionOfTheLastComponent) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b/CAM_1.png", ".png"}, {"/a.b/c", ""},       {"/a/.hidden", ""},
      {"x.tar.jpg", ".jpg"},      {"/a/pic.png:stream", ".png"}, {"/a/..", ""},
      {".", ""},                  {"/a/b.", "."},
  };
  for (const auto& [path, ext] : cases) EXPECT_EQ(orv::runtime::image_extension(path), ext) << path;
}

// The engine clock is the steady clock in milliseconds: each reading lies between two readings
// of the steady clock taken around it.
TEST(EngineClock, IsTheSteadyClockInMillisecondsWithItsFraction) {
  const auto ms = [](std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
  };
  for (int i = 0; i < 100; ++i) {
    const double before = ms(std::chrono::steady_clock::now());
    const double reading = orv::classic::monotonic_ms();
    const double after = ms(std::chrono::steady_clock::now());
    EXPECT_GE(reading, before - 1e-6);
    EXPECT_LE(reading, after + 1e-6);
  }
  double previous = orv::classic::monotonic_ms();
  bool fraction_seen = false;
  for (int i = 0; i < 1000; ++i) {
    const double now = orv::classic::monotonic_ms();
    EXPECT_GE(now, previous);
    fraction_seen |= now != std::floor(now);
    previous = now;
  }
  EXPECT_TRUE(fraction_seen);
}

TEST(ThreadNames, KernelKeepsFifteenBytesRegistryKeepsAll) {
  std::string kernel_name;
  std::string registered;
  std::thread t([&] {
    orv::runtime::set_thread_name("orv-rundenberichte");
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    kernel_name = buffer;
    registered = orv::runtime::registered_thread_name(orv::runtime::current_thread_id());
  });
  t.join();
  EXPECT_EQ(kernel_name, "orv-rundenberic");
  EXPECT_EQ(registered, "orv-rundenberichte");
}

TEST(ThreadNames, KernelCutNeverSplitsACharacter) {
  std::string kernel_name;
  std::thread t([&] {
    orv::runtime::set_thread_name("orv-kamera-12xä");  // the 2-byte ä spans bytes 15 and 16
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    kernel_name = buffer;
  });
  t.join();
  EXPECT_EQ(kernel_name, "orv-kamera-12x");
}

}  // namespace
