// A visit the board stopped looking at, on the real library: the journal holds dart 1 of a visit
// that the game applied, the service starts the board with three virtual cameras replaying a
// rendered board that shows that dart, then a hand that pulls it, then the next visit's three
// darts and their takeout, and the cloud double is the web game. Real time: run alone.
#include "service/game_lines.h"
#include "service/service_harness.h"

#include "cloud/throw_payload.h"
#include "core/ids.h"
#include "engine/boundary/rendered_board.h"
#include "journal/journal_fixture.h"
#include "journal/recording.h"
#include "preferences/preferences.h"

#include <gtest/gtest.h>

#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

namespace orv::service {
namespace {

using testing::LineService;
using testing::SignInDouble;
using testing::TempFolder;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace sim = orv::boardsim;

// Frames of the clip: the visit's first dart alone in the board, the hand that pulls it (it
// reaches for the round's other places as well), the empty board, the next visit's round from
// just before its first dart, and the empty board until the test ends.
constexpr int kDartInFrames = 180;
constexpr int kEmptyFrames = 60;
constexpr int kTailFrames = 240;

struct VisitClip {
  sim::Dart first;   // the dart left in the board
  int empty_frame = 0;  // a frame of the empty board
};

void compose_clip(sim::Sequence& sequence, VisitClip& clip) {
  const sim::Sequence round = sequence;
  clip.first = round.darts[0].dart;
  const auto first_only = [&](sim::Scene scene) {
    std::erase_if(scene.darts, [&](const sim::Dart& dart) { return dart.tip_mm != clip.first.tip_mm; });
    return scene;
  };
  int hand_in = 0, hand_out = 0;
  for (const sim::Event& event : round.events) {
    if (event.kind == "hand_in") hand_in = event.frame;
    if (event.kind == "hand_out") hand_out = event.frame;
  }
  const sim::Scene empty = round.frames[0];
  std::vector<sim::Scene>& frames = sequence.frames;
  frames.assign(kDartInFrames, first_only(round.frames[static_cast<std::size_t>(round.darts[0].lands) + 8]));
  for (int f = hand_in; f <= hand_out; ++f) frames.push_back(first_only(round.frames[static_cast<std::size_t>(f)]));
  clip.empty_frame = static_cast<int>(frames.size());
  frames.insert(frames.end(), kEmptyFrames, empty);
  frames.insert(frames.end(), round.frames.begin() + (round.darts[0].lands - 10), round.frames.end());
  frames.insert(frames.end(), kTailFrames, empty);
  sequence.events.clear();
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Json cloud_status(LineService& service) { return service.ask({{"command", "cloud_status"}, {"id", "c"}})["result"]; }

// The cloud status once the board socket is connected to the web game (or after 60 s).
Json connected(LineService& service) {
  Json status;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    status = cloud_status(service);
    if (status["state"] == "Mit Web-Spiel verbunden") break;
    std::this_thread::sleep_for(20ms);
  }
  return status;
}

// "Board stoppen" after dart 1, then "Board starten" with the dart still in: the visit goes on,
// and the pull of the dart is its takeout in its turn; the next visit gets a turn of its own,
// numbered 1, 2, 3. The engine does not take the dart for the empty board: its pull would be no
// takeout, and the next visit's darts would go on as darts 2 and 3 of the old turn, the third held
// as dart 4. (Should the board only be read after the pull, the board then is empty: the visit's
// takeout ends its turn, with the same game.)
TEST(ServiceRealLibraryVisit, TheDartOfAVisitThatGoesOnAfterAStopIsPulledAsItsTakeout) {
  VisitClip clip;
  const testing::RenderedBoard board(7, 0, false, [&](sim::Sequence& sequence) { compose_clip(sequence, clip); });
  TempFolder data("orv-service-visit");
  SignInDouble cloud(data.path() / "cloud");
  cloud_double::CloudDouble& game = cloud.double_server();
  const Json turn = Json::array({1, 1, 1, 0});
  game.set_game_context({"1001", turn, true});
  game.set_advance_turn_on_takeout(true);
  const fs::path journal = data.path() / "events.sqlite";

  // A first run signs the board in; its session is stored for the next.
  std::string board_id;
  {
    LineService first(ORV_LIBRARY_PATH, journal, cloud.real_time_setup());
    ASSERT_TRUE(first.out().next());
    ASSERT_EQ(first.ask({{"command", "login"}, {"id", "login"}, {"username", "anna"}, {"password", "geheim"}})["ok"], true);
    const Json status = connected(first);
    ASSERT_EQ(status["state"], "Mit Web-Spiel verbunden") << status;
    board_id = status["board_id"].get<std::string>();
    ASSERT_TRUE(first.finish().ok());
  }
  // That run's visit: dart 1 where the clip shows it, applied by the game.
  {
    auto events = journal::open(journal.string(), core::system_clock());
    ASSERT_TRUE(events.ok()) << events.error().full();
    const sim::DartTruth& truth = board.sequence.darts[0];
    const Json entry = {{"id", 1}, {"event", 1}, {"round", 1}, {"field", {{"selected_field", truth.field}}},
                        {"board_xy_nominal_mm", {truth.dart.tip_mm.x, truth.dart.tip_mm.y}},
                        {"contact_position_valid", true}};
    core::Result<Json> thrown = cloud::throw_payload(entry, "old-run:1:1");
    ASSERT_TRUE(thrown.ok()) << thrown.error().full();
    journal::Event dart = journal::testing::delivered("orv.throw", "old-run:1:1", 1, "1001", turn, *thrown, "42", board_id);
    ASSERT_TRUE(journal::record_event(*events, dart).ok());
    ASSERT_TRUE(events->db().exec("UPDATE events SET receipt='applied' WHERE dart_id='old-run:1:1'").ok());
  }

  // The reviewed empty-board references (the empty board of the clips, as the cameras decode it)
  // live in the account's calibration folder.
  const fs::path calibration = *preferences::profile_dir(data.path(), "42") / "calibrations" / "rendered";
  fs::create_directories(calibration);
  Json config = board.config;
  Json references = Json::array(), hashes = Json::array();
  for (std::size_t c = 0; c < 3; ++c) {
    cv::VideoCapture camera(config["devices"][c].get<std::string>());
    ASSERT_TRUE(camera.set(cv::CAP_PROP_POS_FRAMES, clip.empty_frame));
    cv::Mat empty;
    ASSERT_TRUE(camera.read(empty));
    const fs::path reference = calibration / ("empty-" + std::to_string(c + 1) + ".png");
    ASSERT_TRUE(cv::imwrite(reference.string(), empty));
    references.push_back(reference.string());
    hashes.push_back(core::sha256_hex(file_bytes(reference)));
  }
  config["references"] = references;
  config["reference_sha256"] = hashes;
  config["reference_review"] = "CONFIRMED_EMPTY";
  config["lens_pipeline"] = "RAW";

  // The stored session signs the second run in; the board starts with the dart in.
  LineService service(ORV_LIBRARY_PATH, journal, cloud.real_time_setup());
  ASSERT_TRUE(service.out().next());
  ASSERT_EQ(connected(service)["state"], "Mit Web-Spiel verbunden");
  const Json started = service.ask({{"command", "start"}, {"id", "start"}, {"config", config}});
  ASSERT_EQ(started["ok"], true) << started;

  const std::vector<std::string> want = {"takeout finished [1,1,1,0]", "throw 1 [1,1,2,0]", "throw 2 [1,1,2,0]",
                                         "throw 3 [1,1,2,0]", "takeout finished [1,1,2,0]"};
  const auto until = std::chrono::steady_clock::now() + 120s;
  while (testing::throws_and_ends(game) != want && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(testing::throws_and_ends(game), want) << testing::journal_lines(journal);
  // Each visit's takeout started in its own turn.
  const std::vector<std::string> applied = testing::game_applied(game);
  EXPECT_NE(std::find(applied.begin(), applied.end(), "takeout started [1,1,1,0]"), applied.end());
  EXPECT_TRUE(cloud_status(service)["interrupted_visit"].is_null());
  EXPECT_EQ(service.ask({{"command", "stop"}, {"id", "stop"}})["ok"], true);
  EXPECT_TRUE(service.finish().ok());
}

}  // namespace
}  // namespace orv::service
