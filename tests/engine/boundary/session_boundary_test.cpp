// The classic session through the real library, driven with rendered board sequences.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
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

// One session stepped through a sequence as the runtime does: arm with frame 0, start, then
// "classic_motion" on every frame, "classic_stable" on a quiet board, "classic_detect" on emit.
class SessionRun {
 public:
  explicit SessionRun(orv::tools::NativeLibrary& lib) : lib_(lib), session_(lib.create()) {}
  ~SessionRun() { lib_.destroy(session_); }
  SessionRun(const SessionRun&) = delete;
  SessionRun& operator=(const SessionRun&) = delete;

  json call(json command, const std::vector<cv::Mat>& images) {
    command["images"] = orv::testing::image_descriptors(images);
    return json::parse(lib_.call(session_, command.dump().c_str()));
  }

  void begin(const sim::Sequence& sequence, const std::vector<cv::Mat>& first) {
    json calibrations = json::array();
    for (const sim::SimCamera& camera : sequence.cameras) {
      const cv::Matx33d h = sim::board_to_image(camera);
      calibrations.push_back({{h(0, 0), h(0, 1), h(0, 2)}, {h(1, 0), h(1, 1), h(1, 2)}, {h(2, 0), h(2, 1), h(2, 2)}});
    }
    EXPECT_EQ(call({{"command", "warm"}}, {})["status"], "WARM");
    EXPECT_EQ(call({{"command", "arm"}, {"calibrations", calibrations}}, first)["status"], "READY");
    EXPECT_EQ(call({{"command", "classic_start"}, {"fps", 30}}, first)["status"], "STARTUP_READY");
  }

