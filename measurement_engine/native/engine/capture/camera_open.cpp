/*
 * Takes a camera slot from closed to delivering frames and back. open_camera claims the slot,
 * resets it, starts the check thread and then the reader thread, and sleeps on frame_signal until
 * opened or error is set. The reader thread runs reader_loop, which either replays a video file on
 * a shared clock or hands the slot to the platform back-end, with Media Foundation falling back to
 * DirectShow. Failures on that thread end as text in slot.error. The threads meet in CameraSlot:
 * its fields are changed under its mutex, while the stop flags are read without it.
 */
#include "capture/camera_open.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <thread>

#include "capture/backend.h"
#include "capture/clip_reader.h"
#include "capture/formats.h"
#include "capture/legacy_list.h"
#include "capture/startup_check.h"
#include "common/clock.h"
#include "common/setup.h"
#include "common/thread_name.h"

namespace orv::capture {
namespace {

using orv::classic::monotonic_ms;

constexpr int kMaxFps = 120;
// The two api values run_platform_reader accepts; another value makes it throw, unless the device
// is on the legacy list.
constexpr int kApiMediaFoundation = 1400;
constexpr int kApiDirectShow = 700;

// Digits only: empty text, a sign or a space gives false, so "-1" is taken for a file name by
// reader_loop.
bool is_decimal(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The callers' text has passed is_decimal, so what can still fail here is the range: "99999999999"
// does not fit an int and throws, which reader_loop records as the slot's error.
int parse_index(const std::string& text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    throw std::runtime_error("stoi argument out of range");
  }
  return value;
}

// Sleeps up to `ms`, waking every 20 ms to test the stop flag. False when stop was requested.
bool sleep_unless_stopped(CameraSlot& slot, double ms) {
  // Converted through microseconds to keep the fraction: 33.333 ms becomes 33333 us, not 33 ms.
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::microseconds(static_cast<long long>(ms * 1000.0));
  while (!slot.stop_requested) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return true;
    // The last slice is cut to the time left: a wait of 50 ms sleeps 20, 20 and 10 ms.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        until - now, std::chrono::milliseconds(20)));
  }
  return false;
}

// Ends a failed open or run. Error and running change under one lock, so a thread woken in
// wait_for_open or wait_for_newer sees both. An earlier error text is overwritten.
void finish_with_error(CameraSlot& slot, const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.error = text;
    slot.running = false;
  }
  slot.frame_signal.notify_all();
}

// The time origin of the virtual cameras: the first replay opened while none runs sets it, and
// every replay opened while one runs takes it, so the three cameras of one start stay in step
// as three real cameras would.
class ReplayClock {
 public:
  // Example: the first camera joins at 5000 ms and sets the origin; a second joining at 5210 ms
  // also gets 5000, so at 30 fps it begins with frame 6, the one the first camera shows then.
  double join(double now_ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_++ == 0) origin_ms_ = now_ms;
    return origin_ms_;
  }
  // Must be called once for each join: a count that stays above zero would keep the old origin for
  // the next start.
  void leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    --running_;
  }

 private:
  std::mutex mutex_;
  int running_ = 0;
  double origin_ms_ = 0.0;
};

ReplayClock& replay_clock() {
  static ReplayClock clock;
  return clock;
}

