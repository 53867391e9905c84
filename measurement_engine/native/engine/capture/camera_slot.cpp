#include "capture/camera_slot.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <opencv2/imgproc.hpp>

#include "common/clock.h"
#include "common/setup.h"

namespace orv::capture {
namespace {

// The three slots, built when the library loads. When the process exits (or the library is
// unloaded) every slot's threads are stopped and joined before the slot dies; a slot whose
// reader is stuck in the operating system is not destroyed, as that thread may still write
// into it.
class SlotTable {
 public:
  SlotTable() {
    for (int c = 0; c < 3; ++c) slots_[static_cast<std::size_t>(c)] = std::make_unique<CameraSlot>(c);
  }
  ~SlotTable() {
    ask_all_to_stop();
    for (std::unique_ptr<CameraSlot>& slot : slots_) {
      if (!stop_slot_threads(*slot)) static_cast<void>(slot.release());
    }
  }
  SlotTable(const SlotTable&) = delete;
  SlotTable& operator=(const SlotTable&) = delete;

  CameraSlot& at(int camera) { return *slots_[static_cast<std::size_t>(camera)]; }
  void stop_all() {
    ask_all_to_stop();
    for (std::unique_ptr<CameraSlot>& slot : slots_) stop_slot_threads(*slot);
  }

 private:
  // All readers are asked first, so that they wind down together.
  void ask_all_to_stop() {
    for (std::unique_ptr<CameraSlot>& slot : slots_) {
      slot->stop_requested = true;
      slot->frame_signal.notify_all();
    }
  }

  std::array<std::unique_ptr<CameraSlot>, 3> slots_;
};

SlotTable slots;
std::atomic<std::int32_t> classic_capture{1};

bool continuous_bgr(const cv::Mat& m) {
  return !m.empty() && m.type() == CV_8UC3 && m.isContinuous();
}

// Waits under `lock` until a frame newer than the last one taken exists or the reader stops;
// a time-out of 0 or less tests once. True when the condition holds.
bool wait_for_newer(CameraSlot& s, std::unique_lock<std::mutex>& lock, int timeout_ms) {
  auto ready = [&s] { return s.latest_frame_number > s.taken_frame_number || !s.running; };
  if (timeout_ms <= 0) return ready();
  return s.frame_signal.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready);
}

}  // namespace

CameraSlot::~CameraSlot() {
  if (!stop_slot_threads(*this)) reader_thread.detach();
}

bool stop_slot_threads(CameraSlot& slot) {
  slot.stop_requested = true;
  std::thread reader;
  std::thread check;
  bool reader_left;
  {
    // The reader looks at the stop flag at least every few hundred milliseconds.
    std::unique_lock<std::mutex> lock(slot.mutex);
    slot.frame_signal.notify_all();
    if (slot.frame_signal.wait_for(lock, kCloseWait, [&slot] { return slot.reader_finished; })) {
      reader = std::move(slot.reader_thread);
    }
    reader_left = slot.reader_thread.joinable();
  }
  if (reader.joinable()) reader.join();
  {
    std::lock_guard<std::mutex> lock(slot.mutex);
    check = std::move(slot.startup_thread);
  }
  // The check thread ends on the stop flag, whatever the reader does.
  if (check.joinable()) check.join();
  return !reader_left;
}

void stop_slots_at_exit() {
  // Built when the first camera starts, so it is destroyed before everything set up until then
  // (the library's own statics among them), at exit or when the library is unloaded.
  struct ExitHook {
    ~ExitHook() { slots.stop_all(); }
  };
  static ExitHook hook;
}

CameraSlot* slot_at(int camera) {
  if (camera < 0 || camera > 2) return nullptr;
  return &slots.at(camera);
}

std::int32_t exchange_classic_capture(std::int32_t value) {
  return classic_capture.exchange(value != 0 ? 1 : 0);
}

std::int32_t classic_capture_flag() { return classic_capture.load(); }

