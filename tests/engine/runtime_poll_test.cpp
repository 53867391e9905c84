// The poll's decision order, with the camera slots fed by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <limits>
#include <string>
#include <vector>

#include "capture/camera_open.h"
#include "capture/camera_slot.h"
#include "engine/fed_slots.h"
#include "runtime/runtime.h"

using nlohmann::json;
using namespace orv;

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;

class RuntimePoll : public orv::testing::FedSlots {
 protected:
  RuntimePoll() : FedSlots(kWidth, kHeight) {}

 public:
  // Publishes a frame into camera c captured `age` seconds before the test clock's now.
  void publish(int c, double age, int width = kWidth, int height = kHeight) {
    publish_at(c, now_s - age, width, height);
  }
  // Publishes a frame into camera c captured at time t (seconds of the test clock).
  static void publish_at(int c, double t, int width = kWidth, int height = kHeight) {
    publish_frame_at(c, cv::Mat(height, width, CV_8UC3, cv::Scalar::all(90 + c)), t);
  }
  void publish_all(double age = 0.0) {
    for (int c = 0; c < 3; ++c) publish(c, age);
  }
  std::string poll() { return r_->poll().value("status", std::string()); }
};

struct PollCase {
  const char* name;
  std::function<void(RuntimePoll&, runtime::Runtime&)> before;  // what happened since the last admitted triplet
  std::string status;
  bool consumed;  // the triplet's frames count as used (they passed the fresh-frame rules)
};

TEST_F(RuntimePoll, DecisionOrder) {
  // A first triplet is admitted; each case then starts from there, 10 ms later. A partial
  // triplet waits for 1.5 frame periods (50 ms at 30 fps) after the last step, and for half a
  // period after its newest frame's capture (the other cameras' frames of that moment may be a
  // few milliseconds behind when the last step took long).
  const std::vector<PollCase> cases = {
      {"nothing new", [](RuntimePoll&, runtime::Runtime&) {}, "WAIT_NEW_FRAMES", false},
      {"all three new", [](RuntimePoll& t, runtime::Runtime&) { t.publish_all(); }, "STARTING", true},
      {"two new, the third recent but the step 49 ms ago",
       [](RuntimePoll& t, runtime::Runtime&) {
         t.now_s += 0.039;
         t.publish(0, 0.0);
         t.publish(1, 0.0);
       },
       "WAIT_NEW_FRAMES", false},
      {"two new 20 ms ago, the third 0.4 s old, the step 51 ms ago",
       [](RuntimePoll& t, runtime::Runtime& r) {
         t.now_s += 0.041;
         r.capture_times[2] = t.now_s - 0.4;
         t.publish(0, 0.020);
         t.publish(1, 0.020);
       },
       "STARTING", true},
      {"two captured 2 ms ago, the step 70 ms ago",
       [](RuntimePoll& t, runtime::Runtime&) {
         t.now_s += 0.060;
         t.publish(0, 0.002);
         t.publish(1, 0.002);
       },
       "WAIT_NEW_FRAMES", false},
      {"two captured 2 ms ago after a long step, the third 5 ms later",
       [](RuntimePoll& t, runtime::Runtime&) {
         t.now_s += 0.060;
         t.publish(0, 0.002);
         t.publish(1, 0.002);
         EXPECT_EQ(t.poll(), "WAIT_NEW_FRAMES");
         t.now_s += 0.005;
         t.publish(2, 0.007);
       },
       "STARTING", true},
      {"two captured 2 ms ago after a long step, the third not in 16 ms",
       [](RuntimePoll& t, runtime::Runtime&) {
         t.now_s += 0.060;
         t.publish(0, 0.002);
         t.publish(1, 0.002);
         EXPECT_EQ(t.poll(), "WAIT_NEW_FRAMES");
         t.now_s += 0.016;
       },
       "STARTING", true},
      {"two new, the third 0.6 s old",
       [](RuntimePoll& t, runtime::Runtime& r) {
         t.now_s += 1.0;
         r.capture_times[2] = t.now_s - 0.6;
         t.publish(0, 0.0);
         t.publish(1, 0.0);
       },
       "WAIT_NEW_FRAMES", false},
      {"a queued result comes first",
       [](RuntimePoll& t, runtime::Runtime& r) {
         r.queued_result = {{"status", "EMPTY_RESET"}};
         t.publish_all();
       },
       "DETECTION", false},
      {"a reset pending for 8.1 s is abandoned",
       [](RuntimePoll& t, runtime::Runtime& r) {
         r.reset_requested_at = t.now_s - 8.1;
         t.publish_all();
       },
       "RESET_REFERENCE_FAILED", false},
      {"resetting holds the board",
       [](RuntimePoll& t, runtime::Runtime& r) {
         r.resetting = true;
         t.publish_all();
       },
       "RESETTING", true},
      {"editing a saved calibration", [](RuntimePoll&, runtime::Runtime& r) { r.saved_calibration_editing = true; },
       "SAVED_CALIBRATION_EDITING", false},
      {"stopped", [](RuntimePoll&, runtime::Runtime& r) { r.running = false; }, "STOPPED", false},
  };
  for (const PollCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    publish_all();
    ASSERT_EQ(poll(), "STARTING");
    now_s += 0.010;
    const auto admitted_numbers = r_->previous_frame_numbers;
    c.before(*this, *r_);
    EXPECT_EQ(poll(), c.status);
    EXPECT_EQ(r_->previous_frame_numbers != admitted_numbers, c.consumed);
    TearDown();
  }
}

