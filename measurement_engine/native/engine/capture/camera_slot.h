// CameraSlot: one of three process-wide camera slots. The camera's reader thread publishes
// frames; its start-up check thread reads them until the picture is stable; any thread may
// wait for, copy, pin and time frames under the slot lock. Every field but the two atomic
// stop flags and the reader's own pools is guarded by `mutex`. Published images are shared
// read-only by reference counting: nobody writes into a published image.
//
// A Motion-JPEG camera publishes its packets: the reader decodes each it does not skip in full
// (counting those that decode with a warning as damaged, in `damaged_notes`), takes its motion image (a bilinear quarter) and the brightness figures from it, and publishes
// the full picture with the frame only until the start-up check passed and while
// `full_frames_wanted` is set (the board moves towards a decision). Otherwise the retained
// frame keeps its packet, and its full picture is decoded again when someone asks for it
// (copies, snapshots, pins, the runtime's engine steps).
// While `quiet_skip` is set (the board is quiet and ready) the reader leaves up to
// `kQuietSkipRun` packets in a row undecoded: it keeps them and publishes them with the next
// frame, so their numbers, times and pictures stay at hand for a runtime that wants to go back
// to them (take_skipped). It keeps `kQuietFullBuffers` of its full-size buffers for the next
// dart of a round (the decisions would otherwise wait for the page faults of fresh memory) until
// the board has been quiet for `kFullBuffersQuietMs`; then all but the one it decodes into go.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>
#include <thread>
#include <vector>

#include "capture/frame_pool.h"
#include "capture/jpeg_packet.h"
#include "capture/startup_histogram.h"

namespace orv::capture {

// Working state of the start-up check (see startup_check.h).
struct SlotStats {
  std::int32_t black_reads = 0;
  std::int32_t histogram_reads = 0;
  bool first_histogram_taken = false;
  bool ready = false;
  bool colour_limit_reached = false;
  orv::classic::StartupHistogram histograms[2];
  double correlation = -1.0;
};

struct RetainedFrame {
  std::int32_t number = 0;
  cv::Mat image;   // the full BGR picture; empty until decoded from `packet`
  cv::Mat packet;  // the frame's JPEG bytes (one row), or empty for a frame published decoded
  bool skipped = false;  // left undecoded by the reader: no motion image of it was published
};

struct FrameTime {
  std::int32_t number = 0;
  double time_ms = 0.0;
};

constexpr std::size_t kMaxCaptureTimes = 241;
constexpr std::size_t kOlderPackets = 6;
constexpr std::size_t kQuietFullBuffers = 2;
// Packets of a quiet board a reader leaves undecoded in a row: of every kQuietSkipRun + 1 frame
// periods of the camera's rate, only the first is decoded.
constexpr int kQuietSkipRun = 3;
constexpr double kFullBuffersQuietMs = 10000.0;
// How long a close waits for the reader thread to end; a reader stuck longer in the operating
// system (a device or file that never answers) stays with the slot until it ends.
constexpr std::chrono::milliseconds kCloseWait{2000};
constexpr double kCaptureTimeWindowMs = 2000.0;

struct CameraSlot {
  explicit CameraSlot(int camera_index) : camera(camera_index) {}
  // Stops and joins the slot's threads first; the slot table never destroys a slot whose reader
  // could not be joined.
  ~CameraSlot();
  CameraSlot(const CameraSlot&) = delete;
  CameraSlot& operator=(const CameraSlot&) = delete;

  // Hands a decoded 8-bit BGR frame to the slot (reader thread only). The slot keeps a
  // reference: the reader must not write into the frame afterwards. Times are engine-clock ms.
  void publish_frame(cv::Mat frame, double read_start_ms, double capture_ms);

  // Hands a Motion-JPEG packet of a `width` x `height` camera to the slot (reader thread only);
  // the slot keeps it: the reader must not write into it afterwards. Unless it is skipped, decodes
  // it in full and publishes its bilinear motion image, with the full picture until the start-up
  // check passed or while full pictures are wanted (when the size calls for a repair, the frame is
  // published decoded and resized to the camera's size). False when the packet does not decode
  // (nothing is published: a camera drops such a frame).
  bool publish_packet(cv::Mat packet, int width, int height, double read_start_ms, double capture_ms);