  void step(int f, const std::vector<cv::Mat>& images) {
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

  std::vector<Step> steps;
  void* session() const { return session_; }

 private:
  orv::tools::NativeLibrary& lib_;
  void* session_;
};

bool same_scene(const sim::Scene& a, const sim::Scene& b) {
  const auto same_dart = [](const sim::Dart& x, const sim::Dart& y) {
    return x.tip_mm == y.tip_mm && x.tilt_deg == y.tilt_deg && x.azimuth_deg == y.azimuth_deg &&
           x.roll_deg == y.roll_deg && x.tip_height_mm == y.tip_height_mm && x.style == y.style;
  };
  const auto same_hand = [](const sim::Hand& x, const sim::Hand& y) {
    return x.palm_mm == y.palm_mm && x.heading_deg == y.heading_deg;
  };
  return std::equal(a.darts.begin(), a.darts.end(), b.darts.begin(), b.darts.end(), same_dart) &&
         std::equal(a.hands.begin(), a.hands.end(), b.hands.begin(), b.hands.end(), same_hand);
}

// Sessions stepped side by side over variants of one sequence (camera i of a variant sees the
// scenes of views[i]); each frame is rendered once and shared by every view that shows the
// base sequence's scene.
struct Variant {
  std::array<const sim::Sequence*, 3> views;
  std::unique_ptr<SessionRun> run;
};

void run_together(const sim::Sequence& base, std::vector<Variant>& variants) {
  const auto frame_of = [&](const sim::Sequence& view, int f, int c, std::vector<cv::Mat>& shared) {
    const sim::Scene& scene = view.frames[static_cast<std::size_t>(f)];
    if (&view == &base || (f < static_cast<int>(base.frames.size()) &&
                           same_scene(scene, base.frames[static_cast<std::size_t>(f)]))) {
      cv::Mat& picture = shared[static_cast<std::size_t>(c)];
      if (picture.empty()) picture = sim::render_frame(base, f, c);
      return picture;
    }
    return sim::render_frame(view, f, c);
  };
  std::size_t frames = 0;
  for (const Variant& v : variants) {
    for (const sim::Sequence* view : v.views) frames = std::max(frames, view->frames.size());
  }
  for (int f = 0; f < static_cast<int>(frames); ++f) {
    std::vector<cv::Mat> shared(3);
    for (Variant& v : variants) {
      if (f >= static_cast<int>(v.views[0]->frames.size())) continue;
      std::vector<cv::Mat> images;
      for (int c = 0; c < 3; ++c) images.push_back(frame_of(*v.views[static_cast<std::size_t>(c)], f, c, shared));
      if (f == 0) {
        v.run->begin(base, images);
      } else {
        v.run->step(f, images);
      }
    }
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

// The round of seed 3 and two variants of it, run once for all tests that need them: the round
// itself, the first dart pulled without a hand twenty frames after the second landed, and the
// first dart seen by camera 1 only.
class SessionRoundOfSeed3 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    lib_ = new orv::tools::NativeLibrary(ORV_LIBRARY_PATH);
    round_ = new sim::Sequence(sim::make_sequence(sim::SequenceKind::Round, 3));
    pulled_at_ = round_->darts[1].lands + 20;
    pulled_ = new sim::Sequence(*round_);
    pulled_->frames.resize(static_cast<std::size_t>(pulled_at_ + 20));
    for (std::size_t f = static_cast<std::size_t>(pulled_at_); f < pulled_->frames.size(); ++f) {
      pulled_->frames[f] = pulled_->frames[static_cast<std::size_t>(pulled_at_ - 1)];
      pulled_->frames[f].hands.clear();
      pulled_->frames[f].darts.erase(pulled_->frames[f].darts.begin());
    }
    blind_ = new sim::Sequence(without_dart(*round_, 1));
    std::vector<Variant> variants;
    variants.push_back({{round_, round_, round_}, std::make_unique<SessionRun>(*lib_)});
    variants.push_back({{pulled_, pulled_, pulled_}, std::make_unique<SessionRun>(*lib_)});
    variants.push_back({{round_, blind_, blind_}, std::make_unique<SessionRun>(*lib_)});
    run_together(*round_, variants);
    for (std::size_t i = 0; i < 3; ++i) runs_[i] = std::move(variants[i].run);
  }
  static void TearDownTestSuite() {
    for (auto& run : runs_) run.reset();
    delete blind_;
    delete pulled_;
    delete round_;
    delete lib_;
  }
  static const std::vector<Step>& round_steps() { return runs_[0]->steps; }

  static orv::tools::NativeLibrary* lib_;
  static sim::Sequence* round_;
  static sim::Sequence* pulled_;
  static sim::Sequence* blind_;
  static int pulled_at_;
  static std::array<std::unique_ptr<SessionRun>, 3> runs_;
};

orv::tools::NativeLibrary* SessionRoundOfSeed3::lib_ = nullptr;
sim::Sequence* SessionRoundOfSeed3::round_ = nullptr;
sim::Sequence* SessionRoundOfSeed3::pulled_ = nullptr;
sim::Sequence* SessionRoundOfSeed3::blind_ = nullptr;
int SessionRoundOfSeed3::pulled_at_ = 0;
std::array<std::unique_ptr<SessionRun>, 3> SessionRoundOfSeed3::runs_;

// One sequence through one session.
std::vector<Step> run_alone(orv::tools::NativeLibrary& lib, const sim::Sequence& sequence, SessionRun** keep = nullptr) {
  std::vector<Variant> variants;
  variants.push_back({{&sequence, &sequence, &sequence}, std::make_unique<SessionRun>(lib)});
  run_together(sequence, variants);
  std::vector<Step> steps = variants[0].run->steps;
  if (keep != nullptr) *keep = variants[0].run.release();
  return steps;
}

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

TEST_F(SessionRoundOfSeed3, RenderedRoundGivesWaitDartsHandAndTakeout) {
  const sim::Sequence& sequence = *round_;
  const std::vector<Step>& steps = round_steps();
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

TEST_F(SessionRoundOfSeed3, RoundDartsAreScoredWhereTheyLanded) {
  const sim::Sequence& sequence = *round_;
  const std::vector<Step>& steps = round_steps();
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
  const std::vector<Step> steps = run_alone(lib, sequence);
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

// A hand that comes and goes without touching anything, after one dart, over many seeds (one
// test per seed). What holds for every seed: the dart is scored where it landed, the hand never
// takes out, and it enters nothing: a hand whose picture stays inside the board in a camera
// (little change off the board) is still far larger than any dart there, so it is a hand, not a
// large dart the decision would enter as a MISS once the hand has gone. Each seed prints the frame
// of the HAND class and the misses the hand left.
class HoveringHand : public ::testing::TestWithParam<unsigned> {};

TEST_P(HoveringHand, IsNeverScoredNorATakeout) {
  const unsigned seed = GetParam();
  orv::tools::NativeLibrary lib(ORV_LIBRARY_PATH);
  const sim::Sequence sequence = sim::make_sequence(sim::SequenceKind::EmptyHand, seed);
  SessionRun* kept = nullptr;
  const std::vector<Step> steps = run_alone(lib, sequence, &kept);
  const std::unique_ptr<SessionRun> run(kept);
  const int hand_in = event_frame(sequence, "hand_in");
  const std::vector<int> hands = frames_of(steps, "HAND");
  EXPECT_LE(hands.size(), 1u) << describe(steps);
  for (int h : hands) EXPECT_GE(h, hand_in);
  EXPECT_TRUE(frames_of(steps, "TAKEOUT").empty()) << describe(steps);
  // The dart before the hand, in its field.
  const Step* dart = first_emit_after(steps, sequence.darts[0].lands);
  ASSERT_NE(dart, nullptr) << describe(steps);
  ASSERT_LT(dart->frame, hand_in);
  EXPECT_EQ(dart->decision["entry"]["field"]["nominal_field"], sequence.darts[0].field) << dart->decision;
  // The hand leaves nothing: no miss, no field.
  int misses = 0;
  for (const Step& s : steps) {
    if (!s.emit || s.frame == dart->frame) continue;
    EXPECT_GE(s.frame, hand_in) << describe(steps);
    EXPECT_EQ(s.decision["entry"]["field"]["nominal_field"], "MISS") << s.decision;
    ++misses;
  }
  EXPECT_EQ(misses, 0) << describe(steps);
  if (!hands.empty()) {
    // A confirmed hand holds the board: the legacy state says a takeout is in progress.
    const json state = run->call({{"command", "classic_inspect"}, {"path", "/api/state"}}, {});
    EXPECT_EQ(state["status"], "Takeout in progress") << state;
  }
  std::printf("hovering hand, seed %u: hand frames %d-%d, HAND class at %s, misses entered %d\n", seed, hand_in,
              event_frame(sequence, "hand_out"), hands.empty() ? "-" : std::to_string(hands[0]).c_str(), misses);
  RecordProperty("misses_entered", misses);
}

INSTANTIATE_TEST_SUITE_P(Seeds, HoveringHand, ::testing::Range(1u, 9u));

TEST_F(SessionRoundOfSeed3, DartPulledWithoutAHandIsRemovedNotCounted) {
  const std::vector<Step>& steps = runs_[1]->steps;
  const int pulled = pulled_at_;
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
  const std::vector<Step> steps = run_alone(lib, sequence);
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

TEST_F(SessionRoundOfSeed3, DartSeenByOneCameraOnlyTakesThatCamerasTip) {
  const sim::Sequence& sequence = *round_;
  const std::vector<Step>& steps = runs_[2]->steps;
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

// Numbers from outside where whole numbers are expected: too large for any integer, negative
// with a fraction, and 2^32. Each is range-checked before it is converted and answers the
// command's own code (sanitizer builds check that no conversion overflows).
TEST(SessionBoundary, OutOfRangeNumbersAnswerTheCommandsCodes) {
  orv::tools::NativeLibrary lib(ORV_LIBRARY_PATH);
  SessionRun run(lib);
  std::vector<cv::Mat> images;
  for (int c = 0; c < 3; ++c) images.push_back(cv::Mat(120, 160, CV_8UC3, cv::Scalar(40 + c, 90, 140)));
  const json calibration = {{0.25, 0.0, 80.0}, {0.0, 0.25, 60.0}, {0.0, 0.0, 1.0}};
  ASSERT_EQ(run.call({{"command", "arm"}, {"calibrations", {calibration, calibration, calibration}}}, images)["status"],
            "READY");
  ASSERT_EQ(run.call({{"command", "classic_start"}}, images)["status"], "STARTUP_READY");
  double t = 10.0;
  for (const json& bad : {json(1e300), json(-3.5), json(4294967296ull)}) {
    SCOPED_TRACE(bad.dump());
    struct Case {
      json command;
      const char* error;
    };
    const std::vector<Case> cases = {
        {{{"command", "classic_start"}, {"fps", bad}}, "INVALID_LEGACY_054156_PARAMETERS"},
        {{{"command", "classic_motion"}, {"times", {t, t, t}}, {"fps", bad}}, "INVALID_LEGACY_054156_PARAMETERS"},
        {{{"command", "classic_motion"}, {"times", {t + 1, t + 1, t + 1}}, {"stable_frames", bad}},
         "INVALID_LEGACY_054156_PARAMETERS"},
        {{{"command", "classic_inspect"}, {"path", "/api/config/dynamic"}, {"fps", bad}}, "INVALID_LEGACY_054156_PARAMETERS"},
        {{{"command", "classic_inspect"}, {"path", "/api/config/dynamic"}, {"stable_frames", bad}},
         "INVALID_LEGACY_054156_PARAMETERS"},
        {{{"command", "classic_inspect"}, {"path", "/api/img/detection/before"}, {"camera", bad}}, "INVALID_CAMERA_OR_SLOT"},
        {{{"command", "classic_inspect"}, {"path", "/api/img/detection/before"}, {"slot", bad}}, "INVALID_CAMERA_OR_SLOT"},
    };
    t += 2;
    for (const Case& c : cases) EXPECT_EQ(run.call(c.command, images), json({{"error", c.error}})) << c.command;
    // The image descriptors' numbers (a pointer of 2^32 is a valid number: addresses are the
    // caller's business).
    for (const char* key : {"width", "height", "length", "pointer"}) {
      if (std::string(key) == "pointer" && bad.is_number_unsigned()) continue;
      json descriptors = orv::testing::image_descriptors(images);
      descriptors[1][key] = bad;
      const json command = {{"command", "classic_stable"}, {"images", descriptors}};
      EXPECT_EQ(json::parse(lib.call(run.session(), command.dump().c_str())), json({{"error", "INVALID_IMAGE_BUFFER"}}))
          << key;
    }
  }
  // A fraction is cut, as the JSON library converts numbers: camera 1.9 is camera 1.
  EXPECT_EQ(run.call({{"command", "classic_inspect"}, {"path", "/api/img/motion/board-mask"}, {"camera", 1.9}}, {})["camera"],
            1);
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