TEST_F(RuntimePoll, QueuedResultAndAbandonedResetAnswerOnce) {
  publish_all();
  r_->queued_result = {{"status", "EMPTY_CONFIRMED"}};
  const json first = r_->poll();
  EXPECT_EQ(first, json({{"status", "DETECTION"}, {"result", {{"status", "EMPTY_CONFIRMED"}}}}));
  EXPECT_EQ(poll(), "STARTING");

  r_->reset_requested_at = now_s - 8.05;
  EXPECT_EQ(r_->poll(), json({{"reason", "NO_FRESH_CAMERA_FRAMES"}, {"status", "RESET_REFERENCE_FAILED"}}));
  EXPECT_EQ(r_->reset_requested_at, -1.0);
  publish_all();
  EXPECT_EQ(poll(), "STARTING");
}

TEST_F(RuntimePoll, StaleAndUnsynchronisedTriplets) {
  // A camera that never delivered: stale, with no spread.
  publish(0, 0.0);
  publish(1, 0.0);
  EXPECT_EQ(r_->poll(), json({{"spread_ms", -1.0}, {"status", "STALE_OR_UNSYNCED"}}));

  // Preview mode also refuses old and spread-out triplets.
  r_->setup_only = true;
  for (cv::Mat& m : r_->reduced_frames) m = cv::Mat::zeros(kHeight / 4, kWidth / 4, CV_8UC3);
  for (cv::Mat& m : r_->motion_masks) m = cv::Mat::zeros(kHeight / 4, kWidth / 4, CV_8UC1);
  publish(2, 0.9);
  EXPECT_EQ(poll(), "STALE_OR_UNSYNCED");  // 0.9 s old
  publish_all();
  EXPECT_EQ(poll(), "PREVIEW_ONLY");
  publish(0, 0.0);
  publish(1, 0.0);
  publish(2, 0.45);  // beyond the set-up preview's 0.4 s
  EXPECT_EQ(poll(), "STALE_OR_UNSYNCED");
}

TEST_F(RuntimePoll, FrameOfTheWrongSizeReportsFromTheLastResult) {
  r_->startup_pending = true;
  r_->last_result = {{"round", 4}, {"status", "READY"}};
  publish(0, 0.0);
  publish(1, 0.0, kWidth * 2, kHeight * 2);
  publish(2, 0.0);
  const json reply = r_->poll();
  EXPECT_EQ(reply, json({{"camera", 1}, {"code", -2}, {"reason", "FRAME_SIZE_MISMATCH"}, {"round", 4},
                         {"status", "CAPTURE_ERROR"}}));
  EXPECT_FALSE(r_->startup_pending);
}

