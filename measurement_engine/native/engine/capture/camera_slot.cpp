/*
 * Owns the three camera slots and carries frames from the reader threads to the callers. Readers
 * hand in pictures or JPEG packets; unless a packet is skipped on a quiet board, both end in
 * publish_images, which numbers the frame, stores it with its reduced motion image and wakes the
 * waiters. Callers fetch by number, and a picture that was not kept decoded is made from its
 * packet by full_picture, which drops the slot lock meanwhile and uses the generation to notice a
 * reset. Images are passed as cv::Mat handles that share pixels, so holders must only read them.
 * stop_slot_threads and the exit hooks end the threads before the slots die.
 */
#include "capture/camera_slot.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio/registry.hpp>
#include <vector>

#include "capture/formats.h"
#include "capture/jpeg_packet.h"
#include "common/clock.h"
#include "common/reduced_size.h"
#include "common/setup.h"

namespace orv::capture {
namespace {

// A frame's motion image: the frame at its reduced size, bilinear.
void reduce_to_motion(const cv::Mat& frame, cv::Mat& motion) {
  // Used for published frames and for skipped ones decoded later, so the motion images of both can
  // be compared.
  cv::resize(frame, motion, orv::classic::reduced_size(frame.size()), 0, 0, cv::INTER_LINEAR);
}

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

  // Does not test the range; slot_at does that for its callers.
  CameraSlot& at(int camera) { return *slots_[static_cast<std::size_t>(camera)]; }
  // Leaves the slots themselves alive and may run more than once: a slot whose threads are already
  // joined passes straight through.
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

// The layout that callers may copy or walk as one block; an empty image gives false.
bool continuous_bgr(const cv::Mat& m) {
  return !m.empty() && m.type() == CV_8UC3 && m.isContinuous();
}

// Waits under `lock` until a frame newer than the last one taken exists or the reader stops;
// a time-out of 0 or less tests once. True when the condition holds.
bool wait_for_newer(CameraSlot& s, std::unique_lock<std::mutex>& lock, int timeout_ms) {
  // A stopped reader also counts, or callers would sleep out their time-out on a dead camera. They
  // must therefore compare the numbers again to tell a new frame from a stop.
  auto ready = [&s] { return s.latest_frame_number > s.taken_frame_number || !s.running; };
  if (timeout_ms <= 0) return ready();
  return s.frame_signal.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready);
}

}  // namespace

// Destroying a std::thread that is still joinable ends the process, so a reader that did not stop
// is detached.
CameraSlot::~CameraSlot() {
  if (!stop_slot_threads(*this)) reader_thread.detach();
}

