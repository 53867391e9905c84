// The station's road as scripts/run shows it: a rendered round on three virtual cameras through
// orvane-native's recognition service (a child process, the real library) to the cloud double's
// game, which acknowledges every event; the journal records each acknowledgement as the
// event's receipt. Real time: run alone, not under the sanitizers. The same road through the
// program's window offscreen: it signs in through its sign-in page, starts the board on its own
// and saves its play page per dart.
#include "station_road.h"

#include "core/files.h"
#include "migration/device_keys.h"
#include "native/native.h"
#include "preferences/preferences.h"
#include "preferences/setup_checks.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cstdlib>
#include <map>
#include <set>

namespace orv {
namespace {

using core::json::Json;

// Regression: the road laid out a calibration without the cameras it was made with, so the camera
// page showed three empty camera fields and following its instruction ended the calibration.
TEST(StationRoadProfile, TheCameraSelectionIsLaidOutAsASetUpStationHasIt) {
  testing::TempFolder temp("orv-road-profile");
  boardsim::SequenceOptions render;
  render.width = 320;
  render.height = 240;
  render.lead_in_frames = 2;
  const boardsim::Sequence sequence = boardsim::make_sequence(boardsim::SequenceKind::Round, 1, render);
  const std::string cameras = (temp.path() / "cameras").string();
  boardsim::WriteOptions write;
  write.fps = 30;
  ASSERT_EQ(boardsim::write_sequence(cameras, sequence, write), "");
  const std::filesystem::path data = temp.path() / "data";
  ASSERT_TRUE(station_road::prepare_profile(data, boardsim::start_config(cameras, sequence, 30)).ok());

  core::Result<Json> prefs = preferences::load_preferences(data, "1");
  ASSERT_TRUE(prefs.ok()) << prefs.error().full();
  ASSERT_TRUE((*prefs)["active_config"].is_string()) << *prefs;
  const Json saved = (*prefs)["cameras"];
  ASSERT_EQ(saved["device_bindings"].size(), 3u) << saved;
  EXPECT_EQ(saved["camera_rotations"], Json({0, 0, 0}));

  // The camera search finds the three cameras the bindings name, each once.
  testing::ScopedEnv virtual_cameras("ORV_VIRTUAL_CAMERAS", cameras.c_str());
  core::Result<native::NativeEngine> engine = native::NativeEngine::load(ORV_LIBRARY_PATH);
  ASSERT_TRUE(engine.ok()) << engine.error().full();
  core::Result<Json> listed = native::enumerate_cameras(*engine);
  ASSERT_TRUE(listed.ok()) << listed.error().full();
  std::set<std::string> found;
  for (const Json& binding : saved["device_bindings"]) {
    core::Result<std::string> index = migration::match_saved_devices(binding, *listed);
    ASSERT_TRUE(index.ok()) << binding << ": " << index.error().full() << " in " << *listed;
    found.insert(*index);
  }
  EXPECT_EQ(found.size(), 3u);

  // The board starts with the active calibration and the saved selection together.
  core::Result<std::string> text = core::read_file((*prefs)["active_config"].get<std::string>(), 1 << 20);
  ASSERT_TRUE(text.ok());
  Json config = Json::parse(*text);
  EXPECT_TRUE(preferences::check_settings_match_calibration(config, saved).ok());
}

TEST(StationRoad, RenderedDartsReachTheGameAndTheirReceiptsAreRecorded) {
  testing::TempFolder temp("orv-station-road");
  station_road::Options options;
  options.seed = 3;
  options.lead_in_frames = 100;
  options.folder = temp.path();
  options.program = ORV_PROGRAM_PATH;
  options.grace = std::chrono::seconds(180);  // a slow machine decides late, never wrongly
  std::vector<std::string> lines;
  auto outcome = station_road::run(options, [&](const std::string& line) { lines.push_back(line); });
  ASSERT_TRUE(outcome.ok()) << outcome.error().full();
  std::string printed;
  for (const std::string& line : lines) printed += line + "\n";
  ASSERT_TRUE(outcome->round_finished) << printed;

  // Every delivery passed the game's checks, was applied, and its receipt says so; the game
  // received each dart (its latest revision carries the rendered field), then the takeout
  // started and finished.
  std::vector<std::string> darts;            // engine ids in the order the game first saw them
  std::map<std::string, std::string> field;  // the latest segment per engine id
  std::vector<std::string> takeout;
  for (const station_road::Delivery& d : outcome->deliveries) {
    SCOPED_TRACE(d.line);
    EXPECT_TRUE(d.problems.empty());
    EXPECT_EQ(d.ack, "applied");
    EXPECT_EQ(d.receipt, "applied");
    EXPECT_TRUE(d.record_to_receipt_ms.has_value());
    const Json& data = d.envelope["data"];
    EXPECT_EQ(d.envelope["gameSessionId"], 1001);
    if (d.kind == "orv.throw" || d.kind == "orv.throw.correction") {
      const std::string id = data["engineId"].get<std::string>();
      if (!field.count(id)) darts.push_back(id);
      field[id] = data["segment"].get<std::string>();
    } else {
      ASSERT_EQ(d.kind, "orv.takeout");
      takeout.push_back(data["event"].get<std::string>());
    }
  }
  ASSERT_EQ(darts.size(), outcome->sequence.darts.size()) << printed;
  for (std::size_t i = 0; i < darts.size(); ++i) {
    const std::string& rendered = outcome->sequence.darts[i].field;
    EXPECT_EQ(field[darts[i]], rendered == "BULL" ? "D25" : rendered == "MISS" ? "Miss" : rendered) << printed;
  }
  EXPECT_EQ(takeout, (std::vector<std::string>{"started", "finished"})) << printed;
  EXPECT_NE(printed.find("journal receipt applied"), std::string::npos);
}

// With stall_dart the game receives that dart of the round and never answers it: the darts before
// it are applied, it is not.
TEST(StationRoad, TheGameStallsOnTheDartTheOptionNames) {
  testing::TempFolder temp("orv-station-stall");
  station_road::Options options;
  options.seed = 3;
  options.lead_in_frames = 100;
  options.folder = temp.path();
  options.program = ORV_PROGRAM_PATH;
  options.grace = std::chrono::seconds(20);  // less than the minute after which the station holds it
  options.stall_dart = 2;
  std::vector<std::string> lines;
  auto outcome = station_road::run(options, [&](const std::string& line) { lines.push_back(line); });
  ASSERT_TRUE(outcome.ok()) << outcome.error().full();
  std::string printed;
  for (const std::string& line : lines) printed += line + "\n";

  // The game received the darts in order: the first answered and applied, the second received
  // and never answered (its receipt stays pending), and the round never finished.
  std::vector<const station_road::Delivery*> throws;
  for (const station_road::Delivery& d : outcome->deliveries) {
    if (d.kind == "orv.throw") throws.push_back(&d);
  }
  ASSERT_GE(throws.size(), 2u) << printed;
  EXPECT_EQ(throws[0]->ack, "applied") << printed;
  EXPECT_EQ(throws[0]->receipt, "applied") << printed;
  EXPECT_EQ(throws[1]->ack, "") << printed;
  EXPECT_EQ(throws[1]->receipt, "pending") << printed;
  const std::string& second = outcome->sequence.darts[1].field;
  EXPECT_EQ(throws[1]->envelope["data"]["segment"], second == "BULL" ? "D25" : second) << printed;
  EXPECT_FALSE(outcome->round_finished) << printed;
}

// The colour of a picture's pixel as "#rrggbb".
std::string colour_at(const cv::Mat& picture, int x, int y) {
  const cv::Vec3b bgr = picture.at<cv::Vec3b>(y, x);
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", bgr[2], bgr[1], bgr[0]);
  return text;
}

// Pixels of the row band [top, top + height) of a card that are near `rgb` (text is antialiased).
// Pixels of `band` drawn in a green: the verdict's #3ddc97 and its antialiased edges on the card's
// dark red (the light default weight leaves few pixels of the pure colour).
int green_pixels(const cv::Mat& picture, const cv::Rect& band) {
  int count = 0;
  for (int y = band.y; y < band.y + band.height; ++y) {
    for (int x = band.x; x < band.x + band.width; ++x) {
      const cv::Vec3b p = picture.at<cv::Vec3b>(y, x);
      if (p[1] >= 90 && p[1] > p[2] + 40 && p[1] > p[0] + 15) ++count;
    }
  }
  return count;
}

TEST(StationRoad, TheWindowOffscreenShowsEveryDartOnItsPlayPageAndSavesItAsAPicture) {
  testing::TempFolder temp("orv-station-window");
  station_road::Options options;
  options.seed = 3;
  options.lead_in_frames = 100;
  options.folder = temp.path() / "road";
  options.program = ORV_PROGRAM_PATH;
  options.grace = std::chrono::seconds(180);
  options.window = true;
  options.pictures = temp.path() / "pictures";
  std::filesystem::create_directories(options.folder);
  std::vector<std::string> lines;
  auto outcome = station_road::run(options, [&](const std::string& line) { lines.push_back(line); });
  ASSERT_TRUE(outcome.ok()) << outcome.error().full();
  std::string printed;
  for (const std::string& line : lines) printed += line + "\n";
  ASSERT_TRUE(outcome->round_finished) << printed;

  // The game applied every dart the window's own service delivered.
  std::size_t throws = 0;
  for (const station_road::Delivery& d : outcome->deliveries) {
    SCOPED_TRACE(d.line);
    EXPECT_EQ(d.ack, "applied");
    EXPECT_EQ(d.receipt, "applied");
    if (d.kind == "orv.throw") ++throws;
  }
  const std::size_t darts = outcome->sequence.darts.size();
  ASSERT_EQ(throws, darts) << printed;

  // One picture per dart, each the play page with that dart's card thrown, its rendered field
  // and the game's verdict in green; the cards of darts not yet thrown are still empty.
  ASSERT_EQ(outcome->pictures.size(), darts) << printed;
  for (std::size_t n = 1; n <= darts; ++n) {
    const std::filesystem::path png = options.pictures / ("round-1-dart-" + std::to_string(n) + ".png");
    SCOPED_TRACE(png.string());
    ASSERT_NE(std::find(outcome->pictures.begin(), outcome->pictures.end(), png), outcome->pictures.end()) << printed;
    auto text = core::read_file(std::filesystem::path(png).replace_extension(".json"), 1u << 20);
    ASSERT_TRUE(text.ok()) << text.error().full();
    auto about = core::json::parse(*text);
    ASSERT_TRUE(about.ok());
    const cv::Mat picture = cv::imread(png.string(), cv::IMREAD_COLOR);
    ASSERT_FALSE(picture.empty());
    ASSERT_EQ(picture.cols, (*about)["width"].get<int>());
    ASSERT_EQ(picture.rows, (*about)["height"].get<int>());
    ASSERT_GE((*about)["dart_count"].get<std::size_t>(), n);
    for (const Json& card : (*about)["cards"]) {
      const std::size_t dart = card["dart"].get<std::size_t>();
      SCOPED_TRACE("card " + std::to_string(dart));
      ASSERT_TRUE(card.contains("rect"));
      const cv::Rect rect(card["rect"][0].get<int>(), card["rect"][1].get<int>(), card["rect"][2].get<int>(),
                          card["rect"][3].get<int>());
      ASSERT_TRUE((rect & cv::Rect(0, 0, picture.cols, picture.rows)) == rect);
      // The card's fill beside its left padding: the empty card's before its dart, dark red once
      // thrown (a later dart's card may still be turning red).
      const std::string fill = colour_at(picture, rect.x + 6, rect.y + rect.height / 2);
      if (dart > (*about)["dart_count"].get<std::size_t>()) {
        EXPECT_EQ(fill, "#0f141e");
        EXPECT_EQ(card["label"], "—");
        continue;
      }
      const std::string& rendered = outcome->sequence.darts[dart - 1].field;
      EXPECT_EQ(card["label"], rendered == "BULL" ? "D25" : rendered) << printed;
      if (dart > n) continue;
      // This dart and those before it carry the game's verdict: its line is green.
      EXPECT_EQ(fill, "#1f141b");
      EXPECT_EQ(card["verdict"], "Cloud bestätigt");
      const cv::Rect status_line(rect.x + 16, rect.y + rect.height - 34, rect.width - 32, 18);
      EXPECT_GT(green_pixels(picture, status_line), 20);
    }
  }
}

}  // namespace
}  // namespace orv