TEST_F(RuntimePoll, PreviewCountsQuietTriplets) {
  r_->setup_only = true;
  for (cv::Mat& m : r_->reduced_frames) m = cv::Mat::zeros(kHeight / 4, kWidth / 4, CV_8UC3);
  for (cv::Mat& m : r_->motion_masks) m = cv::Mat::zeros(kHeight / 4, kWidth / 4, CV_8UC1);
  // The first triplet of a fresh slot may show motion; the three after it are quiet.
  json reply;
  for (int i = 0; i < 4; ++i) {
    publish_all();
    reply = r_->poll();
  }
  EXPECT_EQ(reply["status"], "PREVIEW_ONLY");
  EXPECT_GE(reply["strict_quiet_frames"].get<int>(), 3);
  EXPECT_EQ(reply["quiet_frames"], reply["strict_quiet_frames"]);
  EXPECT_EQ(reply["scoring"], false);
  // Two strict but eight relaxed quiet triplets count as three.
  r_->strict_quiet_frames = 1;
  r_->relaxed_quiet_frames = 7;
  publish_all();
  reply = r_->poll();
  EXPECT_EQ(reply["strict_quiet_frames"], 2);
  EXPECT_EQ(reply["relaxed_quiet_frames"], 8);
  EXPECT_EQ(reply["quiet_frames"], 3);
  EXPECT_EQ(r_->quiet_wait_text().rfind("WAIT_FOR_THREE_QUIET_CAMERA_FRAMES spread_ms=", 0), 0u);
}

// After classic polls (which share the slots' published images) a switch to set-up, as the
// quick snapshot makes, must not copy preview frames into an image someone else still holds.
TEST_F(RuntimePoll, PreviewAfterClassicPollsNeverWritesAPublishedImage) {
  publish_all();
  ASSERT_EQ(poll(), "STARTING");
  cv::Mat held_frame, held_motion;  // another holder of camera 0's published images
  int number = 0;
  double time = 0.0;
  ASSERT_EQ(capture::snapshot(0, 0, &held_frame, &held_motion, &number, &time), 1);
  ASSERT_EQ(r_->reduced_frames[0].data, held_motion.data);
  const cv::Mat before = held_motion.clone();
  r_->setup_only = true;
  for (int c = 0; c < 3; ++c) publish_frame_at(c, cv::Mat(kHeight, kWidth, CV_8UC3, cv::Scalar::all(200)), now_s);
  EXPECT_EQ(poll(), "PREVIEW_ONLY");
  EXPECT_EQ(cv::norm(held_motion, before, cv::NORM_INF), 0.0);
  EXPECT_NE(r_->reduced_frames[0].data, held_motion.data);
  EXPECT_EQ(r_->reduced_frames[0].at<cv::Vec3b>(0, 0), cv::Vec3b(200, 200, 200));
}

TEST_F(RuntimePoll, FailingEngineStepAnswersTheErrorAndNamesItsPhase) {
  r_->classic_started = true;  // past the start-up check, but no session to drive
  publish_all();
  EXPECT_EQ(json::parse(r_->call(R"({"command":"poll"})")), json({{"error", "NO_CLASSIC_SESSION"}}));
  EXPECT_EQ(r_->fault_phase, "classic_motion");
  EXPECT_TRUE(r_->in_engine_step);
  // The runtime stays usable: the next command answers normally.
  EXPECT_EQ(json::parse(r_->call(R"({"command":"turn_reset"})"))["status"], "DISABLED_BRASK_ENGINE_MODE");
}

// Frames captured before the reset request never become references, whenever they arrive.
TEST_F(RuntimePoll, PendingResetWaitsForFramesCapturedAfterTheRequest) {
  r_->reset_requested_at = now_s;
  publish(0, 0.2);  // captured before the request, delivered after it
  publish(1, -0.01);
  publish(2, -0.01);
  EXPECT_EQ(r_->poll(), json({{"status", "RESET_REFERENCE_PENDING"}}));
  EXPECT_GE(r_->reset_requested_at, 0.0);
  // All three newer: the reset goes on to copy them and hand them to the engine (here there
  // is none, so the poll fails at that step and the reset stays pending).
  publish(0, -0.01);
  EXPECT_EQ(json::parse(r_->call(R"({"command":"poll"})")), json({{"error", "NO_CLASSIC_SESSION"}}));
  EXPECT_GE(r_->reset_requested_at, 0.0);
}