// Stops the reader first and the check second. False means that the reader did not finish within
// kCloseWait; its handle then stays in the slot. The caller must not hold the slot lock. Repeating
// the call does no harm, as handles already moved out are empty.
bool stop_slot_threads(CameraSlot& slot) {
  slot.stop_requested = true;
  std::thread reader;
  std::thread check;
  bool reader_left;
  {
    // The reader looks at the stop flag at least every few hundred milliseconds.
    std::unique_lock<std::mutex> lock(slot.mutex);
    slot.frame_signal.notify_all();
    // The handle is taken only once the reader has reported its end, so the join below cannot hang
    // on a stuck thread.
    if (slot.frame_signal.wait_for(lock, kCloseWait, [&slot] { return slot.reader_finished; })) {
      reader = std::move(slot.reader_thread);
    }
    reader_left = slot.reader_thread.joinable();
  }
  if (reader.joinable()) reader.join();
  {
    std::lock_guard<std::mutex> lock(slot.mutex);
    // Taken after the reader's end, because restart_startup_check on the reader thread can put a
    // new check thread here.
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
  // Built once, however many cameras are opened; later calls do nothing.
  static ExitHook hook;
}

void stop_slots_before_opencv_tables() {
  // OpenCV builds its codec and back-end tables on first use, after the hook above: the first
  // reader builds them here and then this second hook, which is destroyed before the tables, so
  // the readers stop while the tables still exist.
  struct Hook {
    ~Hook() { slots.stop_all(); }
  };
  // The initialiser of a local static runs once, and other readers arriving meanwhile wait until
  // it is done.
  static const bool built = [] {
    try {
      static_cast<void>(cv::videoio_registry::getBackends());
      // Four zero bytes are no picture: the call is made for the tables it builds, and its empty
      // result is dropped.
      static_cast<void>(cv::imdecode(std::vector<unsigned char>{0, 0, 0, 0}, cv::IMREAD_COLOR));
    } catch (...) {
      // Without memory the tables come with the first frame; the reader reports what fails then.
    }
    static Hook hook;
    return true;
  }();
  static_cast<void>(built);
}

// Null for a number outside 0 to 2, which the functions below turn into -1, false or no action.
CameraSlot* slot_at(int camera) {
  if (camera < 0 || camera > 2) return nullptr;
  return &slots.at(camera);
}

// Any value but 0 is stored as 1; the previous flag is returned, so a caller can put it back.
std::int32_t exchange_classic_capture(std::int32_t value) {
  return classic_capture.exchange(value != 0 ? 1 : 0);
}

std::int32_t classic_capture_flag() { return classic_capture.load(); }

// Silently ignores an empty picture or one that is not 8-bit BGR. Frames from here carry no
// packet, so once they leave retained their full picture is gone, unless it was pinned.
void CameraSlot::publish_frame(cv::Mat frame, double read_start_ms, double capture_ms) {
  if (frame.empty() || frame.type() != CV_8UC3) return;
  orv::runtime::ensure_single_threaded_opencv();
  cv::Mat motion;
  reduce_to_motion(frame, motion);
  publish_images(std::move(frame), std::move(motion), cv::Mat(), read_start_ms, capture_ms);
}

void CameraSlot::note_damaged(const std::string& warning) {
  if (warning.empty()) return;
  // An empty line means that nothing is to be printed for this warning now.
  const std::string line = damaged_notes.note(warning, orv::classic::monotonic_ms());
  if (!line.empty()) std::fprintf(stderr, "%s\n", line.c_str());
}

// False means that the packet gave no frame, because its header or its picture could not be read.
// True also covers a packet that was repaired to the camera's size or put aside undecoded. The
// skip state is used without the lock, so one slot's packets must come from one thread at a time.
bool CameraSlot::publish_packet(cv::Mat packet, int width, int height, double read_start_ms,
                                double capture_ms) {
  orv::runtime::ensure_single_threaded_opencv();
  const cv::Size size = jpeg_packet_size(packet);
  if (size.empty()) return false;
  bool with_picture;  // the start-up check reads full pictures, and so does a moving board
  bool may_skip = false;
  double rate = 0.0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Read once for each packet: a change of these flags takes effect with the next one.
    with_picture = !classic_startup_ready || full_frames_wanted;
    may_skip = !with_picture && quiet_skip;
    rate = reported_fps > 0.0 ? reported_fps : requested_fps;
  }
  if (size != cv::Size(width, height)) {
    // Another size than the camera's: repaired to it, as a frame without a packet.
    cv::Mat frame;
    std::string warning;
    if (!decode_jpeg(packet, frame, &warning)) return false;
    note_damaged(warning);
    const bool repaired = repair_frame_size(frame, width, height);
    if (repaired) {
      std::lock_guard<std::mutex> lock(mutex);
      ++repaired_frames;
    }
    publish_frame(std::move(frame), read_start_ms, capture_ms);
    return true;
  }
  // The quiet board: packets stay undecoded, at the same moments on each camera.
  const double period_ms = 1000.0 / (rate > 0.0 ? rate : 30.0);
  // Holds the capture time of the first packet of the current quiet spell; any packet that may not
  // be skipped ends the spell.
  if (!may_skip) {
    quiet_since_ms = -1.0;
  } else if (quiet_since_ms < 0.0) {
    quiet_since_ms = capture_ms;
  }
  // The capture time is turned into a frame position, and positions divisible by kQuietSkipRun + 1
  // are decoded. Were the run 2, at 30 fps the packets at 1033 and 1067 ms (positions 31 and 32)
  // would be skipped and the one at 1100 ms (33) decoded. The run count forces a decode when
  // jitter jumps over such a position.
  if (may_skip && skipped_in_row < kQuietSkipRun &&
      std::llround(capture_ms / period_ms) % (kQuietSkipRun + 1) != 0) {
    ++skipped_in_row;
    std::lock_guard<std::mutex> lock(mutex);
    // Neither numbered nor announced yet: publish_images gives it its number when the next decoded
    // frame arrives.
    skipped.push_back(SkippedPacket{std::move(packet), capture_ms});
    ++skipped_frames;
    ++read_frames;
    last_read_ms = capture_ms - read_start_ms;
    read_ms_total += last_read_ms;
    return true;
  }
  skipped_in_row = 0;
  // Pooled buffers are decoded into only after the layout check above.
  cv::Mat& picture = full_pool.take(height, width, CV_8UC3);
  std::string warning;
  // Decoded at full size even when only the motion image will go out, since that is reduced from
  // it.
  if (!decode_jpeg(packet, picture, &warning)) return false;
  note_damaged(warning);
  const cv::Size reduced = orv::classic::reduced_size(picture.size());
  cv::Mat& motion = quarter_pool.take(reduced.height, reduced.width, CV_8UC3);
  reduce_to_motion(picture, motion);
  // The full picture goes out with the frame while the start-up check reads it or the board
  // moves; otherwise the packet keeps it.
  cv::Mat frame;
  // Otherwise frame stays empty, and a caller who wants the full picture has it decoded again from
  // the packet.
  if (with_picture) frame = picture;
  if (may_skip) {
    // The board is quiet and ready: two full buffers stay for the next dart a while, one for
    // decoding.
    full_pool.shrink(capture_ms - quiet_since_ms >= kFullBuffersQuietMs ? 1 : kQuietFullBuffers);
  }
  publish_images(std::move(frame), motion, std::move(packet), read_start_ms, capture_ms);
  return true;
}

