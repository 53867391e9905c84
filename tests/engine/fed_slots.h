// A runtime whose three camera slots are fed by the test instead of reader threads: the slots
// are reset and marked open and running, the runtime runs with the given capture mode, and its
// clock is the test's (`now_s`, seconds), so that capture times and the runtime's "now" are
// exact and no rule depends on how fast the machine is.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "capture/camera_open.h"
#include "capture/camera_slot.h"
#include "runtime/runtime.h"

namespace orv::testing {

class FedSlots : public ::testing::Test {
 protected:
  FedSlots(int width, int height) : width_(width), height_(height) {}

  void SetUp() override {
    set_slots(true);
    now_s = 1000.0;
    r_ = std::make_unique<runtime::Runtime>();
    r_->clock = [this] { return now_s; };
    // "start" keeps the slots as the test feeds them.
    r_->open_cameras = [](runtime::Runtime&, const nlohmann::json&, const std::string&) {};
    r_->running = true;
    r_->width = width_;
    r_->height = height_;
    r_->fps = 30;
    r_->reset_frame_rate_estimate();
  }
  void TearDown() override {
    r_.reset();
    set_slots(false);
  }

  // Publishes `frame` into camera c, captured at the test clock's time t (seconds).
  static void publish_frame_at(int c, const cv::Mat& frame, double t) {
    capture::slot_at(c)->publish_frame(frame, t * 1000.0 - 1.0, t * 1000.0);
  }
  // Marks the three slots' start-up check as finished (or pending again).
  static void set_startup_ready(bool ready) {
    for (int c = 0; c < 3; ++c) {
      std::lock_guard<std::mutex> lock(capture::slot_at(c)->mutex);
      capture::slot_at(c)->classic_startup_ready = ready;
    }
  }

  std::unique_ptr<runtime::Runtime> r_;

 public:
  double now_s = 1000.0;  // the runtime's clock

 private:
  static void set_slots(bool running) {
    for (int c = 0; c < 3; ++c) {
      capture::reset_for_open(*capture::slot_at(c), 1400, 30);
      std::lock_guard<std::mutex> lock(capture::slot_at(c)->mutex);
      capture::slot_at(c)->running = running;
      capture::slot_at(c)->opened = running;
    }
  }
  int width_;
  int height_;
};

}  // namespace orv::testing
