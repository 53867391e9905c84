// The room changes while the board runs, through the runtime's poll on rendered clips of a visit
// (three darts a second apart, then the pull): the light switched on or off at once (8–15 %
// brighter or darker) before the visit, between its darts or while its darts are in the board,
// and one camera knocked by a few pixels before the visit or between its darts. Every dart must
// be reported with its field, then the pull; no dart nobody threw; and the detections say what
// happened in the window's words. Frame f is captured at exactly f / 30 s and polled 5 ms later on
// the runtime's (test) clock; the cameras send JPEG packets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "boardsim.h"
#include "engine/rendered_runtime.h"

using nlohmann::json;
using orv::testing::trace;
namespace sim = orv::boardsim;

namespace {

constexpr int kAfterFrames = 30;   // the board stays as the clip ends for one more second
constexpr int kLeadIn = 90;        // empty board before the visit: the engine settles in its first 20
constexpr int kSettled = 18;       // frames after a dart lands: decided, and its wait over

enum class When { BeforeTheVisit, BetweenDarts, DartsInTheBoard };

struct Change {
  const char* name;
  When when;
  double light = 1.0;      // the room's light from then on
  int camera = 0;          // 1..3: the camera knocked
  cv::Point moved{0, 0};   // by this much
  bool auto_realign = true;
  unsigned seed = 1;
};

void PrintTo(const Change& change, std::ostream* out) { *out << change.name << " seed " << change.seed; }

int change_frame(const sim::Sequence& clip, When when) {
  switch (when) {
    case When::BeforeTheVisit: return clip.darts[0].lands - 60;
    case When::BetweenDarts: return clip.darts[0].lands + kSettled;
    case When::DartsInTheBoard: return clip.darts[2].lands + kSettled;
  }
  return 0;
}

class RoomChanges : public orv::testing::RenderedRuntime, public ::testing::WithParamInterface<Change> {
 protected:
  void SetUp() override {
    sim::SequenceOptions options;
    options.lead_in_frames = kLeadIn;
    clip_ = sim::make_sequence(sim::SequenceKind::Visit, GetParam().seed, options);
    const Change& change = GetParam();
    const int at = change_frame(clip_, change.when);
    if (change.light != 1.0) sim::change_light(clip_, at, change.light);
    if (change.camera > 0) sim::move_camera(clip_, at, change.camera - 1, change.moved);
    ASSERT_NO_FATAL_FAILURE(set_up_for(clip_));
    config_["auto_realign"] = change.auto_realign;
  }

  // Plays the clip and two seconds after it.
  void play() {
    ASSERT_EQ(call({{"command", "start"}, {"config", config_}})["status"], "CAPTURE_STARTED");
    const int frames = static_cast<int>(clip_.frames.size()) + kAfterFrames;
    for (int f = 0; f < frames; ++f) step_clip(f, clip_);
  }

  // The detections but those that only say the room changed.
  std::vector<orv::testing::Detection> events() const {
    std::vector<orv::testing::Detection> out;
    for (const orv::testing::Detection& d : detections_) {
      if (d.status() != "BACKGROUND_REFRESH") out.push_back(d);
    }
    return out;
  }

  // Whether any detection carries `key` (true or an object).
  bool said(const char* key) const {
    for (const orv::testing::Detection& d : detections_) {
      const json& value = d.result.value(key, json(nullptr));
      if (value == true || (value.is_object() && !value.empty())) return true;
    }
    return false;
  }