// A video file replayed as a camera: at time t it shows frame floor((t - t0) x fps) of the clip
// (modulo its length), like a sensor that runs whatever the reader does. A reader that falls
// behind skips the frames it missed instead of slowing the clip; they are counted as
// "paced_frames" in the health report, with frames that do not decode (dropped, as a camera
// drops them). Each frame's capture time is its time on the camera's clock.
void replay_file(CameraSlot& slot, const std::string& file, int fps,
                 const std::string& requested_code) {
  // Opened before the lock is taken, so a slow file does not hold up users of the slot. An
  // exception here leaves opened false, and the open fails with its text.
  ClipReader clip(file);
  {
    // The clip's properties are set in the same lock section as opened, so whoever wakes on opened
    // finds them filled in.
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.codec = clip.codec();
    slot.format_matches_requested = slot.codec == requested_code;
    slot.backend = clip.backend();
    slot.reported_width = clip.width();
    slot.reported_height = clip.height();
    slot.reported_fps = clip.fps();
    slot.requested_fps = fps;
    slot.opened = true;
    slot.running = true;
    slot.opened_ms = monotonic_ms();
    slot.open_parameters = "LEGACY_OPEN_PARAMETERS";
    slot.capture_path = "OFFLINE_REPLAY";
  }
  slot.frame_signal.notify_all();

  ReplayClock& clock = replay_clock();
  const double origin = clock.join(monotonic_ms());
  // Leaves the clock on every way out of this function, exceptions from reading or converting
  // included.
  struct Leave {
    ReplayClock& clock;
    ~Leave() { clock.leave(); }
  } leave{clock};

  const double period = 1000.0 / std::max(1, fps);
  std::int64_t next = 0;  // the camera's next frame on its clock
  while (!slot.stop_requested) {
    const double now = monotonic_ms();
    // Computed from the origin and the frame number instead of adding periods to the last wake-up,
    // so late wake-ups do not add up to drift.
    const double due = origin + static_cast<double>(next) * period;
    if (due > now) {
      if (!sleep_unless_stopped(slot, due - now)) break;
      continue;
    }
    // The frame the camera shows now; the ones since the last frame read are skipped.
    const std::int64_t shown = std::max(next, static_cast<std::int64_t>(std::floor((now - origin) / period)));
    // Example at 30 fps with origin 0: next is 10 and now is 510 ms, so shown is 15; frames 10 to
    // 14 count as 5 paced frames and next becomes 16. The max above keeps rounding from going back
    // to a frame already shown.
    cv::Mat frame, packet;
    ClipReader::Read got = clip.read(shown, frame, packet);
    // Passed below as both the read start and the capture time, so a replayed frame adds 0 to the
    // read time totals.
    const double captured = origin + static_cast<double>(shown) * period;
    if (got == ClipReader::Read::Frame && !packet.empty()) {
      // The packet is moved away here and must not be used afterwards. False means that its header
      // or its picture could not be read, which is then counted like any dropped frame.
      got = slot.publish_packet(std::move(packet), clip.width(), clip.height(), captured, captured)
                ? ClipReader::Read::Frame
                : ClipReader::Read::Dropped;
      if (got == ClipReader::Read::Frame) {
        std::lock_guard<std::mutex> lock(slot.mutex);
        // The cap at 2^30 keeps the 64-bit difference within the range of the 32-bit cast.
        slot.paced_frames += static_cast<std::int32_t>(std::min<std::int64_t>(shown - next, 1 << 30));
        next = shown + 1;
        continue;
      }
    }
    if (got == ClipReader::Read::Dropped) {  // as a camera drops a frame that does not decode
      std::lock_guard<std::mutex> lock(slot.mutex);
      // One more than for a delivered frame: the undecodable frame itself counts along with the
      // skipped ones.
      slot.paced_frames += static_cast<std::int32_t>(std::min<std::int64_t>(shown - next + 1, 1 << 30));
      next = shown + 1;
      continue;
    }
    // A failed read ends the replay instead of being retried. Clearing running also releases
    // callers who wait for a newer frame.
    if (got == ClipReader::Read::Failed) {
      {
        std::lock_guard<std::mutex> lock(slot.mutex);
        ++slot.read_failures;
        slot.error = "CAMERA_UNAVAILABLE: capture read failed";
        slot.running = false;
      }
      slot.frame_signal.notify_all();
      break;
    }
    // publish_frame ignores anything but 8-bit BGR, so grey and BGRA pictures are converted first.
    if (frame.channels() == 1) {
      cv::cvtColor(frame, frame, cv::COLOR_GRAY2BGR);
    } else if (frame.channels() == 4) {
      cv::cvtColor(frame, frame, cv::COLOR_BGRA2BGR);
    }
    {
      std::lock_guard<std::mutex> lock(slot.mutex);
      slot.paced_frames += static_cast<std::int32_t>(std::min<std::int64_t>(shown - next, 1 << 30));
    }
    slot.publish_frame(frame, captured, captured);
    next = shown + 1;
  }
  {
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.running = false;
  }
  slot.frame_signal.notify_all();
}

