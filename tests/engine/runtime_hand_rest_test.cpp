// A hand that rests still at the board, through the runtime's poll on rendered clips: a player
// who leans on the empty board (or holds it while talking) for 2.5 s or 5 s and then throws a
// visit, darts a second apart (the first one also while the hand is still leaving); and a hand
// that rests on the visit's darts before it pulls them.
// Frame f is captured at exactly f / 30 s and polled 5 ms later on the runtime's (test) clock;
// the cameras send JPEG packets. Every dart must be reported with its field, the pull must end the
// visit, no dart nobody threw may be reported, and a board with a hand in front of it is never
// reported ready for a throw.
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

constexpr int kAfterFrames = 60;  // the board stays as the clip ends for two more seconds

struct Clip {
  const char* name;
  sim::SequenceKind kind;
  int rest_frames;
  unsigned seed;
  bool dart_while_leaving = false;  // the first dart lands while the resting hand leaves
  int lead_in = 40;                 // empty-board frames before the hand comes
};

void PrintTo(const Clip& clip, std::ostream* out) { *out << clip.name << " seed " << clip.seed; }

class HandAtTheBoard : public orv::testing::RenderedRuntime, public ::testing::WithParamInterface<Clip> {
 protected:
  void SetUp() override {
    sim::SequenceOptions options;
    options.lead_in_frames = GetParam().lead_in;
    options.hand_rest_frames = GetParam().rest_frames;
    options.dart_while_hand_leaves = GetParam().dart_while_leaving;
    clip_ = sim::make_sequence(GetParam().kind, GetParam().seed, options);
    ASSERT_NO_FATAL_FAILURE(set_up_for(clip_));
  }

  // The frames in which a hand is in the picture and no dart has landed yet (none when the hand
  // was there as the board started: the engine's references hold it, as they hold the board).
  bool hand_before_darts(int f) const {
    if (GetParam().lead_in < 10) return false;
    const int first_dart = clip_.darts.empty() ? static_cast<int>(clip_.frames.size()) : clip_.darts[0].lands;
    return f < first_dart && f < static_cast<int>(clip_.frames.size()) &&
           !clip_.frames[static_cast<std::size_t>(f)].hands.empty();
  }

  sim::Sequence clip_;
};

// The visit is reported dart for dart with the rendered fields, then the hand that pulls the darts
// and the empty board; nothing else. While the hand rests in front of the empty board the board
// is never ready for a throw.
TEST_P(HandAtTheBoard, EveryDartIsScoredAndThePullEndsTheVisit) {
  ASSERT_EQ(call({{"command", "start"}, {"config", config_}})["status"], "CAPTURE_STARTED");
  const int frames = static_cast<int>(clip_.frames.size()) + kAfterFrames;
  int ready_with_hand = 0;
  for (int f = 0; f < frames; ++f) {
    const json reply = step_clip(f, clip_);
    const json& state = reply.contains("motion_state") ? reply["motion_state"] : json();
    // The poll answers for the picture a hand is in once the hand has settled there.
    if (hand_before_darts(f) && hand_before_darts(f - 10) && state.is_object() &&
        state.value("ready_for_next_throw", false)) {
      ++ready_with_hand;
    }
  }
  SCOPED_TRACE("thrown: " + orv::testing::thrown(clip_) + "| seen: " + trace(detections_));
  EXPECT_EQ(ready_with_hand, 0) << "the board was reported ready with a hand in front of it";
  ASSERT_NO_FATAL_FAILURE(orv::testing::expect_visit(detections_, clip_));
  EXPECT_EQ(call({{"command", "status"}})["hand_confirmed"], false);
}

// Two seeds of each; ORV_HAND_REST_SEEDS=N runs seeds 1..N (the ten runs of a trial).
std::vector<Clip> clips() {
  const char* wanted = std::getenv("ORV_HAND_REST_SEEDS");
  const unsigned seeds = wanted != nullptr && std::atoi(wanted) > 0 ? static_cast<unsigned>(std::atoi(wanted)) : 2u;
  std::vector<Clip> out;
  for (unsigned seed = 1; seed <= seeds; ++seed) {
    out.push_back({"OnTheEmptyBoardFor2_5s", sim::SequenceKind::RestingHand, 75, seed});
    out.push_back({"OnTheEmptyBoardFor5s", sim::SequenceKind::RestingHand, 150, seed});
    out.push_back({"OnTheDartsFor2_5s", sim::SequenceKind::HandOnDarts, 75, seed});
    out.push_back({"OnTheDartsFor5s", sim::SequenceKind::HandOnDarts, 150, seed});
    out.push_back({"LeavingAsTheFirstDartLands", sim::SequenceKind::RestingHand, 75, seed, true});
    // The hand is there as the board starts: the start's references take it in, and where it
    // leaves, the board goes back to how it was confirmed empty.
    out.push_back({"RestingAsTheBoardStarts", sim::SequenceKind::RestingHand, 150, seed, false, 1});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Rests, HandAtTheBoard, ::testing::ValuesIn(clips()),
                         [](const ::testing::TestParamInfo<Clip>& info) {
                           return std::string(info.param.name) + "_seed" + std::to_string(info.param.seed);
                         });

}  // namespace
