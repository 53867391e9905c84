#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "classic/session_router.h"
#include "engine/test_support.h"

using nlohmann::json;
using namespace orv::classic;

namespace {

constexpr double kScale = 400.0 / 340.0;  // the double ring 400 px high

// A quiet scene: a textured wall and a dark board around the image centre.
cv::Mat scene(int camera) {
  cv::Mat wall(720, 1280, CV_8UC3);
  cv::RNG rng(11 + camera);
  cv::Mat small(90, 160, CV_8UC3);
  rng.fill(small, cv::RNG::UNIFORM, 90, 140);
  cv::resize(small, wall, wall.size(), 0, 0, cv::INTER_NEAREST);
  cv::circle(wall, {640, 360}, static_cast<int>(225 * kScale), cv::Scalar(25, 25, 25), -1);
  cv::circle(wall, {640, 360}, static_cast<int>(170 * kScale), cv::Scalar(60, 90, 170), 8);
  return wall;
}

void draw_dart(cv::Mat& image, cv::Point tip) {
  cv::line(image, tip, tip + cv::Point(30, -150), cv::Scalar(230, 230, 240), 12);
}

void draw_hand(cv::Mat& image) {
  cv::ellipse(image, {260, 420}, {260, 170}, 20, 0, 360, cv::Scalar(120, 160, 220), -1);
}

class MotionMachine : public ::testing::Test {
 protected:
  json call(json command, const std::vector<cv::Mat>& images) {
    command["images"] = orv::testing::image_descriptors(images);
    return json::parse(handle_session_command(session_, command.dump().c_str()));
  }
  void SetUp() override {
    for (int i = 0; i < 3; ++i) quiet_.push_back(scene(i));
    const json calibration = {{kScale, 0.0, 640.0}, {0.0, kScale, 360.0}, {0.0, 0.0, 1.0}};
    ASSERT_EQ(call({{"command", "arm"}, {"calibrations", {calibration, calibration, calibration}}},
                   quiet_)["status"], "READY");
    ASSERT_EQ(call({{"command", "classic_start"}, {"fps", 30}}, quiet_)["wait_frames"], 15);
  }
  json step(const std::vector<cv::Mat>& images) {
    time_ += 1.0 / 30.0;
    return call({{"command", "classic_motion"}, {"times", {time_, time_, time_}}, {"fps", 30}},
                images);
  }
  std::vector<std::string> classes(const std::vector<cv::Mat>& images, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(step(images)["class"]);
    return out;
  }
  std::vector<cv::Mat> with_dart(std::initializer_list<int> cameras) {
    std::vector<cv::Mat> images;
    for (int i = 0; i < 3; ++i) {
      images.push_back(quiet_[static_cast<std::size_t>(i)].clone());
      if (std::find(cameras.begin(), cameras.end(), i) != cameras.end()) draw_dart(images.back(), {600, 380});
    }
    return images;
  }
  void pass_startup() {
    for (int i = 0; i < 15; ++i) step(quiet_);
  }