TEST(RuntimeTiming, LimitsFollowTheMeasuredFrameRate) {
  runtime::Runtime r;
  struct Case {
    double fps;
    double stale;
    double spread;
  };
  for (const Case& c : std::vector<Case>{{30.0, 0.5, 0.12}, {5.0, 0.5, 0.3}, {1.0, 2.5, 0.375}, {0.0, 2.5, 0.375}}) {
    r.measured_fps.store(c.fps);
    EXPECT_DOUBLE_EQ(r.stale_limit(), c.stale) << c.fps;
    EXPECT_DOUBLE_EQ(r.triplet_spread_limit(), c.spread) << c.fps;
  }
  r.measured_fps.store(std::numeric_limits<double>::infinity());
  EXPECT_THROW(r.triplet_spread_limit(), std::runtime_error);
  for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
    EXPECT_THROW(runtime::check_detection_scale(bad), std::runtime_error) << bad;
  }
  EXPECT_EQ(runtime::check_detection_scale(12.5), 12.5);
}

TEST_F(RuntimePoll, FrameRateDropIsFollowedFromTheThirdLowMeasurement) {
  // Frames at 15 fps against an estimate of 30: two low measurements are ignored.
  const double base = now_s - 1.0;
  std::vector<double> estimates;
  for (int k = 0; k < 5; ++k) {
    for (int c = 0; c < 3; ++c) publish_at(c, base + k / 15.0);
    poll();
    estimates.push_back(r_->fps_estimate[0]);
  }
  EXPECT_EQ(estimates[1], 30.0);
  EXPECT_EQ(estimates[2], 30.0);
  EXPECT_NEAR(estimates[3], 0.2 * 15.0 + 0.8 * 30.0, 1e-6);
  EXPECT_LT(estimates[4], estimates[3]);
  EXPECT_EQ(r_->measured_fps.load(), *std::min_element(r_->fps_estimate.begin(), r_->fps_estimate.end()));
  // A measurement at or above 60 % of the estimate counts at once, never above the configured rate.
  for (int k = 5; k < 8; ++k) {
    for (int c = 0; c < 3; ++c) publish_at(c, base + 4.0 / 15.0 + (k - 4) / 25.0);
    poll();
  }
  EXPECT_LE(r_->fps_estimate[0], 30.0);
  EXPECT_GT(r_->fps_estimate[0], estimates[4]);
}

TEST(FrameHistoryRules, SpreadOrderSizeAndBounds) {
  runtime::FrameHistory history;
  const auto triplet = [](double t, int n, int width = 64, double spread = 0.0) {
    reports::MotionSample s;
    s.capture_times = {t, t + spread, t};
    s.sequences = {n, n, n};
    for (cv::Mat& m : s.images) m = cv::Mat(width * 3 / 4, width, CV_8UC3, cv::Scalar::all(7));
    return s;
  };
  EXPECT_FALSE(history.push(triplet(1.0, 1, 64, 0.07)));  // spread beyond 0.06 s
  EXPECT_TRUE(history.push(triplet(1.0, 1)));
  EXPECT_FALSE(history.push(triplet(1.0, 2)));  // not newer in time
  EXPECT_FALSE(history.push(triplet(1.01, 1)));  // not newer in number
  EXPECT_TRUE(history.push(triplet(1.02, 2, 1280)));
  EXPECT_EQ(history.bytes(), 3u * 64 * 48 * 3 + 3u * 640 * 480 * 3);  // stored 640 wide
  history.clear();
  for (int i = 1; i <= 97; ++i) EXPECT_TRUE(history.push(triplet(i * 0.01, i)));
  EXPECT_EQ(history.size(), 96u);
  EXPECT_TRUE(history.push(triplet(3.0, 200)));  // more than 1.25 s after the oldest
  EXPECT_EQ(history.size(), 1u);
}

}  // namespace