// Chooses the reader role, runs it and handles its end. A Media Foundation run that worked is
// reopened until stop is requested; one that delivered nothing, or stalled before the start-up
// check passed, is followed by one DirectShow run. Exceptions go up to reader_loop.
void run_platform_reader(CameraSlot& slot, const ReaderArguments& args, const std::string& id,
                         const std::string& path) {
  std::shared_ptr<CameraBackend> backend = camera_backend();
  ReaderRequest request{0, args.width, args.height, args.fps, args.fourcc, path};

  bool use_media_foundation;
  // Tested before args.api, so for a listed device the requested api does not matter.
  if (read_legacy_directshow_list(path)) {
    {
      std::lock_guard<std::mutex> lock(slot.mutex);
      slot.media_foundation_fallback = "LEGACY_DIRECTSHOW_AFTER_MF_STALLS";
    }
    if (request.fourcc == "NV12" || request.fourcc == "YUY2") request.fourcc = "MJPG";
    use_media_foundation = false;
  } else if (args.api == kApiMediaFoundation) {
    // Any other code asked for through Media Foundation goes straight to the DirectShow role.
    use_media_foundation = args.fourcc == "MJPG" || args.fourcc == "AUTO";
  } else if (args.api == kApiDirectShow) {
    use_media_foundation = false;
  } else {
    throw std::runtime_error("DIRECTSHOW_REQUIRED");
  }
  request.index = parse_index(id);

  if (use_media_foundation) {
    ReaderResult result = backend->run_media_foundation(slot, request);
    // Only a run that delivered frames and then failed is reopened; a first run without a frame
    // skips this loop and reaches the fallback below.
    while (result.delivered && !result.error.empty() && !slot.stop_requested) {
      {
        std::lock_guard<std::mutex> lock(slot.mutex);
        if (!slot.classic_startup_ready) break;  // stalled before the picture was stable
        slot.reconnecting = true;
        ++slot.reconnects;
        slot.media_foundation_fallback = result.error;
        // Reconnects are counted from the open, as reset_for_open clears them. The current run
        // stays with Media Foundation even after this call.
        if (slot.reconnects >= 3) append_legacy_directshow_device(path);
      }
      slot.frame_signal.notify_all();
      if (!sleep_unless_stopped(slot, 1000.0)) break;
      result = backend->run_media_foundation(slot, request);
      if (!result.delivered && !result.error.empty()) {
        // The camera could not be reopened (unplugged, held by another program): it is not
        // running, and the health report says why while the loop keeps trying.
        {
          std::lock_guard<std::mutex> lock(slot.mutex);
          if (!slot.stop_requested) {
            slot.running = false;
            slot.error = result.error;
          }
        }
        slot.frame_signal.notify_all();
        // Keeps the loop going after a failed reopen, and lets the test below treat the camera as
        // one that has worked, not as one to hand to DirectShow.
        result.delivered = true;
      }
    }
    {
      std::lock_guard<std::mutex> lock(slot.mutex);
      slot.media_foundation_fallback = result.error;
      // What passes this test ends here. The other cases, no frame at all or a stall before the
      // check was ready, go on to DirectShow.
      if (slot.stop_requested || (result.delivered && slot.classic_startup_ready)) {
        slot.running = false;
        if (!result.error.empty() && !slot.stop_requested) slot.error = result.error;
        slot.frame_signal.notify_all();
        return;
      }
    }
    // The check must judge the DirectShow picture from the start, without frames left from the
    // first role. The slot lock must not be held here, as the call takes it.
    slot.restart_startup_check();
    if (slot.stop_requested) return;
  }
  // When this throws, the lines below are skipped and finish_with_error clears running instead.
  backend->run_directshow(slot, request);
  {
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.running = false;
  }
  slot.frame_signal.notify_all();
}

// Counts from one: camera 0 runs as "orv-kamera-1".
std::string thread_name_for(int camera) { return "orv-kamera-" + std::to_string(camera + 1); }

}  // namespace

