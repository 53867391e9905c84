// A runtime whose three camera slots are fed by the test instead of reader threads: the slots
// are reset and marked open and running, the runtime runs with the given capture mode.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "capture/camera_open.h"
#include "capture/camera_slot.h"
#include "common/clock.h"
#include "runtime/runtime.h"

namespace orv::testing {

class FedSlots : public ::testing::Test {
 protected:
  FedSlots(int width, int height) : width_(width), height_(height) {}

  void SetUp() override {
    set_slots(true);
    r_ = std::make_unique<runtime::Runtime>();
    r_->running = true;
    r_->width = width_;
    r_->height = height_;
    r_->fps = 30;
    r_->reset_frame_rate_estimate();
  }
  void TearDown() override {
    set_slots(false);
    r_->running = false;
  }

  // Publishes `frame` into camera c with the engine-clock capture time t_ms.
  static void publish_frame_at(int c, const cv::Mat& frame, double t_ms) {
    capture::slot_at(c)->publish_frame(frame, t_ms - 1.0, t_ms);
  }
  static double now_ms() { return classic::monotonic_ms(); }

  std::unique_ptr<runtime::Runtime> r_;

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
