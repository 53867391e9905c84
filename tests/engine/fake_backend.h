// ScriptedBackend: a hardware-free camera back-end for tests. Media Foundation-role runs follow
// a script (publish some frames, optionally until the start-up check is ready, then end with a
// text); DirectShow-role runs publish frames until stop or throw a scripted error. Every call
// is logged as "MF <fourcc> <index> <path>" or "DS <fourcc> <index> <path>". With `ds_stuck`
// a DirectShow-role run publishes one frame and then hangs, deaf to the stop flag, until
// release() (a reader stuck in the operating system).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/backend.h"
#include "capture/camera_slot.h"
#include "common/clock.h"

namespace orv::testing {

struct MfRun {
  int frames = 0;             // frames published before the run ends
  bool until_ready = false;   // keep publishing until the start-up check is ready
  bool until_stop = false;    // keep publishing until stop; then end with an empty error
  std::string error;          // the run's end text
  bool hold = false;          // after its frames, publish nothing more until stop
};

class ScriptedBackend : public orv::capture::CameraBackend {
 public:
  std::deque<MfRun> mf_script;
  std::string ds_error;  // thrown by a DirectShow-role run when not empty
  bool ds_stuck = false;
  cv::Mat frame = cv::Mat(48, 64, CV_8UC3, cv::Scalar(40, 90, 160));
  nlohmann::json device_list = nlohmann::json::array();

  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    released_signal_.notify_all();
  }

  orv::capture::ReaderResult run_media_foundation(orv::capture::CameraSlot& slot,
                                                  const orv::capture::ReaderRequest& r) override {
    log("MF", r);
    MfRun run;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!mf_script.empty()) {
        run = mf_script.front();
        mf_script.pop_front();
      } else {
        run.error = "MF_DEVICE_NOT_FOUND";
      }
    }
    bool delivered = false;
    for (int i = 0; (i < run.frames || run.until_ready || run.until_stop) && !slot.stop_requested;
         ++i) {
      if (run.until_ready && i > 0) {
        std::lock_guard<std::mutex> lock(slot.mutex);
        if (slot.classic_startup_ready) break;
      }
      publish(slot, "MEDIA_FOUNDATION", !delivered);
      delivered = true;
    }
    while (run.hold && !slot.stop_requested) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (run.until_stop || run.hold) return {delivered, ""};
    return {delivered, slot.stop_requested ? "" : run.error};
  }

  void run_directshow(orv::capture::CameraSlot& slot,
                      const orv::capture::ReaderRequest& r) override {
    log("DS", r);
    if (!ds_error.empty()) throw std::runtime_error(ds_error);
    if (ds_stuck) {
      publish(slot, "DIRECTSHOW", true);
      std::unique_lock<std::mutex> lock(mutex_);
      released_signal_.wait(lock, [this] { return released_; });
      return;
    }
    bool first = true;
    while (!slot.stop_requested) {
      publish(slot, "DIRECTSHOW", first);
      first = false;
    }
  }

  nlohmann::json devices() override { return device_list; }

  bool modes(int index, ModeProbe& probe) override {
    if (index < 0 || index >= static_cast<int>(device_list.size())) return false;
    probe.pins_seen = 2;
    probe.types_seen = 3;
    probe.unknown_timing = 1;
    probe.modes.push_back(
        {{"fourcc", "MJPG"}, {"fps_max", 30}, {"fps_min", 5}, {"height", 720}, {"width", 1280}});
    return true;
  }

 private:
  void log(const char* role, const orv::capture::ReaderRequest& r) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::string(role) + " " + r.fourcc + " " + std::to_string(r.index) + " " +
                     r.device_path);
  }

  void publish(orv::capture::CameraSlot& slot, const char* path, bool first) {
    if (first) {
      std::lock_guard<std::mutex> lock(slot.mutex);
      slot.codec = "MJPG";
      slot.backend = path;
      slot.capture_path = path;
      slot.opened = true;
      slot.running = true;
      slot.reconnecting = false;
      slot.opened_ms = orv::classic::monotonic_ms();
    }
    const double now = orv::classic::monotonic_ms();
    slot.publish_frame(frame.clone(), now, now);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }

  std::mutex mutex_;
  std::vector<std::string> calls_;
  bool released_ = false;
  std::condition_variable released_signal_;
};

}  // namespace orv::testing