  sim::Sequence clip_;
};

// The visit dart for dart with the rendered fields, then the hand that pulls the darts and the
// empty board; nothing else but the room's own detections, which say what changed.
TEST_P(RoomChanges, EveryDartIsScoredAndTheRoomIsNamed) {
  ASSERT_NO_FATAL_FAILURE(play());
  SCOPED_TRACE("thrown: " + orv::testing::thrown(clip_) + "| seen: " + trace(detections_));
  ASSERT_NO_FATAL_FAILURE(orv::testing::expect_visit(events(), clip_));
  EXPECT_EQ(call({{"command", "status"}})["hand_confirmed"], false);

  const Change& change = GetParam();
  if (std::abs(change.light - 1.0) >= 0.1) {
    EXPECT_TRUE(said(change.when == When::BeforeTheVisit ? "tone_tolerant" : "light_adapted"));
  }
  const double moved = std::hypot(change.moved.x, change.moved.y);
  if (change.camera > 0 && moved >= 2.0 && moved <= 12.0) {
    EXPECT_TRUE(said(change.auto_realign ? "camera_realigned" : "camera_guard_warning"));
  }
  // Moved beyond what a re-alignment follows: named, and left out of the decisions after it,
  // which the two other cameras decide.
  if (moved > 12.0) {
    bool named = false;
    for (const orv::testing::Detection& d : detections_) {
      named = named || d.result.value("reason", "") == "CAMERA_DISPLACEMENT_EXCEEDS_AUTO_LIMIT";
    }
    EXPECT_TRUE(named);
    for (const orv::testing::Detection& d : events()) {
      if (d.status() != "DART_CANDIDATE") continue;
      const json& camera = d.result["classic"]["cameras"][std::string("CAM_") + std::to_string(change.camera)];
      EXPECT_EQ(camera.value("error", ""), "CAMERA_DISPLACED") << camera;
      EXPECT_EQ(d.result.value("displaced_cameras", json::array()),
                json::array({std::string("CAM_") + std::to_string(change.camera)}));
    }
  }
}

// The room changes between the board's confirmation and the engine's start: the quick
// calibration's snapshot of the empty board, then the light switched on while the set-up is open
// and the visit's three darts thrown meanwhile; and a camera knocked since the board was
// calibrated, found at a plain start. The confirmed board is carried into the room the start
// sees, so that the darts thrown while the set-up was open are decided one by one as thrown, a
// knocked camera is re-aligned, and the start says what changed.
class RoomAtTheStart : public orv::testing::RenderedRuntime {
 protected:
  void SetUp() override {
    sim::SequenceOptions options;
    options.lead_in_frames = kLeadIn;
    clip_ = sim::make_sequence(sim::SequenceKind::Visit, 1, options);
  }
  void play_to(int frame) {
    while (f_ < frame) step_clip(f_++, clip_);
  }
  bool said(const char* key) const {
    for (const orv::testing::Detection& d : detections_) {
      const json& value = d.result.value(key, json(nullptr));
      if (value == true || (value.is_object() && !value.empty())) return true;
    }
    return false;
  }
  std::vector<orv::testing::Detection> events() const {
    std::vector<orv::testing::Detection> out;
    for (const orv::testing::Detection& d : detections_) {
      if (d.status() != "BACKGROUND_REFRESH") out.push_back(d);
    }
    return out;
  }

  sim::Sequence clip_;
  int f_ = 0;
};

class LightWhileTheQuickCalibrationIsOpen : public RoomAtTheStart, public ::testing::WithParamInterface<int> {};

// The light switches on before the visit's first dart or between its first two darts, all three
// thrown while the set-up is open.
TEST_P(LightWhileTheQuickCalibrationIsOpen, EveryDartIsDecidedAsThrown) {
  const int snapshot_at = clip_.darts[0].lands - 40;
  sim::change_light(clip_, clip_.darts[0].lands + GetParam(), 1.12);
  ASSERT_NO_FATAL_FAILURE(set_up_for(clip_));
  ASSERT_EQ(call({{"command", "start"}, {"config", config_}})["status"], "CAPTURE_STARTED");
  ASSERT_NO_FATAL_FAILURE(quick_calibration(snapshot_at, clip_.darts[2].lands + 12, [&](int f) { play_to(f); }));
  play_to(static_cast<int>(clip_.frames.size()) + kAfterFrames);
  SCOPED_TRACE("thrown: " + orv::testing::thrown(clip_) + "| seen: " + trace(detections_));
  ASSERT_NO_FATAL_FAILURE(orv::testing::expect_visit(events(), clip_));
  EXPECT_TRUE(said("tone_tolerant") || said("light_adapted"));
  for (const orv::testing::Detection& d : detections_) {
    EXPECT_FALSE(d.result.value("possible_missed_dart", false)) << "named as missing at " << d.frame;
  }
}

INSTANTIATE_TEST_SUITE_P(Moments, LightWhileTheQuickCalibrationIsOpen, ::testing::Values(-25, 15),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param < 0 ? std::string("BeforeTheFirstDart") : std::string("AfterTheFirstDart");
                         });

