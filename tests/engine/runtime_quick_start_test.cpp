// The quick calibration of a running board, through the runtime's commands on rendered rounds:
// the cameras replay one visit over and over (three darts, a hand that pulls them), the board's
// still empty pictures become the new references, play goes on while the cameras are set up, and
// the prepared start keeps the cameras open and starts the engine at whatever the board shows
// then: an empty board, a dart landing, darts in it, a hand pulling them. Frame f is captured at
// exactly f / 30 s and polled 5 ms later on the runtime's (test) clock; the cameras send JPEG
// packets. Every later visit must be counted as thrown, each takeout must end, and no dart that
// was not thrown may be reported. The same holds after "Reset · neue Referenz" pressed while a
// hand is at the board.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "boardsim.h"
#include "engine/fed_slots.h"
#include "engine/rendered_start.h"
#include "engine/reports_test_support.h"
#include "engine/test_support.h"

using nlohmann::json;
using namespace orv;
namespace fs = std::filesystem;
namespace sim = orv::boardsim;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr double kT0 = 100.0;       // capture time of frame 0, s
constexpr double kPollLag = 0.005;  // the poll runs 5 ms after the capture
constexpr int kStartupFrames = 4;   // the slots' start-up check finishes with frame 4

const sim::Sequence& visit() {
  static const sim::Sequence sequence = [] {
    sim::SequenceOptions options;
    options.lead_in_frames = 40;
    return sim::make_sequence(sim::SequenceKind::Round, 3, options);
  }();
  return sequence;
}

int clip_frames() { return static_cast<int>(visit().frames.size()); }

int event_frame(const std::string& kind) {
  for (const sim::Event& e : visit().events) {
    if (e.kind == kind) return e.frame;
  }
  return -1;
}

// The JPEG packet of the clip's picture `picture` of camera c, encoded once per test program.
cv::Mat packet(int picture, int c) {
  static std::map<std::pair<int, int>, cv::Mat> packets;
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  cv::Mat& kept = packets[{picture, c}];
  if (kept.empty()) {
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(cv::imencode(".jpg", sim::render_frame(visit(), picture, c), bytes, {cv::IMWRITE_JPEG_QUALITY, 90}));
    kept = cv::Mat(bytes, true).reshape(1, 1);
  }
  return kept.clone();
}

struct Detection {
  int frame;
  json result;
  std::string status() const { return result.value("status", std::string()); }
};