// The common end of publishing. Either frame or packet may be empty, but motion must not be. The
// turn and the brightness work run before the lock is taken; everything callers can see then
// changes in one lock section.
void CameraSlot::publish_images(cv::Mat frame, cv::Mat motion, cv::Mat packet, double read_start_ms,
                                double capture_ms) {
  const double t0 = orv::classic::monotonic_ms();

  int turn;
  {
    // set_rotation refuses while a reader thread exists, so the turn cannot change between this
    // read and the storing below.
    std::lock_guard<std::mutex> lock(mutex);
    turn = rotation;
  }
  if (turn == 180) {
    // Flip code -1 mirrors both axes, which is a half turn. The packet stays as it came, so
    // whoever decodes it later must turn the picture too.
    if (!frame.empty()) cv::flip(frame, frame, -1);
    cv::flip(motion, motion, -1);
  }

  cv::Mat gray;
  cv::cvtColor(motion, gray, cv::COLOR_BGR2GRAY);
  cv::Scalar mean, stddev;
  cv::meanStdDev(gray, mean, stddev);
  // The share of motion pixels at grey level 10 or below: 2880 of 14400 give 0.2.
  const double dark = static_cast<double>(cv::countNonZero(gray <= 10)) /
                      static_cast<double>(gray.total());

  {
    std::lock_guard<std::mutex> lock(mutex);
    ++processing_frames;
    // Covers the turn and the brightness figures, not the decoding done before this call.
    processing_ms += orv::classic::monotonic_ms() - t0;
    brightness_mean = mean[0];
    brightness_stddev = stddev[0];
    dark_pixel_fraction = dark;
    // Needs both brightness and contrast: an even grey picture with mean 100 and deviation 1 does
    // not count as visible.
    if (first_visible_frame_time_ms < 0 && mean[0] >= 12 && stddev[0] >= 5) {
      first_visible_frame_time_ms = capture_ms;
    }
    // Example: with latest number 10 and two skipped packets, those become 11 and 12 and this
    // frame 13.
    std::int32_t n = latest_frame_number + 1;
    for (SkippedPacket& left : skipped) {
      // The packets left undecoded before this frame keep their places in the sequence.
      retained.push_back(RetainedFrame{n, cv::Mat(), std::move(left.packet), true});
      capture_times.push_back(FrameTime{n, left.time_ms});
      ++n;
    }
    skipped.clear();
    if (frame.empty()) ++quarter_only_frames;
    retained.push_back(RetainedFrame{n, frame, packet});
    // Frames over the limit lose their picture; those with a packet live on in older_packets, the
    // others are gone. With a limit of 2 and frames 11 to 13, frame 11 moves over.
    while (retained.size() > retain_limit) {
      if (!retained.front().packet.empty()) {
        older_packets.push_back(
            RetainedFrame{retained.front().number, cv::Mat(), retained.front().packet, retained.front().skipped});
        if (older_packets.size() > kOlderPackets) older_packets.pop_front();
      }
      retained.pop_front();
    }
    latest_frame = frame;
    // Without a full picture the size is taken as four times the motion image's: 320 x 180 reports
    // 1280 x 720.
    reported_width = frame.empty() ? motion.cols * 4 : frame.cols;
    reported_height = frame.empty() ? motion.rows * 4 : frame.rows;
    motion_image = motion;
    // The grey image and the counters belonged to the previous motion image. Until they are filled
    // again, peek_motion returns 0 and wait_frame_stats gives a zeroed grey image.
    motion_gray.release();
    motion_counter_a = -1;
    motion_counter_b = -1;
    latest_frame_number = n;
    capture_times.push_back(FrameTime{n, capture_ms});
    if (!classic_startup_ready && !frame.empty()) {
      if (!startup_frame.empty()) ++startup_replaced_frames;
      startup_frame = frame;
    }
    // The two newest entries stay whatever their age, so a slow camera still has a pair of times.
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
  // After the lock is released, so the woken threads do not run straight into it.
  frame_signal.notify_all();
}

namespace {

// The full picture of frame `number` under `lock`: the retained or pinned one, decoded from its
// packet (without the lock) when it was not yet and kept for the next caller. Empty when the
// slot does not keep the frame or its packet does not decode.
cv::Mat full_picture(CameraSlot& s, std::unique_lock<std::mutex>& lock, std::int32_t number) {
  // Searches the slot afresh for a frame's entry; the pointer it returns is good only while the
  // lock is held, as publishing changes the deques.
  const auto find = [&s, number]() -> RetainedFrame* {
    for (std::deque<RetainedFrame>* kept : {&s.retained, &s.older_packets}) {
      for (RetainedFrame& r : *kept) {
        if (r.number == number) return &r;
      }
    }
    return nullptr;
  };
  cv::Mat packet;
  if (RetainedFrame* r = find()) {
    if (!r->image.empty() || r->packet.empty()) return r->image;
    // This handle keeps the packet's bytes alive during the decode, even when the slot drops the
    // frame.
    packet = r->packet;
  } else if (number == s.pinned_number && s.pinned_number > 0) {
    if (!s.pinned_frame.empty() || s.pinned_packet.empty()) return s.pinned_frame;
    packet = s.pinned_packet;
  } else {
    return {};
  }
  // Both are read before unlocking: the turn belongs to this packet, and the generation shows
  // whether the slot was reset during the decode.
  const std::uint64_t generation = s.generation;
  const int turn = s.rotation;
  lock.unlock();
  cv::Mat frame;
  const bool decoded = decode_jpeg(packet, frame);
  if (decoded && turn == 180) cv::flip(frame, frame, -1);
  lock.lock();
  // After a reset the same number may name another picture, so the result is dropped. The lock is
  // held again on every return.
  if (!decoded || s.generation != generation) return {};
  ++s.full_decodes_later;
  // Another caller may have decoded it meanwhile: every holder then shares one picture (frames
  // that left `retained` keep their packets only).
  for (RetainedFrame& r : s.retained) {
    // The data pointer must match as well as the number, so a picture is only attached to the
    // packet it came from.
    if (r.number != number || r.packet.data != packet.data) continue;
    if (r.image.empty()) r.image = frame;
    frame = r.image;
    if (number == s.latest_frame_number) s.latest_frame = frame;
  }
  if (number == s.pinned_number && s.pinned_packet.data == packet.data) {
    if (s.pinned_frame.empty()) s.pinned_frame = frame;
    frame = s.pinned_frame;
  }
  return frame;
}

}  // namespace

// Returns 1 when copied, 0 when the slot no longer has the frame, -1 for bad arguments and -2 when
// len is not the exact size of the picture in bytes.
int copy_frame(int camera, int number, int factor, void* dst, std::size_t len) {
  CameraSlot* s = slot_at(camera);
  if (s == nullptr || dst == nullptr || (factor != 1 && factor != 2 && factor != 4)) return -1;
  orv::runtime::ensure_single_threaded_opencv();

  cv::Mat source;
  std::uint64_t generation;
  {
    std::unique_lock<std::mutex> lock(s->mutex);
    generation = s->generation;
    // Zero or less asks for the newest frame. With nothing retained the number matches no frame
    // and the result is 0.
    if (number <= 0 && !s->retained.empty()) number = s->retained.back().number;
    // Only the newest frame has its motion image at hand; an older one is reduced from its full
    // picture.
    if (factor == 4 && number == s->latest_frame_number && !s->motion_image.empty()) {
      source = s->motion_image;
      ++s->quarter_cache_hits;
    } else if (factor == 2 && number == s->half_cache_number && !s->half_cache.empty()) {
      source = s->half_cache;
      ++s->half_cache_hits;
    } else {
      const cv::Mat found = full_picture(*s, lock, number);
      if (found.empty() || s->generation != generation) return 0;
      if (factor == 1) {
        source = found;
      } else {
        // Rounds up: a width of 1281 at factor 2 gives 641.
        const cv::Size size((found.cols + factor - 1) / factor, (found.rows + factor - 1) / factor);
        cv::resize(found, source, size, 0, 0, factor == 2 ? cv::INTER_AREA : cv::INTER_LINEAR);
        if (factor == 2) {
          // One half-size picture is kept per slot, so repeated requests for the same frame skip
          // the resize.
          s->half_cache = source;
          s->half_cache_number = number;
          ++s->half_decode_calls;
        }
      }
    }
  }
  // A 640 x 360 BGR picture needs len to be exactly 691200.
  if (!source.isContinuous() || source.total() * source.elemSize() != len) return -2;
  {
    // The copy below runs without the lock, on pixels that source keeps alive. This last test
    // rejects a picture from before a reopen.
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->generation != generation) return 0;
  }
  std::memcpy(dst, source.data, len);
  return 1;
}

