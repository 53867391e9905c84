// A rendered round driven through the runtime's poll, frame by frame: the test feeds the three
// camera slots with the renderer's pictures (decoded, or as the JPEG packets a Motion-JPEG
// camera sends), frame f captured at exactly f / 30 s, and polls
// once per frame 5 ms later on the runtime's (test) clock. The whole reply sequence and the
// round reports are checked against the renderer's truth; nothing depends on the machine's speed.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <set>
#include <mutex>
#include <nlohmann/json.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "boardsim.h"
#include "engine/test_support.h"
#include "engine/fed_slots.h"
#include "engine/rendered_start.h"
#include "engine/reports_test_support.h"

using nlohmann::json;
using namespace orv;
namespace fs = std::filesystem;
namespace sim = orv::boardsim;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr double kT0 = 100.0;     // capture time of frame 0, s
constexpr double kPollLag = 0.005;  // the poll runs 5 ms after the capture
constexpr int kStartupFrames = 4;  // the slots' start-up check finishes with frame 4

// Whether frame f falls into a frame period the readers of a quiet board leave undecoded.
bool skipped_period(int f) { return (std::llround(kT0 * 30.0) + f) % (capture::kQuietSkipRun + 1) != 0; }

int event_frame(const sim::Sequence& sequence, const std::string& kind) {
  for (const sim::Event& e : sequence.events) {
    if (e.kind == kind) return e.frame;
  }
  return -1;
}

// The decision of dart d (0-based) of a round: its entry, on the rendered field, within 3 mm of
// the rendered tip.
void expect_scored(const json& result, std::size_t d, const sim::DartTruth& truth) {
  ASSERT_EQ(result["status"], "DART_CANDIDATE");
  EXPECT_EQ(result["entry"]["id"], d + 1);
  EXPECT_EQ(result["entry"]["field"]["nominal_field"], truth.field);
  ASSERT_TRUE(result["entry"]["board_xy_nominal_mm"].is_array());
  const cv::Point2d found(result["entry"]["board_xy_nominal_mm"][0], result["entry"]["board_xy_nominal_mm"][1]);
  EXPECT_LT(cv::norm(found - truth.dart.tip_mm), 3.0);
}

struct Reply {
  int frame;
  json body;
  bool full_wanted = false;  // the readers asked for full pictures after this poll
  std::string status() const { return body.value("status", std::string()); }
  std::string result_status() const {
    return body.contains("result") ? body["result"].value("status", std::string()) : std::string();
  }
};