  Session session_;
  std::vector<cv::Mat> quiet_;
  double time_ = 100.0;
};

using Classes = std::vector<std::string>;

TEST_F(MotionMachine, StartupWaitThenReady) {
  Classes seen;
  for (int i = 0; i < 15; ++i) {
    const json reply = step(quiet_);
    seen.push_back(reply["class"]);
    if (i < 14) {
      EXPECT_EQ(reply["motion_state"]["wait_reason"], "STARTUP_WAIT") << i;
      EXPECT_EQ(reply["motion_state"]["block_reasons"][0], "STARTUP_WAIT") << i;
    }
  }
  Classes expected(14, "NONE");
  expected.push_back("STABLE");
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(session_.engine.noise[0].samples, 7);  // the second half of the wait
  json reply;
  for (int i = 0; i < 3; ++i) reply = step(quiet_);
  EXPECT_EQ(reply["status"], "READY");
  EXPECT_EQ(reply["motion_state"]["ready_for_next_throw"], true);
}

TEST_F(MotionMachine, StaleOrBackwardTimesChangeNothing) {
  step(quiet_);
  const auto wait = session_.engine.motion.wait_frames;
  const json same = call({{"command", "classic_motion"}, {"times", {time_, time_, time_}}}, quiet_);
  EXPECT_EQ(same["status"], "WAIT_NEW_FRAMES");
  EXPECT_EQ(same["emit"], false);
  const json back = call({{"command", "classic_motion"}, {"times", {time_ + 1, time_ - 1, time_ + 1}}}, quiet_);
  EXPECT_EQ(back["status"], "WAIT_NEW_FRAMES");
  EXPECT_EQ(session_.engine.motion.wait_frames, wait);
  EXPECT_EQ(call({{"command", "classic_motion"}, {"times", {1, 2, 3}}}, {quiet_[0], quiet_[1]})["error"],
            "CLASSIC_MOTION_REQUIRES_ARMED_THREE_CAMERAS");
}

TEST_F(MotionMachine, ADartSettlesIntoDartThenTheWait) {
  pass_startup();
  const auto dart = with_dart({0, 1, 2});
  Classes seen = classes(dart, 6);
  const auto first_dart = std::find(seen.begin(), seen.end(), "DART");
  ASSERT_NE(first_dart, seen.end()) << testing::PrintToString(seen);
  EXPECT_EQ(session_.engine.motion_darts, 1);
  EXPECT_EQ(session_.engine.state_text, "DART_WAIT");
  EXPECT_EQ(session_.engine.motion.emit, seen.back() == "DART");
  EXPECT_EQ(session_.engine.empty_generation, 2u);  // the first dart replaced the empty board
  EXPECT_EQ(session_.engine.dart_masks[0].size(), 1u);
  // The wait: five NONE and one STABLE, whatever the cameras see.
  const std::size_t after = static_cast<std::size_t>(seen.end() - first_dart - 1);
  Classes wait = classes(with_dart({0, 1, 2}), static_cast<int>(6 - after));
  Classes all_wait(first_dart + 1, seen.end());
  all_wait.insert(all_wait.end(), wait.begin(), wait.end());
  EXPECT_EQ(all_wait, Classes({"NONE", "NONE", "NONE", "NONE", "NONE", "STABLE"}));
}

// On a busy machine the triplets after a dart's decision come late or far apart: the wait after
// the dart runs on the cameras' clock, and a second dart that lands before it has run out ends
// it instead of going into the references.
struct WaitCase {
  const char* name;
  double periods;  // frame periods from the dart's triplet to the next one
  const char* cls;
  int wait_frames;
};

void PrintTo(const WaitCase& c, std::ostream* out) { *out << c.name; }

class MotionWaitClock : public MotionMachine, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(MotionWaitClock, TheWaitAfterADartCountsFramesThatNeverCame) {
  const WaitCase& c = GetParam();
  pass_startup();
  const auto dart = with_dart({0, 1, 2});
  json reply = json::object();
  for (int i = 0; i < 8 && reply.value("class", "") != "DART"; ++i) reply = step(dart);
  ASSERT_EQ(reply["class"], "DART");
  time_ += (c.periods - 1.0) / 30.0;
  reply = step(dart);
  EXPECT_EQ(reply["class"], c.cls);
  EXPECT_EQ(reply["motion_state"]["wait_frames"], c.wait_frames);
  EXPECT_EQ(reply["motion_state"]["waiting_branch"], true);
  EXPECT_EQ(session_.engine.motion_darts, 1);
}

INSTANTIATE_TEST_SUITE_P(Periods, MotionWaitClock,
                         ::testing::Values(WaitCase{"next_frame", 1, "NONE", 5},
                                           WaitCase{"three_frames_later", 3, "NONE", 3},
                                           WaitCase{"the_waits_last_frame", 6, "STABLE", 0},
                                           WaitCase{"after_the_wait", 9, "STABLE", 0}),
                         [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

TEST_F(MotionMachine, ADartLandingDuringTheWaitEndsItAndIsCounted) {
  pass_startup();
  const auto first = with_dart({0, 1, 2});
  json reply = json::object();
  for (int i = 0; i < 8 && reply.value("class", "") != "DART"; ++i) reply = step(first);
  ASSERT_EQ(reply["class"], "DART");
  EXPECT_EQ(step(first)["motion_state"]["wait_frames"], 5);
  // The second dart, two frames into the wait, in the first camera (the others' frames of
  // that moment came before it).
  std::vector<cv::Mat> second = first;
  draw_dart(second[0], {720, 300});
  reply = step(second);
  EXPECT_EQ(reply["class"], "NONE");
  EXPECT_EQ(reply["motion_state"]["wait_frames"], 0);
  EXPECT_EQ(reply["motion_state"]["waiting_branch"], false);
  EXPECT_EQ(reply["motion_state"]["wait_ended_by"], "DART_DURING_WAIT");
  EXPECT_EQ(reply["motion_state"]["isDart"], true);
  for (int i = 0; i < 8 && reply.value("class", "") != "DART"; ++i) reply = step(second);
  EXPECT_EQ(reply["class"], "DART") << reply["motion_state"].dump();
  EXPECT_EQ(session_.engine.motion_darts, 2);
  EXPECT_EQ(session_.engine.dart_masks[0].size(), 2u);

  // A change smaller than a dart (a speck of flicker) does not end the wait: it runs out as
  // always.
  std::vector<cv::Mat> speck = second;
  cv::rectangle(speck[1], {560, 420}, {563, 423}, cv::Scalar(200, 200, 200), -1);
  Classes seen;
  for (int i = 0; i < 6; ++i) seen.push_back(step(i == 1 ? speck : second)["class"]);
  EXPECT_EQ(seen, Classes({"NONE", "NONE", "NONE", "NONE", "NONE", "STABLE"}));
}

// The third camera's frame of a decided dart came a frame before the others' and shows the dart
// only in the wait: it is that dart, and the wait takes it in.
TEST_F(MotionMachine, AnOutOfStepCameraCatchingUpWithTheDecidedDartDoesNotEndTheWait) {
  pass_startup();
  const auto lagging = with_dart({0, 1});
  const auto dart = with_dart({0, 1, 2});
  json reply = json::object();
  for (int i = 0; i < 8 && reply.value("class", "") != "DART"; ++i) {
    time_ += 1.0 / 30.0;
    reply = call({{"command", "classic_motion"}, {"times", {time_, time_, time_ - 1.0 / 30.0}}, {"fps", 30}}, lagging);
  }
  ASSERT_EQ(reply["class"], "DART");
  reply = step(dart);  // the third camera's time moves on by two frame periods
  EXPECT_FALSE(reply["motion_state"].contains("wait_ended_by")) << reply["motion_state"].dump();
  EXPECT_EQ(reply["motion_state"]["waiting_branch"], true);
  EXPECT_EQ(reply["motion_state"]["wait_frames"], 4);
  Classes seen;
  for (int i = 0; i < 10; ++i) seen.push_back(step(dart)["class"]);
  EXPECT_EQ(seen, Classes({"NONE", "NONE", "NONE", "STABLE", "STABLE", "STABLE", "STABLE", "STABLE", "STABLE",
                           "STABLE"}));
  EXPECT_EQ(session_.engine.motion_darts, 1);
}

TEST_F(MotionMachine, OneFrameFlashInTwoCamerasIsATransientBouncer) {
  pass_startup();
  step(quiet_);
  const json flash = step(with_dart({0, 2}));
  EXPECT_EQ(flash["class"], "NONE");
  json reply = json::object();
  for (int i = 0; i < 7 && reply.value("class", "") != "DART"; ++i) reply = step(quiet_);
  EXPECT_EQ(reply["class"], "DART");
  EXPECT_EQ(reply["emit"], true);
  EXPECT_EQ(reply["motion_state"]["transient_bouncer"], true);
  EXPECT_TRUE(session_.engine.transient_bouncer);
}

TEST_F(MotionMachine, HandAtTheBoardWithADartStartsTheTakeout) {
  pass_startup();
  const auto dart = with_dart({0, 1, 2});
  for (int i = 0; i < 12; ++i) step(dart);  // dart, then its wait
  ASSERT_EQ(session_.engine.motion_darts, 1);
  std::vector<cv::Mat> hand;
  for (const cv::Mat& m : dart) {
    hand.push_back(m.clone());
    draw_hand(hand.back());
  }
  Classes seen;
  json hand_reply;
  for (int i = 0; i < 5; ++i) {
    const json reply = step(hand);
    seen.push_back(reply["class"]);
    if (reply["class"] == "HAND") hand_reply = reply;
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "HAND"), 1) << testing::PrintToString(seen);
  ASSERT_TRUE(hand_reply.is_object());
  EXPECT_EQ(hand_reply["status"], "HAND_OR_MOTION");
  EXPECT_TRUE(session_.takeout);
  EXPECT_EQ(session_.state["data"]["status"], "Takeout in progress");
  EXPECT_EQ(hand_reply["engine_flags"]["takeout"], true);
}

TEST_F(MotionMachine, HandWithoutDartsIsReleased) {
  pass_startup();
  std::vector<cv::Mat> hand;
  for (const cv::Mat& m : quiet_) {
    hand.push_back(m.clone());
    draw_hand(hand.back());
  }
  for (int i = 0; i < 4; ++i) step(hand);
  ASSERT_TRUE(session_.engine.classifier.hand_confirmed);
  json reply = step(quiet_);
  for (int i = 0; i < 4 && reply["motion_state"].value("hand_released", "") != "NO_COUNTED_DART"; ++i) {
    reply = step(quiet_);
  }
  EXPECT_EQ(reply["motion_state"]["hand_released"], "NO_COUNTED_DART");
  EXPECT_EQ(reply["class"], "STABLE");
  EXPECT_FALSE(session_.engine.classifier.hand_confirmed);
}

TEST_F(MotionMachine, HistoryIsBounded) {
  for (std::size_t i = 0; i < 1800; ++i) session_.engine.motion_history.push(json::object());
  step(quiet_);
  EXPECT_EQ(session_.engine.motion_history.size(), 1800u);
  EXPECT_TRUE(session_.engine.motion_history.back().contains("returned_class"));
}

}  // namespace

namespace {

// A confirmed hand blocks new darts until a takeout or a reset; the reset is always reachable.
TEST_F(MotionMachine, ResetEndsAHandPhaseAndDartsCountAgain) {
  pass_startup();
  const auto dart = with_dart({0, 1, 2});
  for (int i = 0; i < 12; ++i) step(dart);
  std::vector<cv::Mat> hand;
  for (const cv::Mat& m : dart) {
    hand.push_back(m.clone());
    draw_hand(hand.back());
  }
  for (int i = 0; i < 4; ++i) step(hand);
  ASSERT_TRUE(session_.engine.classifier.hand_confirmed);
  for (int i = 0; i < 5; ++i) EXPECT_NE(step(with_dart({0, 1, 2}))["class"], "DART");

  time_ += 1.0 / 30.0;
  const json reset = call({{"command", "reset_reference"}, {"user_requested", true},
                           {"times", {time_, time_, time_}}}, quiet_);
  ASSERT_EQ(reset["status"], "EMPTY_RESET") << reset;  // the takeout flag closes the round
  step(quiet_);
  EXPECT_FALSE(session_.engine.classifier.hand_confirmed);
  EXPECT_EQ(session_.engine.motion_darts, 0);
  for (int i = 0; i < 3; ++i) step(quiet_);
  const std::vector<std::string> seen = classes(with_dart({0, 1, 2}), 6);
  EXPECT_NE(std::find(seen.begin(), seen.end(), "DART"), seen.end()) << testing::PrintToString(seen);
}

}  // namespace

namespace {

TEST_F(MotionMachine, AcceptedDartIsDecidedOnceOnItsOwnFrames) {
  pass_startup();
  const auto dart = with_dart({0, 1, 2});
  json reply;
  for (int i = 0; i < 8; ++i) {
    reply = step(dart);
    if (reply["emit"] == true) break;
  }
  ASSERT_EQ(reply["class"], "DART");
  const json times = {time_, time_, time_};
  EXPECT_EQ(call({{"command", "classic_detect"}, {"times", {time_, time_, time_ + 0.001}}}, dart)["error"],
            "NO_ACCEPTED_MOTION_DART");
  EXPECT_EQ(call({{"command", "classic_detect"}, {"times", times}, {"classic_event", "HAND"}}, dart)["error"],
            "NO_CLASSIC_PHYSICAL_EVENT");
  const json decided = call({{"command", "classic_detect"}, {"times", times}}, dart);
  ASSERT_EQ(decided["status"], "DART_CANDIDATE") << decided;
  EXPECT_EQ(decided["entry"]["id"], 1);
  EXPECT_EQ(decided["entry"]["event"], 1);
  // The dart's point is drawn at pixel (600, 380): board (-34.0, 17.0) mm under the calibration.
  ASSERT_TRUE(decided["entry"]["board_xy_nominal_mm"].is_array()) << decided["entry"];
  const cv::Point2d tip_mm((600 - 640) / kScale, (380 - 360) / kScale);
  const cv::Point2d found(decided["entry"]["board_xy_nominal_mm"][0], decided["entry"]["board_xy_nominal_mm"][1]);
  EXPECT_LT(cv::norm(found - tip_mm), 6.0) << found;  // the line's round end reaches 6 px further

  EXPECT_EQ(decided["entries"].size(), 1u);
  std::vector<std::string> keys;
  for (const auto& item : decided["entry"].items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"board_xy_nominal_mm", "bouncer", "contact_position_valid",
                                            "decision_path", "event", "field", "id", "method",
                                            "position_unresolved", "round", "score", "status",
                                            "unresolved_score"}));
  EXPECT_EQ(decided["state"]["data"]["event"], "Throw detected");
  EXPECT_EQ(decided["snapshot"], decided["state"]);
  EXPECT_EQ(call({{"command", "classic_detect"}, {"times", times}}, dart)["error"], "NO_ACCEPTED_MOTION_DART");
  EXPECT_FALSE(session_.engine.after[0][0].empty());
  EXPECT_FALSE(session_.engine.diff[0][0].empty());
}