// Returns 1 with a frame not taken before, 0 on a time-out, -3 when the reader stopped without
// one, and -2 when the picture cannot be had or does not fit len.
int wait_frame(int camera, int timeout_ms, void* dst, std::size_t len, int* number,
               double* read_ms) {
  CameraSlot* s = slot_at(camera);
  if (s == nullptr || dst == nullptr) return -1;
  std::unique_lock<std::mutex> lock(s->mutex);
  if (!wait_for_newer(*s, lock, timeout_ms)) return 0;
  if (s->latest_frame_number <= s->taken_frame_number) return -3;
  // Saved now because full_picture may release the lock and newer frames may arrive: number and
  // read time must belong to the copied picture.
  const std::int32_t latest = s->latest_frame_number;
  const double latest_read_ms = s->last_read_ms;
  const cv::Mat frame = full_picture(*s, lock, latest);
  if (frame.empty() || !frame.isContinuous() || frame.total() * frame.elemSize() != len) {
    return -2;
  }
  std::memcpy(dst, frame.data, len);
  // The max keeps a second caller, who took a newer frame during the decode, from being set back.
  // The -2 above leaves the mark alone, so the same frame is offered again.
  s->taken_frame_number = std::max(s->taken_frame_number, latest);
  if (number != nullptr) *number = latest;
  if (read_ms != nullptr) *read_ms = latest_read_ms;
  return 1;
}