void CameraSlot::publish_frame(cv::Mat frame, double read_start_ms, double capture_ms) {
  if (frame.empty() || frame.type() != CV_8UC3) return;
  orv::runtime::ensure_single_threaded_opencv();
  const double t0 = orv::classic::monotonic_ms();

  int turn;
  {
    std::lock_guard<std::mutex> lock(mutex);
    turn = rotation;
  }
  if (turn == 180) cv::flip(frame, frame, -1);

  cv::Mat motion;
  cv::resize(frame, motion, cv::Size(std::max(1, frame.cols / 4), std::max(1, frame.rows / 4)),
             0, 0, cv::INTER_LINEAR);
  cv::Mat gray;
  cv::cvtColor(motion, gray, cv::COLOR_BGR2GRAY);
  cv::Scalar mean, stddev;
  cv::meanStdDev(gray, mean, stddev);
  const double dark = static_cast<double>(cv::countNonZero(gray <= 10)) /
                      static_cast<double>(gray.total());

  {
    std::lock_guard<std::mutex> lock(mutex);
    ++processing_frames;
    processing_ms += orv::classic::monotonic_ms() - t0;
    brightness_mean = mean[0];
    brightness_stddev = stddev[0];
    dark_pixel_fraction = dark;
    if (first_visible_frame_time_ms < 0 && mean[0] >= 12 && stddev[0] >= 5) {
      first_visible_frame_time_ms = capture_ms;
    }
    const std::int32_t n = latest_frame_number + 1;
    retained.push_back(RetainedFrame{n, frame});
    while (retained.size() > retain_limit) retained.pop_front();
    latest_frame = retained.back().image;
    reported_width = frame.cols;
    reported_height = frame.rows;
    motion_image = motion;
    motion_gray.release();
    motion_counter_a = -1;
    motion_counter_b = -1;
    latest_frame_number = n;
    capture_times.push_back(FrameTime{n, capture_ms});
    if (!classic_startup_ready) {
      if (!startup_frame.empty()) ++startup_replaced_frames;
      startup_frame = frame;
    }
    while (capture_times.size() > 2 &&
           (capture_ms - capture_times.front().time_ms > kCaptureTimeWindowMs ||
            capture_times.size() > kMaxCaptureTimes)) {
      capture_times.pop_front();
    }
    ++read_frames;
    last_read_ms = capture_ms - read_start_ms;
    read_ms_total += last_read_ms;
    if (first_frame_time_ms < 0) first_frame_time_ms = capture_ms;
    latest_frame_time_ms = capture_ms;
  }
  frame_signal.notify_all();
}

int copy_frame(int camera, int number, int factor, void* dst, std::size_t len) {
  CameraSlot* s = slot_at(camera);
  if (s == nullptr || dst == nullptr || (factor != 1 && factor != 2 && factor != 4)) return -1;
  orv::runtime::ensure_single_threaded_opencv();

  cv::Mat source;
  std::uint64_t generation;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    generation = s->generation;
    if (number <= 0 && !s->retained.empty()) number = s->retained.back().number;
    if (factor == 4 && number == s->latest_frame_number && !s->motion_image.empty()) {
      source = s->motion_image;
      ++s->quarter_cache_hits;
    } else if (factor == 2 && number == s->half_cache_number && !s->half_cache.empty()) {
      source = s->half_cache;
      ++s->half_cache_hits;
    } else {
      cv::Mat found;
      for (const RetainedFrame& r : s->retained) {
        if (r.number == number) {
          found = r.image;
          break;
        }
      }
      if (found.empty() && number == s->pinned_number) found = s->pinned_frame;
      if (found.empty()) return 0;
      if (factor == 1) {
        source = found;
      } else {
        const cv::Size size((found.cols + factor - 1) / factor, (found.rows + factor - 1) / factor);
        cv::resize(found, source, size, 0, 0, factor == 2 ? cv::INTER_AREA : cv::INTER_LINEAR);
        if (factor == 2) {
          s->half_cache = source;
          s->half_cache_number = number;
          ++s->half_decode_calls;
        }
      }
    }
  }
  if (!source.isContinuous() || source.total() * source.elemSize() != len) return -2;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->generation != generation) return 0;
  }
  std::memcpy(dst, source.data, len);
  return 1;
}

int wait_frame(int camera, int timeout_ms, void* dst, std::size_t len, int* number,
               double* read_ms) {
  CameraSlot* s = slot_at(camera);
  if (s == nullptr || dst == nullptr) return -1;
  std::unique_lock<std::mutex> lock(s->mutex);
  if (!wait_for_newer(*s, lock, timeout_ms)) return 0;
  if (s->latest_frame_number <= s->taken_frame_number) return -3;
  const cv::Mat& frame = s->latest_frame;
  if (frame.empty() || !frame.isContinuous() || frame.total() * frame.elemSize() != len) {
    return -2;
  }
  std::memcpy(dst, frame.data, len);
  s->taken_frame_number = s->latest_frame_number;
  if (number != nullptr) *number = s->latest_frame_number;
  if (read_ms != nullptr) *read_ms = s->last_read_ms;
  return 1;
}