  // Stops the start-up check, clears frames and restarts the check (reader thread only).
  void restart_startup_check();

  // Counts a picture that decoded with `warning` on arrival (nothing for an empty warning) and
  // prints the line the notes give for it.
  void note_damaged(const std::string& warning);

  const int camera;  // 0..2
  // The pictures that arrived damaged since the camera opened (its own lock).
  DamagedFrameNotes damaged_notes{camera};

  // Guarded by mutex (all fields below except the two atomics).
  SlotStats startup;
  bool classic_startup_ready = true;
  std::int32_t classic_black_reads = 0;
  std::int32_t classic_histogram_reads = 0;
  double classic_histogram_correlation = -1.0;
  std::thread reader_thread;
  std::thread startup_thread;
  bool opening = false;         // an open has claimed the slot and is starting its threads
  bool reader_finished = true;  // the reader thread's body has returned (it may still be joined)
  cv::Mat startup_frame;
  std::int32_t startup_replaced_frames = 0;
  double startup_histogram_ms = 0.0;
  std::uint64_t startup_histogram_bytes = 0;
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> startup_stop_requested{false};
  std::mutex mutex;
  std::condition_variable frame_signal;
  cv::Mat latest_frame;
  cv::Mat half_cache;
  std::int32_t half_cache_number = -1;
  std::uint64_t generation = 0;
  std::int32_t half_decode_calls = 0;
  std::int32_t half_cache_hits = 0;
  std::int32_t quarter_cache_hits = 0;
  std::int32_t processing_frames = 0;
  double processing_ms = 0.0;
  std::int32_t latest_frame_number = 0;
  std::int32_t taken_frame_number = 0;
  std::int32_t read_frames = 0;
  std::int32_t read_failures = 0;
  double last_read_ms = 0.0;
  double read_ms_total = 0.0;
  double first_frame_time_ms = -1.0;
  double latest_frame_time_ms = -1.0;
  std::string error;
  std::string codec;
  std::string backend;
  bool opened = false;
  bool running = false;
  std::int32_t rotation = 0;
  std::int32_t reported_width = 0;
  std::int32_t reported_height = 0;
  double reported_fps = 0.0;
  double requested_fps = 0.0;
  bool format_matches_requested = false;
  double open_started_ms = -1.0;
  double opened_ms = -1.0;
  std::string open_parameters;
  cv::Mat motion_image;
  cv::Mat motion_gray;
  std::int32_t quarter_only_frames = 0;  // packets published without their full picture
  bool full_frames_wanted = false;       // the reader publishes the full picture of each packet
  std::int32_t full_decodes_later = 0;   // full pictures decoded from a retained packet on demand
  bool quiet_skip = false;               // the reader may leave packets undecoded
  struct SkippedPacket {
    cv::Mat packet;
    double time_ms = 0.0;
  };
  std::vector<SkippedPacket> skipped;    // the packets left undecoded since the last frame
  std::int32_t skipped_frames = 0;       // packets left undecoded
  std::int32_t skipped_taken = 0;        // of them decoded afterwards for the runtime
  std::deque<RetainedFrame> retained;
  // The packets of the frames that left `retained` last (pictures dropped): a caller that took a
  // frame's number a moment ago can still have its picture decoded.
  std::deque<RetainedFrame> older_packets;
  std::deque<FrameTime> capture_times;
  std::uint64_t retain_limit = 20;
  std::int32_t pinned_number = -1;
  cv::Mat pinned_frame;
  cv::Mat pinned_packet;
  double gate_level = 14.4;
  double gate_limit = 400.0;
  std::int32_t motion_counter_a = -1;
  std::int32_t motion_counter_b = -1;
  bool direct_graph = false;
  bool reconnecting = false;
  std::int32_t reconnects = 0;
  std::int32_t repaired_frames = 0;
  std::int32_t paced_frames = 0;  // frames of a virtual camera's clock its reader skipped
  std::string exposure_lock;
  std::string media_foundation_fallback;
  std::string capture_path;
  double native_fps = 0.0;
  std::int32_t api_preference = 700;
  double brightness_mean = -1.0;
  double brightness_stddev = -1.0;
  double dark_pixel_fraction = -1.0;
  double first_visible_frame_time_ms = -1.0;
  double sample_to_bgr_ms_total = 0.0;
  std::int32_t sample_to_bgr_frames = 0;