// Shares taken_frame_number with wait_frame: a frame taken through one is not new to the other.
// The lock is held during the copies, so both images and the counters belong to one frame.
int wait_frame_stats(int camera, int timeout_ms, void* motion_dst, std::size_t motion_len,
                     void* gray_dst, std::size_t gray_len, int* number, double* read_ms,
                     int* counter_a, int* counter_b) {
  CameraSlot* s = slot_at(camera);
  if (s == nullptr || motion_dst == nullptr || gray_dst == nullptr) return -1;
  std::unique_lock<std::mutex> lock(s->mutex);
  if (!wait_for_newer(*s, lock, timeout_ms)) return 0;
  // Tells a camera that is being reopened (-4) from one that has stopped (-3).
  if (s->latest_frame_number <= s->taken_frame_number) return s->reconnecting ? -4 : -3;
  const cv::Mat& motion = s->motion_image;
  // Sizes for 320 x 180: motion_len 172800 in BGR bytes and gray_len 57600 in pixels.
  if (motion.empty() || !motion.isContinuous() || motion.total() * motion.elemSize() != motion_len ||
      motion.total() != gray_len) {
    return -2;
  }
  std::memcpy(motion_dst, motion.data, motion_len);
  const cv::Mat& gray = s->motion_gray;
  if (!gray.empty() && gray.isContinuous() && gray.total() * gray.elemSize() == gray_len) {
    std::memcpy(gray_dst, gray.data, gray_len);
  } else {
    // The grey image may not be made yet; zeros replace whatever was in the caller's buffer, and
    // the call still returns 1.
    std::memset(gray_dst, 0, gray_len);
  }
  s->taken_frame_number = s->latest_frame_number;
  if (number != nullptr) *number = s->latest_frame_number;
  if (read_ms != nullptr) *read_ms = s->last_read_ms;
  if (counter_a != nullptr) *counter_a = s->motion_counter_a;
  if (counter_b != nullptr) *counter_b = s->motion_counter_b;
  return 1;
}

