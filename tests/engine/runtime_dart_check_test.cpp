// Whether the darts of an interrupted visit are still in the board, read from rendered pictures:
// the renderer's empty board is the calibration's reference, its darts land where its truth says,
// and the positions asked for are the truth's tips (the engine scores within 3 mm of them). And
// the quick calibration's new references, taken from the same board only once it stands still.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "boardsim.h"
#include "engine/test_support.h"
#include "engine/fed_slots.h"
#include "engine/reports_test_support.h"

using nlohmann::json;
using namespace orv;
namespace fs = std::filesystem;
namespace sim = orv::boardsim;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

using orv::testing::matrix_json;

const sim::Sequence& round_sequence() {
  static const sim::Sequence sequence = [] {
    sim::SequenceOptions options;
    options.lead_in_frames = 10;
    return sim::make_sequence(sim::SequenceKind::Round, 3, options);
  }();
  return sequence;
}

// A frame that shows the first `darts` darts of the round and nothing moving.
int frame_with(int darts) {
  const auto& truth = round_sequence().darts;
  if (darts == 0) return 0;
  return darts < static_cast<int>(truth.size()) ? truth[darts].lands - 2 : truth[darts - 1].lands + 8;
}

std::array<cv::Mat, 3> pictures(int frame) {
  std::array<cv::Mat, 3> out;
  for (int c = 0; c < 3; ++c) out[static_cast<std::size_t>(c)] = sim::render_frame(round_sequence(), frame, c);
  return out;
}

std::array<json, 3> records() {
  std::array<json, 3> out;
  for (std::size_t c = 0; c < 3; ++c) {
    out[c] = {{"board_to_image", matrix_json(sim::board_to_image(round_sequence().cameras[c]))},
              {"camera_model", nullptr}};
  }
  return out;
}

std::vector<cv::Point2d> tips(int darts) {
  std::vector<cv::Point2d> out;
  for (int d = 0; d < darts; ++d) out.push_back(round_sequence().darts[static_cast<std::size_t>(d)].dart.tip_mm);
  return out;
}

TEST(DartPresence, ThePicturesTellDartsLeftInTheBoardFromAnEmptyBoard) {
#if defined(__SANITIZE_THREAD__)
  cv::setNumThreads(1);
#endif
  const std::array<cv::Mat, 3> empty = pictures(0);
  struct Case {
    const char* name;
    int shown;  // darts in the pictures
    int asked;  // darts whose places are asked
    const char* status;
  };
  const Case cases[] = {
      {"one dart left in", 1, 1, "DARTS_IN_BOARD"},
      {"three darts left in", 3, 3, "DARTS_IN_BOARD"},
      {"the darts pulled", 0, 2, "BOARD_EMPTY"},
      {"one of two darts pulled", 1, 2, "UNREADABLE"},
  };
  for (const Case& c : cases) {
   for (const double size : {1.0, 0.5}) {  // the runtime compares half-size pictures
    SCOPED_TRACE(std::string(c.name) + (size < 1.0 ? ", half size" : ""));
    std::array<cv::Mat, 3> shown = pictures(frame_with(c.shown));
    for (cv::Mat& picture : shown) cv::resize(picture, picture, cv::Size(), size, size, cv::INTER_AREA);
    const json reply = runtime::dart_presence(empty, shown, records(), tips(c.asked));
    EXPECT_EQ(reply["status"], c.status) << reply.dump();
    ASSERT_EQ(reply["darts"].size(), static_cast<std::size_t>(c.asked));
    for (int d = 0; d < c.asked; ++d) {
      const json expected = std::string(c.status) == "UNREADABLE" && d >= c.shown ? json(nullptr) : json(d < c.shown);
      EXPECT_TRUE(reply["darts"][d]["in_board"] == expected || reply["darts"][d]["in_board"] == (d < c.shown)) << d;
    }
   }
  }
}

