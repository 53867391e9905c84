// The quick calibration of a running board, through the runtime's commands on rendered rounds:
// the cameras replay one visit over and over (three darts, a hand that pulls them), the board's
// still empty pictures become the new references, play goes on while the cameras are set up, and
// the prepared start keeps the cameras open and starts the engine on the pictures the user has
// just confirmed empty, whatever the board shows then: an empty board, a dart landing, darts in it,
// a hand pulling them. Frame f is captured at exactly f / 30 s and polled 5 ms later on the
// runtime's (test) clock; the cameras send JPEG packets. Every dart thrown since the snapshot must
// be counted as thrown, each takeout must end its visit, and no dart that is not in the board may
// be reported. Every later visit is counted as thrown after "Reset · neue Referenz" pressed while
// a hand is at the board too.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "boardsim.h"
#include "engine/rendered_runtime.h"

using nlohmann::json;
using namespace orv;
using orv::testing::Detection;
using orv::testing::trace;
namespace sim = orv::boardsim;

namespace {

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

// The JPEG packets of the clip's picture `picture`, encoded once per test program.
std::array<cv::Mat, 3> packets(int picture) {
  static std::map<int, std::array<cv::Mat, 3>> kept;
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  std::array<cv::Mat, 3>& out = kept[picture];
  for (int c = 0; c < 3; ++c) {
    cv::Mat& packet = out[static_cast<std::size_t>(c)];
    if (packet.empty()) packet = orv::testing::jpeg_packet(sim::render_frame(visit(), picture, c));
  }
  return out;
}

class QuickCalibrationStart : public orv::testing::RenderedRuntime {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(set_up_for(visit()));
    f_ = 0;
  }

  // Feeds frame f (the clip's picture f modulo its length) to the three slots and polls, again
  // while the runtime hands out the decisions of the start (the recognition thread polls every few
  // milliseconds).
  json step() {
    const int f = f_++;
    json reply = RenderedRuntime::step(f, packets(f % clip_frames()));
    while (!r_->start_results.empty()) {
      reply = call({{"command", "poll"}});
      if (reply.value("status", "") == "DETECTION") {
        // The service lets these follow one another without its wait after a takeout.
        EXPECT_EQ(reply.value("settled_board", false), true) << reply;
        detections_.push_back({f, reply["result"]});
      }
    }
    return reply;
  }
  void play_to(int frame) {
    while (f_ < frame) step();
  }

  void quick_calibration(int snapshot_at, int start_at) {
    ASSERT_NO_FATAL_FAILURE(RenderedRuntime::quick_calibration(snapshot_at, start_at, [&](int f) { play_to(f); }));
  }