TEST_F(MotionMachine, TakeoutClosesTheRound) {
  pass_startup();
  session_.entries = json::array({json::object()});
  session_.engine.motion_darts = 1;
  session_.engine.motion.emit = true;
  session_.engine.motion.wait_frames = 4;
  const json reply = call({{"command", "classic_detect"}, {"times", {time_ + 5, time_ + 5, time_ + 5}},
                           {"classic_event", "TAKEOUT"}}, quiet_);
  ASSERT_EQ(reply["status"], "EMPTY_RESET") << reply;
  EXPECT_EQ(reply["round"], 2);
  EXPECT_EQ(reply["entries"], json::array());
  EXPECT_EQ(reply["reference_transition"]["wait_frames_preserved"], 4);
  EXPECT_EQ(session_.engine.motion_darts, 0);
  EXPECT_FALSE(session_.engine.motion.emit);
  EXPECT_TRUE(session_.engine.reference_reset_pending);
}

}  // namespace

namespace {

// Regression: a failed decision must leave the transient-bouncer flag and the masks, so that the
// retry still decides a bouncer and never scores it as a dart.
TEST_F(MotionMachine, RetriedDecisionKeepsTheTransientBouncer) {
  pass_startup();
  step(quiet_);
  step(with_dart({0, 2}));
  json reply = json::object();
  for (int i = 0; i < 7 && reply.value("class", "") != "DART"; ++i) reply = step(quiet_);
  ASSERT_EQ(reply["motion_state"]["transient_bouncer"], true);
  const json times = {time_, time_, time_};
  const auto masks = session_.engine.dart_masks[0].size();

  const cv::Size size = session_.engine.motion.motion_image_size[1];
  session_.engine.motion.motion_image_size[1] = cv::Size(0, 0);
  EXPECT_EQ(call({{"command", "classic_detect"}, {"times", times}}, quiet_)["error"], "CLASSIC_ROI_SIZE_CONTRACT");
  EXPECT_TRUE(session_.engine.transient_bouncer);
  EXPECT_TRUE(session_.engine.motion.emit);
  EXPECT_EQ(session_.engine.dart_masks[0].size(), masks);

  session_.engine.motion.motion_image_size[1] = size;
  const json decided = call({{"command", "classic_detect"}, {"times", times}}, quiet_);
  ASSERT_EQ(decided["status"], "DART_CANDIDATE") << decided;
  EXPECT_EQ(decided["entry"]["bouncer"], true);
  EXPECT_EQ(decided["entry"]["method"], "CLASSIC_TRANSIENT_BOUNCER");
  EXPECT_EQ(decided["entry"]["field"]["nominal_field"], "MISS");
  EXPECT_FALSE(session_.engine.transient_bouncer);
}

}  // namespace

