// A runtime whose three fed cameras send the JPEG packets of a rendered clip, polled frame by
// frame: frame f is captured at exactly kT0 + f / 30 s and polled 5 ms later on the runtime's
// (test) clock, the slots' start-up check finishing with frame 4. "start" opens nothing (the slots
// are the test's) and the detections the polls report are kept with their frames.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "boardsim.h"
#include "engine/fed_slots.h"
#include "engine/rendered_start.h"
#include "engine/reports_test_support.h"

namespace orv::testing {

struct Detection {
  int frame;
  nlohmann::json result;
  std::string status() const { return result.value("status", std::string()); }
};

// "frame:STATUS=FIELD ..." of the detections, for failure messages.
inline std::string trace(const std::vector<Detection>& detections) {
  std::string out;
  for (const Detection& d : detections) {
    out += std::to_string(d.frame) + ":" + d.status();
    if (d.result.contains("entry")) out += "=" + d.result["entry"]["field"].value("nominal_field", "");
    out += " ";
  }
  return out;
}

// "STATUS=FIELD@FRAME ..." of what a clip throws: its darts, then its other events.
inline std::string thrown(const boardsim::Sequence& clip) {
  std::string out;
  for (const boardsim::DartTruth& d : clip.darts) out += d.field + "@" + std::to_string(d.lands) + " ";
  for (const boardsim::Event& e : clip.events) {
    if (e.kind != "dart") out += e.kind + "@" + std::to_string(e.frame) + " ";
  }
  return out;
}

// A visit seen as thrown: the clip's darts one by one with their fields, each decided once it
// landed, then the hand that pulls them and the empty board. Call through ASSERT_NO_FATAL_FAILURE.
inline void expect_visit(const std::vector<Detection>& seen, const boardsim::Sequence& clip) {
  ASSERT_EQ(seen.size(), clip.darts.size() + 2);
  for (std::size_t d = 0; d < clip.darts.size(); ++d) {
    EXPECT_EQ(seen[d].status(), "DART_CANDIDATE");
    EXPECT_EQ(seen[d].result["entry"]["field"]["nominal_field"], clip.darts[d].field) << "dart " << d + 1;
    EXPECT_GE(seen[d].frame, clip.darts[d].lands);
  }
  EXPECT_EQ(seen[clip.darts.size()].status(), "TAKEOUT_IN_PROGRESS");
  EXPECT_EQ(seen[clip.darts.size() + 1].status(), "EMPTY_RESET");
}

// The JPEG packet of a rendered picture, as a Motion-JPEG camera sends it.
inline cv::Mat jpeg_packet(const cv::Mat& picture) {
  std::vector<std::uint8_t> bytes;
  EXPECT_TRUE(cv::imencode(".jpg", picture, bytes, {cv::IMWRITE_JPEG_QUALITY, 90}));
  return cv::Mat(bytes, true).reshape(1, 1);
}

class RenderedRuntime : public FedSlots {
 protected:
  static constexpr int kWidth = 1280;
  static constexpr int kHeight = 720;
  static constexpr double kT0 = 100.0;       // capture time of frame 0, s
  static constexpr double kPollLag = 0.005;  // the poll runs 5 ms after the capture
  static constexpr int kStartupFrames = 4;   // the slots' start-up check finishes with frame 4

  RenderedRuntime() : FedSlots(kWidth, kHeight) {}

  // The start configuration from `clip` (its first frames as the confirmed empty board). Call
  // from the test's SetUp through ASSERT_NO_FATAL_FAILURE.
  void set_up_for(const boardsim::Sequence& clip) {
#if defined(__SANITIZE_THREAD__)
    // The renderer's parallel loops run on TBB, whose synchronisation ThreadSanitizer cannot see.
    cv::setNumThreads(1);
#endif
    FedSlots::SetUp();
    r_->running = false;  // "start" brings it up
    r_->open_cameras = [](runtime::Runtime& r, const nlohmann::json&, const std::string&) {
      r.camera_opened = {true, true, true};
    };
    ASSERT_NO_FATAL_FAILURE(rendered_start_config(clip, folder_.path(), kWidth, kHeight, config_));
    detections_.clear();
  }

  nlohmann::json call(const nlohmann::json& command) { return nlohmann::json::parse(r_->call(command.dump().c_str())); }

  // Publishes the three cameras' packets of frame f and polls once.
  nlohmann::json step(int f, const std::array<cv::Mat, 3>& packets) {
    const double captured = kT0 + f / 30.0;
    for (int c = 0; c < 3; ++c) {
      EXPECT_TRUE(capture::slot_at(c)->publish_packet(packets[static_cast<std::size_t>(c)].clone(), kWidth, kHeight,
                                                       captured * 1000.0 - 1.0, captured * 1000.0));
      std::lock_guard<std::mutex> lock(capture::slot_at(c)->mutex);
      capture::slot_at(c)->format_matches_requested = true;
    }
    if (f == kStartupFrames) set_startup_ready(true);
    now_s = captured + kPollLag;
    nlohmann::json reply = call({{"command", "poll"}});
    if (reply.value("status", "") == "DETECTION") detections_.push_back({f, reply["result"]});
    return reply;
  }

  // The quick calibration as the service drives it: the snapshot of the still board, the three
  // cameras' calibrations (the renderer's own), the saved configuration and its prepared start.
  // `play_to(f)` plays the frames before f; play goes on through the set-up, and `start_at` is the
  // frame whose poll comes right after the start. Call through ASSERT_NO_FATAL_FAILURE.
  void quick_calibration(int snapshot_at, int start_at, const std::function<void(int)>& play_to) {
    play_to(snapshot_at);
    const nlohmann::json frozen = call({{"command", "quick_snapshot"}, {"empty_confirmed", true},
                                        {"folder", (folder_.path() / "quick").string()}});
    ASSERT_EQ(frozen["status"], "CALIBRATION_FROZEN") << frozen;
    for (std::size_t c = 0; c < 3; ++c) {
      r_->camera_calibrations[c] = {{"accepted", true},
                                    {"board_to_image", config_["calibrations"][c]},
                                    {"camera_model", nullptr},
                                    {"geometry_valid", true},
                                    {"method", "MANUAL_FOUR_POINTS"}};
    }
    const nlohmann::json result = call({{"command", "calibration_result"}});
    ASSERT_TRUE(result.contains("calibrations")) << result;
    nlohmann::json saved = config_;
    saved["references"] = frozen["references"];
    for (const char* key : {"calibrations", "camera_models", "lens_pipeline"}) saved[key] = result[key];
    play_to(start_at - 1);
    ASSERT_EQ(call({{"command", "calibration_prepare_start"}, {"config", saved}})["status"],
              "CONFIRMED_CALIBRATION_START_PREPARED");
    const nlohmann::json started = call({{"command", "start"}, {"config", saved}});
    ASSERT_EQ(started["status"], "CAPTURE_STARTED") << started;
    ASSERT_EQ(started["capture_reused"], true);
    started_at_ = start_at;
  }

  // Feeds frame f of `clip` (its last picture past its end) and polls once.
  nlohmann::json step_clip(int f, const boardsim::Sequence& clip) {
    const int picture = std::min(f, static_cast<int>(clip.frames.size()) - 1);
    std::array<cv::Mat, 3> packets;
    for (int c = 0; c < 3; ++c) {
      packets[static_cast<std::size_t>(c)] = jpeg_packet(boardsim::render_frame(clip, picture, c));
    }
    return step(f, packets);
  }

  TempFolder folder_;
  nlohmann::json config_;
  std::vector<Detection> detections_;
  int started_at_ = -1;
};

}  // namespace orv::testing
