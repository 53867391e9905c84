// Whether the darts of an interrupted visit are still in the board, read from rendered pictures:
// the renderer's empty board is the calibration's reference, its darts land where its truth says,
// and the positions asked for are the truth's tips (the engine scores within 3 mm of them). And
// the quick calibration's new references, taken from the same board only once it stands still.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>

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

// The round with only its first `darts` darts: the hand that pulls them still reaches for the
// places of the others.
sim::Sequence round_with(int darts) {
  sim::Sequence sequence = round_sequence();
  const auto thrown = [&](const sim::Dart& dart) {
    for (int d = 0; d < darts; ++d) {
      if (sequence.darts[static_cast<std::size_t>(d)].dart.tip_mm == dart.tip_mm) return true;
    }
    return false;
  };
  for (sim::Scene& scene : sequence.frames) {
    std::erase_if(scene.darts, [&](const sim::Dart& dart) { return !thrown(dart); });
  }
  sequence.darts.resize(static_cast<std::size_t>(darts));
  return sequence;
}

json asked_darts(int darts) {
  json asked = json::array();
  for (const cv::Point2d& tip : tips(darts)) asked.push_back({tip.x, tip.y});
  return asked;
}

// A board started with darts of an interrupted visit in it, fed a clip frame by frame: the poll
// replies that bring a detection, in order.
class RuntimeInterruptedVisit : public RuntimeDartCheck {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    cv::setNumThreads(1);
#endif
    RuntimeDartCheck::SetUp();
    fed_ = 0;
    detections_.clear();
    trace_.clear();
    shown_clip_ = nullptr;
    set_startup_ready(false);
    now_s = 99.0;
    ASSERT_EQ(call({{"command", "start"}, {"config", config_}})["status"], "CAPTURE_STARTED");
  }

  // Publishes frame `frame` of `clip` to the three cameras and polls; a detection is kept.
  json feed(const sim::Sequence& clip, int frame) {
    const double captured = 100.0 + fed_ / 30.0;
    if (&clip != shown_clip_ || frame != shown_frame_) {
      for (std::size_t c = 0; c < 3; ++c) shown_[c] = sim::render_frame(clip, frame, static_cast<int>(c));
      shown_clip_ = &clip;
      shown_frame_ = frame;
    }
    for (int c = 0; c < 3; ++c) publish_frame_at(c, shown_[static_cast<std::size_t>(c)].clone(), captured);
    if (fed_ == 4) set_startup_ready(true);
    ++fed_;
    now_s = captured + 0.005;
    json reply = call({{"command", "poll"}});
    if (reply.value("status", "") == "DETECTION") {
      const json& result = reply["result"];
      trace_ += result.value("status", "") + (reply.value("hand_confirmed", false) ? "+hand " : " ");
      detections_.push_back(reply);
    }
    return reply;
  }
  // Feeds `clip` from `first` up to `end` (its end when negative), then the picture before it
  // `still` more times; `after` sees each frame fed. A still board between the clip's events is
  // shown as the frame after the event (the same board).
  void play(const sim::Sequence& clip, int first, int end = -1, int still = 30,
            const std::function<void(int)>& after = {}) {
    if (end < 0) end = static_cast<int>(clip.frames.size());
    const auto moves = [&](int f) {
      return f > 0 && (!clip.frames[static_cast<std::size_t>(f)].hands.empty() ||
                       clip.frames[static_cast<std::size_t>(f)].darts.size() !=
                           clip.frames[static_cast<std::size_t>(f) - 1].darts.size());
    };
    int shown = first;
    for (int f = first; f < end + still; ++f) {
      const int at = std::min(f, end - 1);
      if (moves(at) || moves(at - 1)) shown = at;
      feed(clip, shown);
      if (after) after(f);
    }
  }
  // The detections since the last call, as "status" words (a confirmed hand as "+hand").
  std::string seen() { return std::exchange(trace_, std::string()); }

  int fed_ = 0;
  std::vector<json> detections_;
  std::string trace_;
  const sim::Sequence* shown_clip_ = nullptr;
  int shown_frame_ = -1;
  std::array<cv::Mat, 3> shown_;
};