class RuntimeRound : public orv::testing::FedSlots {
 protected:
  RuntimeRound() : FedSlots(kWidth, kHeight) {}

  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    // The renderer's parallel loops run on TBB, whose synchronisation ThreadSanitizer cannot
    // see; the library runs OpenCV single-threaded anyway.
    cv::setNumThreads(1);
#endif
    FedSlots::SetUp();
    r_->running = false;  // "start" brings it up
    sim::SequenceOptions options;
    options.lead_in_frames = 40;
    sequence_ = sim::make_sequence(sim::SequenceKind::Round, 3, options);
    ASSERT_NO_FATAL_FAILURE(orv::testing::rendered_start_config(sequence_, folder_.path(), kWidth, kHeight, config_));
    config_["report_folder"] = (folder_.path() / "reports").string();
  }

  cv::Mat render(int frame, int camera) const { return sim::render_frame(sequence_, frame, camera); }
  // The same, kept while the same picture is asked again (the still board after the sequence).
  const cv::Mat& rendered(int picture, int c) {
    auto& [kept_picture, kept] = rendered_[static_cast<std::size_t>(c)];
    if (kept_picture != picture || kept.empty()) {
      kept = render(picture, c);
      kept_picture = picture;
    }
    return kept;
  }

  json call(const json& command) { return json::parse(r_->call(command.dump().c_str())); }

  // The JPEG packet of the sequence's picture `picture` of camera c, encoded once per test
  // program (every test here renders the same sequence).
  cv::Mat packet(int picture, int c) const {
    static std::map<std::pair<int, int>, cv::Mat> packets;
    cv::Mat& kept = packets[{picture, c}];
    if (kept.empty()) {
      std::vector<std::uint8_t> bytes;
      EXPECT_TRUE(cv::imencode(".jpg", render(picture, c), bytes, {cv::IMWRITE_JPEG_QUALITY, 90}));
      kept = cv::Mat(bytes, true).reshape(1, 1);
    }
    return kept.clone();
  }

  // Feeds frame f to the three slots and polls once, 5 ms after its capture (without `poll`
  // the frame is only fed: a busy machine's poll that never came). Past the sequence's end, its
  // last picture stays.
  json step(int f, bool poll = true) {
    published_ = f + 1;
    const double captured = kT0 + f / 30.0;
    const int picture = std::min(f, static_cast<int>(sequence_.frames.size()) - 1);
    // Readers that hear of the skipping's end one frame late still skip this frame.
    const bool late = late_readers_ && skipping_before_last_poll_ && !r_->quiet_skip_wanted;
    const std::int32_t skipped_before = capture::slot_at(0)->skipped_frames;
    for (int c = 0; c < 3; ++c) {
      if (late) capture::set_quiet_skip(c, true);
      if (packets_) {
        EXPECT_TRUE(capture::slot_at(c)->publish_packet(packet(picture, c), kWidth, kHeight,
                                                         captured * 1000.0 - 1.0, captured * 1000.0));
      } else {
        publish_frame_at(c, rendered(picture, c).clone(), captured);
      }
      if (late) capture::set_quiet_skip(c, r_->quiet_skip_wanted);
    }
    if (late && capture::slot_at(0)->skipped_frames > skipped_before) ++late_skips_;
    skipping_before_last_poll_ = r_->quiet_skip_wanted;
    if (f == kStartupFrames) set_startup_ready(true);
    // The runtime tells the slots it owns when to add full pictures, as if it had opened them.
    if (packets_) r_->camera_opened.fill(true);
    now_s = captured + kPollLag;
    return poll ? call({{"command", "poll"}}) : json();
  }

  void round_through_the_poll();

  // The round as a busy machine polls it: every frame through the start-up wait, then a poll
  // `gaps` frames apart in turn, the first decision holding the poll for `first_decision`
  // frames and every later one for `decision` frames. The DETECTION replies, the polled frames
  // and a trace of the decisions.
  struct BusyRun {
    std::vector<Reply> detections;
    std::vector<int> polled;
    std::string trace;
  };
  void play_busy(const std::vector<int>& gaps, int first_decision, int decision, BusyRun& run) {
    std::vector<Reply>& detections = run.detections;
    std::vector<int>& polled = run.polled;
    std::string& trace = run.trace;
    set_startup_ready(false);
    now_s = kT0 - 1.0;
    ASSERT_EQ(call({{"command", "start"}, {"config", config_}})["status"], "CAPTURE_STARTED");
    const int frames = static_cast<int>(sequence_.frames.size());
    int next_poll = 0;
    for (int f = 0; f < frames + 90; ++f) {
      const bool poll = f == next_poll || f <= kStartupFrames + 15;
      json body = step(f, poll);
      if (!poll) continue;
      polled.push_back(f);
      const bool decided = body.value("status", "") == "DETECTION";
      next_poll = f + (!decided ? gaps[polled.size() % gaps.size()] : detections.empty() ? first_decision : decision);
      if (decided) {
        trace += std::to_string(f) + ":" + body["result"].value("status", "") + " ";
        detections.push_back({f, std::move(body)});
      }
    }
  }

  orv::testing::TempFolder folder_;
  sim::Sequence sequence_;
  json config_;
  bool packets_ = false;  // the cameras send JPEG packets
  bool late_readers_ = false;  // the readers skip one more frame after the skipping ended
  bool skipping_before_last_poll_ = false;
  int late_skips_ = 0;  // frames the late readers skipped
  int published_ = 0;   // frames fed to the slots
  std::array<std::pair<int, cv::Mat>, 3> rendered_{};
};

TEST_F(RuntimeRound, RoundThroughThePollGivesEveryDecisionOnItsFrame) { round_through_the_poll(); }

