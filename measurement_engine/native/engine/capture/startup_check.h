// Start-up check of one camera: skips fully black frames for a while, then compares running
// exact-colour histograms of alternate frames until they correlate above 0.99, the frame
// window is used up, or the colour limit is reached. Runs on the camera's "orv-kamerastart"
// thread; holds the slot lock only to take a frame and to publish its results.
#pragma once

#include <opencv2/core.hpp>

#include "capture/camera_slot.h"

namespace orv::capture {

// Counters 0, flags false, both histograms emptied with their storage freed, correlation -1.
void reset_slot_stats(SlotStats& stats);

// One step on one frame with window W (frames); true when the camera is ready.
bool startup_histogram_check(SlotStats& stats, const cv::Mat& frame, int window);

// Window of a requested frame rate: the rate truncated, clamped to 15..60.
int startup_window(double requested_fps);

// Thread body; ends when ready, on a stop flag, or when the slot reports an error.
void startup_check_worker(CameraSlot& slot);

}  // namespace orv::capture