// The board stopped in the middle of a visit and started again with its darts in: the visit
// goes on, and the pull of its darts is its takeout, a hand and then the empty board, as after any
// visit; darts thrown after the start go on in the visit's count (three in all), those thrown
// before the decision too, and the visit after it is the engine's own again. The engine does not
// take the darts for the empty board (their pull would be no change, no takeout would come, and
// the next visit's darts would be counted on from none).
TEST_F(RuntimeInterruptedVisit, ThePullOfTheDartsOfAVisitThatGoesOnIsItsTakeout) {
  struct Case {
    const char* name;
    int carried;  // darts of the visit in the board at the start
    int thrown;   // darts of the round of which the clip starts with `carried` in the board
    int before;   // of them, darts thrown before the decision
    const char* after_decision;
    bool early = false;  // the visit goes on before the engine has started (the user's answer)
  };
  const Case cases[] = {
      {"one dart in, pulled", 1, 1, 0, "TAKEOUT_IN_PROGRESS+hand EMPTY_RESET "},
      {"three darts in, pulled", 3, 3, 0, "TAKEOUT_IN_PROGRESS+hand EMPTY_RESET "},
      {"one dart in, two more thrown, all pulled", 1, 3, 0,
       "DART_CANDIDATE DART_CANDIDATE TAKEOUT_IN_PROGRESS+hand EMPTY_RESET "},
      {"one dart in, one thrown before the decision and one after, all pulled", 1, 3, 1,
       "DART_CANDIDATE TAKEOUT_IN_PROGRESS+hand EMPTY_RESET "},
      {"one dart in, going on before the engine started, pulled", 1, 1, 0, "TAKEOUT_IN_PROGRESS+hand EMPTY_RESET ",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const sim::Sequence clip = round_with(c.thrown);
    const int start = frame_with(c.carried);
    const int decided = frame_with(c.carried + c.before);
    if (c.early) {
      const json carried = call({{"command", "visit_goes_on"}, {"darts", asked_darts(c.carried)}});
      EXPECT_EQ(carried, json({{"status", "CARRIED_AT_ENGINE_START"}, {"carried", c.carried}}));
    }
    for (int f = 0; f < 40; ++f) feed(clip, start);
    play(clip, start, decided, 0);
    if (!c.early) {
      const json read = call({{"command", "check_darts"}, {"darts", asked_darts(c.carried)}});
      ASSERT_EQ(read["status"], "DARTS_IN_BOARD") << read.dump();
      const json carried = call({{"command", "visit_goes_on"}, {"darts", asked_darts(c.carried)}});
      EXPECT_EQ(carried, json({{"status", "DARTS_CARRIED"}, {"carried", c.carried}, {"darts", c.carried + c.before}}));
    }

    play(clip, decided);
    EXPECT_EQ(seen(), std::string(c.before > 0 ? "DART_CANDIDATE " : "") + c.after_decision);
    for (std::size_t d = 0; d + 2 < detections_.size(); ++d) {
      const json& entry = detections_[d]["result"]["entry"];
      EXPECT_EQ(entry["id"], d + 1);  // the engine's own count in its round; the game's goes on
      EXPECT_EQ(entry["field"]["nominal_field"], round_sequence().darts[c.carried + d].field);
    }
    ASSERT_FALSE(detections_.empty());
    EXPECT_EQ(detections_.back()["result"]["status"], "EMPTY_RESET");
    EXPECT_EQ(detections_.back()["result"]["round"], 2);

    // The next visit is the engine's own: its first dart is the first of the engine's next
    // round, counted from none.
    detections_.clear();
    play(round_sequence(), 0, frame_with(1), 0);
    EXPECT_EQ(seen(), "DART_CANDIDATE ");
    ASSERT_FALSE(detections_.empty());
    const json& next = detections_[0]["result"];
    EXPECT_EQ(next["entry"]["id"], 1);
    EXPECT_EQ(next["entry"]["round"], 2);
    EXPECT_EQ(next["entry"]["field"]["nominal_field"], round_sequence().darts[0].field);
    EXPECT_EQ(next["motion_state"]["internal_darts_after_action"], 1);
    TearDown();
  }
}

// The decision may come long after the start (the game's context late): it reads the board as it
// stands then. Pulled by then, the board is empty; while the hand is at it, it is waited for;
// after a takeout since the start, the visit is over whatever the board shows, not the board as it
// first stood still after the start, with the darts still in.
TEST_F(RuntimeInterruptedVisit, TheDartsAreReadOnTheBoardAsItStandsAtTheDecision) {
  struct Case {
    const char* name;
    int thrown;  // darts of the round of which the clip starts with dart 1 in the board
    json expected;
  };
  const Case cases[] = {
      {"the dart pulled", 1, {{"status", "BOARD_EMPTY"}, {"takeout_seen", false}}},
      {"two more thrown and all pulled", 3, {{"status", "BOARD_EMPTY"}, {"takeout_seen", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const sim::Sequence clip = round_with(c.thrown);
    const int start = frame_with(1);
    for (int f = 0; f < 40; ++f) feed(clip, start);
    ASSERT_EQ(call({{"command", "check_darts"}, {"darts", asked_darts(1)}})["status"], "DARTS_IN_BOARD");
    const int hand_in = event_frame("hand_in");
    const int hand_out = event_frame("hand_out");
    int waited = 0;
    play(clip, start + 1, -1, 30, [&](int f) {
      // With darts thrown since, the board before them is read (the pull is no matter then).
      if (c.thrown > 1 || f < hand_in + 3 || f > hand_out) return;
      const json read = call({{"command", "check_darts"}, {"darts", asked_darts(1)}});
      EXPECT_NE(read["status"], "DARTS_IN_BOARD") << "frame " << f << ": " << read.dump();
      waited += read["status"] == "WAIT_STILL_BOARD" ? 1 : 0;
    });
    if (c.thrown == 1) {
      EXPECT_GT(waited, 5);
    }
    json read = call({{"command", "check_darts"}, {"darts", asked_darts(1)}});
    EXPECT_EQ(read["status"], c.expected["status"]) << read.dump();
    EXPECT_EQ(read["takeout_seen"], c.expected["takeout_seen"]) << read.dump();
    // The darts went out: a visit that goes on has none to carry.
    if (c.thrown == 3) {
      EXPECT_EQ(call({{"command", "visit_goes_on"}, {"darts", asked_darts(1)}})["status"], "TAKEOUT_SEEN");
    }
    TearDown();
  }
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

// Before a new empty-board reference the check reads the board as it stands now, and only while
// it stands still: darts thrown since the start count there, not in the start's picture.
TEST_F(RuntimeQuickSnapshot, TheDartCheckReadsTheCurrentBoardWhenAsked) {
  for (int f = 0; f < 30; ++f) feed(0);
  json asked = json::array();
  for (const cv::Point2d& tip : tips(2)) asked.push_back({tip.x, tip.y});
  const json current = {{"command", "check_darts"}, {"darts", asked}, {"current", true}};
  const json at_start = {{"command", "check_darts"}, {"darts", asked}};
  EXPECT_EQ(call(current)["status"], "BOARD_EMPTY");
  feed(frame_with(2));
  EXPECT_EQ(call(current)["status"], "WAIT_STILL_BOARD");
  for (int f = 0; f < 30; ++f) feed(frame_with(2));
  const json read = call(current);
  EXPECT_EQ(read["status"], "DARTS_IN_BOARD") << read.dump();
  EXPECT_EQ(call(at_start)["status"], "BOARD_EMPTY");
}

}  // namespace
