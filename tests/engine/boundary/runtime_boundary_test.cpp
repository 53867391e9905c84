// The runtime through the real library: three virtual cameras replay a rendered round and the
// host polls as the application does.
#include <gtest/gtest.h>
#include <unistd.h>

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

struct PollLog {
  std::vector<json> replies;
  std::vector<json> detections;  // the "result" of every DETECTION reply, in order
  bool saw(const std::string& status) const {
    for (const json& r : replies) {
      if (r.value("status", "") == status) return true;
    }
    return false;
  }
};

// Polls every 5 ms for `seconds`, as the application's recognition thread does; with `first`,
// stops at the first DETECTION.
PollLog poll_for(Runtime& runtime, double seconds, bool first = false) {
  PollLog log;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    const json reply = runtime.call({{"command", "poll"}});
    if (reply.value("status", "") == "DETECTION") {
      log.detections.push_back(reply["result"]);
      if (first) break;
    }
    if (log.replies.empty() || log.replies.back().value("status", "") != reply.value("status", "") ||
        reply.value("status", "") == "DETECTION") {
      log.replies.push_back(reply);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return log;
}

std::string describe(const PollLog& log) {
  std::string out;
  for (const json& r : log.replies) {
    out += r.value("status", r.value("class", std::string("?")));
    if (r.contains("result")) out += "[" + r["result"].value("status", std::string()) + "]";
    if (r.contains("error")) out += "{" + r["error"].get<std::string>() + "}";
    out += " ";
  }
  return out;
}

TEST(RuntimeBoundary, RenderedRoundIsScoredEndToEnd) {
  orv::tools::NativeLibrary lib(ORV_LIBRARY_PATH);
  const RenderedBoard board(3);
  Runtime runtime(lib);

  const json fresh = runtime.call({{"command", "status"}});
  for (const char* key : {"running", "setup_only", "startup_pending", "reset_pending", "hand_confirmed"}) {
    EXPECT_EQ(fresh[key], false) << key;
  }
  EXPECT_EQ(fresh["perf"]["frame_rate"], 30.0);
  EXPECT_EQ(fresh["cameras"].size(), 3u);
  EXPECT_EQ(fresh.size(), 12u) << fresh;

  const json started = runtime.call({{"command", "start"}, {"config", board.config}});
  ASSERT_EQ(started["status"], "CAPTURE_STARTED") << started;
  EXPECT_EQ(started["capture_reused"], false);
  EXPECT_EQ(runtime.call({{"command", "start"}, {"config", board.config}}),
            json({{"error", "ALREADY_RUNNING_STOP_EXPLICITLY"}}));

  const PollLog log = poll_for(runtime, board.seconds - 0.3);
  EXPECT_TRUE(log.saw("STARTING")) << describe(log);
  const json running = runtime.call({{"command", "status"}});
  EXPECT_EQ(running["running"], true);
  EXPECT_EQ(running["startup_pending"], false);
  EXPECT_GE(running["perf"]["core_calls"].get<int>(), 4);
  EXPECT_EQ(running.size(), 12u);

  // Three scored darts, then the takeout.
  std::vector<json> darts;
  json takeout;
  for (const json& result : log.detections) {
    if (result.value("status", "") == "DART_CANDIDATE") darts.push_back(result["entry"]);
    if (result.value("status", "") == "EMPTY_RESET") takeout = result;
  }
  ASSERT_EQ(darts.size(), board.sequence.darts.size()) << describe(log);
  for (std::size_t d = 0; d < darts.size(); ++d) {
    const sim::DartTruth& truth = board.sequence.darts[d];
    EXPECT_EQ(darts[d]["field"]["nominal_field"], truth.field) << d;
    ASSERT_TRUE(darts[d]["board_xy_nominal_mm"].is_array()) << darts[d];
    const cv::Point2d found(darts[d]["board_xy_nominal_mm"][0], darts[d]["board_xy_nominal_mm"][1]);
    EXPECT_LT(cv::norm(found - truth.dart.tip_mm), 5.0) << d;
  }
  ASSERT_TRUE(takeout.is_object()) << describe(log);
  EXPECT_EQ(takeout["round"], 2);
  for (const json& result : log.detections) {
    if (result.value("status", "") != "DART_CANDIDATE") continue;
    EXPECT_TRUE(result["runtime_timing"]["motion_to_result_ms"].is_number()) << result["runtime_timing"];
    EXPECT_EQ(result["runtime_timing"]["configured_fps"], 30);
  }

  const json dump = runtime.call({{"command", "motion_dump"}});
  EXPECT_EQ(dump["schema"], "orvane-motion-dump-v1");
  EXPECT_GT(dump["frames"].get<int>(), 30);
  EXPECT_TRUE(dump["dynamicConfig"].is_object() || dump["dynamicConfig"].is_array());
  EXPECT_FALSE(dump["last_result"].contains("state"));

  const fs::path snapshot = board.dir / "snapshot";
  const json images = runtime.call({{"command", "diagnostic_snapshot"}, {"folder", snapshot.string()}});
  ASSERT_EQ(images["cameras"].size(), 3u) << images;
  for (const json& camera : images["cameras"]) {
    EXPECT_EQ(camera["saved"], true) << camera;
    EXPECT_FALSE(cv::imread((snapshot / camera.value("file", "x")).string()).empty());
  }

  EXPECT_EQ(runtime.call({{"command", "stop"}}), json({{"status", "STOPPED"}}));
  for (int c = 0; c < 3; ++c) EXPECT_EQ(json::parse(lib.health(c))["running"], false) << c;
  EXPECT_EQ(runtime.call({{"command", "poll"}}), json({{"status", "STOPPED"}}));
  const json stopped = runtime.call({{"command", "diagnostic_snapshot"}, {"folder", snapshot.string()}});
  for (const json& camera : stopped["cameras"]) EXPECT_EQ(camera["reason"], "NO_FRESH_CAMERA_FRAME");
}

TEST(RuntimeBoundary, ResetAndEmptyConfirmationTakeNewFrames) {
  orv::tools::NativeLibrary lib(ORV_LIBRARY_PATH);
  const RenderedBoard board(5, 45);
  Runtime runtime(lib);
  EXPECT_EQ(runtime.call({{"command", "reset_reference"}, {"user_requested", true}}),
            json({{"error", "ACTIVE_BOARD_REQUIRED_FOR_RESET"}}));
  ASSERT_EQ(runtime.call({{"command", "start"}, {"config", board.config}})["status"], "CAPTURE_STARTED");
  poll_for(runtime, 1.5);
  EXPECT_EQ(runtime.call({{"command", "reset_reference"}}), json({{"error", "EXPLICIT_RESET_REQUIRED"}}));
  const double requested = lib.monotonic_seconds();
  EXPECT_EQ(runtime.call({{"command", "reset_reference"}, {"user_requested", true}}),
            json({{"calibration_preserved", true}, {"status", "RESET_REFERENCE_PENDING"}}));
  const PollLog log = poll_for(runtime, 3.0, true);
  // The frames the reset took: those of the last poll.
  const json frames = runtime.call({{"command", "media_frames"}});
  ASSERT_EQ(log.detections.size(), 1u) << describe(log);
  const json& reset = log.detections[0];
  EXPECT_EQ(reset["reason"], "USER_RESET_REFERENCE") << reset;
  EXPECT_EQ(reset["reference_source"], "CURRENT_FRAMES_BY_RESET_BUTTON");
  for (const json& f : frames) {
    ASSERT_TRUE(f.is_object()) << frames;
    EXPECT_GT(f["timestamp"].get<double>(), requested);  // only frames captured after the request
  }
  EXPECT_EQ(runtime.call({{"command", "status"}})["reset_pending"], false);
  EXPECT_TRUE(poll_for(runtime, 0.3).detections.empty());  // one DETECTION per reset

  // The empty-board confirmation: the first call names the folder, a later one takes frames.
  const std::string folder = (board.dir / "empty").string();
  const json confirm = {{"command", "confirm_empty"}, {"empty_confirmed", true}, {"folder", folder}};
  EXPECT_EQ(runtime.call(confirm), json({{"status", "WAIT_CAMERA_FRAMES"}}));
  json confirmed = json::object();
  for (int i = 0; i < 100 && confirmed.value("status", "") != "EMPTY_CONFIRMED"; ++i) {
    runtime.call({{"command", "poll"}});
    confirmed = runtime.call(confirm);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(confirmed, json({{"calibration_preserved", true}, {"status", "EMPTY_CONFIRMED"}}));
  for (int k = 1; k <= 3; ++k) EXPECT_TRUE(fs::exists(fs::path(folder) / ("CAM_" + std::to_string(k) + ".png")));
  const json next = runtime.call({{"command", "poll"}});
  EXPECT_EQ(next["status"], "DETECTION") << next;
  EXPECT_EQ(runtime.call({{"command", "status"}})["setup_only"], false);
}

TEST(RuntimeBoundary, FailedRestartWaitsForRestartOrStop) {
  orv::tools::NativeLibrary lib(ORV_LIBRARY_PATH);
  const RenderedBoard board(7, 30);
  Runtime runtime(lib);
  EXPECT_EQ(runtime.call({{"command", "restart"}}), json({{"error", "ACTIVE_BOARD_REQUIRED_FOR_RESTART"}}));
  ASSERT_EQ(runtime.call({{"command", "start"}, {"config", board.config}})["status"], "CAPTURE_STARTED");
  // The first camera's clip disappears: its reopening fails, also on the retry.
  const fs::path clip = board.config["devices"][0].get<std::string>();
  fs::rename(clip, clip.string() + ".gone");
  const json failed = runtime.call({{"command", "restart"}});
  ASSERT_TRUE(failed.contains("error")) << failed;
  EXPECT_EQ(failed["error"].get<std::string>().rfind("CAMERA_RESTART_FAILED_1: ", 0), 0u) << failed;
  EXPECT_EQ(runtime.call({{"command", "poll"}}), json({{"status", "STOPPED"}}));
  EXPECT_EQ(runtime.call({{"command", "start"}, {"config", board.config}}),
            json({{"error", "RESTART_PENDING_USE_RESTART_OR_STOP"}}));
  fs::rename(clip.string() + ".gone", clip);
  EXPECT_EQ(runtime.call({{"command", "stop"}}), json({{"status", "STOPPED"}}));
  EXPECT_EQ(runtime.call({{"command", "start"}, {"config", board.config}})["status"], "CAPTURE_STARTED");
  EXPECT_EQ(runtime.call({{"command", "restart"}})["status"], "CAPTURE_RESTARTED");
}

TEST(RuntimeBoundary, RouterAnswersItsOwnCommands) {
  orv::tools::NativeLibrary lib(ORV_LIBRARY_PATH);
  Runtime runtime(lib);
  struct Case {
    json command;
    json reply;
  };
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
  for (const Case& c : cases) EXPECT_EQ(runtime.call(c.command), c.reply) << c.command;
  EXPECT_EQ(json::parse(lib.runtime_call(nullptr, R"({"command":"status"})")), json({{"error", "INVALID_RUNTIME"}}));
  EXPECT_EQ(runtime.raw("{")["error"].get<std::string>().rfind("[json.exception.parse_error", 0), 0u);
  EXPECT_EQ(runtime.raw("{}")["error"], "[json.exception.out_of_range.403] key 'command' not found");
  EXPECT_EQ(json::parse(lib.runtime_call(nullptr, nullptr)), json({{"error", "INVALID_RUNTIME"}}));
  EXPECT_EQ(runtime.raw("{\"command\":\"status\"}")["running"], false);  // still usable
}

}  // namespace
