// The runtime through the real library: three virtual cameras replay a rendered round and the
// host polls as the application does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <string>
#include <thread>
#include <vector>

#include "engine/boundary/rendered_board.h"

using nlohmann::json;
namespace fs = std::filesystem;
namespace sim = orv::boardsim;

namespace {

using orv::testing::RenderedBoard;
using orv::testing::Runtime;

// Polls every 5 ms, as the application's recognition thread does, until `done` holds for a
// reply (true) or a generous deadline passes (false).
template <class Done>
bool poll_until(Runtime& runtime, Done done, double seconds = 60.0) {
  // The deadline is tested only between polls, so one slow call can overrun it, and zero or
  // negative seconds return false without a single poll. The steady clock keeps wall-clock changes
  // out of it.
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    // The predicate sees each reply, errors included, exactly once. Callers below rely on this to
    // note passing states or to send further commands from inside it.
    if (done(runtime.call({{"command", "poll"}}))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Start, polls, status, motion dump, current images and stop through the real library, with
// three virtual cameras replaying an empty board. Scoring itself is tested frame by frame at the
// poll (RuntimeRound) and in real time by scripts/bench-runtime.
TEST(RuntimeBoundary, StartPollStatusAndStopThroughTheLibrary) {
  // The order of these three objects matters: they are destroyed in reverse, so the runtime goes
  // first, then the board deletes its clips, and the library goes last.
  orv::tools::NativeLibrary lib(ORV_LIBRARY_PATH);
  // 45 frames is below the 100 lead-in frames, so the clip holds only the empty board, with no
  // darts or events. At 30 fps it loops every 1.5 seconds.
  const RenderedBoard board(3, 45, {512, 288});
  Runtime runtime(lib);

  const json fresh = runtime.call({{"command", "status"}});
  for (const char* key : {"running", "setup_only", "startup_pending", "reset_pending", "hand_confirmed"}) {
    EXPECT_EQ(fresh[key], false) << key;
  }
  EXPECT_EQ(fresh["perf"]["frame_rate"], 30.0);
  EXPECT_EQ(fresh["cameras"].size(), 3u);
  // The list is in alphabetical order because the JSON library keeps object keys sorted. Comparing
  // the whole list catches an added key as well as a missing one.
  const std::vector<std::string> status_keys = {
      "cameras",      "hand_confirmed", "last_result",     "motion_history_bytes", "motion_history_frames",
      "motion_state", "perf",           "reset_pending",   "round_reports",        "running",
      "setup_only",   "startup_pending"};
  std::vector<std::string> keys;
  for (const auto& item : fresh.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, status_keys);

  const json started = runtime.call({{"command", "start"}, {"config", board.config}});
  ASSERT_EQ(started["status"], "CAPTURE_STARTED") << started;
  EXPECT_EQ(started["capture_reused"], false);
  // The same config is refused too: a running capture is neither reused nor replaced by a second
  // start.
  EXPECT_EQ(runtime.call({{"command", "start"}, {"config", board.config}}),
            json({{"error", "ALREADY_RUNNING_STOP_EXPLICITLY"}}));

  // The cameras pass their start-up check, then the engine watches the board.
  bool starting = false;
  // STARTING is a passing state, so it is noted along the way and checked afterwards. The first
  // reply with a class ends the wait.
  ASSERT_TRUE(poll_until(runtime, [&](const json& reply) {
    starting = starting || reply.value("status", "") == "STARTING";
    return reply.contains("class");
  }));
  EXPECT_TRUE(starting);
  const json running = runtime.call({{"command", "status"}});
  EXPECT_EQ(running["running"], true);
  EXPECT_EQ(running["startup_pending"], false);
  // Status must offer the same keys while running as before the start, so a host can read it
  // without asking which state it is in.
  keys.clear();
  for (const auto& item : running.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, status_keys);

  // The poll's own reply is ignored; after each poll a dump is requested. A dump without a frame
  // count is read as 0, and more than 30 frames means just over a second of history at 30 fps.
  ASSERT_TRUE(poll_until(runtime, [&](const json&) {
    return runtime.call({{"command", "motion_dump"}}).value("frames", 0) > 30;
  }));
  const json dump = runtime.call({{"command", "motion_dump"}});
  EXPECT_EQ(dump["schema"], "orvane-motion-dump-v1");
  EXPECT_TRUE(dump["dynamicConfig"].is_object() || dump["dynamicConfig"].is_array());
  EXPECT_FALSE(dump["last_result"].contains("state"));

  // The current images need a frame of the last second: taken as soon as the cameras have one.
  const fs::path snapshot = board.dir / "snapshot";
  json images;
  // The size test comes first, so the three indexes are read only when three entries exist. An
  // error reply has no camera list and counts as size 0, which means try again. The variable lives
  // outside the lambda so that the last reply can be printed on failure and used below.
  ASSERT_TRUE(poll_until(runtime, [&](const json&) {
    images = runtime.call({{"command", "diagnostic_snapshot"}, {"folder", snapshot.string()}});
    return images["cameras"].size() == 3u && images["cameras"][0]["saved"] == true &&
           images["cameras"][1]["saved"] == true && images["cameras"][2]["saved"] == true;
  })) << images;
  // A missing file name falls back to "x", which does not exist in the folder. Reading it gives an
  // empty picture, so a missing name fails here just like an unreadable image.
  for (const json& camera : images["cameras"]) {
    EXPECT_FALSE(cv::imread((snapshot / camera.value("file", "x")).string()).empty());
  }

  EXPECT_EQ(runtime.call({{"command", "stop"}}), json({{"status", "STOPPED"}}));
  // Health is asked of the library by camera number, not of the runtime, so this checks that the
  // slots themselves were closed.
  for (int c = 0; c < 3; ++c) EXPECT_EQ(json::parse(lib.health(c))["running"], false) << c;
  EXPECT_EQ(runtime.call({{"command", "poll"}}), json({{"status", "STOPPED"}}));
  // The folder still holds the images saved above. The reply must nevertheless report no fresh
  // frame for each listed camera.
  const json stopped = runtime.call({{"command", "diagnostic_snapshot"}, {"folder", snapshot.string()}});
  for (const json& camera : stopped["cameras"]) EXPECT_EQ(camera["reason"], "NO_FRESH_CAMERA_FRAME");
}

// Drives a running capture into a failed restart by hiding one clip, then shows that start stays
// blocked until stop clears the pending restart. A normal start and restart must work again
// afterwards.
TEST(RuntimeBoundary, FailedRestartWaitsForRestartOrStop) {
  orv::tools::NativeLibrary lib(ORV_LIBRARY_PATH);
  const RenderedBoard board(7, 30, {512, 288});
  Runtime runtime(lib);
  // Refused because nothing has been started yet. The refusal must leave no pending restart
  // behind, or the start that follows would be blocked.
  EXPECT_EQ(runtime.call({{"command", "restart"}}), json({{"error", "ACTIVE_BOARD_REQUIRED_FOR_RESTART"}}));
  ASSERT_EQ(runtime.call({{"command", "start"}, {"config", board.config}})["status"], "CAPTURE_STARTED");
  // The first camera's clip disappears: its reopening fails, also on the retry.
  const fs::path clip = board.config["devices"][0].get<std::string>();
  // Renamed rather than deleted, so that the same path in the config works again once the clip is
  // moved back.
  fs::rename(clip, clip.string() + ".gone");
  const json failed = runtime.call({{"command", "restart"}});
  ASSERT_TRUE(failed.contains("error")) << failed;
  // Searching backwards from position 0 is a test for a prefix. Cameras are counted from 1 in the
  // message, so devices[0] is camera 1; the cause after the colon is left open.
  EXPECT_EQ(failed["error"].get<std::string>().rfind("CAMERA_RESTART_FAILED_1: ", 0), 0u) << failed;
  EXPECT_EQ(runtime.call({{"command", "poll"}}), json({{"status", "STOPPED"}}));
  // Poll reports STOPPED just as after a real stop, yet start is refused: the pending restart is a
  // state of its own that poll does not show.
  EXPECT_EQ(runtime.call({{"command", "start"}, {"config", board.config}}),
            json({{"error", "RESTART_PENDING_USE_RESTART_OR_STOP"}}));
  // The clip must be back before the start below, which opens the same path again.
  fs::rename(clip.string() + ".gone", clip);
  EXPECT_EQ(runtime.call({{"command", "stop"}}), json({{"status", "STOPPED"}}));
  EXPECT_EQ(runtime.call({{"command", "start"}, {"config", board.config}})["status"], "CAPTURE_STARTED");
  EXPECT_EQ(runtime.call({{"command", "restart"}})["status"], "CAPTURE_RESTARTED");
}

// The camera slots are process-wide: of two runtimes starting a preview on the same three
// cameras at once, at most one gets them; the other answers an error and leaves them running.
TEST(RuntimeBoundary, TwoRuntimesNeverShareTheSlots) {
  orv::tools::NativeLibrary lib(ORV_LIBRARY_PATH);
  const RenderedBoard board(11, 30, {512, 288});
  const json preview = {{"command", "preview_start"}, {"config", board.config}};
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Runtime first(lib), second(lib);
    // Each thread writes only its own element, and both are joined before the replies are read, so
    // no lock is needed.
    std::array<json, 2> replies;
    std::atomic<int> ready{0};
    // Each thread counts itself in and then spins until the other has arrived. Without this gate
    // the first call could be over before the second thread runs, and the two starts would not
    // overlap.
    std::thread a([&] {
      ++ready;
      while (ready < 2) std::this_thread::yield();
      replies[0] = first.call(preview);
    });
    std::thread b([&] {
      ++ready;
      while (ready < 2) std::this_thread::yield();
      replies[1] = second.call(preview);
    });
    a.join();
    b.join();
    int started = 0;
    for (const json& reply : replies) {
      if (reply.value("status", "") == "PREVIEW_STARTED") {
        ++started;
      } else {
        ASSERT_TRUE(reply.contains("error")) << reply;
        const std::string error = reply["error"];
        // Which refusal comes back depends on how the two calls interleave. The second is searched
        // for inside the text because other words precede it.
        EXPECT_TRUE(error == "CAMERA_ROTATION_REQUIRES_CLOSED_STREAM" ||
                    error.find(": CAMERA_ALREADY_OPEN") != std::string::npos)
            << error;
      }
    }
    // No winner at all is accepted: two starts that each hold a slot the other needs can both
    // fail.
    EXPECT_LE(started, 1) << replies[0] << replies[1];
    if (started == 1) {
      // The loser's stop path closed nothing of the winner's.
      for (int c = 0; c < 3; ++c) EXPECT_EQ(json::parse(lib.health(c))["running"], true) << c;
      Runtime& loser = replies[0].contains("error") ? first : second;
      // The race is over and the winner holds the cameras, so the retry has one definite answer
      // instead of two possible ones.
      EXPECT_EQ(loser.call({{"command", "preview_start"}, {"config", board.config}})["error"],
                "CAMERA_ROTATION_REQUIRES_CLOSED_STREAM");
    }
    // Both are stopped, whoever won. A slot left open would outlive this round and spoil the
    // starts of the next one.
    first.call({{"command", "stop"}});
    second.call({{"command", "stop"}});
    for (int c = 0; c < 3; ++c) EXPECT_EQ(json::parse(lib.health(c))["running"], false) << c;
  }
}

// Numbers from outside where whole numbers are expected: too large for any integer, negative
// with a fraction, and 2^32. Each is range-checked before it is converted and answers the
// command's own code (sanitizer builds check that no conversion overflows).
TEST(RuntimeBoundary, OutOfRangeNumbersAnswerTheCommandsCodes) {
  orv::tools::NativeLibrary lib(ORV_LIBRARY_PATH);
  Runtime runtime(lib);
  const json model = {{"ok", true},      {"breite", 1280},           {"hoehe", 720},
                      {"K", {900, 0, 640, 0, 900, 360, 0, 0, 1}},   {"dist", {0, 0, 0, 0, 0}},
                      {"rvec", {0, 0, 0}}, {"tvec", {0, 0, 500}}};
  // A config whose numbers are all in range; the cases below spoil one value at a time. The device
  // and picture names are placeholders, so the expected codes must come from the number checks and
  // not from opening anything.
  const json mode = {{"devices", {"a", "b", "c"}}, {"width", 1280}, {"height", 720}, {"fps", 30},
                     {"references", {"a.png", "b.png", "c.png"}},
                     {"calibrations", {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                                       {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}}};
  // Converting 1e300 to an integer type is undefined in C++, and 2^32 cut to 32 bits becomes 0, so
  // a check made after the conversion would see the wrong number.
  for (const json& bad : {json(1e300), json(-3.5), json(4294967296ull)}) {
    SCOPED_TRACE(bad.dump());
    struct Case {
      json command;
      const char* error;
    };
    std::vector<Case> cases;
    for (const char* key : {"width", "height", "fps"}) {
      json config = mode;
      config[key] = bad;
      cases.push_back({{{"command", "start"}, {"config", config}}, "INVALID_CAPTURE_MODE"});
      // The two commands below take a picture size but no frame rate, so fps is tried with start
      // only.
      if (std::string(key) != "fps") {
        cases.push_back({{{"command", "calibration_edit_saved"}, {"folder", "/tmp"}, {"config", config}},
                         "INVALID_SAVED_IMAGE_SIZE"});
        // Only the side named by the key gets the bad value; the other keeps its good 1280 or 720.
        // The std::string makes this a comparison of text rather than of pointers.
        cases.push_back({{{"command", "calibration_view"}, {"width", key == std::string("width") ? bad : json(1280)},
                          {"height", key == std::string("height") ? bad : json(720)}, {"source", "a.png"},
                          {"output", "b.png"}},
                         "INVALID_SAVED_IMAGE_SIZE"});
      }
    }
    for (const char* key : {"breite", "hoehe"}) {
      json config = mode;
      json broken = model;
      broken[key] = bad;
      config["lens_pipeline"] = "OPENCV_LENS_HOMOGRAPHY_V1";
      // Only the first model is broken, and the capture size stays at 1280 x 720, so the error can
      // only stem from that model's width or height.
      config["camera_models"] = {broken, model, model};
      // -3.5 is cut to -3, a size no picture has.
      cases.push_back({{{"command", "start"}, {"config", config}},
                       bad == json(-3.5) ? "LENS_SIZE_MISMATCH" : "INVALID_CAMERA_MODEL"});
    }
    cases.push_back({{{"command", "options"}, {"settle_ms", bad}}, "INVALID_SETTLE_MS"});
    // The expected reply is a German sentence, not a code: it asks for empty calibration pictures
    // to be taken first. This runtime has none, and a bad camera number must not lead to any other
    // answer.
    cases.push_back({{{"command", "manual_calibration"}, {"action", "begin"}, {"camera", bad}},
                     "Zuerst leere Kalibrierbilder aufnehmen"});
    // Eleven commands for each bad value, all on one runtime, so a refused command must not change
    // the answers to later ones. The whole reply is compared, which rules out extra fields.
    for (const Case& c : cases) EXPECT_EQ(runtime.call(c.command), json({{"error", c.error}})) << c.command;
  }
}

TEST(RuntimeBoundary, RouterAnswersItsOwnCommands) {
  orv::tools::NativeLibrary lib(ORV_LIBRARY_PATH);
  Runtime runtime(lib);
  struct Case {
    json command;
    json reply;
  };
  // The order of the rows matters, because options persist on the one runtime. The settling time
  // starts at 200 and 150 is refused; 100.9 is then cut to 100. The text "yes" for dart_3d is
  // ignored without an error, so the reply still shows false and 100.
  const std::vector<Case> cases = {
      {{{"command", "Status"}}, {{"error", "UNKNOWN_COMMAND"}}},
      {{{"command", "media_frames"}}, json::array({nullptr, nullptr, nullptr})},
      {{{"command", "turn_reset"}}, {{"status", "DISABLED_BRASK_ENGINE_MODE"}}},
      {{{"command", "options"}, {"settle_ms", 150}}, {{"error", "INVALID_SETTLE_MS"}}},
      {{{"command", "options"}, {"settle_ms", 1e300}}, {{"error", "INVALID_SETTLE_MS"}}},
      {{{"command", "options"}, {"dart_3d", false}}, {{"dart_3d", false}, {"settle_ms", 200}}},
      {{{"command", "options"}, {"settle_ms", 100.9}}, {{"dart_3d", false}, {"settle_ms", 100}}},
      {{{"command", "options"}, {"dart_3d", "yes"}}, {{"dart_3d", false}, {"settle_ms", 100}}},
      {{{"command", "classic_inspect"}, {"path", "/api/state"}},
       {{"numThrows", 0}, {"ready_for_next_throw", false}, {"status", "Stopped"}, {"throws", json::array()}}},
      {{{"command", "classic_inspect"}, {"path", "/api/img/motion/takeout"}}, {{"error", "IMAGE_NOT_AVAILABLE"}}},
      {{{"command", "analysis_record"}, {"enabled", true}}, {{"error", "BOARD_PLAY_REQUIRED"}}},
      {{{"command", "stop"}}, {{"status", "STOPPED"}}},
      {{{"command", "surround"}, {"enabled", false}},
       {{"ignore_surround", false}, {"radius", 225.0}, {"references_preserved", true},
        {"scope_source", "LEGACY_FIXED_SEARCH_AREA"}, {"scoring_scope", "BOUNDED_SURROUND"},
        {"status", "CONFIG_UPDATED"}, {"surround_enabled", true}}},
      {{{"command", "start"}, {"config", {{"devices", {"a", "a", "b"}}, {"width", 1280}, {"height", 720},
                                          {"fps", 121}, {"references", {"x", "y", "z"}},
                                          {"calibrations", {1, 2, 3}}}}},
       {{"error", "INVALID_CAPTURE_MODE"}}},
      {{{"command", "preview_start"}, {"config", {{"devices", {"a", "b", "a"}}, {"width", 1280}, {"height", 720},
                                                  {"fps", 30}}}},
       {{"error", "DUPLICATE_CAMERA"}}},
      {{{"command", "reset_begin"}}, {{"error", "EMPTY_BOARD_CONFIRMATION_REQUIRED"}}},
  };
  // The start row has both a repeated device and 121 fps and must report the capture mode, so that
  // error takes precedence. The preview row has a valid mode, and there the repeated device is
  // reported.
  for (const Case& c : cases) EXPECT_EQ(runtime.call(c.command), c.reply) << c.command;
  EXPECT_EQ(json::parse(lib.runtime_call(nullptr, R"({"command":"status"})")), json({{"error", "INVALID_RUNTIME"}}));
  // Only the beginning is compared, as the rest of the parser's message describes the position and
  // cause.
  EXPECT_EQ(runtime.raw("{")["error"].get<std::string>().rfind("[json.exception.parse_error", 0), 0u);
  // The JSON library's exception text reaches the host unchanged as the error, so a library
  // release that words it differently would fail this line.
  EXPECT_EQ(runtime.raw("{}")["error"], "[json.exception.out_of_range.403] key 'command' not found");
  // With both pointers null the runtime is still the one reported, the same answer as for a null
  // runtime with a valid command.
  EXPECT_EQ(json::parse(lib.runtime_call(nullptr, nullptr)), json({{"error", "INVALID_RUNTIME"}}));
  EXPECT_EQ(runtime.raw("{\"command\":\"status\"}")["running"], false);  // still usable
}

}  // namespace