// Leaves taken_frame_number alone: the caller keeps its own place through after_number, so several
// can follow one camera. The images share their pixels with the slot.
int snapshot(int camera, int after_number, cv::Mat* frame, cv::Mat* motion, int* number,
             double* time_seconds) {
  CameraSlot* s = slot_at(camera);
  if (s == nullptr || frame == nullptr || motion == nullptr || number == nullptr ||
      time_seconds == nullptr) {
    return -1;
  }
  std::unique_lock<std::mutex> lock(s->mutex);
  if (!s->running) return -3;
  if (s->latest_frame_number <= after_number) return 0;
  // Copied before full_picture can release the lock, so that picture, motion image and time are of
  // one frame.
  const std::int32_t latest = s->latest_frame_number;
  const cv::Mat latest_motion = s->motion_image;
  const double latest_time_ms = s->latest_frame_time_ms;
  const cv::Mat latest_frame = full_picture(*s, lock, latest);
  if (!continuous_bgr(latest_frame) || !continuous_bgr(latest_motion)) return -2;
  *frame = latest_frame;
  *motion = latest_motion;
  *number = latest;
  *time_seconds = latest_time_ms / 1000.0;
  return 1;
}

// Does not decode: image may come back empty, and complete_frame fills it when needed. The packet,
// turn and generation go along so that this works even after the slot has dropped the frame.
int take_frame(int camera, int after_number, TakenFrame* frame) {
  CameraSlot* s = slot_at(camera);
  if (s == nullptr || frame == nullptr) return -1;
  std::lock_guard<std::mutex> lock(s->mutex);
  if (!s->running) return -3;
  if (s->latest_frame_number <= after_number) return 0;
  if (!continuous_bgr(s->motion_image) || s->retained.empty()) return -2;
  // The last retained entry is the latest frame, since publish_images stores both in one lock
  // section.
  const RetainedFrame& latest = s->retained.back();
  frame->number = s->latest_frame_number;
  frame->time_seconds = s->latest_frame_time_ms / 1000.0;
  frame->motion = s->motion_image;
  frame->image = latest.image;
  frame->packet = latest.packet;
  frame->rotation = s->rotation;
  frame->generation = s->generation;
  return 1;
}

// Asks the slot first, where a decoded picture is shared by all who want the frame, and falls back
// to the caller's own packet.
bool complete_frame(int camera, TakenFrame& frame) {
  if (!frame.image.empty()) return continuous_bgr(frame.image);
  CameraSlot* s = slot_at(camera);
  if (s == nullptr || frame.packet.empty()) return false;
  std::unique_lock<std::mutex> lock(s->mutex);
  // With another generation the same number could name a different frame.
  if (s->generation == frame.generation) {
    const cv::Mat kept = full_picture(*s, lock, frame.number);
    if (continuous_bgr(kept)) {
      frame.image = kept;
      return true;
    }
  }
  lock.unlock();
  // Left the slot already: decoded from the packet the caller holds.
  cv::Mat decoded;
  if (!decode_jpeg(frame.packet, decoded)) return false;
  // Uses the turn saved with the frame, as the slot's own may have changed since.
  if (frame.rotation == 180) cv::flip(decoded, decoded, -1);
  frame.image = decoded;
  return continuous_bgr(decoded);
}

void set_full_frames_wanted(int camera, bool wanted) {
  CameraSlot* s = slot_at(camera);
  if (s == nullptr) return;
  std::lock_guard<std::mutex> lock(s->mutex);
  s->full_frames_wanted = wanted;
}