class QuickCalibrationStart : public orv::testing::FedSlots {
 protected:
  QuickCalibrationStart() : FedSlots(kWidth, kHeight) {}

  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    cv::setNumThreads(1);
#endif
    FedSlots::SetUp();
    r_->running = false;  // "start" brings it up
    r_->open_cameras = [](runtime::Runtime& r, const json&, const std::string&) { r.camera_opened = {true, true, true}; };
    ASSERT_NO_FATAL_FAILURE(orv::testing::rendered_start_config(visit(), folder_.path(), kWidth, kHeight, config_));
    detections_.clear();
    f_ = 0;
  }

  json call(const json& command) { return json::parse(r_->call(command.dump().c_str())); }

  // Feeds frame f (the clip's picture f modulo its length) to the three slots and polls once.
  json step() {
    const int f = f_++;
    const double captured = kT0 + f / 30.0;
    for (int c = 0; c < 3; ++c) {
      EXPECT_TRUE(capture::slot_at(c)->publish_packet(packet(f % clip_frames(), c), kWidth, kHeight,
                                                       captured * 1000.0 - 1.0, captured * 1000.0));
      std::lock_guard<std::mutex> lock(capture::slot_at(c)->mutex);
      capture::slot_at(c)->format_matches_requested = true;
    }
    if (f == kStartupFrames) set_startup_ready(true);
    now_s = captured + kPollLag;
    json reply = call({{"command", "poll"}});
    if (reply.value("status", "") == "DETECTION") detections_.push_back({f, reply["result"]});
    return reply;
  }
  void play_to(int frame) {
    while (f_ < frame) step();
  }

  // The quick calibration as the service drives it: the snapshot of the still board, the three
  // cameras' calibrations (the renderer's own), the saved configuration and its prepared start.
  // Play goes on through it; `start_at` is the frame whose poll comes right after the start.
  void quick_calibration(int snapshot_at, int start_at) {
    play_to(snapshot_at);
    const json frozen = call({{"command", "quick_snapshot"}, {"empty_confirmed", true},
                              {"folder", (folder_.path() / "quick").string()}});
    ASSERT_EQ(frozen["status"], "CALIBRATION_FROZEN") << frozen;
    for (std::size_t c = 0; c < 3; ++c) {
      r_->camera_calibrations[c] = {{"accepted", true},
                                    {"board_to_image", config_["calibrations"][c]},
                                    {"camera_model", nullptr},
                                    {"geometry_valid", true},
                                    {"method", "MANUAL_FOUR_POINTS"}};
    }
    const json result = call({{"command", "calibration_result"}});
    ASSERT_TRUE(result.contains("calibrations")) << result;
    json saved = config_;
    saved["references"] = frozen["references"];
    for (const char* key : {"calibrations", "camera_models", "lens_pipeline"}) saved[key] = result[key];
    play_to(start_at - 1);
    ASSERT_EQ(call({{"command", "calibration_prepare_start"}, {"config", saved}})["status"],
              "CONFIRMED_CALIBRATION_START_PREPARED");
    const json started = call({{"command", "start"}, {"config", saved}});
    ASSERT_EQ(started["status"], "CAPTURE_STARTED") << started;
    ASSERT_EQ(started["capture_reused"], true);
    started_at_ = start_at;
  }

  // The detections of the clip's pass `pass` (its frames pass × length up to the next pass).
  std::vector<Detection> of_pass(int pass) const {
    std::vector<Detection> out;
    for (const Detection& d : detections_) {
      if (d.frame / clip_frames() == pass) out.push_back(d);
    }
    return out;
  }

  static std::string trace(const std::vector<Detection>& detections) {
    std::string out;
    for (const Detection& d : detections) {
      out += std::to_string(d.frame) + ":" + d.status();
      if (d.result.contains("entry")) out += "=" + d.result["entry"]["field"].value("nominal_field", "");
      out += " ";
    }
    return out;
  }

  // A pass counted dart for dart as the clip throws it, and its takeout ending the visit. Call
  // through ASSERT_NO_FATAL_FAILURE.
  static void expect_counted(const std::vector<Detection>& seen) {
    const auto& darts = visit().darts;
    ASSERT_EQ(seen.size(), darts.size() + 2);
    for (std::size_t d = 0; d < darts.size(); ++d) {
      EXPECT_EQ(seen[d].status(), "DART_CANDIDATE");
      EXPECT_EQ(seen[d].result["entry"]["field"]["nominal_field"], darts[d].field);
    }
    EXPECT_EQ(seen[darts.size() + 1].status(), "EMPTY_RESET");
  }

  orv::testing::TempFolder folder_;
  json config_;
  std::vector<Detection> detections_;
  int f_ = 0;
  int started_at_ = -1;
};

// The moments of a visit the user may save in, as frames of the clip.
struct Moment {
  const char* name;
  int (*frame)();
};

void PrintTo(const Moment& moment, std::ostream* out) { *out << moment.name; }

int lands(std::size_t dart) { return visit().darts[dart].lands; }

const Moment kMoments[] = {
    {"EmptyBoard", [] { return lands(0) - 20; }},
    {"FirstDartLands", [] { return lands(0); }},
    {"FirstDartInTheBoard", [] { return lands(0) + 10; }},
    {"ThirdDartLands", [] { return lands(2); }},
    {"JustBeforeTheHand", [] { return event_frame("hand_in") - 3; }},
    {"HandComes", [] { return event_frame("hand_in") + 2; }},
    {"HandPulls", [] { return (event_frame("hand_in") + event_frame("hand_out")) / 2; }},
    {"HandLeaves", [] { return event_frame("hand_out") - 2; }},
};