namespace {

// No camera locates a tip and none votes for a bouncer: a miss whose position is unresolved.
TEST_F(MotionMachine, DartWithoutALocatedTipIsAnUnresolvedMiss) {
  pass_startup();
  const auto dart = with_dart({0, 1, 2});
  json reply = json::object();
  for (int i = 0; i < 8 && reply.value("emit", false) != true; ++i) reply = step(dart);
  ASSERT_EQ(reply["class"], "DART");
  // Search areas outside the frames: every camera stops before it can vote or find a tip.
  for (auto& rect : session_.engine.motion.motion_rect) rect = cv::Rect2d(-50.0, -50.0, 10.0, 10.0);
  const json decided = call({{"command", "classic_detect"}, {"times", {time_, time_, time_}}}, dart);
  ASSERT_EQ(decided["status"], "DART_CANDIDATE") << decided;
  EXPECT_EQ(decided["classic"]["method"], "FAILED");
  for (const char* camera : {"CAM_1", "CAM_2", "CAM_3"}) {
    EXPECT_EQ(decided["classic"]["cameras"][camera]["error"], "EMPTY_EVENT_ROI");
    EXPECT_EQ(decided["classic"]["cameras"][camera]["bouncer_vote"], false);
  }
  EXPECT_EQ(decided["reason"], "CLASSIC_CONFIRMED_DART_POSITION_UNKNOWN_MISS");
  const json& entry = decided["entry"];
  EXPECT_EQ(entry["position_unresolved"], true);
  EXPECT_EQ(entry["bouncer"], false);
  EXPECT_EQ(entry["method"], "CLASSIC_FAILED");
  EXPECT_TRUE(entry["board_xy_nominal_mm"].is_null());
  EXPECT_EQ(entry["contact_position_valid"], false);
  EXPECT_EQ(entry["decision_path"]["final"], "CONFIRMED_DART_MISS");
  EXPECT_EQ(entry["field"], json({{"candidates", {"MISS"}}, {"label", "MISS"}, {"nominal_field", "MISS"},
                                  {"selected_field", "MISS"}, {"suggested_points", 0}}));
  // The miss is a counted dart: the motion side keeps it.
  EXPECT_EQ(session_.engine.motion_darts, 1);
}

}  // namespace

