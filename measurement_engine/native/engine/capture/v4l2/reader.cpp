/*
 * Streams MJPG from one V4L2 camera into a CameraSlot until a stop is requested or an error ends
 * the run. run() resolves the device, negotiates format and rate, maps the driver's buffers and
 * then loops over next_sample(). Packets are decoded here until the first one yields a picture and
 * opens the slot; later ones go to the slot still compressed. Failures travel as exceptions whose
 * text run_source_reader() turns into the result's error.
 */
#include "capture/v4l2/reader.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <stdexcept>

#include "capture/camera_slot.h"
#include "capture/formats.h"
#include "common/clock.h"

namespace orv::mf_capture {
namespace {

using orv::classic::monotonic_ms;

// The first frame gets more time than later ones. Both limits are checked between waits of at most
// kWaitMs, which also bounds how long a stop request goes unnoticed inside poll.
constexpr double kFirstFrameLimitMs = 4000.0;
constexpr double kStreamLimitMs = 2500.0;
constexpr int kWaitMs = 100;
constexpr std::uint32_t kBufferCount = 4;

[[noreturn]] void fail(std::string_view stage, int err) {
  throw std::runtime_error(capture::errno_error_text("MF_", stage, err));
}

void check(int err, std::string_view stage) {
  if (err != 0) fail(stage, err);
}

// The frame-rate rule: keep the lowest rate that reaches the target, else the highest offered.
bool rate_replaces(double best, double candidate, double target) {
  // With a target of 29.5 and offers of 15, 60 and 30, 60 replaces 15 because 15 is too slow, then
  // 30 replaces 60 as the lower rate that still suffices. With just 15 and 25 the result is 25.
  if (best < target) return candidate > best;
  return candidate >= target && candidate < best;
}

// Lower is better: the requested raw format, then NV12, then the rest. With no raw request the
// text is empty, so NV12 gets 1 and YUY2 gets 2.
int raw_rank(const std::string& subtype, const std::string& requested) {
  if (subtype == requested) return 0;
  return subtype == "NV12" ? 1 : 2;
}

// Mapped stream buffers; unmapped and released on destruction.
class Stream {
 public:
  Stream(V4l2Io& io, int fd) : io_(io), fd_(fd) {}
  // The order matters: the driver must stop filling the buffers before they are unmapped, and it
  // may refuse to free buffers that are still mapped. The flags limit the work to what start()
  // reached, so a start that threw halfway is undone too.
  ~Stream() {
    if (streaming_) {
      v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      xioctl(io_, fd_, VIDIOC_STREAMOFF, &type);
    }
    for (const Mapping& m : maps_) io_.munmap(m.address, m.length);
    if (requested_) {
      v4l2_requestbuffers release{};
      release.count = 0;
      release.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      release.memory = V4L2_MEMORY_MMAP;
      xioctl(io_, fd_, VIDIOC_REQBUFS, &release);
    }
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  void start() {
    v4l2_requestbuffers request{};
    request.count = kBufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    check(xioctl(io_, fd_, VIDIOC_REQBUFS, &request), "READER");
    // Set before the remaining steps so that the destructor releases the buffers if one of them
    // throws.
    requested_ = true;
    if (request.count == 0) fail("READER", ENOMEM);
    // The driver may grant a different number than requested, so the loop follows the count it
    // wrote back.
    for (std::uint32_t i = 0; i < request.count; ++i) {
      v4l2_buffer buffer{};
      buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buffer.memory = V4L2_MEMORY_MMAP;
      buffer.index = i;
      check(xioctl(io_, fd_, VIDIOC_QUERYBUF, &buffer), "READER");
      void* address = io_.mmap(buffer.length, fd_, static_cast<off_t>(buffer.m.offset));
      if (address == MAP_FAILED) fail("READER", errno);
      // Recorded before queueing, so that a failing VIDIOC_QBUF still leaves the mapping to the
      // destructor.
      maps_.push_back({address, buffer.length});
      // The buffers are handed to the driver before streaming starts, since it can fill only
      // queued ones.
      check(xioctl(io_, fd_, VIDIOC_QBUF, &buffer), "READER");
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    check(xioctl(io_, fd_, VIDIOC_STREAMON, &type), "FIRST_READ");
    streaming_ = true;
  }

  // The mapping of a dequeued buffer, or null for an index the driver should not have given.
  const std::uint8_t* data(std::uint32_t index, std::size_t* length) const {
    if (index >= maps_.size()) return nullptr;
    *length = maps_[index].length;
    return static_cast<const std::uint8_t*>(maps_[index].address);
  }

 private:
  struct Mapping {
    void* address;
    std::size_t length;
  };
  V4l2Io& io_;
  int fd_;
  std::vector<Mapping> maps_;
  bool requested_ = false;
  bool streaming_ = false;
};

// What one wait for a sample gave.
struct Sample {
  bool arrived = false;
  cv::Mat bytes;  // one row of the sample's bytes; empty for a sample without usable data
  double arrival_ms = 0;
};

// Waits up to kWaitMs for a buffer; copies its bytes out and queues it again at once.
Sample next_sample(V4l2Io& io, int fd, const Stream& stream, std::uint64_t byte_limit) {
  Sample sample;
  short revents = 0;
  const int ready = io.poll(fd, POLLIN, &revents, kWaitMs);
  if (ready < 0) {
    // An interrupted wait looks like a timeout to run(), which checks for a stop and the stall
    // limit before waiting again.
    if (errno == EINTR) return sample;
    fail("SAMPLE", errno);
  }
  if (ready == 0) return sample;

  v4l2_buffer buffer{};
  buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  buffer.memory = V4L2_MEMORY_MMAP;
  const int err = xioctl(io, fd, VIDIOC_DQBUF, &buffer);
  // The descriptor is non-blocking, so a wake-up without a finished buffer ends here as no sample.
  if (err == EAGAIN) return sample;
  check(err, "SAMPLE");
  sample.arrived = true;
  sample.arrival_ms = monotonic_ms();

  std::size_t mapped = 0;
  const std::uint8_t* data = stream.data(buffer.index, &mapped);
  const bool corrupt = (buffer.flags & V4L2_BUF_FLAG_ERROR) != 0;
  // Checked before the copy: a size beyond the mapping would read past its end. The throw skips
  // the requeue, which does no harm because the Stream is torn down with the run.
  if (data == nullptr || buffer.bytesused > mapped || buffer.bytesused > byte_limit) {
    fail("SAMPLE", EINVAL);
  }
  // A damaged or empty buffer leaves bytes empty while arrived stays true, so run() can tell it
  // from a timeout. The INT_MAX bound protects the cast to the column count.
  if (!corrupt && buffer.bytesused > 0 && buffer.bytesused <= static_cast<std::uint64_t>(INT_MAX)) {
    sample.bytes.create(1, static_cast<int>(buffer.bytesused), CV_8UC1);
    std::memcpy(sample.bytes.data, data, buffer.bytesused);
  }
  // Requeued only after the copy, because from here on the driver may overwrite the memory.
  // Skipping it would drain the queue and stall the stream after a few frames.
  check(xioctl(io, fd, VIDIOC_QBUF, &buffer), "NEXT_READ");
  return sample;
}

struct Negotiated {
  MediaTypeInfo chosen;
  double current_fps = 0;
};

// Picks an offered mode, sets it and reads it back, since a driver may adjust a request instead of
// refusing it. Must run before the buffers are requested, because their size follows from the
// format.
Negotiated negotiate(V4l2Io& io, int fd, const capture::ReaderRequest& r) {
  Negotiated result;
  result.chosen = select_media_type(native_types(enumerate_formats(io, fd), r.fps), r.width,
                                    r.height, r.fps, r.fourcc);
  // This reader streams MJPG alone; a raw choice is reported by this error so that the caller can
  // tell it from a missing mode.
  if (result.chosen.subtype != "MJPG") throw std::runtime_error("MF_RAW_USES_DIRECTSHOW");

  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  format.fmt.pix.width = static_cast<std::uint32_t>(r.width);
  format.fmt.pix.height = static_cast<std::uint32_t>(r.height);
  format.fmt.pix.pixelformat = result.chosen.pixelformat;
  format.fmt.pix.field = V4L2_FIELD_ANY;
  check(xioctl(io, fd, VIDIOC_S_FMT, &format), "SET_TYPE");

  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // V4L2 wants seconds per frame while MediaTypeInfo holds frames per second, hence the swap: 30/1
  // fps becomes an interval of 1/30.
  parm.parm.capture.timeperframe.numerator = result.chosen.denominator;
  parm.parm.capture.timeperframe.denominator = result.chosen.numerator;
  const int rate_err = xioctl(io, fd, VIDIOC_S_PARM, &parm);
  // ENOTTY means the driver has no such call; the camera then runs at its own rate, which is
  // tolerated.
  if (rate_err != 0 && rate_err != ENOTTY) fail("SET_TYPE", rate_err);

  v4l2_format current{};
  current.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  check(xioctl(io, fd, VIDIOC_G_FMT, &current), "CURRENT_TYPE");
  if (static_cast<int>(current.fmt.pix.width) != r.width ||
      static_cast<int>(current.fmt.pix.height) != r.height ||
      current.fmt.pix.pixelformat != result.chosen.pixelformat) {
    throw std::runtime_error("MF_NEGOTIATED_GEOMETRY_MISMATCH");
  }
  // The chosen rate stands unless the driver reports a usable interval of its own.
  result.current_fps = result.chosen.fps;
  v4l2_streamparm now{};
  now.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (xioctl(io, fd, VIDIOC_G_PARM, &now) == 0 && now.parm.capture.timeperframe.numerator > 0) {
    result.current_fps = static_cast<double>(now.parm.capture.timeperframe.denominator) /
                         now.parm.capture.timeperframe.numerator;
  }
  return result;
}

void run(V4l2Io& io, capture::CameraSlot& slot, const capture::ReaderRequest& r,
         ReaderResult& result) {
  if (r.fourcc != "MJPG" && r.fourcc != "AUTO" && r.fourcc != "YUY2" && r.fourcc != "NV12") {
    throw std::runtime_error("MF_FORMAT_UNSUPPORTED");
  }
  // The list is read on every run, so a reopen finds a camera that came back under another node
  // number.
  const DeviceInfo device = resolve_device(io, r.index, r.device_path);
  const int raw_fd = io.open(device.node, O_RDWR | O_NONBLOCK);
  if (raw_fd < 0) fail("ACTIVATE", errno);
  DeviceFd fd(io, raw_fd);

  const Negotiated mode = negotiate(io, fd.get(), r);
  const std::string exposure = describe_device_exposure(io, fd.get());
  // Four bytes per pixel plus 1 MiB: 1920 x 1080 allows 9,342,976 bytes. next_sample() ends the
  // run on a larger buffer.
  const std::uint64_t byte_limit = static_cast<std::uint64_t>(r.width) *
                                       static_cast<std::uint64_t>(r.height) * 4u +
                                   1048576u;

  // Declared after fd and therefore destroyed first, so streaming stops and the buffers are
  // released while the descriptor is still open.
  Stream stream(io, fd.get());
  stream.start();
  // Moves forward only when a frame or packet has been published. Empty and undecodable samples
  // leave it alone, so a camera that delivers nothing but rubbish also runs into the limit.
  double stall_start = monotonic_ms();

  for (;;) {
    if (slot.stop_requested) return;
    const double limit = result.delivered ? kStreamLimitMs : kFirstFrameLimitMs;
    Sample sample = next_sample(io, fd.get(), stream, byte_limit);
    // Checked again because the wait may have lasted up to kWaitMs; a sample that arrived
    // meanwhile is dropped.
    if (slot.stop_requested) return;
    const double now = monotonic_ms();
    if (!sample.arrived) {
      // The same silence gets two names: before the first picture the camera never started,
      // afterwards it stopped delivering.
      if (now - stall_start > limit) {
        throw std::runtime_error(result.delivered ? "MF_SAMPLE_TIMEOUT" : "MF_NO_FIRST_FRAME");
      }
      continue;
    }
    if (sample.bytes.empty()) {
      if (now - stall_start > limit) throw std::runtime_error("MF_EMPTY_SAMPLE_TIMEOUT");
      continue;
    }
    if (result.delivered) {
      // The stream runs: the slot decodes the packet at the scale it needs.
      if (!slot.publish_packet(std::move(sample.bytes), r.width, r.height, sample.arrival_ms, sample.arrival_ms)) {
        if (now - stall_start > limit) throw std::runtime_error("MF_UNDECODABLE_SAMPLES");
        continue;
      }
      {
        // The counters are shared with other threads, so they change under the slot lock, which is
        // released before the waiters are woken.
        std::lock_guard<std::mutex> lock(slot.mutex);
        slot.sample_to_bgr_ms_total += monotonic_ms() - sample.arrival_ms;
        ++slot.sample_to_bgr_frames;
      }
      slot.frame_signal.notify_all();
      stall_start = monotonic_ms();
      continue;
    }
    // Until the first delivery packets are decoded here, so the slot is marked open only once a
    // real picture exists.
    cv::Mat image = convert_sample(sample.bytes.data, sample.bytes.total(), r.width, r.height, "MJPG");
    if (image.empty()) {
      if (now - stall_start > limit) throw std::runtime_error("MF_UNDECODABLE_SAMPLES");
      continue;
    }
    if (image.type() != CV_8UC3) throw std::runtime_error("MF_FRAME_GEOMETRY_MISMATCH");

    if (!result.delivered) {
      // The whole description of the open camera is written under one lock, so a reader holding it
      // never sees opened set beside old sizes or rates.
      std::lock_guard<std::mutex> lock(slot.mutex);
      slot.codec = "MJPG";
      slot.format_matches_requested = true;
      slot.backend = "MEDIA_FOUNDATION";
      slot.capture_path = "MEDIA_FOUNDATION";
      slot.reported_width = r.width;
      slot.reported_height = r.height;
      // The reported rate is what the driver read back after negotiation; the native rate is the
      // offer that was chosen.
      slot.reported_fps = mode.current_fps;
      slot.native_fps = mode.chosen.fps;
      slot.requested_fps = r.fps;
      slot.opened = true;
      slot.running = true;
      slot.opened_ms = monotonic_ms();
      slot.exposure_lock = exposure;
      slot.open_parameters = "MF_NATIVE_MJPG";
      // A reopen that delivers again ends the failure the reader loop reported meanwhile.
      if (slot.reconnecting) slot.error.clear();
      slot.reconnecting = false;
    }
    // From here on packets take the branch above and the shorter limit applies. The flag also
    // survives a later exception, telling the caller that this run did produce frames.
    result.delivered = true;
    const bool repaired = capture::repair_frame_size(image, r.width, r.height);
    {
      std::lock_guard<std::mutex> lock(slot.mutex);
      if (repaired) ++slot.repaired_frames;
      slot.sample_to_bgr_ms_total += monotonic_ms() - sample.arrival_ms;
      ++slot.sample_to_bgr_frames;
    }
    slot.publish_frame(std::move(image), sample.arrival_ms, sample.arrival_ms);
    slot.frame_signal.notify_all();
    stall_start = monotonic_ms();
  }
}

}  // namespace

// Flattens every rate offer into single-rate types that select_media_type() can compare. A range
// contributes its two ends, plus the requested rate when that lies strictly between them.
std::vector<MediaTypeInfo> native_types(const std::vector<FormatSize>& formats, int fps) {
  std::vector<MediaTypeInfo> types;
  auto add = [&types](const FormatSize& f, std::uint32_t interval_num, std::uint32_t interval_den) {
    // A zero on either side would give a rate of 0 or a division by zero.
    if (interval_num == 0 || interval_den == 0) return;
    MediaTypeInfo type;
    type.pixelformat = f.pixelformat;
    type.subtype = f.code;
    type.width = f.width;
    type.height = f.height;
    type.numerator = interval_den;
    type.denominator = interval_num;
    type.fps = static_cast<double>(interval_den) / interval_num;
    types.push_back(std::move(type));
  };
  for (const FormatSize& f : formats) {
    for (const RateOffer& rate : f.rates) {
      add(f, rate.fastest_num, rate.fastest_den);
      const bool range = rate.fastest_num != rate.slowest_num || rate.fastest_den != rate.slowest_den;
      if (!range) continue;
      add(f, rate.slowest_num, rate.slowest_den);
      // For a range of 5 to 60 fps and a request of 30 this adds the interval 1/30; without it the
      // selection could only choose 5 or 60. Requests equal to an end are already covered.
      if (fps > 0 && fps > rate.lowest_fps() && fps < rate.highest_fps()) {
        add(f, 1, static_cast<std::uint32_t>(fps));
      }
    }
  }
  return types;
}

// Only an exact width and height qualify. MJPG and raw candidates are tracked side by side in one
// pass, so each can serve as the fallback for the other, and the requested format decides just at
// the end which goes first.
MediaTypeInfo select_media_type(const std::vector<MediaTypeInfo>& types, int width, int height,
                                int fps, const std::string& fourcc) {
  // The half frame of tolerance lets 29.97 fps satisfy a request for 30.
  const double target = fps - 0.5;
  const std::string requested_raw = fourcc == "YUY2" || fourcc == "NV12" ? fourcc : "";
  const MediaTypeInfo* mjpg = nullptr;
  const MediaTypeInfo* raw = nullptr;
  int raw_best_rank = 3;
  for (const MediaTypeInfo& type : types) {
    if (type.width != width || type.height != height || !(type.fps > 0)) continue;
    if (type.subtype == "MJPG") {
      if (mjpg == nullptr || rate_replaces(mjpg->fps, type.fps, target)) mjpg = &type;
    } else if (type.subtype == "NV12" || type.subtype == "YUY2") {
      const int rank = raw_rank(type.subtype, requested_raw);
      // Rank outweighs rate: a requested YUY2 at 10 fps beats NV12 at 30. The rate rule applies
      // between types of equal rank.
      if (raw == nullptr || rank < raw_best_rank ||
          (rank == raw_best_rank && rate_replaces(raw->fps, type.fps, target))) {
        raw = &type;
        raw_best_rank = rank;
      }
    }
  }
  if (fourcc == "MJPG" || fourcc == "AUTO") {
    if (mjpg != nullptr) return *mjpg;
    if (raw != nullptr) return *raw;
    throw std::runtime_error("MF_MJPG_MODE_NOT_OFFERED");
  }
  // A raw request is met by either raw format before MJPG is considered, so asking for YUY2 can
  // return NV12.
  if (raw != nullptr) return *raw;
  if (mjpg != nullptr) return *mjpg;
  throw std::runtime_error("MF_RAW_MODE_NOT_OFFERED");
}

cv::Mat convert_sample(const std::uint8_t* bytes, std::size_t len, int width, int height,
                       const std::string& subtype) {
  if (subtype == "MJPG") {
    if (bytes == nullptr || len == 0 || len > static_cast<std::size_t>(INT_MAX)) return {};
    // A header over the caller's bytes without a copy; the cast is needed because the constructor
    // takes a non-const pointer, and imdecode only reads them.
    const cv::Mat encoded(1, static_cast<int>(len), CV_8UC1, const_cast<std::uint8_t*>(bytes));
    // Data that cannot be decoded gives an empty image, which run() treats as a bad sample instead
    // of an error.
    return cv::imdecode(encoded, cv::IMREAD_COLOR);
  }
  // Raw rows from V4L2 run top to bottom: a negative header height says so.
  const ds_capture::VideoFormat format = ds_capture::make_video_format(subtype, width, -height, 0, 0);
  return ds_capture::convert_sample(bytes, len, format);
}

// Keeps standard and unknown exceptions from leaving the reader. The result is filled in by
// reference, so delivered keeps its value when run() throws.
ReaderResult run_source_reader(V4l2Io& io, capture::CameraSlot& slot,
                               const capture::ReaderRequest& request) {
  ReaderResult result;
  try {
    run(io, slot, request, result);
  } catch (const std::exception& e) {
    // Once a stop is requested, a failure is reported as a normal end, because errors during
    // shutdown say nothing about the camera.
    result.error = slot.stop_requested ? std::string() : std::string(e.what());
  } catch (...) {
    result.error = slot.stop_requested ? std::string() : std::string("MF_UNKNOWN_FAILURE");
  }
  return result;
}

}  // namespace orv::mf_capture