TEST_F(RoomAtTheStart, ACameraKnockedSinceTheCalibrationIsRealignedAtTheStart) {
  const sim::Sequence calibrated = clip_;
  sim::move_camera(clip_, 0, 1, {3, -2});
  // The board's references and calibration are those of the camera before it was knocked.
  ASSERT_NO_FATAL_FAILURE(set_up_for(calibrated));
  ASSERT_EQ(call({{"command", "start"}, {"config", config_}})["status"], "CAPTURE_STARTED");
  play_to(static_cast<int>(clip_.frames.size()) + kAfterFrames);
  SCOPED_TRACE("thrown: " + orv::testing::thrown(clip_) + "| seen: " + trace(detections_));
  ASSERT_NO_FATAL_FAILURE(orv::testing::expect_visit(events(), clip_));
  ASSERT_TRUE(said("camera_realigned"));
  for (const orv::testing::Detection& d : detections_) {
    const json& realigned = d.result.value("camera_realigned", json::object());
    if (!realigned.contains("CAM_2")) continue;
    EXPECT_NEAR(realigned["CAM_2"]["dx"].get<double>(), 3.0, 0.4) << realigned;
    EXPECT_NEAR(realigned["CAM_2"]["dy"].get<double>(), -2.0, 0.4) << realigned;
  }
}

// ORV_ROOM_SEEDS=N runs seeds 1..N of each (the ten runs of a trial); one seed otherwise.
std::vector<Change> changes() {
  const char* wanted = std::getenv("ORV_ROOM_SEEDS");
  const unsigned seeds = wanted != nullptr && std::atoi(wanted) > 0 ? static_cast<unsigned>(std::atoi(wanted)) : 1u;
  const std::vector<Change> table = {
      {"Light12BrighterBeforeTheVisit", When::BeforeTheVisit, 1.12},
      {"Light12DarkerBeforeTheVisit", When::BeforeTheVisit, 0.88},
      {"Light10BrighterBetweenDarts", When::BetweenDarts, 1.10},
      {"Light15DarkerBetweenDarts", When::BetweenDarts, 0.85},
      {"Light8DarkerWithDartsIn", When::DartsInTheBoard, 0.92},
      {"Light15BrighterWithDartsIn", When::DartsInTheBoard, 1.15},
      {"Camera2Moved2Right1DownBeforeTheVisit", When::BeforeTheVisit, 1.0, 2, {2, 1}},
      {"Camera1Moved2LeftBetweenDarts", When::BetweenDarts, 1.0, 1, {-2, 0}},
      {"Camera3Moved1UpBetweenDarts", When::BetweenDarts, 1.0, 3, {0, -1}},
      {"Camera3Moved3DownBeforeTheVisit", When::BeforeTheVisit, 1.0, 3, {0, 3}},
      {"Camera2Moved2LeftNotRealigned", When::BetweenDarts, 1.0, 2, {-2, 0}, false},
      {"Camera1Moved20DownBeforeTheVisit", When::BeforeTheVisit, 1.0, 1, {0, 20}},
  };
  std::vector<Change> out;
  for (unsigned seed = 1; seed <= seeds; ++seed) {
    for (Change change : table) {
      change.seed = seed;
      out.push_back(change);
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Room, RoomChanges, ::testing::ValuesIn(changes()),
                         [](const ::testing::TestParamInfo<Change>& info) {
                           return std::string(info.param.name) + "_seed" + std::to_string(info.param.seed);
                         });

}  // namespace