  // The reader thread's own buffers for packets (not guarded: reader thread only).
  FramePool full_pool{4};
  FramePool quarter_pool{4};
  int skipped_in_row = 0;  // packets left undecoded since the last one decoded
  double quiet_since_ms = -1.0;  // capture time of the first packet of the current quiet stretch

 private:
  // Publishes a decoded frame (reader thread only): `frame` may be empty when `packet` holds it.
  void publish_images(cv::Mat frame, cv::Mat motion, cv::Mat packet, double read_start_ms, double capture_ms);
};

// The slot of camera 0..2, or null for any other index.
CameraSlot* slot_at(int camera);

// Asks the slot's reader and start-up check threads to stop and joins them; a reader that has
// not ended after kCloseWait (stuck in the operating system) stays with the slot. True when the
// slot has no thread left. Not for the slot's own threads.
bool stop_slot_threads(CameraSlot& slot);

// Makes sure every slot's threads are stopped before the process's exit handlers (or the
// library's unloading) destroy what they use. Called before a slot starts its first thread.
void stop_slots_at_exit();
// The same once more after OpenCV's codec and back-end tables exist, so that the readers stop
// before those tables are destroyed. Called by each reader thread before its first frame.
void stop_slots_before_opencv_tables();

// Library-wide classic-capture flag (1 at load); only the health report reads it.
std::int32_t exchange_classic_capture(std::int32_t value);
std::int32_t classic_capture_flag();

// Frame access; results as the capture exports document them.
int copy_frame(int camera, int number, int factor, void* dst, std::size_t len);
int wait_frame(int camera, int timeout_ms, void* dst, std::size_t len, int* number,
               double* read_ms);
int wait_frame_stats(int camera, int timeout_ms, void* motion_dst, std::size_t motion_len,
                     void* gray_dst, std::size_t gray_len, int* number, double* read_ms,
                     int* counter_a, int* counter_b);
int snapshot(int camera, int after_number, cv::Mat* frame, cv::Mat* motion, int* number,
             double* time_seconds);
// A published frame as the runtime takes it: its motion image at once, its full picture only
// when a step needs it (complete_frame).
struct TakenFrame {
  std::int32_t number = 0;
  double time_seconds = 0.0;
  cv::Mat motion;
  cv::Mat image;   // the full picture; empty until decoded from `packet`
  cv::Mat packet;  // the frame's JPEG packet, when it came as one
  int rotation = 0;
  std::uint64_t generation = 0;
};

// Takes the newest frame like snapshot, without decoding its full picture: 1, 0 when no frame
// newer than `after_number` exists, -2 without a usable motion image, -3 when the camera does not
// run.
int take_frame(int camera, int after_number, TakenFrame* frame);

// Fills `frame.image` with the full picture when it has none: the one the slot decoded meanwhile,
// else decoded from the frame's packet here (and kept by the slot while it retains the frame).
// False when the picture cannot be had. Any thread but the camera's reader.
bool complete_frame(int camera, TakenFrame& frame);
int peek_motion(int camera, int after_number, void* dst, std::size_t len, int* number,
                double* time_seconds);
int pin_frame(int camera, int number);
double received_time(int camera, int number);
int set_rotation(int camera, int degrees);
void set_gate(int camera, double level, double limit);

// Whether the camera's reader publishes each frame with its full picture (false at every open).
// Any thread.
void set_full_frames_wanted(int camera, bool wanted);

// Whether the camera's reader may leave packets undecoded (false at every open): it skips a
// packet whose time falls into any but the first of every kQuietSkipRun + 1 frame periods of the
// camera's rate (so three cameras skip the same moments), never more than kQuietSkipRun in a
// row, and only once the start-up check passed and while no full pictures are wanted. Any thread.
void set_quiet_skip(int camera, bool skip);

// The frame `number` the reader left undecoded, as take_frame gives a frame, its motion image
// decoded from the packet here: 1, 0 when the slot holds no such skipped frame (any more), -2
// when its packet does not decode, -3 when the camera does not run. Any thread but the reader.
int take_skipped(int camera, std::int32_t number, TakenFrame* frame);


}  // namespace orv::capture