  // The detections of the clip's pass `pass` (its frames pass × length up to the next pass).
  std::vector<Detection> of_pass(int pass) const {
    std::vector<Detection> out;
    for (const Detection& d : detections_) {
      if (d.frame / clip_frames() == pass) out.push_back(d);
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

  int f_ = 0;
};

// The moments of a visit the user may save in, as frames of the clip: before and as darts land
// (a dart landing 0.1 s to 1.3 s after the save among them), with one, two or three darts in the
// board, and as the hand comes, pulls and leaves.
struct Moment {
  const char* name;
  int (*frame)();
  int visits_open = 1;  // whole visits thrown and pulled while the set-up is open
};

void PrintTo(const Moment& moment, std::ostream* out) { *out << moment.name; }

int lands(std::size_t dart) { return visit().darts[dart].lands; }

const Moment kMoments[] = {
    {"EmptyBoard", [] { return lands(0) - 20; }},
    {"FirstDartLandsAfter1_3s", [] { return lands(0) - 39; }},
    {"FirstDartLandsAfter0_5s", [] { return lands(0) - 15; }},
    {"FirstDartLandsAfter0_1s", [] { return lands(0) - 3; }},
    {"FirstDartLands", [] { return lands(0); }},
    {"FirstDartInTheBoard", [] { return lands(0) + 10; }},
    {"SecondDartLandsAfter0_1s", [] { return lands(1) - 3; }},
    {"SecondDartLandsAfter0_3s", [] { return lands(1) - 9; }},
    {"TwoDartsInTheBoard", [] { return lands(1) + 10; }},
    {"ThirdDartLands", [] { return lands(2); }},
    {"ThreeDartsInTheBoard", [] { return lands(2) + 10; }},
    {"JustBeforeTheHand", [] { return event_frame("hand_in") - 3; }},
    {"HandComes", [] { return event_frame("hand_in") + 2; }},
    {"HandPulls", [] { return (event_frame("hand_in") + event_frame("hand_out")) / 2; }},
    {"HandLeaves", [] { return event_frame("hand_out") - 2; }},
};

// The set-up left open over two whole visits, saved in the third.
const Moment kLongerMoments[] = {
    {"TwoVisitsThenEmptyBoard", [] { return lands(0) - 20; }, 2},
    {"TwoVisitsThenFirstDartLandsAfter0_1s", [] { return lands(0) - 3; }, 2},
    {"TwoVisitsThenTwoDartsInTheBoard", [] { return lands(1) + 10; }, 2},
    {"TwoVisitsThenHandPulls", [] { return (event_frame("hand_in") + event_frame("hand_out")) / 2; }, 2},
};

class QuickCalibrationStartAt : public QuickCalibrationStart, public ::testing::WithParamInterface<Moment> {};

// "STATUS=FIELD" of each dart and takeout detection, for comparing what was seen with what was
// thrown.
std::vector<std::string> outcomes(const std::vector<Detection>& seen) {
  std::vector<std::string> out;
  for (const Detection& d : seen) {
    std::string text = d.status();
    if (d.result.contains("entry")) text += "=" + d.result["entry"]["field"].value("nominal_field", "");
    out.push_back(text);
  }
  return out;
}

// Each visit's darts and the hand that pulls them carry the visit's round, its empty board the
// next one: the takeout's name is the round it ends, so a takeout named after the next round
// would stand for the next visit's too.
void expect_rounds(const std::vector<Detection>& seen) {
  std::optional<std::int64_t> round;
  for (const Detection& d : seen) {
    const json& r = d.result["round"];
    ASSERT_TRUE(r.is_number_integer()) << d.status() << " at " << d.frame;
    const std::string status = d.status();
    if (status == "EMPTY_RESET") {
      if (round) {
        EXPECT_EQ(r.get<std::int64_t>(), *round + 1) << "the empty board at " << d.frame;
      }
      round = r.get<std::int64_t>();
    } else if (status == "DART_CANDIDATE" || status == "TAKEOUT_IN_PROGRESS") {
      if (!round) round = r.get<std::int64_t>();
      EXPECT_EQ(r.get<std::int64_t>(), *round) << status << " at " << d.frame;
    }
  }
}

// The prepared start after a quick calibration at one moment of the visit. Play goes on while the
// set-up is open (from the snapshot in the second pass's lead-in to the start in the third pass):
// the engine starts on the board the user confirmed empty, and every dart thrown since the
// snapshot is reported with its field in the order thrown, each visit ended by its takeout,
// whether the dart came to rest while the set-up was open, landed with the start or after it; no
// dart is reported that was not thrown, and nothing is named as missing. The engine is out of the
// takeout after the last visit.
TEST_P(QuickCalibrationStartAt, EveryDartThrownSinceTheSnapshotIsCountedAsThrown) {
  const int length = clip_frames();
  const auto& darts = visit().darts;
  ASSERT_EQ(call({{"command", "start"}, {"config", config_}})["status"], "CAPTURE_STARTED");
  const int snapshot_at = length + lands(0) - 8;
  const int open = GetParam().visits_open;
  ASSERT_NO_FATAL_FAILURE(quick_calibration(snapshot_at, (1 + open) * length + GetParam().frame()));
  play_to((4 + open) * length);
  std::vector<Detection> since;
  for (const Detection& d : detections_) {
    if (d.frame >= snapshot_at) since.push_back(d);
  }
  SCOPED_TRACE(trace(detections_));
  std::vector<std::string> thrown;
  for (int pass = 1; pass < 4 + open; ++pass) {
    for (const sim::DartTruth& dart : darts) thrown.push_back("DART_CANDIDATE=" + dart.field);
    thrown.push_back("TAKEOUT_IN_PROGRESS");
    thrown.push_back("EMPTY_RESET");
  }
  EXPECT_EQ(outcomes(since), thrown);
  expect_rounds(since);
  for (const Detection& d : since) {
    EXPECT_FALSE(d.result.value("possible_missed_dart", false)) << "named as missing at " << d.frame;
  }
  EXPECT_EQ(call({{"command", "status"}})["hand_confirmed"], false);
  EXPECT_EQ(r_->motion_history.back()["frameFlags"]["hand"], false);
}

INSTANTIATE_TEST_SUITE_P(Moments, QuickCalibrationStartAt, ::testing::ValuesIn(kMoments),
                         [](const ::testing::TestParamInfo<Moment>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(LongerOpen, QuickCalibrationStartAt, ::testing::ValuesIn(kLongerMoments),
                         [](const ::testing::TestParamInfo<Moment>& info) { return std::string(info.param.name); });

// The set-up left open over four whole visits: more boards come to rest than the runtime keeps.
// The visits it kept are counted as thrown, no dart is reported that was not thrown, and the first
// decision after the start asks for what is missing; the next visits are counted whole.
TEST_F(QuickCalibrationStart, BoardsBeyondTheKeptOnesAreAskedFor) {
  const int length = clip_frames();
  ASSERT_EQ(call({{"command", "start"}, {"config", config_}})["status"], "CAPTURE_STARTED");
  const int snapshot_at = length + lands(0) - 8;
  const int start_at = 5 * length + lands(0) - 20;
  ASSERT_NO_FATAL_FAILURE(quick_calibration(snapshot_at, start_at));
  play_to(7 * length);
  SCOPED_TRACE(trace(detections_));
  std::vector<Detection> kept, after;
  for (const Detection& d : detections_) {
    if (d.frame >= snapshot_at && d.frame < start_at) kept.push_back(d);
    if (d.frame >= start_at) after.push_back(d);
  }
  // What the start decided of the kept boards: whole visits as thrown, fewer than four.
  std::vector<std::string> visit_outcomes;
  for (const sim::DartTruth& dart : visit().darts) visit_outcomes.push_back("DART_CANDIDATE=" + dart.field);
  visit_outcomes.push_back("TAKEOUT_IN_PROGRESS");
  visit_outcomes.push_back("EMPTY_RESET");
  const std::vector<std::string> decided = outcomes(kept);
  std::size_t at = 0;
  for (const std::string& outcome : decided) {
    EXPECT_EQ(outcome, visit_outcomes[at % visit_outcomes.size()]) << "decision " << at;
    ++at;
  }
  EXPECT_LT(decided.size(), 4 * visit_outcomes.size());
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.front().result.value("possible_missed_dart", false), true) << after.front().result;
  EXPECT_EQ(after.front().result.value("missed_dart_reason", ""), "SETTLED_BOARDS_LEFT_OUT");
  for (int pass = 5; pass < 7; ++pass) {
    std::vector<Detection> seen;
    for (const Detection& d : of_pass(pass)) {
      if (d.frame >= start_at) seen.push_back(d);
    }
    SCOPED_TRACE("pass " + std::to_string(pass));
    ASSERT_NO_FATAL_FAILURE(expect_counted(seen));
  }
  std::vector<Detection> since = kept;
  since.insert(since.end(), after.begin(), after.end());
  expect_rounds(since);
}

// "Reset · neue Referenz" while a hand pulls the darts takes the hand into the references; once it
// has gone, its change stays where no hand is. The board there looks as it was confirmed empty,
// so that change is neither a hand nor a dart: the engine lets the hand go, and the next visits
// are counted dart for dart with their takeouts.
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