// The same round from Motion-JPEG cameras: while the board is quiet the slots publish the motion
// images of one frame in kQuietSkipRun + 1 without their full pictures; while it moves each
// frame goes out with its full picture, and the full pictures of the other frames the steps need
// (the engine's start, the quiet triplet before each event, the fault) are decoded from the
// packets; every decision, report and picture is as above.
TEST_F(RuntimeRound, RoundOfJpegPacketsDecodesFullPicturesOnlyForTheSteps) {
  packets_ = true;
  round_through_the_poll();
  const int frames = published_;
  // Events that began on a skipped frame had that frame through the motion step first (their
  // decisions came on the same frames as with every frame decoded).
  EXPECT_GT(r_->skipped_steps, 0);
  for (int c = 0; c < 3; ++c) {
    const capture::CameraSlot& slot = *capture::slot_at(c);
    SCOPED_TRACE(c);
    // Frames 0 to 4 in full; then most frames of the quiet stretches are left undecoded.
    const int with_picture = frames - kStartupFrames - 1 - slot.quarter_only_frames - slot.skipped_frames;
    EXPECT_GT(slot.skipped_frames, frames / 8);
    EXPECT_GE(slot.full_decodes_later, 5);  // the start, four quiet triplets before events
    EXPECT_GT(with_picture, 10);
    EXPECT_LT(slot.full_decodes_later + with_picture, frames * 2 / 3);
  }
}

// Readers hear of the skipping's end only after their next frame (a step that takes long on a
// busy machine): the frame after the one that showed a change is left undecoded all the same.
// It goes through the motion step before the next one, so every decision comes on its frame.
TEST_F(RuntimeRound, AFrameSkippedAfterTheBoardBeganToMoveIsStepped) {
  packets_ = true;
  late_readers_ = true;
  round_through_the_poll();
  EXPECT_GE(late_skips_, 2);  // after the landings of the darts that found the board quiet
}

