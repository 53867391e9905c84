// The classic session through the real library, driven with rendered board sequences.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "boardsim/boardsim.h"
#include "native_loader/native_loader.h"

using nlohmann::json;
namespace sim = orv::boardsim;

namespace {

struct Step {
  int frame;
  std::string cls;
  bool emit;
  std::string wait_reason;
  json decision;  // the classic_detect reply when the step emitted
};

class SessionRun {
 public:
  explicit SessionRun(orv::tools::NativeLibrary& lib) : lib_(lib), session_(lib.create()) {}
  ~SessionRun() { lib_.destroy(session_); }

  json call(json command, const std::vector<cv::Mat>& images) {
    json descriptors = json::array();
    for (const cv::Mat& m : images) {
      descriptors.push_back({{"pointer", reinterpret_cast<std::uintptr_t>(m.data)},
                             {"width", m.cols}, {"height", m.rows}, {"length", m.total() * 3}});
    }
    command["images"] = descriptors;
    return json::parse(lib_.call(session_, command.dump().c_str()));
  }

  // Arms with frame 0, starts, and steps through every frame; decides each emitted event.
  std::vector<Step> run(const sim::Sequence& sequence) {
    const auto frames = [&](int f) {
      return std::vector<cv::Mat>{sim::render_frame(sequence, f, 0), sim::render_frame(sequence, f, 1),
                                  sim::render_frame(sequence, f, 2)};
    };
    json calibrations = json::array();
    for (const sim::SimCamera& camera : sequence.cameras) {
      const cv::Matx33d h = sim::board_to_image(camera);
      calibrations.push_back({{h(0, 0), h(0, 1), h(0, 2)}, {h(1, 0), h(1, 1), h(1, 2)}, {h(2, 0), h(2, 1), h(2, 2)}});
    }
    const auto first = frames(0);
    EXPECT_EQ(call({{"command", "warm"}}, {})["status"], "WARM");
    EXPECT_EQ(call({{"command", "arm"}, {"calibrations", calibrations}}, first)["status"], "READY");
    EXPECT_EQ(call({{"command", "classic_start"}, {"fps", 30}}, first)["status"], "STARTUP_READY");
    std::vector<Step> steps;
    for (int f = 1; f < static_cast<int>(sequence.frames.size()); ++f) {
      const auto images = frames(f);
      const double t = 10.0 + f / 30.0;
      const json times = {t, t, t};
      const json reply = call({{"command", "classic_motion"}, {"times", times}, {"fps", 30}}, images);
      EXPECT_FALSE(reply.contains("error")) << reply;
      Step step{f, reply.value("class", ""), reply.value("emit", false),
                reply["motion_state"].value("wait_reason", ""), nullptr};
      if (step.emit) step.decision = call({{"command", "classic_detect"}, {"times", times}}, images);
      steps.push_back(step);
    }
    return steps;
  }

 private:
  orv::tools::NativeLibrary& lib_;
  void* session_;
};

std::vector<int> frames_of(const std::vector<Step>& steps, const std::string& cls) {
  std::vector<int> out;
  for (const Step& s : steps) {
    if (s.cls == cls) out.push_back(s.frame);
  }
  return out;
}

int event_frame(const sim::Sequence& sequence, const std::string& kind, int nth = 0) {
  for (const sim::Event& e : sequence.events) {
    if (e.kind == kind && nth-- == 0) return e.frame;
  }
  return -1;
}

TEST(SessionBoundary, RenderedRoundGivesWaitDartsHandAndTakeout) {
  orv::tools::NativeLibrary lib(ORV_LIBRARY_PATH);
  const sim::Sequence sequence = sim::make_sequence(sim::SequenceKind::Round, 3);
  SessionRun run(lib);
  const std::vector<Step> steps = run.run(sequence);
  std::string trace;
  for (const Step& s : steps) trace += std::to_string(s.frame) + ":" + s.cls + (s.emit ? "!" : "") + " ";

  // The start-up wait: fifteen frames, the last one STABLE.
  for (int i = 0; i < 14; ++i) {
    EXPECT_EQ(steps[static_cast<std::size_t>(i)].cls, "NONE") << trace;
    EXPECT_EQ(steps[static_cast<std::size_t>(i)].wait_reason, "STARTUP_WAIT") << trace;
  }
  EXPECT_EQ(steps[14].cls, "STABLE") << trace;

  // One DART per dart, soon after it lands, each followed by its wait.
  const std::vector<int> darts = frames_of(steps, "DART");
  ASSERT_EQ(darts.size(), sequence.darts.size()) << trace;
  for (std::size_t d = 0; d < darts.size(); ++d) {
    const int lands = sequence.darts[d].lands;
    EXPECT_GE(darts[d], lands + 2) << trace;  // seen on two frames, then stable
    EXPECT_LE(darts[d], lands + 8) << trace;
    const Step& dart = steps[static_cast<std::size_t>(darts[d] - 1)];
    EXPECT_TRUE(dart.emit);
    EXPECT_EQ(dart.decision["status"], "DART_CANDIDATE") << dart.decision;
    EXPECT_EQ(dart.decision["entry"]["id"], d + 1);
    for (int w = 1; w <= 6; ++w) {
      const Step& waiting = steps[static_cast<std::size_t>(darts[d] - 1 + w)];
      EXPECT_EQ(waiting.cls, w < 6 ? "NONE" : "STABLE") << trace;
    }
  }

  // The hand: HAND once while it is at the board, then TAKEOUT after it has left.
  const int hand_in = event_frame(sequence, "hand_in");
  const int hand_out = event_frame(sequence, "hand_out");
  const std::vector<int> hands = frames_of(steps, "HAND");
  ASSERT_EQ(hands.size(), 1u) << trace;
  EXPECT_GE(hands[0], hand_in) << trace;
  EXPECT_LT(hands[0], hand_out) << trace;
  const std::vector<int> takeouts = frames_of(steps, "TAKEOUT");
  ASSERT_FALSE(takeouts.empty()) << trace;
  EXPECT_GE(takeouts[0], hand_out) << trace;
  const Step& takeout = steps[static_cast<std::size_t>(takeouts[0] - 1)];
  ASSERT_TRUE(takeout.emit);
  EXPECT_EQ(takeout.decision["status"], "EMPTY_RESET") << takeout.decision;
  EXPECT_EQ(takeout.decision["round"], 2);
}

}  // namespace