namespace {

std::vector<cv::Mat> with_hand(const std::vector<cv::Mat>& board, cv::Point offset = {}) {
  std::vector<cv::Mat> out;
  for (const cv::Mat& m : board) {
    out.push_back(m.clone());
    cv::ellipse(out.back(), cv::Point(260, 420) + offset, {260, 170}, 20, 0, 360, cv::Scalar(120, 160, 220), -1);
  }
  return out;
}

// A hand that stays in front of the empty board stays a hand, however still it is held: the
// board is never ready behind it and its picture never becomes the references; once it has gone,
// the next dart is counted.
TEST_F(MotionMachine, AHandHeldStillAtTheEmptyBoardStaysAHandUntilItLeaves) {
  pass_startup();
  const std::vector<cv::Mat> hand = with_hand(quiet_);
  for (int i = 0; i < 150; ++i) {  // five seconds
    const json reply = step(hand);
    ASSERT_NE(reply["status"], "READY") << "frame " << i;
    ASSERT_FALSE(reply["motion_state"]["ready_for_next_throw"].get<bool>()) << "frame " << i;
    if (i >= 4) {
      ASSERT_TRUE(session_.engine.classifier.hand_confirmed) << "frame " << i;
    }
  }
  Classes seen = classes(quiet_, 6);
  EXPECT_NE(std::find(seen.begin(), seen.end(), "STABLE"), seen.end()) << testing::PrintToString(seen);
  EXPECT_FALSE(session_.engine.classifier.hand_confirmed);
  seen = classes(with_dart({0, 1, 2}), 6);
  EXPECT_NE(std::find(seen.begin(), seen.end(), "DART"), seen.end()) << testing::PrintToString(seen);
}

// What the references hold but the board in front of the cameras does not (a hand taken into them
// by a reset while it pulled the darts) is neither a hand nor a dart once it has gone: the board
// the user confirmed empty shows there what the cameras see now. The board is ready at once, and
// counts the next dart.
TEST_F(MotionMachine, AHandTheReferencesHoldIsNoHandOnceItHasGone) {
  pass_startup();
  time_ += 1.0 / 30.0;
  ASSERT_EQ(call({{"command", "reset_reference"}, {"user_requested", true}, {"times", {time_, time_, time_}}},
                 with_hand(quiet_))["status"],
            "STARTUP_READY");
  Classes seen;
  for (int i = 0; i < 8; ++i) {
    const json reply = step(quiet_);
    seen.push_back(reply["class"]);
    EXPECT_FALSE(reply["motion_state"]["isHand"].get<bool>()) << i;
    EXPECT_FALSE(reply["motion_state"]["isDart"].get<bool>()) << i;
  }
  EXPECT_FALSE(session_.engine.classifier.hand_confirmed);
  EXPECT_EQ(session_.engine.motion_darts, 0);
  EXPECT_EQ(seen.back(), "STABLE") << testing::PrintToString(seen);
  seen = classes(with_dart({0, 1, 2}), 6);
  EXPECT_NE(std::find(seen.begin(), seen.end(), "DART"), seen.end()) << testing::PrintToString(seen);
}

// A hand held over the board, its arm hidden behind it (no change beyond the board), is a hand
// and no dart: its change is far larger than any dart's.
TEST_F(MotionMachine, AHandOverTheBoardIsNoDart) {
  pass_startup();
  std::vector<cv::Mat> hand;
  for (const cv::Mat& m : quiet_) {
    hand.push_back(m.clone());
    cv::ellipse(hand.back(), {640, 360}, {150, 90}, 30, 0, 360, cv::Scalar(120, 160, 220), -1);
  }
  Classes seen = classes(hand, 30);
  EXPECT_EQ(std::find(seen.begin(), seen.end(), "DART"), seen.end()) << testing::PrintToString(seen);
  EXPECT_EQ(session_.engine.motion_darts, 0);
  EXPECT_TRUE(session_.engine.classifier.hand_confirmed);
  // A dart is no hand, and still counted.
  classes(quiet_, 6);
  seen = classes(with_dart({0, 1, 2}), 6);
  EXPECT_NE(std::find(seen.begin(), seen.end(), "DART"), seen.end()) << testing::PrintToString(seen);
}

// While a hand moves in front of the board during the start-up wait, the wait starts again, so
// that the references it leaves are the board at rest: the wait ends half a second after the hand
// has gone, on the quiet board.
TEST_F(MotionMachine, AHandMovingDuringTheStartupWaitKeepsItWaiting) {
  for (int i = 0; i < 5; ++i) step(quiet_);
  bool restarted = false;
  for (int i = 0; i < 30; ++i) {
    const json reply = step(with_hand(quiet_, {(i % 2) * 40, 0}));
    restarted = restarted || reply["motion_state"].value("startup_wait_restarted", false);
    ASSERT_EQ(reply["motion_state"]["wait_reason"], "STARTUP_WAIT") << i;
  }
  EXPECT_TRUE(restarted);
  // The first quiet triplet may still count as the hand's motion.
  Classes seen = classes(quiet_, 16);
  EXPECT_TRUE(seen[14] == "STABLE" || seen[15] == "STABLE") << testing::PrintToString(seen);
  EXPECT_EQ(std::count(seen.begin(), seen.begin() + 14, "STABLE"), 0) << testing::PrintToString(seen);
  const cv::Mat& reference = session_.engine.motion.reduced_reference[0];
  cv::Mat quiet_reduced;
  cv::resize(quiet_[0], quiet_reduced, reference.size(), 0, 0, cv::INTER_LINEAR);
  EXPECT_EQ(cv::norm(reference, quiet_reduced, cv::NORM_INF), 0.0) << "the references hold the hand";
}

// A start on the board the user has just confirmed empty: with the board still as confirmed, the
// engine starts on those pictures without a start-up wait, and a dart already in the board is a
// change it decides; with the light changed since, it takes the board as it stands after its wait
// and says so.
TEST(MotionStart, OnTheConfirmedBoardWhileTheBoardShowsIt) {
  struct Case {
    const char* name;
    double brighter;  // grey levels added to every camera's picture at the start
    bool confirmed;
  };
  const Case cases[] = {{"as confirmed", 0.0, true}, {"light changed", 30.0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session session;
    std::vector<cv::Mat> quiet, now;
    for (int i = 0; i < 3; ++i) {
      quiet.push_back(scene(i));
      now.push_back(scene(i) + cv::Scalar::all(c.brighter));
      draw_dart(now.back(), {600, 380});
    }
    const json calibration = {{kScale, 0.0, 640.0}, {0.0, kScale, 360.0}, {0.0, 0.0, 1.0}};
    auto call = [&](json command, const std::vector<cv::Mat>& images) {
      command["images"] = orv::testing::image_descriptors(images);
      return json::parse(handle_session_command(session, command.dump().c_str()));
    };
    ASSERT_EQ(call({{"command", "arm"}, {"calibrations", {calibration, calibration, calibration}}}, quiet)["status"],
              "READY");
    const json started =
        call({{"command", "classic_start"}, {"fps", 30}, {"reference_source", "CONFIRMED_EMPTY_BOARD"}}, now);
    EXPECT_EQ(started["reference_source"], c.confirmed ? "CONFIRMED_EMPTY_BOARD" : "CURRENT_CAMERA_FRAMES");
    EXPECT_EQ(started["wait_frames"], c.confirmed ? 0 : 15);
    EXPECT_EQ(started.value("confirmed_board_changed", false), !c.confirmed);
    double t = 100.0;
    Classes seen;
    for (int i = 0; i < 20; ++i) {
      t += 1.0 / 30.0;
      seen.push_back(call({{"command", "classic_motion"}, {"times", {t, t, t}}, {"fps", 30}}, now)["class"]);
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "DART"), c.confirmed ? 1 : 0) << testing::PrintToString(seen);
  }
}

}  // namespace