// On a busy machine the poll gets a step only every few frames and a decision holds it for
// longer: the wait after a dart then still runs (counted in steps) when the next dart lands,
// 20 frames after the one before, or the next dart lands while the decision runs. Every dart is
// counted, on the right field, with the board after the dart before as its before picture.
TEST_F(RuntimeRound, DartsThrownWhileTheEngineStillWaitsAreCounted) {
  struct Case {
    const char* name;
    std::vector<int> gaps;  // frames between polls, in turn
    int decision_frames;    // frames from a decision's poll to the next poll
    bool lands_in_decision;  // a dart lands before the first poll after the decision before
  };
  const std::vector<Case> cases = {
      {"a step every 2 to 5 frames, decisions of 7", {2, 4, 3, 5}, 7, false},
      {"a step every 3 frames, decisions of 13", {3}, 13, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    BusyRun run;
    ASSERT_NO_FATAL_FAILURE(play_busy(c.gaps, c.decision_frames, c.decision_frames, run));
    const std::vector<Reply>& detections = run.detections;
    const std::vector<int>& polled = run.polled;
    const std::string& trace = run.trace;
    ASSERT_EQ(detections.size(), sequence_.darts.size() + 2) << trace;
    // The case's timing: some dart landed within the six steps after the decision before (the
    // engine's wait after a dart, at 30 fps), or before the first of them.
    bool timing = false;
    for (std::size_t d = 1; d < sequence_.darts.size(); ++d) {
      const auto after = std::upper_bound(polled.begin(), polled.end(), detections[d - 1].frame);
      const int limit = c.lands_in_decision ? *after : *(after + 5);
      timing = timing || sequence_.darts[d].lands <= limit;
    }
    EXPECT_TRUE(timing) << trace;
    for (std::size_t d = 0; d < sequence_.darts.size(); ++d) {
      const sim::DartTruth& truth = sequence_.darts[d];
      SCOPED_TRACE("dart " + std::to_string(d + 1) + ": " + trace);
      expect_scored(detections[d].body["result"], d, truth);
      EXPECT_GT(detections[d].frame, truth.lands);
      EXPECT_FALSE(detections[d].body["result"].contains("possible_missed_dart"));  // no step came 0.5 s late
    }
    EXPECT_EQ(detections[sequence_.darts.size()].body["result"]["status"], "TAKEOUT_IN_PROGRESS") << trace;
    EXPECT_EQ(detections[sequence_.darts.size() + 1].body["result"]["status"], "EMPTY_RESET") << trace;
    TearDown();
  }
}

// A decision that holds the poll for most of a second hides what lands meanwhile: two darts too
// close to be told apart, or a dart the hand that pulls the darts follows at once; steps four
// frames apart let a dart settle so late that the next one lands with it. The first decision
// after such a gap, or half a second after its dart's first motion, says that a dart may have
// gone unseen; the ones before it do not.
TEST_F(RuntimeRound, ADecisionAfterAStallSaysADartMayHaveGoneUnseen) {
  struct Case {
    const char* name;
    int gap;                       // frames between polls
    int first_decision, decision;  // frames each decision holds the poll
    std::size_t flagged;           // the first decision that says so
    const char* status;            // its status
  };
  const std::vector<Case> cases = {
      {"the next two darts land in the stall", 3, 30, 7, 1, "DART_CANDIDATE"},
      {"the last dart lands in the stall, the hand after it", 3, 7, 25, 2, "TAKEOUT_IN_PROGRESS"},
      {"a step every 4 frames: the first dart settles as the second lands", 4, 4, 4, 0, "DART_CANDIDATE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    BusyRun run;
    ASSERT_NO_FATAL_FAILURE(play_busy({c.gap}, c.first_decision, c.decision, run));
    const std::vector<Reply>& detections = run.detections;
    const std::string& trace = run.trace;
    ASSERT_GT(detections.size(), c.flagged) << trace;
    if (c.flagged > 0) {  // the round's last dart lands in the stall before the flagged decision
      const int stalled = detections[c.flagged - 1].frame;
      const auto after = std::upper_bound(run.polled.begin(), run.polled.end(), stalled);
      ASSERT_NE(after, run.polled.end());
      ASSERT_GT(sequence_.darts.back().lands, stalled) << trace;
      ASSERT_LT(sequence_.darts.back().lands, *after) << trace;
    }
    for (std::size_t d = 0; d < c.flagged; ++d) {
      EXPECT_FALSE(detections[d].body["result"].contains("possible_missed_dart")) << d << " " << trace;
    }
    const json& flagged = detections[c.flagged].body["result"];
    EXPECT_EQ(flagged["status"], c.status) << trace;
    EXPECT_EQ(flagged["possible_missed_dart"], true) << trace;
    TearDown();
  }
}

// After the round the board stays still for 35 s: the memory the round left behind goes back to
// the system at most every 10 s until once 10 s after the board last moved, and then not again
// (each time the decisions' memory is touched anew, which a still board would pay for forever).
TEST_F(RuntimeRound, AStillBoardHandsMemoryBackAfterTheRoundAndThenNoMore) {
  set_startup_ready(false);
  now_s = kT0 - 1.0;
  ASSERT_EQ(call({{"command", "start"}, {"config", config_}})["status"], "CAPTURE_STARTED");
  const int frames = static_cast<int>(sequence_.frames.size());
  std::vector<double> returns;  // the polls after which memory went back
  int detections = 0;
  for (int f = 0; f < frames + 35 * 30; ++f) {
    const std::int32_t before = r_->memory_returns;
    if (step(f).value("status", "") == "DETECTION") ++detections;
    if (r_->memory_returns > before) returns.push_back(now_s);
  }
  ASSERT_EQ(detections, static_cast<int>(sequence_.darts.size()) + 2);
  const double moved = r_->last_unstable_time;
  const double end = now_s;
  ASSERT_GT(moved, kT0);
  ASSERT_LT(moved, end - 30.0);  // the still board's 30 s and more
  std::vector<double> after;
  for (double t : returns) {
    if (t > moved) after.push_back(t);
  }
  ASSERT_FALSE(after.empty()) << "the round's memory was never given back";
  EXPECT_LE(after.size(), 2u);
  EXPECT_GE(after.back(), moved + runtime::Runtime::kTrimInterval);
  EXPECT_LT(after.back(), moved + 2.0 * runtime::Runtime::kTrimInterval + 0.5);
  for (std::size_t i = 1; i < returns.size(); ++i) EXPECT_GE(returns[i] - returns[i - 1], runtime::Runtime::kTrimInterval);
}

void RuntimeRound::round_through_the_poll() {
  set_startup_ready(false);
  now_s = kT0 - 1.0;
  ASSERT_EQ(call({{"command", "start"}, {"config", config_}})["status"], "CAPTURE_STARTED");

  std::vector<Reply> replies;
  const int frames = static_cast<int>(sequence_.frames.size());
  for (int f = 0; f < frames; ++f) {
    json body = step(f);
    std::lock_guard<std::mutex> lock(capture::slot_at(0)->mutex);
    replies.push_back({f, std::move(body), capture::slot_at(0)->full_frames_wanted});
  }
  std::string trace;
  for (const Reply& r : replies) {
    if (r.status() == "DETECTION") trace += std::to_string(r.frame) + ":" + r.result_status() + " ";
  }

  // Start-up: STARTING with the slots' counters until the check is done, then the engine's
  // start and its first motion step in the same poll (the start-up wait).
  for (int f = 0; f < kStartupFrames; ++f) {
    const json& body = replies[static_cast<std::size_t>(f)].body;
    EXPECT_EQ(body["status"], "STARTING") << f;
    EXPECT_EQ(body["reason"], "LEGACY_CAMERA_BLACK_AND_HISTOGRAM_WAIT");
    ASSERT_EQ(body["cameras"].size(), 3u);
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(body["cameras"][static_cast<std::size_t>(c)]["camera"], c + 1);
      EXPECT_EQ(body["cameras"][static_cast<std::size_t>(c)]["ready"], false);
    }
  }
  const json& first = replies[kStartupFrames].body;
  EXPECT_EQ(first["class"], "NONE") << first;
  EXPECT_EQ(first["motion_state"]["wait_reason"], "STARTUP_WAIT");
  EXPECT_EQ(first["motion_state"]["wait_timing"]["elapsed_ms"], 0.0);
  const json& later = replies[kStartupFrames + 3].body;
  EXPECT_NEAR(later["motion_state"]["wait_timing"]["elapsed_ms"].get<double>(), 100.0, 1e-6) << later;

  // Every DETECTION in order: three darts, the hand, its takeout.
  std::vector<const Reply*> detections;
  for (const Reply& r : replies) {
    if (r.status() == "DETECTION") detections.push_back(&r);
    else if (r.status() == "WAIT_NEW_FRAMES") EXPECT_TRUE(packets_ && skipped_period(r.frame)) << r.frame;
    else EXPECT_TRUE(r.body.contains("class") || r.status() == "STARTING") << r.frame << " " << r.body;
  }
  const int hand_in = event_frame(sequence_, "hand_in");
  const int hand_out = event_frame(sequence_, "hand_out");
  ASSERT_EQ(detections.size(), sequence_.darts.size() + 2) << trace;
  for (std::size_t d = 0; d < sequence_.darts.size(); ++d) {
    const sim::DartTruth& truth = sequence_.darts[d];
    const Reply& reply = *detections[d];
    SCOPED_TRACE("dart " + std::to_string(d + 1) + ": " + trace);
    EXPECT_GE(reply.frame, truth.lands + 2);  // seen on two frames, then stable
    EXPECT_LE(reply.frame, truth.lands + 8);
    const json& result = reply.body["result"];
    expect_scored(result, d, truth);
    if (HasFatalFailure() || result["status"] != "DART_CANDIDATE") return;
    // Times on the test clock: the decision ends at the poll's "now".
    const json& timing = result["runtime_timing"];
    EXPECT_NEAR(timing["capture_to_result_ms"].get<double>(), kPollLag * 1000.0, 1e-6);
    EXPECT_NEAR(timing["core_call_ms"].get<double>(), 0.0, 1e-9);
    ASSERT_TRUE(timing["motion_to_result_ms"].is_number()) << timing;
    const double motion_frames = (timing["motion_to_result_ms"].get<double>() - kPollLag * 1000.0) * 30.0 / 1000.0;
    EXPECT_NEAR(motion_frames, std::round(motion_frames), 1e-6);
    EXPECT_GE(motion_frames, 1.0);
    EXPECT_EQ(timing["frame_sequences"], json::array({reply.frame + 1, reply.frame + 1, reply.frame + 1}));
    EXPECT_EQ(reply.body["sequences"], timing["frame_sequences"]);
    EXPECT_NEAR(reply.body["frame_age_ms"].get<double>(), kPollLag * 1000.0, 1e-6);
    EXPECT_EQ(reply.body["timestamp_source"], "host_receive_monotonic");
  }
  // Every frame from a dart's landing to its decision went through the motion step, the ones the
  // readers left undecoded among them.
  std::set<int> stepped;
  for (const json& entry : r_->motion_history.array()) {
    stepped.insert(static_cast<int>(std::lround((entry.value("t", 0.0) - kT0) * 30.0)));
  }
  for (std::size_t d = 0; d < sequence_.darts.size(); ++d) {
    for (int f = sequence_.darts[d].lands; f <= detections[d]->frame; ++f) {
      EXPECT_EQ(stepped.count(f), 1u) << "dart " << d + 1 << ", frame " << f << ": " << trace;
    }
  }
  // The readers decode full pictures for the step that may decide (the one after the board has
  // been still on all but one of the frames a decision needs), not while a dart is landing nor
  // while the engine waits after a decision (it only follows its references then).
  if (packets_) {
    int waits = 0;
    for (const Reply& r : replies) {
      if (r.status() == "DETECTION" || !r.body.contains("motion_state")) continue;
      if (r.body["motion_state"].value("wait_frames", 0) > 0) {
        ++waits;
        EXPECT_FALSE(r.full_wanted) << r.frame << " " << r.body["motion_state"].value("wait_reason", "");
      }
    }
    EXPECT_GT(waits, 3 * 5);
    for (std::size_t d = 0; d < sequence_.darts.size(); ++d) {
      const int lands = sequence_.darts[d].lands, decided = detections[d]->frame;
      SCOPED_TRACE("dart " + std::to_string(d + 1));
      EXPECT_FALSE(replies[static_cast<std::size_t>(lands)].full_wanted);
      // (Late readers may skip that very frame: it is stepped with the decision's poll then.)
      if (!late_readers_) { EXPECT_TRUE(replies[static_cast<std::size_t>(decided - 1)].full_wanted); }
    }
  }
  const Reply& hand = *detections[sequence_.darts.size()];
  EXPECT_GE(hand.frame, hand_in) << trace;
  EXPECT_LT(hand.frame, hand_out) << trace;
  EXPECT_EQ(hand.body["hand_confirmed"], true);
  EXPECT_EQ(hand.body["result"]["status"], "TAKEOUT_IN_PROGRESS");
  EXPECT_EQ(hand.body["result"]["hand_confirmed"], true);
  const Reply& takeout = *detections[sequence_.darts.size() + 1];
  EXPECT_GE(takeout.frame, hand_out) << trace;
  EXPECT_EQ(takeout.body["result"]["status"], "EMPTY_RESET") << takeout.body;
  EXPECT_EQ(takeout.body["result"]["round"], 2);
  EXPECT_TRUE(takeout.body["result"]["runtime_timing"]["motion_to_result_ms"].is_null());

  const json status = call({{"command", "status"}});
  EXPECT_EQ(status["perf"]["core_calls"], 4);
  EXPECT_EQ(status["hand_confirmed"], false);
  EXPECT_EQ(status["startup_pending"], false);

  // A failing engine step: the poll answers the error and the reports get its fault record
  // with the frames of the step.
  r_->session->armed = false;
  int failing = frames;
  json failed = step(failing);
  while (failed == json({{"status", "WAIT_NEW_FRAMES"}}) && failing < frames + capture::kQuietSkipRun) {
    failed = step(++failing);  // a frame the readers left undecoded
  }
  const std::string error = R"({"error":"CLASSIC_MOTION_REQUIRES_ARMED_THREE_CAMERAS"})";
  EXPECT_EQ(failed, json({{"error", error}}));

  // The round reports: the start, the stall records of the two seconds without a decision
  // (once per status in its repetition window), each decision, the hand and the fault, in
  // this order; the decisions, the hand and the fault with the three frames of their poll.
  ASSERT_TRUE(orv::testing::wait_drained(r_->report_recorder));
  const std::vector<fs::path> segments = orv::testing::segment_folders(folder_.path() / "reports");
  ASSERT_EQ(segments.size(), 1u);
  std::vector<json> events;
  for (int n = 1; fs::exists(segments[0] / ("event-" + std::to_string(n) + ".json")); ++n) {
    events.push_back(orv::testing::read_json(segments[0] / ("event-" + std::to_string(n) + ".json")));
  }
  std::vector<std::string> kinds;
  for (const json& e : events) {
    kinds.push_back(e.value("status", "") + "/" + e.value("result", json::object()).value("status", ""));
  }
  const std::vector<std::string> expected = {
      "CAPTURE_STARTED/",         "STARTING/",
      "SETTLING/",                "READY/",
      "SETTLING/",                "DETECTION/DART_CANDIDATE",
      "DETECTION/DART_CANDIDATE", "DETECTION/DART_CANDIDATE",
      "HAND_OR_MOTION/TAKEOUT_IN_PROGRESS", "DETECTION/EMPTY_RESET",
      "RECOGNITION_ERROR/RECOGNITION_ERROR"};
  ASSERT_EQ(kinds, expected);
  std::vector<const json*> decisions;
  for (const json& e : events) {
    const std::string status = e.value("status", "");
    if (status == "DETECTION" || status == "HAND_OR_MOTION" || status == "RECOGNITION_ERROR") {
      decisions.push_back(&e);
      EXPECT_EQ(e["images"].size(), 3u) << status;
      for (const json& image : e["images"]) EXPECT_TRUE(fs::exists(segments[0] / image.get<std::string>()));
    }
  }
  ASSERT_EQ(decisions.size(), 6u);
  for (std::size_t d = 0; d < 3; ++d) {
    EXPECT_EQ((*decisions[d])["result"]["entry"]["field"]["nominal_field"], sequence_.darts[d].field);
    EXPECT_EQ((*decisions[d])["sequences"], detections[d]->body["sequences"]);
  }
  EXPECT_EQ((*decisions[3])["sequences"], hand.body["sequences"]);
  const json& fault = *decisions[5];
  EXPECT_EQ(fault["fault_phase"], "classic_motion");
  EXPECT_EQ(fault["error"], error);
  EXPECT_EQ(fault["image_role"], "OWNED_POLL_FRAMES_AT_ERROR");
  EXPECT_EQ(fault["sequences"], json::array({failing + 1, failing + 1, failing + 1}));
}

// The reset button and the empty-board confirmation take only frames captured after the
// request; both give up after 8 s without such frames (the test clock drives the limits).
TEST_F(RuntimeRound, ResetAndEmptyConfirmationTakeFramesCapturedAfterTheRequest) {
  set_startup_ready(false);
  now_s = kT0 - 1.0;
  ASSERT_EQ(call({{"command", "start"}, {"config", config_}})["status"], "CAPTURE_STARTED");
  int f = 0;
  for (; f < kStartupFrames + 20; ++f) {
    const json reply = step(f);
    ASSERT_TRUE(reply.contains("class") || (f < kStartupFrames && reply["status"] == "STARTING")) << f << reply;
  }
  EXPECT_EQ(call({{"command", "reset_reference"}}), json({{"error", "EXPLICIT_RESET_REQUIRED"}}));

  // Reset button: a triplet that arrives after the request but was captured before it waits.
  const double requested = now_s;
  EXPECT_EQ(call({{"command", "reset_reference"}, {"user_requested", true}}),
            json({{"calibration_preserved", true}, {"status", "RESET_REFERENCE_PENDING"}}));
  for (int c = 0; c < 3; ++c) publish_frame_at(c, render(f, c), requested - 0.001);
  now_s = requested + 0.02;
  EXPECT_EQ(call({{"command", "poll"}}), json({{"status", "RESET_REFERENCE_PENDING"}}));
  EXPECT_EQ(call({{"command", "status"}})["reset_pending"], true);
  const json reset = step(++f);
  ASSERT_EQ(reset["status"], "DETECTION") << reset;
  EXPECT_EQ(reset["result"]["reason"], "USER_RESET_REFERENCE");
  EXPECT_EQ(reset["result"]["reference_source"], "CURRENT_FRAMES_BY_RESET_BUTTON");
  EXPECT_NEAR(reset["result"]["reset_ms"].get<double>(), (now_s - requested) * 1000.0, 1e-6);
  for (const json& frame : call({{"command", "media_frames"}})) {
    ASSERT_TRUE(frame.is_object());
    EXPECT_EQ(frame["number"], f + 1);
    EXPECT_GT(frame["timestamp"].get<double>(), requested);
  }
  EXPECT_EQ(call({{"command", "status"}})["reset_pending"], false);
  EXPECT_FALSE(step(++f)["status"] == "DETECTION");  // one DETECTION per reset

  // Without fresh frames the request is given up after 8 s and the references stay.
  EXPECT_EQ(call({{"command", "reset_reference"}, {"user_requested", true}})["status"], "RESET_REFERENCE_PENDING");
  now_s += 7.9;
  EXPECT_EQ(call({{"command", "poll"}}), json({{"status", "RESET_REFERENCE_PENDING"}}));
  EXPECT_EQ(call({{"command", "status"}})["reset_pending"], true);
  now_s += 0.2;
  EXPECT_EQ(call({{"command", "poll"}}), json({{"reason", "NO_FRESH_CAMERA_FRAMES"}, {"status", "RESET_REFERENCE_FAILED"}}));
  EXPECT_EQ(call({{"command", "status"}})["reset_pending"], false);

  // The empty-board confirmation: the first call names the folder, the next one with frames
  // captured after it completes; the poll after it answers the engine's reply.
  const std::string folder = (folder_.path() / "empty").string();
  const json confirm = {{"command", "confirm_empty"}, {"empty_confirmed", true}, {"folder", folder}};
  f += 300;  // eight seconds later
  step(f);
  EXPECT_EQ(call(confirm), json({{"status", "WAIT_CAMERA_FRAMES"}}));
  EXPECT_EQ(call(confirm), json({{"status", "WAIT_CAMERA_FRAMES"}}));  // no frames since
  step(++f);
  EXPECT_EQ(call(confirm), json({{"calibration_preserved", true}, {"status", "EMPTY_CONFIRMED"}}));
  for (int k = 1; k <= 3; ++k) EXPECT_TRUE(fs::exists(fs::path(folder) / ("CAM_" + std::to_string(k) + ".png")));
  const json next = call({{"command", "poll"}});
  EXPECT_EQ(next["status"], "DETECTION") << next;
  EXPECT_EQ(next["result"]["status"], "STARTUP_READY") << next;
  EXPECT_EQ(call({{"command", "status"}})["setup_only"], false);

  // A confirmation that sees no fresh frames for more than 8 s is refused.
  const json other = {{"command", "confirm_empty"}, {"empty_confirmed", true}, {"folder", folder + "-b"}};
  EXPECT_EQ(call(other), json({{"status", "WAIT_CAMERA_FRAMES"}}));
  now_s += 8.1;
  EXPECT_EQ(call(other), json({{"error", "NO_FRESH_FRAMES_FOR_EMPTY_CONFIRMATION"}}));
}

// A start prepared for the running set-up preview keeps its cameras only while each delivers
// frames younger than half a second (the runtime's clock), before the preparation's deadline;
// a changed saved reference is refused either way.
TEST_F(RuntimeRound, PreparedStartKeepsLiveCamerasOnly) {
  struct Case {
    const char* name;
    double frame_age;  // s, when start is called
    double deadline;   // s after the preparation
    bool touch_reference;
    std::string status;  // of the start, or its error
    bool reused;
  };
  const std::vector<Case> cases = {
      {"live cameras", 0.1, 120.0, false, "CAPTURE_STARTED", true},
      {"frames 0.6 s old", 0.6, 120.0, false, "CAPTURE_STARTED", false},
      {"preparation expired", 0.1, -1.0, false, "CAPTURE_STARTED", false},
      {"a saved reference changed", 0.1, 120.0, true, "SAVED_REFERENCE_CHANGED", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    int opens = 0;
    r_->open_cameras = [&opens](runtime::Runtime& r, const json&, const std::string&) {
      ++opens;
      r.camera_opened = {true, true, true};
    };
    ASSERT_EQ(call({{"command", "preview_start"}, {"config", config_}})["status"], "PREVIEW_STARTED");
    ASSERT_EQ(opens, 1);
    // The frozen pictures of the set-up and the preparation, as the calibration commands leave them.
    for (int cam = 0; cam < 3; ++cam) {
      r_->snapshot_images[static_cast<std::size_t>(cam)] = cv::imread(config_["references"][cam].get<std::string>());
      std::lock_guard<std::mutex> lock(capture::slot_at(cam)->mutex);
      capture::slot_at(cam)->format_matches_requested = true;
    }
    set_startup_ready(true);
    r_->prepared_start = runtime::config_signature(config_);
    r_->prepared_start_deadline = now_s + c.deadline;
    for (int cam = 0; cam < 3; ++cam) publish_frame_at(cam, render(0, cam), now_s);
    now_s += c.frame_age;
    if (c.touch_reference) {  // one pixel of the saved file (the next SetUp writes it anew)
      cv::Mat touched = r_->snapshot_images[1].clone();
      touched.at<cv::Vec3b>(10, 10)[0] ^= 1;
      ASSERT_TRUE(cv::imwrite(config_["references"][1].get<std::string>(), touched));
    }
    const json reply = call({{"command", "start"}, {"config", config_}});
    if (c.status == "CAPTURE_STARTED") {
      EXPECT_EQ(reply["status"], c.status) << reply;
      EXPECT_EQ(reply["capture_reused"], c.reused);
      EXPECT_EQ(opens, c.reused ? 1 : 2);  // kept, or opened anew
    } else {
      EXPECT_EQ(reply, json({{"error", c.status}}));
    }
    TearDown();
  }
}

}  // namespace
