#include "board_status/board_state.h"
#include "board_status/transport_review_request.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace orv::board_status {
namespace {

// A running board with three fresh cameras, fresh health and nothing else.
Json running_status() {
  Json cameras = Json::array();
  for (int i = 0; i < 3; ++i) {
    cameras.push_back({{"opened", true}, {"running", true}, {"frame_age_ms", 40}, {"recent_fps", 30.0}});
  }
  return {{"running", true},
          {"cameras", cameras},
          {"recognition_health", {{"age_ms", 2000}, {"busy", false}, {"fault", {{"active", false}}}}}};
}

TEST(BoardState, AnEmptyStatusGivesTheInitialPair) {
  const BoardStatePair pair = derive_board_state(Json::object(), false);
  const Json& b = pair.board_state;
  EXPECT_EQ(b["status"], "Stopped");
  EXPECT_EQ(b["phase"], "stopped");
  EXPECT_EQ(b["phaseText"], "Erkennung gestoppt");
  for (const char* key : {"running", "throwPossible", "readyForNextThrow", "takeoutPending", "calibrating",
                          "startupPending", "resetPending", "cameraFramesFresh", "handConfirmed", "localTest"}) {
    EXPECT_EQ(b[key], false) << key;
  }
  EXPECT_EQ(b["takeout"], Json({{"stage", "none"}, {"text", ""}, {"progressPercent", nullptr}, {"camerasDone", 0},
                                {"camerasNeeded", 2}, {"confirmFrames", nullptr}}));
  EXPECT_EQ(b["dartsRemaining"], 3);
  EXPECT_EQ(b["dartCount"], 0);
  EXPECT_EQ(b["cameraFps"], Json({nullptr, nullptr, nullptr}));
  EXPECT_EQ(b["cameraFrameAgeMs"], Json({nullptr, nullptr, nullptr}));
  for (const char* key : {"motionWaitReason", "nativePhase", "nativeReason", "recognitionHealth", "engineFlags",
                          "motionWaitFrames", "motionBlockReasons"}) {
    EXPECT_TRUE(b[key].is_null()) << key;
  }
  EXPECT_EQ(b["scoringTransport"], "board-service-v1");
  EXPECT_EQ(b["controlVersion"], 1);
  EXPECT_EQ(b["controlCommands"], Json({"start", "stop", "reset", "calibrate"}));
  EXPECT_EQ(b["resetMode"], "reference-v1");
  EXPECT_EQ(b["controlCapabilities"], Json({"reference-reset-v1", "reset-keeps-visit-v1"}));
  EXPECT_EQ(b.size(), 31u);
  EXPECT_EQ(pair.cam_state, Json({{"isOpened", false}, {"isRunning", false},
                                  {"cameras", {{{"id", 0}, {"isOpened", false}, {"isRunning", false}},
                                               {{"id", 1}, {"isOpened", false}, {"isRunning", false}},
                                               {{"id", 2}, {"isOpened", false}, {"isRunning", false}}}}}));
  EXPECT_EQ(SharedBoardState().snapshot().board_state, b);
}

TEST(BoardState, PhasesAndReadiness) {
  using Change = std::function<void(Json&)>;
  struct Case {
    const char* name;
    Change change;
    bool local_test;
    const char* status;
    const char* phase;
    bool running;
    bool ready;
    bool throw_possible;
  };
  auto entries = [](int n) {
    Json list = Json::array();
    for (int i = 0; i < n; ++i) list.push_back({{"id", i}});
    return list;
  };
  const Case cases[] = {
      {"nothing blocks, no motion state", [](Json&) {}, false, "Throw", "ready", true, true, true},
      {"health one millisecond too old", [](Json& s) { s["recognition_health"]["age_ms"] = 2001; }, false,
       "Starting", "camera_stale", false, false, false},
      {"frame age exactly 500", [](Json& s) { s["cameras"][1]["frame_age_ms"] = 500; }, false, "Throw", "ready", true, true, true},
      {"frame age 500.5", [](Json& s) { s["cameras"][1]["frame_age_ms"] = 500.5; }, false, "Starting", "camera_stale",
       false, false, false},
      {"negative frame age", [](Json& s) { s["cameras"][0]["frame_age_ms"] = -1; }, false, "Starting", "camera_stale",
       false, false, false},
      {"two cameras", [](Json& s) { s["cameras"].erase(2); }, false, "Starting", "camera_stale", false, false, false},
      {"capture error", [](Json& s) { s["last_result"] = {{"status", "CAPTURE_ERROR"}}; s["startup_pending"] = true; },
       false, "Stopped", "stopped", false, false, false},
      {"format not taken", [](Json& s) { s["cameras"][2]["format_matches_requested"] = false; }, false, "Stopped",
       "stopped", false, false, false},
      {"camera error text", [](Json& s) { s["cameras"][2]["error"] = "MF_SAMPLE"; }, false, "Stopped", "stopped", false,
       false, false},
      {"set-up mode", [](Json& s) { s["setup_only"] = true; }, false, "Starting", "calibrating", false, false, false},
      {"start-up check", [](Json& s) { s["startup_pending"] = true; }, false, "Starting", "startup", false, false, false},
      {"reference reset", [](Json& s) { s["reset_pending"] = true; }, false, "Starting", "resetting", false, false, false},
      {"calibration rejected", [](Json& s) { s["last_result"] = {{"status", "CALIBRATION_REJECTED"}}; }, false,
       "Starting", "calibration_rejected", false, false, false},
      {"recognition fault", [](Json& s) { s["recognition_health"]["fault"]["active"] = true; }, false, "Starting",
       "fault", false, false, false},
      {"three darts", [&](Json& s) { s["last_result"] = {{"entries", entries(3)}}; }, false, "Takeout", "three_darts",
       true, false, false},
      {"three darts in local test", [&](Json& s) { s["last_result"] = {{"entries", entries(3)}}; }, true, "Running",
       "three_darts", true, false, false},
      {"busy runtime", [](Json& s) { s["recognition_health"]["busy"] = true; }, false, "Throw", "dart_check", true,
       false, true},
      {"waiting for a dart", [](Json& s) { s["motion_state"] = {{"wait_frames", 4}, {"wait_reason", "DART_WAIT"}}; },
       false, "Throw", "dart_check", true, false, true},
      {"after a takeout", [](Json& s) { s["motion_state"] = {{"wait_frames", 4}, {"wait_reason", "TAKEOUT_WAIT"}}; },
       false, "Throw", "after_takeout", true, false, true},
      {"settling", [](Json& s) { s["motion_state"] = {{"wait_frames", 0}, {"ready_for_next_throw", false}}; }, false,
       "Throw", "settling", true, false, true},
      {"motion says ready", [](Json& s) { s["motion_state"] = {{"ready_for_next_throw", true}}; }, false, "Throw",
       "ready", true, true, true},
      {"hand confirmed", [](Json& s) { s["hand_confirmed"] = true; }, false, "Takeout", "takeout", true, false, false},
      {"engine takeout flag", [](Json& s) { s["last_result"] = {{"engine_flags", {{"takeout", true}}}}; }, false,
       "Takeout", "takeout", true, false, false},
      {"dart removed", [](Json& s) { s["last_result"] = {{"status", "DART_REMOVED"}}; }, false, "Takeout", "takeout",
       true, false, false},
  };
  for (const Case& c : cases) {
    Json status = running_status();
    c.change(status);
    const Json b = derive_board_state(status, c.local_test).board_state;
    EXPECT_EQ(b["status"], c.status) << c.name;
    EXPECT_EQ(b["phase"], c.phase) << c.name;
    EXPECT_EQ(b["running"], c.running) << c.name;
    EXPECT_EQ(b["readyForNextThrow"], c.ready) << c.name;
    EXPECT_EQ(b["throwPossible"], c.throw_possible) << c.name;
  }
}

TEST(BoardState, CountsCopiesAndCameraState) {
  Json status = running_status();
  status["last_result"] = {{"entries", Json::array({1, 2, 3, 4, 5})}, {"status", "DETECTION"}, {"reason", "X"},
                           {"score_review_required", true}, {"engine_flags", {{"takeout", false}}}};
  status["cameras"][1].erase("recent_fps");
  status["motion_state"] = {{"wait_frames", 0}, {"block_reasons", {"DART_EVIDENCE_CHECK"}}, {"wait_reason", "NONE"}};
  const BoardStatePair pair = derive_board_state(status, false);
  const Json& b = pair.board_state;
  EXPECT_EQ(b["dartCount"], 5);
  EXPECT_EQ(b["dartsRemaining"], 0);
  EXPECT_EQ(b["scoreReviewRequired"], true);
  EXPECT_EQ(b["nativePhase"], "DETECTION");
  EXPECT_EQ(b["nativeReason"], "X");
  EXPECT_EQ(b["engineFlags"], Json({{"takeout", false}}));
  EXPECT_EQ(b["recognitionHealth"], status["recognition_health"]);
  EXPECT_EQ(b["cameraFps"], Json({30.0, nullptr, 30.0}));
  EXPECT_EQ(b["cameraFrameAgeMs"], Json({40, 40, 40}));
  EXPECT_EQ(b["motionBlockReasons"], Json({"DART_EVIDENCE_CHECK"}));
  EXPECT_EQ(b["motionWaitFrames"], 0);
  EXPECT_EQ(b["motionWaitReason"], "NONE");
  EXPECT_EQ(pair.cam_state["isOpened"], true);
  EXPECT_EQ(pair.cam_state["isRunning"], true);

  status["cameras"] = Json::array({{{"opened", true}, {"running", true}}, {{"opened", true}}});
  const BoardStatePair two = derive_board_state(status, false);
  EXPECT_EQ(two.cam_state["isOpened"], false);
  EXPECT_EQ(two.cam_state["cameras"][1], Json({{"id", 1}, {"isOpened", true}, {"isRunning", false}}));
  EXPECT_EQ(two.cam_state["cameras"][2], Json({{"id", 2}, {"isOpened", false}, {"isRunning", false}}));
  EXPECT_EQ(two.board_state["cameraFps"].size(), 3u);
  EXPECT_TRUE(two.board_state["cameraFps"][2].is_null());
  // The derivation keeps no state: equal inputs give equal documents.
  EXPECT_EQ(derive_board_state(status, true).board_state, derive_board_state(status, true).board_state);
}

TEST(BoardState, TakeoutStagesAndProgress) {
  struct Case {
    const char* name;
    Json status_changes;
    const char* stage;
    Json progress;
    bool pending;
  };
  auto cams = [](std::vector<Json> list) { return Json(list); };
  const Case cases[] = {
      {"hand at the board", {{"hand_confirmed", true}, {"motion_state", {{"isHand", true}}}}, "hand", nullptr, true},
      {"a camera sees the hand",
       {{"hand_confirmed", true}, {"motion_state", {{"camStates", cams({{{"isHand", true}}})}}}}, "hand", nullptr, true},
      {"darts remain, ratios 0.9 0.4 0.7",
       {{"hand_confirmed", true},
        {"motion_state", {{"camStates", cams({{{"knownPixels", 100}, {"removedPixels", 90}},
                                              {{"knownPixels", 100}, {"removedPixels", 40}},
                                              {{"knownPixels", 100}, {"removedPixels", 70}, {"isTakeout", true}}})}}}},
       "darts_remaining", 70, true},
      {"two cameras see the board empty",
       {{"last_result", {{"status", "EMPTY_PENDING"}}},
        {"motion_state", {{"frameCounts", {{"takeout", 12}}},
                          {"camStates", cams({{{"isTakeout", true}}, {{"isTakeout", true}}})}}}},
       "confirming", nullptr, true},
      {"one ratio 0.333", {{"hand_confirmed", true}, {"motion_state", {{"camStates", cams({{{"knownPixels", 1000}, {"removedPixels", 333}}})}}}},
       "darts_remaining", 33, true},
      {"one ratio 0.005", {{"hand_confirmed", true}, {"motion_state", {{"camStates", cams({{{"knownPixels", 1000}, {"removedPixels", 5}}})}}}},
       "darts_remaining", 1, true},
      {"after the takeout", {{"motion_state", {{"wait_frames", 4}, {"wait_reason", "TAKEOUT_WAIT"}}}}, "finished",
       nullptr, false},
      {"hand flag of the motion frames while starting",
       {{"startup_pending", true}, {"motion_state", {{"frameFlags", {{"hand", true}}}}}}, "darts_remaining", nullptr,
       false},
  };
  for (const Case& c : cases) {
    Json status = running_status();
    status.update(c.status_changes);
    const Json b = derive_board_state(status, false).board_state;
    EXPECT_EQ(b["takeout"]["stage"], c.stage) << c.name;
    EXPECT_EQ(b["takeout"]["progressPercent"], c.progress) << c.name;
    EXPECT_EQ(b["takeoutPending"], c.pending) << c.name;
  }
  const Json confirming = derive_board_state(
      [&] {
        Json s = running_status();
        s.update(cases[3].status_changes);
        return s;
      }(),
      false).board_state;
  EXPECT_EQ(confirming["takeout"]["camerasDone"], 2);
  EXPECT_EQ(confirming["takeout"]["confirmFrames"], 12);
  EXPECT_EQ(confirming["takeout"]["text"], "Board leer erkannt · wird 1 s bestätigt");
}

TEST(BoardState, CameraTakeoutRatio) {
  struct Case {
    Json cam;
    std::optional<double> ratio;
  };
  const Case cases[] = {
      {{{"knownPixels", 0}, {"removedPixels", 5}}, std::nullopt},
      {{{"knownPixels", -3}}, std::nullopt},
      {{{"knownPixels", "100"}}, std::nullopt},
      {Json::array(), std::nullopt},
      {{{"knownPixels", 100}}, 0.0},
      {{{"knownPixels", 100}, {"removedPixels", 150}}, 1.0},
      {{{"knownPixels", 100}, {"removedPixels", -5}}, 0.0},
      {{{"knownPixels", 200.0}, {"removedPixels", 50}}, 0.25},
  };
  for (const Case& c : cases) EXPECT_EQ(camera_takeout_ratio(c.cam), c.ratio) << c.cam;
}

TEST(BoardState, CloudStateReplies) {
  const BoardStatePair pair = derive_board_state(running_status(), false);
  EXPECT_EQ(cloud_state_reply(pair, "get_state"), Json({{"type", "state"}, {"data", pair.board_state}}));
  EXPECT_EQ(cloud_state_reply(pair, "get_cam_state"), Json({{"type", "cam_state"}, {"data", pair.cam_state}}));
  for (const char* other : {"GET_STATE", "get_state ", "get_cam_states", ""}) {
    EXPECT_FALSE(cloud_state_reply(pair, other).has_value()) << other;
  }
}

TEST(BoardState, SharedPairIsReplacedWhole) {
  SharedBoardState shared;
  const BoardStatePair ready = derive_board_state(running_status(), false);
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) shared.replace(i % 2 == 0 ? ready : derive_board_state(Json::object(), false));
  });
  for (int i = 0; i < 200; ++i) {
    const BoardStatePair seen = shared.snapshot();
    // Both documents always come from the same derivation.
    EXPECT_EQ(seen.board_state["status"] == "Throw", seen.cam_state["isRunning"] == true);
  }
  writer.join();
  // Readers tell by the revision whether the pair was replaced since they last copied it.
  EXPECT_EQ(shared.revision(), 200u);
  EXPECT_EQ(SharedBoardState().revision(), 0u);
}

delivery::CloudState in_game(const char* game) {
  delivery::CloudState state;
  state.game_session_id = game;
  return state;
}

TEST(TransportReview, OneRequestInFlight) {
  TransportReviewHandle<int> handle;
  handle.requests = std::make_shared<core::Channel<TransportReviewRequest>>(8);
  handle.replies = std::make_shared<core::Channel<int>>();
  handle.sequence = 7;
  EXPECT_TRUE(send_state_copy(handle, in_game("g1"), "run-1"));
  EXPECT_TRUE(handle.in_flight);
  EXPECT_FALSE(send_state_copy(handle, in_game("g2"), "run-1")) << "a request is still in flight";
  ASSERT_EQ(handle.requests->size(), 1u);
  const auto sent = handle.requests->try_receive();
  EXPECT_EQ(sent->state.game_session_id, "g1");
  EXPECT_EQ(sent->run, "run-1");
  EXPECT_EQ(sent->sequence, 7u);

  // The review thread is gone: nothing is sent, the flag stays clear.
  handle.in_flight = false;
  handle.requests->close();
  EXPECT_FALSE(send_state_copy(handle, in_game("g3"), "run-1"));
  EXPECT_FALSE(handle.in_flight);
}

}  // namespace
}  // namespace orv::board_status