int wait_frame_stats(int camera, int timeout_ms, void* motion_dst, std::size_t motion_len,
                     void* gray_dst, std::size_t gray_len, int* number, double* read_ms,
                     int* counter_a, int* counter_b) {
  CameraSlot* s = slot_at(camera);
  if (s == nullptr || motion_dst == nullptr || gray_dst == nullptr) return -1;
  std::unique_lock<std::mutex> lock(s->mutex);
  if (!wait_for_newer(*s, lock, timeout_ms)) return 0;
  if (s->latest_frame_number <= s->taken_frame_number) return s->reconnecting ? -4 : -3;
  const cv::Mat& motion = s->motion_image;
  if (motion.empty() || !motion.isContinuous() || motion.total() * motion.elemSize() != motion_len ||
      motion.total() != gray_len) {
    return -2;
  }
  std::memcpy(motion_dst, motion.data, motion_len);
  const cv::Mat& gray = s->motion_gray;
  if (!gray.empty() && gray.isContinuous() && gray.total() * gray.elemSize() == gray_len) {
    std::memcpy(gray_dst, gray.data, gray_len);
  } else {
    std::memset(gray_dst, 0, gray_len);
  }
  s->taken_frame_number = s->latest_frame_number;
  if (number != nullptr) *number = s->latest_frame_number;
  if (read_ms != nullptr) *read_ms = s->last_read_ms;
  if (counter_a != nullptr) *counter_a = s->motion_counter_a;
  if (counter_b != nullptr) *counter_b = s->motion_counter_b;
  return 1;
}

int snapshot(int camera, int after_number, cv::Mat* frame, cv::Mat* motion, int* number,
             double* time_seconds) {
  CameraSlot* s = slot_at(camera);
  if (s == nullptr || frame == nullptr || motion == nullptr || number == nullptr ||
      time_seconds == nullptr) {
    return -1;
  }
  std::lock_guard<std::mutex> lock(s->mutex);
  if (!s->running) return -3;
  if (s->latest_frame_number <= after_number) return 0;
  if (!continuous_bgr(s->latest_frame) || !continuous_bgr(s->motion_image)) return -2;
  *frame = s->latest_frame;
  *motion = s->motion_image;
  *number = s->latest_frame_number;
  *time_seconds = s->latest_frame_time_ms / 1000.0;
  return 1;
}

int peek_motion(int camera, int after_number, void* dst, std::size_t len, int* number,
                double* time_seconds) {
  CameraSlot* s = slot_at(camera);
  if (s == nullptr || dst == nullptr || number == nullptr || time_seconds == nullptr) return -1;
  std::lock_guard<std::mutex> lock(s->mutex);
  if (!s->running || s->motion_image.empty() || s->motion_gray.empty() ||
      s->latest_frame_number <= after_number) {
    return 0;
  }
  const cv::Mat& gray = s->motion_gray;
  if (!gray.isContinuous() || gray.total() != len) return -2;
  std::memcpy(dst, gray.data, len);
  *number = s->latest_frame_number;
  *time_seconds = s->latest_frame_time_ms / 1000.0;
  return 1;
}

int pin_frame(int camera, int number) {
  CameraSlot* s = slot_at(camera);
  if (s == nullptr || number <= 0) return -1;
  std::lock_guard<std::mutex> lock(s->mutex);
  if (!s->running) return 0;
  for (const RetainedFrame& r : s->retained) {
    if (r.number == number) {
      s->pinned_frame = r.image;
      s->pinned_number = number;
      return 1;
    }
  }
  return 0;
}

double received_time(int camera, int number) {
  CameraSlot* s = slot_at(camera);
  if (s == nullptr) return -1.0;
  std::lock_guard<std::mutex> lock(s->mutex);
  for (const FrameTime& t : s->capture_times) {
    if (t.number == number) return t.time_ms / 1000.0;
  }
  return -1.0;
}

int set_rotation(int camera, int degrees) {
  CameraSlot* s = slot_at(camera);
  if (s == nullptr || (degrees != 0 && degrees != 180)) return -1;
  std::lock_guard<std::mutex> lock(s->mutex);
  if (s->reader_thread.joinable() || s->running) return -3;
  if (degrees != s->rotation) {
    ++s->generation;
    s->half_cache.release();
    s->half_cache_number = -1;
    s->pinned_frame.release();
    s->pinned_number = -1;
    s->latest_frame.release();
    s->retained.clear();
    s->capture_times.clear();
    s->motion_image.release();
    s->motion_gray.release();
    s->latest_frame_number = 0;
    s->taken_frame_number = 0;
  }
  s->rotation = degrees;
  return 0;
}

void set_gate(int camera, double level, double limit) {
  CameraSlot* s = slot_at(camera);
  if (s == nullptr) return;
  std::lock_guard<std::mutex> lock(s->mutex);
  if (level >= 0) s->gate_level = level;
  if (limit > 0) s->gate_limit = limit;
}

}  // namespace orv::capture