TEST(DartPresence, ABoardThatChangedElsewhereIsNotRead) {
  const std::array<cv::Mat, 3> empty = pictures(0);
  // Brighter light everywhere is matched; something in front of the board is not.
  std::array<cv::Mat, 3> brighter = pictures(0), covered = pictures(0);
  for (cv::Mat& picture : brighter) picture.convertTo(picture, -1, 1.15, 0.0);
  for (cv::Mat& picture : covered) cv::rectangle(picture, {200, 120}, {900, 560}, cv::Scalar(40, 90, 160), cv::FILLED);
  EXPECT_EQ(runtime::dart_presence(empty, brighter, records(), tips(2))["status"], "BOARD_EMPTY");
  const json reply = runtime::dart_presence(empty, covered, records(), tips(2));
  EXPECT_EQ(reply["status"], "UNREADABLE") << reply.dump();
  for (const json& camera : reply["cameras"]) EXPECT_EQ(camera["reason"], "BOARD_CHANGED");
  // A dark camera leaves the decision to the other two, as long as both of them see each place:
  // dart 2 of this round is hidden behind dart 1 from the first camera.
  struct Dark {
    int darts;
    int dark;
    const char* status;
  };
  for (const Dark& d : {Dark{0, 0, "BOARD_EMPTY"}, Dark{1, 1, "DARTS_IN_BOARD"}, Dark{3, 2, "UNREADABLE"}}) {
    std::array<cv::Mat, 3> one_dark = pictures(frame_with(d.darts));
    one_dark[static_cast<std::size_t>(d.dark)].setTo(cv::Scalar::all(0));
    const json read = runtime::dart_presence(empty, one_dark, records(), tips(std::max(d.darts, 1)));
    EXPECT_EQ(read["status"], d.status) << read.dump();
    EXPECT_EQ(read["cameras"][d.dark]["reason"], "LIGHT_CHANGED");
  }
}

// Through the runtime: it answers only once its start is done and the board stood still, and
// reads the references the start was given.
class RuntimeDartCheck : public orv::testing::FedSlots {
 protected:
  RuntimeDartCheck() : FedSlots(kWidth, kHeight) {}

  void SetUp() override {
    FedSlots::SetUp();
    r_->running = false;
    json references = json::array(), calibrations = json::array();
    const std::array<cv::Mat, 3> empty = pictures(0);
    for (std::size_t c = 0; c < 3; ++c) {
      const fs::path reference = folder_.path() / ("empty-" + std::to_string(c + 1) + ".png");
      ASSERT_TRUE(cv::imwrite(reference.string(), empty[c]));
      references.push_back(reference.string());
      calibrations.push_back(records()[c]["board_to_image"]);
    }
    config_ = {{"devices", {"fed-1", "fed-2", "fed-3"}}, {"width", kWidth},        {"height", kHeight},
               {"fps", 30},                               {"references", references}, {"calibrations", calibrations}};
  }

  json call(const json& command) { return json::parse(r_->call(command.dump().c_str())); }

  // Starts the board on `shown` darts and polls `frames` frames of that picture, then `later`
  // frames of the board with `thrown` darts.
  json started_on(int shown, int frames, int later = 0, int thrown = 0) {
    set_startup_ready(false);
    now_s = 99.0;
    EXPECT_EQ(call({{"command", "start"}, {"config", config_}})["status"], "CAPTURE_STARTED");
    const std::array<cv::Mat, 3> shown_pictures = pictures(frame_with(shown));
    json asked = json::array();
    for (const cv::Point2d& tip : tips(std::max(shown, 1))) asked.push_back({tip.x, tip.y});
    const std::array<cv::Mat, 3> thrown_pictures = pictures(frame_with(thrown));
    json reply;
    for (int f = 0; f < frames + later; ++f) {
      const double captured = 100.0 + f / 30.0;
      const std::array<cv::Mat, 3>& now_shown = f < frames ? shown_pictures : thrown_pictures;
      for (int c = 0; c < 3; ++c) publish_frame_at(c, now_shown[static_cast<std::size_t>(c)].clone(), captured);
      if (f == 4) set_startup_ready(true);
      now_s = captured + 0.005;
      call({{"command", "poll"}});
      reply = call({{"command", "check_darts"}, {"darts", asked}});
    }
    return reply;
  }

  orv::testing::TempFolder folder_;
  json config_;
};

TEST_F(RuntimeDartCheck, AnswersOnceTheStartedBoardStoodStill) {
  EXPECT_EQ(started_on(2, 3)["status"], "WAIT_STILL_BOARD");
  call({{"command", "stop"}});
  { json r = started_on(2, 40); EXPECT_EQ(r["status"], "DARTS_IN_BOARD") << r.dump(); }
  call({{"command", "stop"}});
  EXPECT_EQ(started_on(0, 40)["status"], "BOARD_EMPTY");
  call({{"command", "stop"}});
  // The board as it stood still at the start: darts thrown since, at the same places, do not count.
  EXPECT_EQ(started_on(0, 40, 40, 2)["status"], "BOARD_EMPTY");
  EXPECT_EQ(call({{"command", "check_darts"}, {"darts", {{500.0, 0.0}}}})["error"], "INVALID_DART_POSITION");
  call({{"command", "stop"}});
  EXPECT_EQ(call({{"command", "check_darts"}, {"darts", {{0.0, 0.0}}}})["error"], "ACTIVE_BOARD_REQUIRED_FOR_DART_CHECK");
}