// Only a permission: publish_packet still decodes everything until the start-up check is ready and
// while full frames are wanted.
void set_quiet_skip(int camera, bool skip) {
  CameraSlot* s = slot_at(camera);
  if (s == nullptr) return;
  std::lock_guard<std::mutex> lock(s->mutex);
  s->quiet_skip = skip;
}

// Decodes a packet that was left out on the quiet board. Returns 0 when the number is not a
// skipped frame or is no longer kept, -2 when it does not decode and -3 when the camera is not
// running.
int take_skipped(int camera, std::int32_t number, TakenFrame* frame) {
  CameraSlot* s = slot_at(camera);
  if (s == nullptr || frame == nullptr) return -1;
  orv::runtime::ensure_single_threaded_opencv();
  TakenFrame taken;
  double time_ms = -1.0;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    if (!s->running) return -3;
    for (const std::deque<RetainedFrame>* kept : {&s->retained, &s->older_packets}) {
      for (const RetainedFrame& r : *kept) {
        if (r.number == number && r.skipped && !r.packet.empty()) taken.packet = r.packet;
      }
    }
    if (taken.packet.empty()) return 0;
    // Times are kept in a list with limits of its own, so a packet can outlive its time; without a
    // time the frame is not given out.
    for (const FrameTime& t : s->capture_times) {
      if (t.number == number) time_ms = t.time_ms;
    }
    if (time_ms < 0.0) return 0;
    taken.rotation = s->rotation;
    taken.generation = s->generation;
  }
  // Decoded without the lock and not stored back in the slot, so a second call for the same number
  // decodes again.
  if (!decode_jpeg(taken.packet, taken.image)) return -2;
  if (taken.rotation == 180) cv::flip(taken.image, taken.image, -1);
  reduce_to_motion(taken.image, taken.motion);
  taken.number = number;
  taken.time_seconds = time_ms / 1000.0;
  *frame = std::move(taken);
  std::lock_guard<std::mutex> lock(s->mutex);
  ++s->skipped_taken;
  return 1;
}

// Copies the grey motion image without marking the frame as taken, so waiting callers still get
// it. It returns 0 until that image exists for the latest frame; len is its number of pixels.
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

// Keeps one frame per slot reachable for full_picture after it has left the deques; a new pin
// replaces the old one. A frame without a picture is pinned by its packet and decoded on demand.
int pin_frame(int camera, int number) {
  CameraSlot* s = slot_at(camera);
  if (s == nullptr || number <= 0) return -1;
  std::lock_guard<std::mutex> lock(s->mutex);
  if (!s->running) return 0;
  for (const std::deque<RetainedFrame>* kept : {&s->retained, &s->older_packets}) {
    for (const RetainedFrame& r : *kept) {
      if (r.number == number) {
        s->pinned_frame = r.image;
        s->pinned_packet = r.packet;
        s->pinned_number = number;
        return 1;
      }
    }
  }
  return 0;
}

// The capture time in seconds, or -1 when the number is unknown or its entry has been dropped from
// capture_times.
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
  // A camera must be closed first, because the reader applies the turn to each frame it publishes.
  if (s->reader_thread.joinable() || s->running) return -3;
  if (degrees != s->rotation) {
    // Everything kept was turned the old way, so it is dropped, and the new generation discards
    // decodes in progress. Setting the same angle again keeps it all.
    ++s->generation;
    s->half_cache.release();
    s->half_cache_number = -1;
    s->pinned_frame.release();
    s->pinned_packet.release();
    s->pinned_number = -1;
    s->latest_frame.release();
    s->retained.clear();
    s->older_packets.clear();
    s->skipped.clear();
    s->capture_times.clear();
    s->motion_image.release();
    s->motion_gray.release();
    // Numbering starts over, so the next frame published is 1.
    s->latest_frame_number = 0;
    s->taken_frame_number = 0;
  }
  s->rotation = degrees;
  return 0;
}

// Each value can be left as it is: a negative level or a limit of 0 or less changes nothing, while
// a level of 0 is accepted.
void set_gate(int camera, double level, double limit) {
  CameraSlot* s = slot_at(camera);
  if (s == nullptr) return;
  std::lock_guard<std::mutex> lock(s->mutex);
  if (level >= 0) s->gate_level = level;
  if (limit > 0) s->gate_limit = limit;
}

}  // namespace orv::capture
