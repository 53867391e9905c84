/*
 * Builds the status report of one camera as a JSON object and turns it into text. The document is
 * filled in one pass over the camera's slot with the slot's mutex held; rates, ages and start-up
 * delays are worked out there from raw millisecond stamps. The text form calls the document form
 * and answers with a fixed string when that throws.
 */
#include "capture/health.h"

#include <algorithm>
#include <stdexcept>

#include "capture/camera_slot.h"
#include "common/clock.h"
#include "common/json_out.h"

namespace orv::capture {

nlohmann::json health_document(int camera) {
  CameraSlot* s = slot_at(camera);
  if (s == nullptr) throw std::out_of_range("camera");
  const CameraSlot& slot = *s;
  std::lock_guard<std::mutex> lock(s->mutex);
  // Read once the lock is held: a frame stored while this call waited for the mutex would
  // otherwise have a stamp later than `now`.
  const double now = orv::classic::monotonic_ms();

  // The rate uses the difference of frame numbers, not the count of entries, so numbers absent
  // from the window still count. Frame 100 at 5000 ms and frame 160 at 7000 ms give 60 * 1000 /
  // 2000 = 30. With fewer than two entries or equal stamps it stays 0.
  double window_ms = 0.0;
  double recent_fps = 0.0;
  if (slot.capture_times.size() >= 2) {
    const FrameTime& oldest = slot.capture_times.front();
    const FrameTime& newest = slot.capture_times.back();
    window_ms = newest.time_ms - oldest.time_ms;
    if (window_ms > 0) recent_fps = (newest.number - oldest.number) * 1000.0 / window_ms;
  }
  const std::uint64_t samples = slot.capture_times.size();

  nlohmann::json d = nlohmann::json::object();
  d["adapter_requested"] = slot.api_preference == 1400 ? "MEDIA_FOUNDATION" : "DIRECTSHOW";
  d["capture_api"] = slot.capture_path;
  d["brightness_mean"] = slot.brightness_mean;
  d["brightness_stddev"] = slot.brightness_stddev;
  d["dark_pixel_fraction"] = slot.dark_pixel_fraction;
  // A negative mean stands for no measurement and is tested first, since it would also pass the
  // test for below 12. Darkness needs both limits: mean 8 with a dark fraction of 0.95 is
  // DARK_FRAME, with 0.5 it is FRAME_AVAILABLE.
  d["image_quality"] = slot.brightness_mean < 0 ? "NO_FRAME"
                       : (slot.brightness_mean < 12 && slot.dark_pixel_fraction > 0.9)
                           ? "DARK_FRAME"
                           : "FRAME_AVAILABLE";
  // A stamp of 0 counts as set here, unlike in open_ms and first_frame_ms, so this field has to be
  // negative while no visible frame has come.
  d["first_visible_frame_ms"] = slot.first_visible_frame_time_ms >= 0
                                    ? slot.first_visible_frame_time_ms - slot.open_started_ms
                                    : -1.0;
  d["sample_to_bgr_mean_ms"] = slot.sample_to_bgr_frames > 0
                                   ? slot.sample_to_bgr_ms_total / slot.sample_to_bgr_frames
                                   : 0.0;
  d["sample_to_bgr_frames"] = slot.sample_to_bgr_frames;
  d["classic_startup_ready"] = slot.classic_startup_ready;
  d["classic_black_reads"] = slot.classic_black_reads;
  d["classic_histogram_reads"] = slot.classic_histogram_reads;
  d["classic_histogram_correlation"] = slot.classic_histogram_correlation;
  d["classic_capture"] = classic_capture_flag() != 0;
  d["opened"] = slot.opened;
  d["running"] = slot.running;
  d["startup_histogram_ms"] = slot.startup_histogram_ms;
  d["startup_histogram_bytes"] = slot.startup_histogram_bytes;
  d["startup_replaced_frames"] = slot.startup_replaced_frames;
  d["startup_histogram"] = "EXACT_BGR_256_SPARSE";
  d["error"] = slot.error;
  d["codec"] = slot.codec;
  d["backend"] = slot.backend;
  d["reported_width"] = slot.reported_width;
  d["reported_height"] = slot.reported_height;
  d["reported_fps"] = slot.reported_fps;
  d["requested_fps"] = slot.requested_fps;
  d["latest_frame_number"] = slot.latest_frame_number;
  d["latest_frame_time_seconds"] = slot.latest_frame_time_ms / 1000.0;
  d["recent_fps"] = recent_fps;
  d["fps_window_ms"] = window_ms;
  d["fps_samples"] = samples;
  // Measured between frame stamps, not up to `now`, so a stalled camera does not become ready by
  // waiting. Two samples 1.2 s apart already give a recent_fps but fail the sample count.
  d["fps_measurement_ready"] = (slot.latest_frame_time_ms - slot.first_frame_time_ms) >= 2000.0 &&
                               window_ms >= 1000.0 && samples >= 3;
  d["capture_uptime_ms"] =
      slot.open_started_ms > 0 ? std::max(0.0, now - slot.open_started_ms) : 0.0;
  // Grows while no new frame arrives; -1 means there has been none, which keeps it apart from an
  // age of 0.
  d["frame_age_ms"] =
      slot.latest_frame_time_ms > 0 ? std::max(0.0, now - slot.latest_frame_time_ms) : -1.0;
  d["format_matches_requested"] = slot.format_matches_requested;
  d["capture_mode_verified"] = slot.format_matches_requested;
  d["transport_format"] = slot.codec;
  d["frame_format"] = "BGR8";
  d["turbo"] = false;
  d["capture_path"] = slot.capture_path;
  d["retained_frames"] = static_cast<std::uint64_t>(slot.retained.size());
  d["direct_graph"] = slot.direct_graph;
  d["direct_fallback"] = "";
  d["media_foundation"] = slot.capture_path == "MEDIA_FOUNDATION";
  d["media_foundation_fallback"] = slot.media_foundation_fallback;
  d["paced_frames"] = slot.paced_frames;
  d["native_fps"] = slot.native_fps;
  d["exposure_lock"] = slot.exposure_lock;
  d["reconnecting"] = slot.reconnecting;
  d["reconnects"] = slot.reconnects;
  // total() locks the notes' own mutex while the slot's is held, so code holding the notes' mutex
  // must not lock the slot.
  d["corrupt_frames"] = slot.damaged_notes.total();
  d["truncated_frames"] = 0;
  d["padded_frames"] = 0;
  d["repaired_frames"] = slot.repaired_frames;
  d["open_ms"] = slot.opened_ms > 0 && slot.open_started_ms > 0
                     ? slot.opened_ms - slot.open_started_ms
                     : -1.0;
  d["first_frame_ms"] = slot.first_frame_time_ms > 0 && slot.open_started_ms > 0
                            ? slot.first_frame_time_ms - slot.open_started_ms
                            : -1.0;
  d["format_before_retry"] = slot.open_parameters;
  d["capture_processing_frames"] = slot.processing_frames;
  d["capture_decode_ms"] = slot.processing_ms;
  d["capture_motion_ms"] = 0.0;
  d["capture_full_check_ms"] = 0.0;
  d["half_decode_calls"] = slot.half_decode_calls;
  d["half_decode_ms"] = 0.0;
  d["half_cache_hits"] = slot.half_cache_hits;
  d["quarter_cache_hits"] = slot.quarter_cache_hits;
  d["frames"] = slot.read_frames;
  d["delivered"] = slot.taken_frame_number;
  d["read_failures"] = slot.read_failures;
  d["mean_read_seconds"] =
      slot.read_frames > 0 ? slot.read_ms_total / slot.read_frames / 1000.0 : 0.0;
  const double span_s = (slot.latest_frame_time_ms - slot.first_frame_time_ms) / 1000.0;
  // Mean over all frames since the first, where n frames span n - 1 intervals: 61 frames in 2 s
  // give 60 / 2 = 30.
  d["actual_fps"] = slot.read_frames > 1 && span_s > 0 ? (slot.read_frames - 1) / span_s : 0.0;
  return d;
}

std::string health_text(int camera) {
  // Tested before the try block, as the out_of_range exception would otherwise end as
  // HEALTH_UNAVAILABLE instead of "{}".
  if (slot_at(camera) == nullptr) return "{}";
  try {
    // The slot's lock is already released when the text is written, so formatting does not hold up
    // the reader.
    return orv::json::write_compact(health_document(camera));
  } catch (...) {
    return R"({"error":"HEALTH_UNAVAILABLE"})";
  }
}

}  // namespace orv::capture