int event_frame(const char* kind) {
  for (const sim::Event& event : round_sequence().events) {
    if (event.kind == kind) return event.frame;
  }
  ADD_FAILURE() << "no " << kind << " in the round";
  return 0;
}

// The quick calibration's empty-board references while the board runs: frames with a hand at the
// board are refused, frames of a board that stood still since are taken.
class RuntimeQuickSnapshot : public RuntimeDartCheck {
 protected:
  void SetUp() override {
    RuntimeDartCheck::SetUp();
    set_startup_ready(false);
    now_s = 99.0;
    ASSERT_EQ(call({{"command", "start"}, {"config", config_}})["status"], "CAPTURE_STARTED");
  }

  // Publishes frame `frame` of the round to the three cameras and polls.
  void feed(int frame) {
    const double captured = 100.0 + fed_ / 30.0;
    last_fed_ = pictures(frame);
    for (int c = 0; c < 3; ++c) publish_frame_at(c, last_fed_[static_cast<std::size_t>(c)].clone(), captured);
    if (fed_ == 4) set_startup_ready(true);
    ++fed_;
    now_s = captured + 0.005;
    call({{"command", "poll"}});
  }

  json snapshot() {
    return call({{"command", "quick_snapshot"}, {"empty_confirmed", true}, {"folder", target_.string()}});
  }

  fs::path target_ = folder_.path() / "quick";
  int fed_ = 0;
  std::array<cv::Mat, 3> last_fed_;
};

TEST_F(RuntimeQuickSnapshot, RefusesFramesWithAHandAtTheBoardAndTakesTheStillBoardAfter) {
  for (int f = 0; f < 30; ++f) feed(0);  // the started board, empty and still
  // A hand pulls the round's darts: no reference is taken from any of its frames.
  const int hand_in = event_frame("hand_in");
  const int hand_out = event_frame("hand_out");
  ASSERT_LT(hand_in, hand_out);
  int refused = 0;
  for (int f = hand_in; f <= hand_out; ++f) {
    feed(f);
    const json reply = snapshot();
    ASSERT_EQ(reply.value("status", ""), "WAIT_BOARD_STILL") << "frame " << f << ": " << reply.dump();
    ++refused;
  }
  EXPECT_GT(refused, 5);
  EXPECT_FALSE(fs::exists(target_ / "CAM_1.png"));

  // The emptied board stands still: taken a few steps later, from the frames fed last.
  const int last = static_cast<int>(round_sequence().frames.size()) - 1;
  json reply;
  int waited = 0;
  for (; waited < 60; ++waited) {
    feed(std::min(hand_out + 1 + waited, last));
    reply = snapshot();
    if (reply.value("status", "") != "WAIT_BOARD_STILL") break;
  }
  ASSERT_EQ(reply.value("status", ""), "CALIBRATION_FROZEN") << reply.dump();
  EXPECT_GE(waited, 2) << "taken right after the hand left";
  ASSERT_EQ(reply["references"].size(), 3u);
  for (std::size_t c = 0; c < 3; ++c) {
    const cv::Mat saved = cv::imread(reply["references"][c].get<std::string>(), cv::IMREAD_COLOR);
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(cv::norm(saved, last_fed_[c], cv::NORM_INF), 0.0) << "camera " << c + 1;
  }
}

TEST_F(RuntimeQuickSnapshot, FramesTakenSinceTheLastStepAreNotKnownStill) {
  for (int f = 0; f < 30; ++f) feed(0);
  ASSERT_TRUE(r_->board_still());
  // A newer frame of one camera, taken by a poll that waits for the other two before it steps:
  // no step has seen it, so it is not taken.
  const double captured = 100.0 + fed_ / 30.0;
  publish_frame_at(0, sim::render_frame(round_sequence(), event_frame("hand_in") + 3, 0), captured);
  now_s = captured + 0.001;
  ASSERT_EQ(call({{"command", "poll"}})["status"], "WAIT_NEW_FRAMES");
  const json reply = snapshot();
  EXPECT_EQ(reply.value("status", ""), "WAIT_BOARD_STILL") << reply.dump();
  EXPECT_FALSE(fs::exists(target_ / "CAM_1.png"));
}

}  // namespace
