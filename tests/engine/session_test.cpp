/*
 * Sends JSON commands to a classic session, with pictures passed as descriptors of caller-owned
 * buffers, and checks both the reply and the Session fields left behind. The fixture keeps one
 * Session per test, so commands build on each other: arm stores three pictures and calibrations,
 * classic_start takes the references, and the stable, after and reset commands then work on the
 * started engine. Tests write session_.entries by hand to stand for darts already counted, because
 * that count selects the slots and the kind of reset. The last fixture test measures page faults
 * on the camera workers instead of replies.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "classic/session_commands.h"
#include "classic/session_router.h"
#include "classic/worker_pool.h"
#include "common/json_out.h"
#include "common/picture_memory.h"
#include "common/setup.h"
#include "engine/test_support.h"

#include <malloc.h>
#include <sys/resource.h>

#include <array>
#include <cstring>
#include <limits>
#include <opencv2/imgproc.hpp>

using nlohmann::json;
using namespace orv::classic;

namespace {

// Caller-owned B, G, R buffers and their descriptors.
struct Pictures {
  std::vector<cv::Mat> images;
  json descriptors() const { return orv::testing::image_descriptors(images); }
};

// Green rises by 10 per picture, so a mix-up between cameras shows: value 70 gives green 70, 80
// and 90. The disc in the middle is the same in each picture.
Pictures pictures(int count, int value, cv::Size size = {160, 120}) {
  Pictures p;
  for (int i = 0; i < count; ++i) {
    cv::Mat m(size, CV_8UC3, cv::Scalar(value, value + 10 * i, 40));
    cv::circle(m, {size.width / 2, size.height / 2}, 20, cv::Scalar(200, 30, 30), -1);
    p.images.push_back(m);
  }
  return p;
}

// Board mm to pixels of a 160 x 120 picture: 0.25 px/mm around the centre.
json calibrations(double scale = 0.25) {
  // With the default scale the board point (40, -40) mm lands on pixel (0.25 * 40 + 80, 0.25 * -40
  // + 60) = (90, 50).
  json one = {{scale, 0.0, 80.0}, {0.0, scale, 60.0}, {0.0, 0.0, 1.0}};
  return {one, one, one};
}

class ClassicSession : public ::testing::Test {
 protected:
  // Takes the command by value because it writes the "images" key, replacing one already there.
  // The pictures must stay alive until the reply is back, since the command refers to their
  // buffers. A reply that is not valid JSON makes the parse throw and fails the test.
  json call(json command, const Pictures& p) {
    command["images"] = p.descriptors();
    return json::parse(handle_session_command(session_, command.dump().c_str()));
  }
  json call(json command) { return call(std::move(command), Pictures{}); }
  // Brings the session to the started state with 30 fps, which gives 15 wait frames. It returns
  // the reply to the start; a failed arm is only recorded, since ASSERT macros cannot be used in a
  // function that returns a value.
  json arm_and_start(const Pictures& p) {
    EXPECT_EQ(call({{"command", "arm"}, {"calibrations", calibrations()}}, p)["status"], "READY");
    return call({{"command", "classic_start"}, {"fps", 30}}, p);
  }
  Session session_;
};

TEST_F(ClassicSession, WarmAndScopeAnswerFixedDocuments) {
  EXPECT_EQ(call({{"command", "warm"}}),
            json::parse(R"({"executionBackend":"CPP_WINDOWS_OPENCV_4.12_CLASSIC_054156",
              "searchAudit":{"cameraThreads":3,"modern_fallback_used":false,"recognitionPaths":1},
              "status":"WARM"})"));
  // The requested values differ from the fixed answer on purpose: true and 180 go in, false and
  // 225 come back.
  const json scope = call({{"command", "scope"}, {"ignore_surround", true}, {"active_radius", 180}});
  EXPECT_EQ(scope["ignore_surround"], false);
  EXPECT_EQ(scope["active_radius"], 225.0);
  // Searches the raw text because the parsed comparison treats 225 and 225.0 as equal; the reply
  // has to carry the decimal point.
  EXPECT_NE(handle_session_command(session_, R"({"command":"scope","images":[]})")
                .find(R"("active_radius":225.0)"),
            std::string::npos);
}

TEST_F(ClassicSession, BadCommandsAnswerErrors) {
  struct Case {
    std::string text;
    std::string error_part;
  };
  // Raw texts, because call() can only send valid JSON and adds the images itself. A 2 x 2 picture
  // needs 2 * 2 * 3 = 12 bytes, so length 11 is one short, while length 12 gets as far as the
  // pointer check. The 8193-wide picture has the matching length 24579, so its size alone is
  // refused. The 200 brackets are balanced, which leaves depth as the only objection.
  const Case cases[] = {
      {"not json", "[json.exception.parse_error"},
      {"{}", "key 'command' not found"},
      {"[1]", "cannot use at() with array"},
      {R"({"command":"warm"})", "key 'images' not found"},
      {R"({"command":"nope","images":[]})", "UNSUPPORTED_CLASSIC_COMMAND: nope"},
      {R"({"command":"warm","images":[],"recognition_backend":"CLASSIC_054156"})",
       "UNSUPPORTED_RECOGNITION_BACKEND"},
      {R"({"command":"warm","images":[{"width":8193,"height":1,"length":24579,"pointer":1}]})",
       "INVALID_IMAGE_BUFFER"},
      {R"({"command":"warm","images":[{"width":2,"height":2,"length":11,"pointer":1}]})",
       "INVALID_IMAGE_BUFFER"},
      {R"({"command":"warm","images":[{"width":2,"height":2,"length":12,"pointer":0}]})",
       "NULL_IMAGE_BUFFER"},
      {R"({"command":"warm","images":[{"width":2,"height":2,"length":12}]})", "key 'pointer' not found"},
      {R"({"command":"classic_start","images":[]})", "CLASSIC_START_REQUIRES_ARMED_TRIPLET"},
      {std::string(200, '[') + std::string(200, ']'), "JSON_TOO_DEEP"},
  };
  for (const Case& c : cases) {
    const json reply = json::parse(handle_session_command(session_, c.text.c_str()));
    // Must stop here on failure: the lines below read the "error" key.
    ASSERT_TRUE(reply.contains("error")) << c.text;
    EXPECT_EQ(reply.size(), 1u) << c.text;  // no backend keys on errors
    EXPECT_NE(reply["error"].get<std::string>().find(c.error_part), std::string::npos)
        << c.text << " -> " << reply;
  }
  // The same name in upper case was refused above, so the backend name is matched
  // case-sensitively.
  EXPECT_EQ(call({{"command", "warm"}, {"recognition_backend", "classic_054156"}})["status"], "WARM");
}

TEST_F(ClassicSession, ArmStoresPicturesAndCalibrations) {
  const Pictures p = pictures(3, 50);
  const json reply = call({{"command", "arm"}, {"calibrations", calibrations()}}, p);
  EXPECT_EQ(reply["armed"], true);
  EXPECT_EQ(reply["entries"], json::array());
  EXPECT_EQ(reply["detector"], "CLASSIC_054156_STRICT");
  EXPECT_EQ(reply["calibrations"][0], json::parse("[[0.25,0.0,80.0],[0.0,0.25,60.0],[0.0,0.0,1.0]]"));
  EXPECT_EQ(reply["state"]["data"]["event"], "Started");
  // Both keys carry the same state document.
  EXPECT_EQ(reply["snapshot"], reply["state"]);
  EXPECT_EQ(session_.round, 1);

  // Colour copies take 160 * 120 * 3 = 57600 bytes, the mask one byte per pixel, 19200.
  std::vector<unsigned char> a(160 * 120 * 3), b(160 * 120 * 3), mask(160 * 120);
  ASSERT_EQ(copy_session_image(session_, 1, 0, a.data(), a.size()), 0);
  ASSERT_EQ(copy_session_image(session_, 1, 1, b.data(), b.size()), 0);
  EXPECT_EQ(a, b);
  // Camera 1 has green 60 where its neighbours have 50 and 70, so a copy from the wrong camera
  // would differ.
  EXPECT_EQ(std::memcmp(a.data(), p.images[1].data, a.size()), 0);
  ASSERT_EQ(copy_session_image(session_, 1, 2, mask.data(), mask.size()), 0);
  EXPECT_EQ(std::count(mask.begin(), mask.end(), 0), static_cast<long>(mask.size()));
  // An unknown picture number and a buffer one byte short both give -2; a camera index beyond 2
  // gives -1.
  EXPECT_EQ(copy_session_image(session_, 1, 7, a.data(), a.size()), -2);
  EXPECT_EQ(copy_session_image(session_, 1, 0, a.data(), a.size() - 1), -2);
  EXPECT_EQ(copy_session_image(session_, 3, 0, a.data(), a.size()), -1);
}

// Two kinds of refusal leave different states. A wrong number of pictures or calibrations keeps
// the earlier arming, while a bad matrix drops it together with the entries. In both the
// references count as not taken.
TEST_F(ClassicSession, ArmRefusesBadCamerasAndLeavesTheSessionUnarmed) {
  struct Case {
    const char* what;
    Pictures p;
    json calibrations;
    const char* error;
  };
  json singular = calibrations();
  // The second row is twice the first, so the determinant is exactly 0.
  singular[2] = {{1, 2, 3}, {2, 4, 6}, {0, 0, 1}};
  json tiny = calibrations();
  // Not zero, so a plain comparison with 0 would let this matrix through; the check needs a
  // threshold.
  tiny[1] = {{1e-5, 0, 0}, {0, 1e-5, 0}, {0, 0, 1e-3}};  // determinant 1e-13
  json two = calibrations();
  two.erase(2);
  const Case cases[] = {
      {"two images", pictures(2, 40), calibrations(), "THREE_CAMERAS_REQUIRED"},
      {"two calibrations", pictures(3, 40), two, "THREE_CAMERAS_REQUIRED"},
      {"singular", pictures(3, 40), singular, "INVALID_IMAGE_OR_CALIBRATION"},
      {"near singular", pictures(3, 40), tiny, "INVALID_IMAGE_OR_CALIBRATION"},
  };
  for (const Case& c : cases) {
    // Starts each case from an armed and started session, since a previous case may have left it
    // unarmed. Without this the checks for a kept or dropped arming would prove nothing.
    arm_and_start(pictures(3, 30));
    const json reply = call({{"command", "arm"}, {"calibrations", c.calibrations}}, c.p);
    EXPECT_EQ(reply["error"], c.error) << c.what;
    if (std::string(c.error) == "INVALID_IMAGE_OR_CALIBRATION") {
      EXPECT_FALSE(session_.armed) << c.what;
      EXPECT_TRUE(session_.entries.empty());
    } else {
      EXPECT_TRUE(session_.armed) << c.what;  // nothing changed but the motion state
    }
    EXPECT_FALSE(session_.engine.references_taken) << c.what;
  }
}

TEST_F(ClassicSession, StartTakesReferencesAndDerivesTheWait) {
  struct Case {
    double fps;
    json wait_frames;  // null: the parameter error
  };
  // Half the rate fits the 30 fps row; 15 fps would give 7.5 and 120 fps would give 60, but 10 and
  // 30 are expected, so the wait is held within bounds. A rate of 0 is an error and not the lower
  // bound.
  const Case cases[] = {{30, 15}, {15, 10}, {120, 30}, {0, nullptr}};
  for (const Case& c : cases) {
    const Pictures p = pictures(3, 70);
    call({{"command", "arm"}, {"calibrations", calibrations()}}, p);
    const json reply = call({{"command", "classic_start"}, {"fps", c.fps}}, p);
    if (c.wait_frames.is_null()) {
      EXPECT_EQ(reply["error"], "INVALID_LEGACY_054156_PARAMETERS") << c.fps;
      continue;
    }
    EXPECT_EQ(reply["status"], "STARTUP_READY");
    EXPECT_EQ(reply["reference_source"], "CURRENT_CAMERA_FRAMES");
    EXPECT_EQ(reply["wait_frames"], c.wait_frames) << c.fps;
    // Integer division: waits of 15, 10 and 30 frames give 7, 5 and 15.
    EXPECT_EQ(session_.engine.startup_frames, c.wait_frames.get<int>() / 2);
    // A quarter of the 160 x 120 picture in each direction.
    EXPECT_EQ(session_.engine.motion.reduced_reference[2].size(), cv::Size(40, 30));
    // Stays 1 in later passes too, because arming again starts the count over.
    EXPECT_EQ(session_.engine.stable_generation, 1u);
    EXPECT_FALSE(session_.engine.lenses[0].enabled);
  }
}

TEST_F(ClassicSession, StartReadsLensesOnlyWhenAskedTo) {
  const Pictures p = pictures(3, 70);
  call({{"command", "arm"}, {"calibrations", calibrations()}}, p);
  // K is given as nine numbers row by row; rows_model below holds the same matrix as three nested
  // rows, and both forms have to be read alike.
  json model = {{"K", {200, 0, 80, 0, 200, 60, 0, 0, 1}}, {"dist", {-0.1, 0.01, 0, 0, 0}}};
  json rows_model = model;
  rows_model["K"] = {{200, 0, 80}, {0, 200, 60}, {0, 0, 1}};
  struct Case {
    json extra;
    bool enabled;
    const char* error;
  };
  json six = model;
  six["dist"] = {0, 0, 0, 0, 0, 0};
  // The camera model's intrinsics rules hold here too: fx, fy > 0, K[2][2] = 1, |k1| < 1.
  const auto with = [&model](const char* key, json value) {
    json m = model;
    m[key] = std::move(value);
    return json::array({model, m, model});
  };
  // The first five rows each break one intrinsics rule. After them, models without a pipeline and
  // a pipeline without models both start with the lenses off. A null third model turns off that
  // camera alone, and six distortion coefficients are refused where five are accepted.
  const Case cases[] = {
      {{{"lens_pipeline", "OPENCV_PINHOLE_V1"}, {"camera_models", with("K", json::array({0, 0, 0, 0, 0, 0, 0, 0, 0}))}},
       false, "INVALID_CAMERA_INTRINSICS"},
      {{{"lens_pipeline", "OPENCV_PINHOLE_V1"}, {"camera_models", with("K", {200, 0, 80, 0, -200, 60, 0, 0, 1})}},
       false, "INVALID_CAMERA_INTRINSICS"},
      {{{"lens_pipeline", "OPENCV_PINHOLE_V1"}, {"camera_models", with("K", {200, 0, 80, 0, 200, 60, 0, 0, 2})}},
       false, "INVALID_CAMERA_INTRINSICS"},
      {{{"lens_pipeline", "OPENCV_PINHOLE_V1"}, {"camera_models", with("KNew", {0, 0, 0, 0, 0, 0, 0, 0, 1})}},
       false, "INVALID_CAMERA_INTRINSICS"},
      {{{"lens_pipeline", "OPENCV_PINHOLE_V1"}, {"camera_models", with("dist", {1.5, 0, 0, 0, 0})}},
       false, "INVALID_CAMERA_INTRINSICS"},

      {{{"camera_models", {model, model, model}}}, false, nullptr},  // RAW without a pipeline
      {{{"lens_pipeline", "OPENCV_PINHOLE_V1"}}, false, nullptr},
      {{{"lens_pipeline", "OPENCV_PINHOLE_V1"}, {"camera_models", {model, rows_model, nullptr}}},
       true, nullptr},
      {{{"lens_pipeline", "OPENCV_PINHOLE_V1"}, {"camera_models", {six, model, model}}}, false,
       "INVALID_CLASSIC_DISTORTION_COEFFICIENTS"},
  };
  // One arming serves the whole loop, as classic_start can be repeated. No fps is sent here, and
  // the start still succeeds.
  for (const Case& c : cases) {
    json command = {{"command", "classic_start"}};
    command.update(c.extra);
    const json reply = call(command, p);
    if (c.error != nullptr) {
      EXPECT_EQ(reply["error"], c.error);
      continue;
    }
    ASSERT_EQ(reply["status"], "STARTUP_READY") << reply;
    EXPECT_EQ(session_.engine.lenses[0].enabled, c.enabled);
    if (c.enabled) {
      // Camera 0 used the flat form and camera 1 the nested one. The model has no KNew, so the
      // next check shows that K takes its place.
      EXPECT_EQ(cv::norm(session_.engine.lenses[0].K, session_.engine.lenses[1].K), 0.0);
      EXPECT_EQ(cv::norm(session_.engine.lenses[0].KNew, session_.engine.lenses[0].K), 0.0);
      EXPECT_EQ(session_.engine.lenses[0].map_x.type(), CV_32FC1);
      EXPECT_EQ(session_.engine.lenses[0].map_x.size(), cv::Size(160, 120));
      EXPECT_FALSE(session_.engine.lenses[2].enabled);
    }
  }
}

TEST_F(ClassicSession, StableAndAfterFillTheDartSlots) {
  const Pictures p = pictures(3, 70);
  arm_and_start(p);
  const Pictures q = pictures(3, 90);
  // With no dart counted there is no after slot to fill: the command still reports success, but
  // after[0] stays empty.
  EXPECT_EQ(call({{"command", "classic_after"}}, q)["status"], "CLASSIC_LAST_AFTER_SLOT_UPDATED");
  EXPECT_TRUE(session_.engine.after[0][0].empty());
  EXPECT_EQ(call({{"command", "classic_stable"}}, q)["status"], "CLASSIC_BEFORE_SLOT_UPDATED");
  EXPECT_EQ(cv::norm(session_.engine.before[0][1], q.images[1], cv::NORM_INF), 0.0);
  EXPECT_NE(session_.engine.before[0][1].data, q.images[1].data);  // a copy, not the caller's

  // One entry shifts the slots. The stable pictures go to before[1], ready for the next dart, and
  // the after pictures go to after[0], the dart just counted.
  session_.entries = json::array({json::object()});
  call({{"command", "classic_stable"}}, p);
  EXPECT_EQ(cv::norm(session_.engine.before[1][0], p.images[0], cv::NORM_INF), 0.0);
  call({{"command", "classic_after"}}, q);
  EXPECT_EQ(cv::norm(session_.engine.after[0][2], q.images[2], cv::NORM_INF), 0.0);
}

TEST_F(ClassicSession, StableNoiseSamplesTenQuietFrames) {
  const Pictures p = pictures(3, 70);
  arm_and_start(p);
  // Eleven quiet frames leave ten samples per camera. The frames are identical, so the measured
  // noise is 0.
  for (int i = 0; i < 11; ++i) call({{"command", "classic_stable"}}, p);
  for (const CameraNoise& n : session_.engine.noise) {
    EXPECT_EQ(n.detectionSamples, 10);
    EXPECT_EQ(n.detection, 0);
  }
  session_.entries = json::array({json::object()});
  // A frame 50 levels darker in blue and green would raise the noise if it were sampled.
  const Pictures moved = pictures(3, 20);
  call({{"command", "classic_stable"}}, moved);
  EXPECT_EQ(session_.engine.noise[0].detection, 0);  // a dart counted: nothing sampled
}

// Each refused reset has to leave stable_generation as it was. The order of the steps matters: the
// first request runs before arming to get the missing-board error, and the accepted one comes
// last.
TEST_F(ClassicSession, ResetPairChecksEverythingBeforeItChangesAnything) {
  const Pictures p = pictures(3, 70);
  struct Case {
    const char* what;
    json command;
    const char* error;
  };
  const json times = {10.0, 10.01, 10.02};
  // Each command has its own confirmation key: user_requested for reset_reference, empty_confirmed
  // for confirm_empty. The shared times are only 0.02 apart, so rows that use them fail for
  // another reason. Two times instead of three end in the JSON library's range error.
  const Case cases[] = {
      {"no confirmation", {{"command", "reset_reference"}, {"times", times}}, "EXPLICIT_RESET_REQUIRED"},
      {"wrong confirmation",
       {{"command", "confirm_empty"}, {"user_requested", true}, {"times", times}},
       "EXPLICIT_RESET_REQUIRED"},
      {"zero time", {{"command", "reset_reference"}, {"user_requested", true}, {"times", {0.0, 1.0, 1.0}}},
       "RESET_REQUIRES_FRESH_FRAMES"},
      {"spread 0.13", {{"command", "reset_reference"}, {"user_requested", true}, {"times", {5.0, 5.13, 5.0}}},
       "UNSYNCED_CAMERAS"},
      {"interval 0",
       {{"command", "confirm_empty"}, {"empty_confirmed", true}, {"times", times}, {"frame_interval", 0}},
       "INVALID_FRAME_INTERVAL"},
      {"interval 2",
       {{"command", "confirm_empty"}, {"empty_confirmed", true}, {"times", times}, {"frame_interval", 2}},
       "INVALID_FRAME_INTERVAL"},
      {"spread 0.2 at 1/30",
       {{"command", "reset_reference"}, {"user_requested", true}, {"times", {5.0, 5.2, 5.1}}},
       "UNSYNCED_CAMERAS"},
      {"short times", {{"command", "reset_reference"}, {"user_requested", true}, {"times", {5.0, 5.1}}},
       "out of range"},
  };
  EXPECT_EQ(call({{"command", "reset_reference"}, {"user_requested", true}, {"times", times}}, p)["error"],
            "ACTIVE_BOARD_REQUIRED_FOR_RESET");
  arm_and_start(p);
  const auto generation = session_.engine.stable_generation;
  for (const Case& c : cases) {
    const json reply = call(c.command, p);
    ASSERT_TRUE(reply.contains("error")) << c.what;
    EXPECT_NE(reply["error"].get<std::string>().find(c.error), std::string::npos) << c.what << reply;
    EXPECT_EQ(session_.engine.stable_generation, generation) << c.what;
  }
  const Pictures small = pictures(3, 70, {80, 60});
  EXPECT_EQ(call({{"command", "reset_reference"}, {"user_requested", true}, {"times", times}}, small)["error"],
            "RESET_IMAGE_GEOMETRY_MISMATCH");
  // The same times were refused in the table. With frame_interval 0.2 their spread of 0.2 is
  // accepted, so the allowed spread depends on the interval.
  EXPECT_EQ(call({{"command", "reset_reference"}, {"user_requested", true}, {"times", {5.0, 5.2, 5.1}},
                  {"frame_interval", 0.2}},
                 p)["status"],
            "STARTUP_READY");
}

TEST_F(ClassicSession, ResetClosesARoundOnlyWithDarts) {
  const Pictures p = pictures(3, 70);
  arm_and_start(p);
  // Without entries the round stays 1 and the state is null; only the references are renewed.
  const json first = call({{"command", "reset_reference"}, {"user_requested", true}, {"times", {1.0, 1.0, 1.0}}}, p);
  EXPECT_EQ(first["status"], "STARTUP_READY");
  EXPECT_EQ(first["round"], 1);
  EXPECT_TRUE(first["state"].is_null());
  EXPECT_EQ(first["engine_flags"]["backend"], "CPP_WINDOWS_OPENCV_4.12_CLASSIC_054156");
  EXPECT_EQ(first["calibration_preserved"], true);
  // The start left generation 1 and the reset adds one. The 15 wait frames from 30 fps survive the
  // reset.
  EXPECT_EQ(session_.engine.stable_generation, 2u);
  EXPECT_EQ(session_.engine.empty_generation, 1u);
  EXPECT_EQ(session_.engine.motion.reset_report["wait_frames_preserved"], 15);

  // The same times again are not fresh.
  EXPECT_EQ(call({{"command", "reset_reference"}, {"user_requested", true}, {"times", {1.0, 1.0, 1.0}}}, p)["error"],
            "RESET_REQUIRES_FRESH_FRAMES");

  // Two entries and the takeout flag turn the next reset into the end of a round: round 2, no
  // entries, flag cleared, and a finished-takeout event as state.
  session_.entries = json::array({json::object(), json::object()});
  session_.takeout = true;
  // The times must be later than those of the last accepted reset, here 2.0 after 1.0.
  const json second = call({{"command", "confirm_empty"}, {"empty_confirmed", true}, {"times", {2.0, 2.0, 2.0}}}, p);
  EXPECT_EQ(second["status"], "EMPTY_RESET");
  EXPECT_EQ(second["round"], 2);
  EXPECT_EQ(second["entries"], json::array());
  EXPECT_EQ(second["engine_flags"]["takeout"], false);
  EXPECT_EQ(second["state"]["data"]["event"], "Takeout finished");
  EXPECT_EQ(session_.state, second["state"]);
}

TEST_F(ClassicSession, ResetOfAnArmedButUnstartedSessionTakesFullReferences) {
  const Pictures p = pictures(3, 70);
  call({{"command", "arm"}, {"calibrations", calibrations()}}, p);
  ASSERT_EQ(call({{"command", "reset_reference"}, {"user_requested", true}, {"times", {3.0, 3.0, 3.0}}}, p)["status"],
            "STARTUP_READY");
  // One reset reaches generation 2 here, the same value as a start followed by a reset.
  EXPECT_EQ(session_.engine.stable_generation, 2u);
  EXPECT_EQ(session_.engine.empty_generation, 1u);
  EXPECT_EQ(session_.engine.dart_mask_generation, 2u);
  // No classic_start has run, so no frame rate has set a wait.
  EXPECT_EQ(session_.engine.motion.wait_frames, 0);
}

// Page faults each camera worker takes while it makes `count` masks of `size` (freed again).
std::array<long, 3> worker_faults_for_masks(cv::Size size, int count) {
  std::array<long, 3> faults{};
  camera_worker_pool()->run([&](int camera) {
    rusage before{}, after{};
    getrusage(RUSAGE_THREAD, &before);
    std::vector<cv::Mat> masks;
    // Filling with 255 writes to each page of the mask, so memory that is not resident yet shows
    // up as faults.
    for (int m = 0; m < count; ++m) masks.emplace_back(size, CV_8UC1, cv::Scalar::all(255));
    getrusage(RUSAGE_THREAD, &after);
    faults[static_cast<std::size_t>(camera)] = after.ru_minflt - before.ru_minflt;
  });
  return faults;
}

TEST_F(ClassicSession, DecisionMasksFindTheirMemoryResidentFromTheStartOn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers bring their own allocator";
#endif
  orv::runtime::keep_picture_memory();
  ASSERT_TRUE(orv::runtime::pictures_pooled());
  // A mask of this size has 1280 * 720 = 921600 bytes, or 225 pages of 4096. One mask in fresh
  // memory would already exceed the limit of 100 faults.
  const cv::Size size(1280, 720);
  const Pictures p = pictures(3, 70, size);
  ASSERT_EQ(arm_and_start(p)["status"], "STARTUP_READY");
  constexpr long kFew = 100;  // a mask is 225 pages
  // The first decisions after the start: a decision's masks, more than the pool keeps otherwise
  // (twelve a camera), are the start's own, held for them.
  for (long faults : worker_faults_for_masks(size, kDecisionMasks)) EXPECT_LT(faults, kFew);
  // Later ones: as many as half of what the pool keeps (the rest may hold pictures of other
  // sizes) come back from the decisions before them, also after the heap's free memory was
  // given back.
  const int kept = static_cast<int>(orv::runtime::kIdleBytes / static_cast<std::size_t>(size.area()) / 3 / 2);
  // Hands free heap pages back to the kernel; touching them again would count as faults in the
  // measurement below.
  malloc_trim(0);
  refresh_decision_memory(session_);
  for (long faults : worker_faults_for_masks(size, kept)) EXPECT_LT(faults, kFew);
}

TEST(ClassicSessionFlags, EngineFlagsOfAFreshSession) {
  Session session;
  EXPECT_EQ(session.recovery_json(),
            json::parse(R"({"allow_resume":true,"backend":"CPP_WINDOWS_OPENCV_4.12_CLASSIC_054156",
              "dart_3d":false,"input_tone":[false,false,false],"recovery":false,"takeout":false,
              "unresolved":false})"));
  // Nine flat numbers are written as three rows of three. The check compares text, so the decimals
  // count as well.
  session.cameras[0].calibration = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_EQ(orv::json::write_compact(session.calibrations_json()[0]),
            "[[1.0,0.0,0.0],[0.0,1.0,0.0],[0.0,0.0,1.0]]");
}

}  // namespace