// stat follows symbolic links, so a link to a regular file counts, while a directory, a device
// node or an empty path does not. The content is not looked at.
bool is_video_file(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Splits the device text at its first bar: "2|/some/path" gives id "2" and that path, plain "2" an
// empty path. An id that is not a number is itself the file to replay, and text after its bar is
// ignored. Exceptions are turned into slot.error here, because one leaving the thread would end
// the process.
void reader_loop(const ReaderArguments& args) {
  CameraSlot& slot = *args.slot;
  try {
    const std::size_t bar = args.device.find('|');
    const std::string id = args.device.substr(0, bar);
    const std::string path = bar == std::string::npos ? std::string() : args.device.substr(bar + 1);
    const std::string requested_code = args.fourcc.size() == 4 ? args.fourcc : "MJPG";
    {
      std::lock_guard<std::mutex> lock(slot.mutex);
      slot.open_started_ms = monotonic_ms();
      slot.api_preference = args.api;
    }
    if (is_decimal(id) && !is_video_file(path)) {
      run_platform_reader(slot, args, id, path);
    } else {
      replay_file(slot, is_decimal(id) ? path : id, args.fps, requested_code);
    }
  } catch (const std::exception& e) {
    finish_with_error(slot, e.what());
  } catch (...) {
    finish_with_error(slot, "CAMERA_UNAVAILABLE");
  }
}

// Runs on the reader thread between two reader roles. The old check is told to stop, joined
// outside the lock so that other users of the slot are not held up, and only then replaced.
void CameraSlot::restart_startup_check() {
  startup_stop_requested = true;
  frame_signal.notify_all();
  std::thread old;
  {
    std::lock_guard<std::mutex> lock(mutex);
    old = std::move(startup_thread);
  }
  if (old.joinable()) old.join();
  {
    // latest_frame_number is left alone: numbers keep rising across the change of role, so a
    // caller's last number still works.
    std::lock_guard<std::mutex> lock(mutex);
    opened = false;
    running = false;
    reset_slot_stats(startup);
    classic_startup_ready = false;
    classic_black_reads = 0;
    classic_histogram_reads = 0;
    classic_histogram_correlation = -1.0;
    startup_frame.release();
    latest_frame.release();
    motion_image.release();
    startup_histogram_bytes = 0;
    startup_histogram_ms = 0.0;
    retained.clear();
    older_packets.clear();
    skipped.clear();
    capture_times.clear();
  }
  // Lowered only after the join, so the old thread cannot miss it, and before the new thread
  // starts, which would otherwise find it raised.
  startup_stop_requested = false;
  if (stop_requested) return;
  try {
    std::thread fresh(startup_check_worker, std::ref(*this));
    std::lock_guard<std::mutex> lock(mutex);
    startup_thread = std::move(fresh);
  } catch (const std::system_error& e) {
    throw std::runtime_error(std::string("CAPTURE_THREAD_FAILED: ") + e.what());
  }
}

// Both conditions end the wait, but only opened gives true; opened is read again while the lock is
// still held. A time-out gives false and stops nothing.
bool wait_for_open(CameraSlot& slot, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(slot.mutex);
  return slot.frame_signal.wait_for(lock, limit,
                                    [&slot] { return slot.opened || !slot.error.empty(); }) &&
         slot.opened;
}

void reset_for_open(CameraSlot& slot, int api, int fps) {
  slot.stop_requested = false;
  std::lock_guard<std::mutex> lock(slot.mutex);
  // A full_picture call that is decoding without the lock compares this number afterwards and
  // discards its result.
  ++slot.generation;
  slot.half_cache.release();
  slot.pinned_frame.release();
  slot.pinned_packet.release();
  slot.full_frames_wanted = false;
  slot.quiet_skip = false;
  slot.skipped_in_row = 0;
  slot.quiet_since_ms = -1.0;
  slot.skipped.clear();
  slot.skipped_frames = slot.skipped_taken = 0;
  slot.quarter_only_frames = slot.full_decodes_later = 0;
  slot.latest_frame.release();
  slot.motion_image.release();
  slot.motion_gray.release();
  slot.startup_frame.release();
  slot.half_cache_number = -1;
  slot.pinned_number = -1;
  slot.retained.clear();
  slot.older_packets.clear();
  slot.capture_times.clear();
  slot.retain_limit = 2;
  slot.half_decode_calls = slot.half_cache_hits = slot.quarter_cache_hits = 0;
  slot.processing_frames = 0;
  slot.processing_ms = 0.0;
  // publish_images adds one before storing, so the first frame after an open has number 1 and 0
  // means none yet.
  slot.latest_frame_number = slot.taken_frame_number = 0;
  slot.read_frames = slot.read_failures = 0;
  slot.last_read_ms = slot.read_ms_total = 0.0;
  slot.reconnects = slot.repaired_frames = slot.paced_frames = 0;
  // A line still held back from the previous opening is printed before counting starts anew.
  if (const std::string left = slot.damaged_notes.restart(); !left.empty()) std::fprintf(stderr, "%s\n", left.c_str());
  slot.native_fps = 0.0;
  slot.sample_to_bgr_ms_total = 0.0;
  slot.sample_to_bgr_frames = 0;
  slot.startup_replaced_frames = 0;
  slot.startup_histogram_ms = 0.0;
  slot.startup_histogram_bytes = 0;
  slot.classic_black_reads = slot.classic_histogram_reads = 0;
  // Negative means not measured yet; publish_images tests for it to record the first time only
  // once.
  slot.first_frame_time_ms = slot.latest_frame_time_ms = -1.0;
  slot.brightness_mean = slot.brightness_stddev = slot.dark_pixel_fraction = -1.0;
  slot.first_visible_frame_time_ms = -1.0;
  slot.classic_histogram_correlation = -1.0;
  slot.motion_counter_a = slot.motion_counter_b = -1;
  slot.direct_graph = slot.reconnecting = slot.opened = slot.running = false;
  slot.classic_startup_ready = false;
  slot.error.clear();
  slot.media_foundation_fallback.clear();
  slot.capture_path.clear();
  slot.exposure_lock.clear();
  slot.api_preference = api;
  slot.requested_fps = fps;
  slot.startup_stop_requested = false;
  reset_slot_stats(slot.startup);
}

int open_camera(int camera, const char* device, int width, int height, int fps,
                const char* fourcc, int api, std::chrono::milliseconds open_wait) {
  CameraSlot* s = slot_at(camera);
  // Tested before anything in the slot is touched, so a bad call does not disturb a running
  // camera.
  if (s == nullptr || device == nullptr || width < 4 || height < 4 || fps < 1) return -1;
  fps = std::min(fps, kMaxFps);
  CameraSlot& slot = *s;
  // Check and claim under one lock: of two callers opening the same camera, one gets -3.
  std::thread finished_reader;
  {
    std::lock_guard<std::mutex> lock(slot.mutex);
    // opening covers the time between this claim and the storing of the thread handles. The check
    // thread's handle stays until a close, so after a failed wait close_camera must come before
    // the next open.
    if (slot.opening || slot.startup_thread.joinable() ||
        (slot.reader_thread.joinable() && !slot.reader_finished)) {
      return -3;
    }
    // A reader that a close had to leave behind and that has ended since.
    finished_reader = std::move(slot.reader_thread);
    slot.opening = true;
  }
  if (finished_reader.joinable()) finished_reader.join();
  stop_slots_at_exit();
  const auto release_claim = [&slot] {
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.opening = false;
  };
  reset_for_open(slot, api, fps);

  // Holds its own copies of the texts, and the reader's lambda copies it again: the reader may
  // outlive this call when the wait times out.
  ReaderArguments args{camera, &slot, device, width, height, fps,
                       fourcc == nullptr ? std::string("MJPG") : std::string(fourcc), api};
  try {
    // Started and stored before the reader exists, because the reader may itself replace
    // startup_thread through restart_startup_check.
    std::thread check(startup_check_worker, std::ref(slot));
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.startup_thread = std::move(check);
  } catch (const std::system_error& e) {
    finish_with_error(slot, std::string("CAPTURE_THREAD_FAILED: ") + e.what());
    release_claim();
    return -2;
  }
  try {
    {
      std::lock_guard<std::mutex> lock(slot.mutex);
      // Cleared before the thread starts; doing it later could wipe out the true of a reader that
      // ended at once.
      slot.reader_finished = false;
    }
    std::thread reader([args] {
      orv::runtime::set_thread_name(thread_name_for(args.camera));
      try {
        orv::runtime::ensure_single_threaded_opencv();  // may fail when memory is exhausted
        stop_slots_before_opencv_tables();
        reader_loop(args);
      } catch (const std::exception& e) {
        finish_with_error(*args.slot, e.what());
      }
      {
        std::lock_guard<std::mutex> lock(args.slot->mutex);
        // The reader's last change to the slot. stop_slot_threads waits for it before joining, so
        // that the join is short.
        args.slot->reader_finished = true;
      }
      args.slot->frame_signal.notify_all();
    });
    std::lock_guard<std::mutex> lock(slot.mutex);
    // Handle and claim change in one lock section, so another open sees either the claim or the
    // reader.
    slot.reader_thread = std::move(reader);
    slot.opening = false;
  } catch (const std::system_error& e) {
    {
      // No reader came to exist, so a later close must not wait for one to finish.
      std::lock_guard<std::mutex> lock(slot.mutex);
      slot.reader_finished = true;
    }
    // Without a reader the check thread would wait for ever: the error ends it.
    finish_with_error(slot, std::string("CAPTURE_THREAD_FAILED: ") + e.what());
    release_claim();
    return -2;
  }
  // On a time-out both threads keep running, and the camera may still open later.
  return wait_for_open(slot, open_wait) ? 0 : -2;
}

void close_camera(int camera) {
  CameraSlot* s = slot_at(camera);
  if (s == nullptr) return;
  CameraSlot& slot = *s;
  // A reader stuck in the operating system stays with the slot (and keeps it from opening)
  // until it ends.
  const bool stopped = stop_slot_threads(slot);
  std::lock_guard<std::mutex> lock(slot.mutex);
  // An error already recorded says more about the cause, so it is kept.
  if (!stopped && slot.error.empty()) slot.error = "CAMERA_READER_NOT_STOPPING";
  // The retained frames stay: copy_frame can still read them, while calls that test running, such
  // as snapshot, return -3.
  slot.startup_frame.release();
  reset_slot_stats(slot.startup);
  slot.startup_histogram_bytes = 0;
  slot.opened = false;
  slot.running = false;
}

}  // namespace orv::capture
