// The classic session through the real library, driven with rendered board sequences.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "boardsim/boardsim.h"
#include "native_loader/native_loader.h"
#include "engine/test_support.h"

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
    command["images"] = orv::testing::image_descriptors(images);
    return json::parse(lib_.call(session_, command.dump().c_str()));
  }

  // Arms with frame 0, starts, and steps through every frame; decides each emitted event.
  std::vector<Step> run(const sim::Sequence& sequence) { return run(sequence, {&sequence, &sequence, &sequence}); }

  // The same, with camera i seeing the scenes of views[i] (a copy with some darts left out
  // shows a dart hidden from that camera).
  std::vector<Step> run(const sim::Sequence& sequence, std::array<const sim::Sequence*, 3> views) {
    const auto frames = [&](int f) {
      return std::vector<cv::Mat>{sim::render_frame(*views[0], f, 0), sim::render_frame(*views[1], f, 1),
                                  sim::render_frame(*views[2], f, 2)};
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
      // As the runtime does: a quiet board gives the next dart its before pictures.
      if (step.cls == "STABLE") call({{"command", "classic_stable"}}, images);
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

namespace {

std::string describe(const std::vector<Step>& steps) {
  std::string trace;
  for (const Step& s : steps) {
    if (s.cls == "NONE" && !s.emit) continue;
    trace += std::to_string(s.frame) + ":" + s.cls + (s.emit ? "!" : "");
    if (s.emit) {
      trace += "[" + s.decision.value("status", std::string("?"));
      if (s.decision.contains("entry")) {
        trace += " " + s.decision["entry"]["field"].value("nominal_field", std::string()) + " " +
                 s.decision["entry"].value("method", std::string());
      }
      trace += "]";
    }
    trace += " ";
  }
  return trace;
}

const Step* first_emit_after(const std::vector<Step>& steps, int frame) {
  for (const Step& s : steps) {
    if (s.emit && s.frame >= frame) return &s;
  }
  return nullptr;
}

TEST(SessionBoundary, RoundDartsAreScoredWhereTheyLanded) {
  orv::tools::NativeLibrary lib(ORV_LIBRARY_PATH);
  const sim::Sequence sequence = sim::make_sequence(sim::SequenceKind::Round, 3);
  SessionRun run(lib);
  const std::vector<Step> steps = run.run(sequence);
  // Each dart gets an entry within a few millimetres of where it landed, in the right field.
  int right = 0;
  for (const sim::DartTruth& truth : sequence.darts) {
    const Step* step = first_emit_after(steps, truth.lands);
    ASSERT_NE(step, nullptr) << describe(steps);
    const json& entry = step->decision["entry"];
    ASSERT_TRUE(entry["board_xy_nominal_mm"].is_array()) << step->decision;
    const cv::Point2d found(entry["board_xy_nominal_mm"][0], entry["board_xy_nominal_mm"][1]);
    if (cv::norm(found - truth.dart.tip_mm) < 5.0 && entry["field"]["nominal_field"] == truth.field) {
      ++right;
    }
  }
  EXPECT_EQ(right, 3) << describe(steps);
}

TEST(SessionBoundary, BouncedDartIsAMissAndTheNextDartCounts) {
  orv::tools::NativeLibrary lib(ORV_LIBRARY_PATH);
  const sim::Sequence sequence = sim::make_sequence(sim::SequenceKind::Bouncer, 3);
  SessionRun run(lib);
  const std::vector<Step> steps = run.run(sequence);
  const int bounce = event_frame(sequence, "bounce_out");
  const Step* bounced = first_emit_after(steps, bounce);
  ASSERT_NE(bounced, nullptr) << describe(steps);
  const json& entry = bounced->decision["entry"];
  EXPECT_EQ(entry["bouncer"], true) << entry;
  EXPECT_EQ(entry["field"]["nominal_field"], "MISS");
  EXPECT_TRUE(entry["board_xy_nominal_mm"].is_null());
  EXPECT_EQ(entry["contact_position_valid"], false);
  EXPECT_EQ(bounced->decision["reason"], "CLASSIC_CONFIRMED_EVENT_NO_RETAINED_DART");
  const Step* next = first_emit_after(steps, bounced->frame + 1);
  ASSERT_NE(next, nullptr) << describe(steps);
  EXPECT_EQ(next->decision["entry"]["id"], 3);
  EXPECT_EQ(next->decision["entry"]["bouncer"], false);
}

TEST(SessionBoundary, HandThatTouchesNothingHoldsTheBoardUntilATakeoutOrReset) {
  orv::tools::NativeLibrary lib(ORV_LIBRARY_PATH);
  const sim::Sequence sequence = sim::make_sequence(sim::SequenceKind::EmptyHand, 3);
  SessionRun run(lib);
  const std::vector<Step> steps = run.run(sequence);
  const std::vector<int> hands = frames_of(steps, "HAND");
  ASSERT_EQ(hands.size(), 1u) << describe(steps);
  EXPECT_GE(hands[0], event_frame(sequence, "hand_in"));
  EXPECT_TRUE(frames_of(steps, "TAKEOUT").empty()) << describe(steps);
  EXPECT_EQ(frames_of(steps, "DART").size(), 1u) << describe(steps);  // the dart before the hand
  // The hand phase stays: the legacy state says a takeout is in progress.
  const json state = run.call({{"command", "classic_inspect"}, {"path", "/api/state"}}, {});
  EXPECT_EQ(state["status"], "Takeout in progress") << state;
  EXPECT_EQ(state["motion"]["block_reasons"][0], "CONFIRMED_HAND") << state["motion"]["block_reasons"];
}

TEST(SessionBoundary, DartPulledWithoutAHandIsRemovedNotCounted) {
  orv::tools::NativeLibrary lib(ORV_LIBRARY_PATH);
  sim::Sequence sequence = sim::make_sequence(sim::SequenceKind::Round, 3);
  // Take the first dart out, with no hand, twenty frames after the second one landed.
  const int pulled = sequence.darts[1].lands + 20;
  sequence.frames.resize(static_cast<std::size_t>(pulled + 20));
  for (std::size_t f = static_cast<std::size_t>(pulled); f < sequence.frames.size(); ++f) {
    sequence.frames[f] = sequence.frames[static_cast<std::size_t>(pulled - 1)];
    sequence.frames[f].hands.clear();
    sequence.frames[f].darts.erase(sequence.frames[f].darts.begin());
  }
  SessionRun run(lib);
  const std::vector<Step> steps = run.run(sequence);
  const Step* removal = first_emit_after(steps, pulled);
  ASSERT_NE(removal, nullptr) << describe(steps);
  EXPECT_EQ(removal->decision["status"], "DART_REMOVED") << removal->decision;
  EXPECT_GE(removal->decision.value("removal_cameras", 0), 2);
  EXPECT_EQ(removal->decision["entries"].size(), 2u);
  EXPECT_EQ(removal->decision["engine_flags"]["takeout"], true);
}

TEST(SessionBoundary, DartHiddenFromOneCameraIsStillScored) {
  orv::tools::NativeLibrary lib(ORV_LIBRARY_PATH);
  const sim::Sequence sequence = sim::make_sequence(sim::SequenceKind::Hidden, 3);
  SessionRun run(lib);
  const std::vector<Step> steps = run.run(sequence);
  for (const sim::DartTruth& truth : sequence.darts) {
    const Step* step = first_emit_after(steps, truth.lands);
    ASSERT_NE(step, nullptr) << describe(steps);
    const json& entry = step->decision["entry"];
    const bool hidden = !truth.tip_visible[0] || !truth.tip_visible[1] || !truth.tip_visible[2];
    if (!hidden) continue;
    EXPECT_EQ(entry["field"]["nominal_field"], truth.field) << step->decision["classic"]["method"];
    ASSERT_TRUE(entry["board_xy_nominal_mm"].is_array());
    const cv::Point2d found(entry["board_xy_nominal_mm"][0], entry["board_xy_nominal_mm"][1]);
    EXPECT_LT(cv::norm(found - truth.dart.tip_mm), 5.0);
  }
}

// A copy of the sequence in which dart `id` never appears: the view of a camera it is hidden from.
sim::Sequence without_dart(sim::Sequence sequence, int id) {
  const sim::Dart& gone = sequence.darts[static_cast<std::size_t>(id - 1)].dart;
  for (sim::Scene& scene : sequence.frames) {
    std::erase_if(scene.darts, [&](const sim::Dart& d) { return d.tip_mm == gone.tip_mm; });
  }
  return sequence;
}

TEST(SessionBoundary, DartSeenByOneCameraOnlyTakesThatCamerasTip) {
  orv::tools::NativeLibrary lib(ORV_LIBRARY_PATH);
  const sim::Sequence sequence = sim::make_sequence(sim::SequenceKind::Round, 3);
  const sim::Sequence blind = without_dart(sequence, 1);
  SessionRun run(lib);
  const std::vector<Step> steps = run.run(sequence, {&sequence, &blind, &blind});
  const sim::DartTruth& truth = sequence.darts[0];
  const Step* step = first_emit_after(steps, truth.lands);
  ASSERT_NE(step, nullptr) << describe(steps);
  ASSERT_EQ(step->decision["status"], "DART_CANDIDATE") << step->decision;
  const json& election = step->decision["classic"];
  EXPECT_EQ(election["method"], "BEST_CAM") << election;
  EXPECT_EQ(election["selected_camera"], "CAM_1");
  for (const json& pair : election["intersections"]) EXPECT_EQ(pair["abstention"], true);
  // The blind cameras found nothing new and voted for a bouncer; one camera against it is
  // enough to keep the dart.
  for (const char* blind_camera : {"CAM_2", "CAM_3"}) {
    EXPECT_EQ(election["cameras"][blind_camera]["error"], "COULD_NOT_FIND_POINT");
    EXPECT_EQ(election["cameras"][blind_camera]["bouncer_vote"], true);
  }
  EXPECT_EQ(election["cameras"]["CAM_1"]["bouncer_vote"], false);
  EXPECT_EQ(step->decision["entry"]["bouncer"], false);
  const json& entry = step->decision["entry"];
  EXPECT_EQ(entry["method"], "CLASSIC_BEST_CAM");
  EXPECT_EQ(entry["field"]["nominal_field"], truth.field);
  ASSERT_TRUE(entry["board_xy_nominal_mm"].is_array());
  const cv::Point2d found(entry["board_xy_nominal_mm"][0], entry["board_xy_nominal_mm"][1]);
  EXPECT_LT(cv::norm(found - truth.dart.tip_mm), 5.0);
}

TEST(SessionBoundary, BadInputNeverCrashes) {
  orv::tools::NativeLibrary lib(ORV_LIBRARY_PATH);
  EXPECT_STREQ(lib.call(nullptr, R"({"command":"warm","images":[]})"), R"({"error":"INVALID_SESSION"})");
  void* session = lib.create();
  ASSERT_NE(session, nullptr);
  EXPECT_STREQ(lib.call(session, nullptr), R"({"error":"INVALID_SESSION"})");
  const char* bad[] = {"", "nul", "{", "[]", "{}", R"({"command":7,"images":[]})",
                       R"({"command":"arm"})",
                       R"({"command":"arm","images":[{"width":9000,"height":10,"length":270000,"pointer":1}]})",
                       R"({"command":"arm","images":[{"width":10,"height":10,"length":300,"pointer":0}]})",
                       R"({"command":"classic_motion","images":[],"times":[1,2,3]})"};
  for (const char* text : bad) {
    const json reply = json::parse(lib.call(session, text));
    EXPECT_TRUE(reply.contains("error")) << text;
  }
  std::vector<unsigned char> buffer(10);
  EXPECT_EQ(lib.copy_image(session, 3, 0, buffer.data(), buffer.size()), -1);
  EXPECT_EQ(lib.copy_image(nullptr, 0, 0, buffer.data(), buffer.size()), -1);
  EXPECT_EQ(lib.copy_image(session, 0, 0, buffer.data(), buffer.size()), -2);  // nothing armed
  lib.destroy(session);
  lib.destroy(nullptr);
}

}  // namespace