class QuickCalibrationStartAt : public QuickCalibrationStart, public ::testing::WithParamInterface<Moment> {};

// The prepared start after a quick calibration at one moment of the visit: the visit it falls
// into reports no dart but those that landed since; the next two visits are counted dart for
// dart, each with its hand and its takeout, and the engine is out of the takeout after them.
TEST_P(QuickCalibrationStartAt, TheNextVisitsAreCounted) {
  const int length = clip_frames();
  const auto& darts = visit().darts;
  ASSERT_EQ(call({{"command", "start"}, {"config", config_}})["status"], "CAPTURE_STARTED");
  // The first pass as a plain run; the snapshot in the second pass's lead-in, the start in the
  // third pass.
  ASSERT_NO_FATAL_FAILURE(quick_calibration(length + lands(0) - 8, 2 * length + GetParam().frame()));
  play_to(5 * length);
  const std::string all = trace(detections_);

  for (const Detection& d : of_pass(2)) {
    if (d.status() != "DART_CANDIDATE") continue;
    bool thrown = false;
    for (const sim::DartTruth& truth : darts) {
      thrown = thrown || (2 * length + truth.lands >= started_at_ - 1 &&
                          d.result["entry"]["field"]["nominal_field"] == truth.field);
    }
    EXPECT_TRUE(thrown) << "a dart that was not thrown: " << all;
  }
  for (int pass = 3; pass < 5; ++pass) {
    const std::vector<Detection> seen = of_pass(pass);
    SCOPED_TRACE("pass " + std::to_string(pass) + ": " + trace(seen) + " | all: " + all);
    ASSERT_NO_FATAL_FAILURE(expect_counted(seen));
    EXPECT_EQ(seen[darts.size()].status(), "TAKEOUT_IN_PROGRESS");
  }
  EXPECT_EQ(call({{"command", "status"}})["hand_confirmed"], false);
  EXPECT_EQ(r_->motion_history.back()["frameFlags"]["hand"], false);
}

INSTANTIATE_TEST_SUITE_P(Moments, QuickCalibrationStartAt, ::testing::ValuesIn(kMoments),
                         [](const ::testing::TestParamInfo<Moment>& info) { return std::string(info.param.name); });

// "Reset · neue Referenz" while a hand pulls the darts takes the hand into the references; once it
// has gone, its change stays where no hand is. When that change has stood still for a second and
// a half the engine takes the board as it stands: the hand is let go, and the next visits are
// counted dart for dart with their takeouts.
TEST_F(QuickCalibrationStart, AResetWithAHandAtTheBoardFindsItsWayBack) {
  const int length = clip_frames();
  ASSERT_EQ(call({{"command", "start"}, {"config", config_}})["status"], "CAPTURE_STARTED");
  play_to(length + event_frame("hand_in") + 4);
  ASSERT_EQ(call({{"command", "reset_reference"}, {"user_requested", true}})["status"], "RESET_REFERENCE_PENDING");
  play_to(4 * length);
  const std::string all = trace(detections_);
  for (const Detection& d : of_pass(1)) {
    EXPECT_TRUE(d.frame < length + event_frame("hand_in") + 4 || d.status() != "DART_CANDIDATE")
        << "a dart that was not thrown: " << all;
  }
  for (int pass = 2; pass < 4; ++pass) {
    const std::vector<Detection> seen = of_pass(pass);
    SCOPED_TRACE("pass " + std::to_string(pass) + ": " + trace(seen) + " | all: " + all);
    ASSERT_NO_FATAL_FAILURE(expect_counted(seen));
  }
  EXPECT_EQ(r_->motion_history.back()["frameFlags"]["hand"], false);
}

}  // namespace
