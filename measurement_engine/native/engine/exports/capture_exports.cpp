/*
 * Entry points for the three camera slots, the device lists and the change mask. Each forwards its
 * arguments to the capture code, mostly inside guarded, which turns an exception into a code or
 * text the caller already has to handle. Exports that return text first store it in a per-thread
 * buffer and hand out a pointer into that buffer. Only orv_capture_health checks its camera number
 * here, because it indexes an array of its own with it.
 */
#include <array>
#include <opencv2/core.hpp>
#include <string>

#include "capture/camera_open.h"
#include "capture/camera_slot.h"
#include "capture/direct_mask.h"
#include "capture/enumerate.h"
#include "capture/health.h"
#include "common/clock.h"
#include "exports/guard.h"
#include "exports/library_exports.h"
#include "include/orvane_native.h"

using orv::exports::guarded;
using orv::exports::guarded_void;

namespace {

// Reply texts live per calling thread, so a text stays valid while other threads call the
// same export.
const char* keep(std::string& buffer, std::string text) {
  // Overwrites the buffer's last text, so a pointer returned earlier from the same buffer must no
  // longer be used.
  buffer = std::move(text);
  return buffer.c_str();
}

// The adaptive-threshold switch is read when the library is loaded.
[[maybe_unused]] const bool adaptive_threshold_at_load = orv::capture::adaptive_threshold_enabled();

}  // namespace

extern "C" {

ORV_API const char* orv_capture_enumerate(void) {
  thread_local std::string reply;
  // The text is complete before keep touches the buffer, so if enumerate_text throws, the caller
  // gets the literal and the previous reply stays intact.
  return guarded<const char*>(
      R"({"status":"UNKNOWN","devices":[],"error":"ENUMERATE_DUMP_FAILED"})",
      [] { return keep(reply, orv::capture::enumerate_text()); });
}

ORV_API const char* orv_capture_modes(int device_index) {
  thread_local std::string reply;
  return guarded<const char*>(R"({"status":"UNKNOWN","modes":[]})", [device_index] {
    return keep(reply, orv::capture::modes_text(device_index));
  });
}

ORV_API int orv_capture_open(int camera, const char* device, int width, int height, int fps,
                             const char* fourcc, int api) {
  // An exception is reported as -2, the code for a failed open, rather than -1, which would blame
  // the arguments.
  return guarded(-2, [&] {
    return orv::capture::open_camera(camera, device, width, height, fps, fourcc, api);
  });
}

ORV_API void orv_capture_close(int camera) {
  guarded_void([camera] { orv::capture::close_camera(camera); });
}

ORV_API int orv_capture_copy(int camera, int frame_number, void* dst, size_t len) {
  // A full-size copy is the reduced copy with factor 1, so both exports share one path.
  return guarded(-1, [&] { return orv::capture::copy_frame(camera, frame_number, 1, dst, len); });
}

ORV_API int orv_capture_copy_reduced(int camera, int frame_number, int factor, void* dst,
                                     size_t len) {
  return guarded(-1, [&] {
    return orv::capture::copy_frame(camera, frame_number, factor, dst, len);
  });
}

ORV_API int orv_capture_wait(int camera, int timeout_ms, void* dst, size_t len,
                             int* frame_number, double* read_ms) {
  return guarded(-1, [&] {
    return orv::capture::wait_frame(camera, timeout_ms, dst, len, frame_number, read_ms);
  });
}

ORV_API int orv_capture_wait_stats(int camera, int timeout_ms, void* motion_dst,
                                   size_t motion_len, void* gray_dst, size_t gray_len,
                                   int* frame_number, double* read_ms, int* counter_a,
                                   int* counter_b) {
  return guarded(-1, [&] {
    return orv::capture::wait_frame_stats(camera, timeout_ms, motion_dst, motion_len, gray_dst,
                                          gray_len, frame_number, read_ms, counter_a, counter_b);
  });
}

ORV_API int orv_capture_snapshot(int camera, int after_number, void* frame, void* motion,
                                 int* frame_number, double* time_seconds) {
  // The void pointers must point to real cv::Mat objects, because the casts cannot check them; raw
  // pixel buffers would be misread as image headers.
  return guarded(-1, [&] {
    return orv::capture::snapshot(camera, after_number, static_cast<cv::Mat*>(frame),
                                  static_cast<cv::Mat*>(motion), frame_number, time_seconds);
  });
}

ORV_API int orv_capture_peek_motion(int camera, int after_number, void* dst, size_t len,
                                    int* frame_number, double* time_seconds) {
  return guarded(-1, [&] {
    return orv::capture::peek_motion(camera, after_number, dst, len, frame_number, time_seconds);
  });
}

ORV_API int orv_capture_pin(int camera, int frame_number) {
  return guarded(-1, [&] { return orv::capture::pin_frame(camera, frame_number); });
}

ORV_API double orv_capture_received(int camera, int frame_number) {
  // The literal sets the result type: with -1 it would be deduced as int, and the returned time
  // would lose its fraction.
  return guarded(-1.0, [&] { return orv::capture::received_time(camera, frame_number); });
}

ORV_API int orv_capture_rotation(int camera, int degrees) {
  return guarded(-1, [&] { return orv::capture::set_rotation(camera, degrees); });
}

ORV_API void orv_capture_gate(int camera, double level, double limit) {
  guarded_void([&] { orv::capture::set_gate(camera, level, limit); });
}

ORV_API const char* orv_capture_health(int camera) {
  // One buffer per camera, so a thread can hold the texts of all three cameras at once.
  thread_local std::array<std::string, 3> replies;
  // Must come before the array access: a negative camera cast to size_t would become a huge index.
  if (camera < 0 || camera > 2) return "{}";
  std::string& reply = replies[static_cast<std::size_t>(camera)];
  return guarded<const char*>(R"({"error":"HEALTH_UNAVAILABLE"})", [&] {
    return keep(reply, orv::capture::health_text(camera));
  });
}

ORV_API int orv_capture_classic_exact(int value) {
  return orv::capture::exchange_classic_capture(value);
}

// Switches the runtime still sets; they have no effect.
ORV_API void orv_capture_direct(int) {}
ORV_API void orv_capture_lock_exposure(int) {}
ORV_API void orv_capture_lock_white_balance(int) {}
ORV_API void orv_capture_media_foundation(int) {}

// Dividing by a floating-point 1000 keeps the fraction: 1500 ms gives 1.5.
ORV_API double orv_monotonic_seconds(void) { return orv::classic::monotonic_ms() / 1000.0; }

ORV_API int orv_direct_mask(const uint8_t* gray_a, const uint8_t* gray_b, uint8_t* mask,
                            int width, int height, int step_a, int step_b) {
  // Here 0 means success, so the failure value has to be 1.
  return guarded(1, [&] {
    return orv::capture::direct_mask(gray_a, gray_b, mask, width, height, step_a, step_b);
  });
}

}  // extern "C"
