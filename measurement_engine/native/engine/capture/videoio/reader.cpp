/*
 * Runs one capture session on a V4L2 node: the control side ranks and sets a mode through raw
 * ioctls, then an OpenCV capture streams it. run_graph drives the sequence: resolve the device,
 * configure it on a short-lived descriptor, open the FrameSource, check the mode it reports back,
 * then loop over samples. Each usable sample is converted to BGR and published to the slot, whose
 * state fields are written under its mutex. Stopping returns quietly; the failures detected here
 * leave as exceptions carrying a DS_ or CAMERA_ text.
 */
#include "capture/videoio/reader.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <opencv2/videoio.hpp>
#include <stdexcept>

#include "capture/camera_slot.h"
#include "capture/formats.h"
#include "capture/v4l2/devices.h"
#include "common/clock.h"

namespace orv::ds_capture {
namespace {

using orv::classic::monotonic_ms;
using orv::mf_capture::DeviceFd;
using orv::mf_capture::xioctl;

// Both limits run against stall_start in run_graph. The first applies until a sample has been
// decoded, the second to the gap after the latest published frame.
constexpr double kFirstFrameLimitMs = 4000.0;
constexpr double kStreamLimitMs = 5000.0;
// One read waits at most this long, so it also bounds how late the loop notices stop_requested
// while the camera is silent.
constexpr int kWaitMs = 100;

[[noreturn]] void fail(std::string_view stage, int err) {
  throw std::runtime_error(capture::errno_error_text("DS_", stage, err));
}

// The rate a capability runs at for a request: the request clamped into its range, else its own.
double capability_rate(const Capability& c, int fps) {
  // A fixed rate has equal ends and so yields itself: 25..25 with a request of 30 gives 25, while
  // 5..60 gives 30. A missing or inverted range falls through to own_fps.
  if (c.lowest_fps > 0 && c.lowest_fps <= c.highest_fps) {
    return std::min(std::max(static_cast<double>(fps), c.lowest_fps), c.highest_fps);
  }
  return c.own_fps;
}

// S_FMT with the format and size, then S_PARM with the rate (drivers without rate control
// answer ENOTTY, which is accepted). 0 or the errno of the failed call; `stage` names it.
int set_format(orv::mf_capture::V4l2Io& io, int fd, const ChosenCapability& c,
               std::string* stage) {
  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  format.fmt.pix.width = static_cast<std::uint32_t>(c.width);
  format.fmt.pix.height = static_cast<std::uint32_t>(c.height);
  format.fmt.pix.pixelformat = c.pixelformat;
  format.fmt.pix.field = V4L2_FIELD_ANY;
  *stage = "SET_FORMAT";
  if (const int err = xioctl(io, fd, VIDIOC_S_FMT, &format); err != 0) return err;
  // Written as a negation so that a NaN rate also skips S_PARM and leaves the driver's rate alone.
  if (!(c.fps > 0)) return 0;
  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  parm.parm.capture.timeperframe.numerator = 1000;
  // The interval is a fraction in thousandths, which keeps fractional rates: 29.97 fps becomes
  // 1000/29970 seconds per frame.
  parm.parm.capture.timeperframe.denominator = static_cast<std::uint32_t>(std::lround(c.fps * 1000));
  const int err = xioctl(io, fd, VIDIOC_S_PARM, &parm);
  return err == ENOTTY ? 0 : err;
}

// Chooses and sets the capability on the device; the fallback walk retries other
// capabilities of the same mode at their own rate while setting keeps failing.
ChosenCapability configure(orv::mf_capture::V4l2Io& io, int fd, const capture::ReaderRequest& r,
                           std::string* exposure) {
  const std::vector<Capability> caps =
      capabilities_of(orv::mf_capture::enumerate_formats(io, fd));
  ChosenCapability chosen = select_capability(caps, r.width, r.height, r.fps, r.fourcc);
  std::string stage;
  int err = set_format(io, fd, chosen, &stage);
  if (err != 0 && chosen.fps > 0) {
    for (const Capability& c : caps) {
      if (err == 0) break;
      // Size and code stay fixed during the walk, so a retry can change the rate and the
      // pixelformat behind that code, but not the mode the caller was promised.
      if (c.width != chosen.width || c.height != chosen.height || c.code != chosen.code ||
          !(c.own_fps > 0)) {
        continue;
      }
      ChosenCapability own = chosen;
      own.pixelformat = c.pixelformat;
      own.fps = c.own_fps;
      err = set_format(io, fd, own, &stage);
      // Only a setting the device accepted replaces the choice, so the returned rate is the one
      // that was actually set and is later passed to the source.
      if (err == 0) chosen = own;
    }
  }
  if (err != 0) fail("SET_FORMAT", err);
  *exposure = orv::mf_capture::describe_device_exposure(io, fd);
  return chosen;
}

// Adapts cv::VideoCapture to the FrameSource contract. Errors are positive errno values from
// open() and negated ones from read(), because read() needs 0 and 1 for "nothing yet" and
// "sample".
class VideoCaptureSource final : public FrameSource {
 public:
  int open(const std::string& node, std::uint32_t pixelformat, int width, int height,
           double fps) override {
    node_ = node;
    if (!capture_.open(node, cv::CAP_V4L2) || !capture_.isOpened()) return node_error();
    // Conversion is switched off so that retrieve() hands over the camera's own bytes. The results
    // of these set() calls are not examined here; run_graph compares what connected() reads back
    // instead.
    capture_.set(cv::CAP_PROP_CONVERT_RGB, 0);
    capture_.set(cv::CAP_PROP_FOURCC, static_cast<double>(pixelformat));
    capture_.set(cv::CAP_PROP_FRAME_WIDTH, width);
    capture_.set(cv::CAP_PROP_FRAME_HEIGHT, height);
    if (fps > 0) capture_.set(cv::CAP_PROP_FPS, fps);
    // waitAny takes a vector of captures. The copy shares the underlying stream with capture_, so
    // a frame grabbed through streams_ can be retrieved through capture_. It must be assigned
    // after the open, once that stream exists.
    streams_.assign(1, capture_);
    return capture_.isOpened() ? 0 : node_error();
  }
  Connected connected() override {
    Connected c;
    c.pixelformat = static_cast<std::uint32_t>(capture_.get(cv::CAP_PROP_FOURCC));
    c.width = static_cast<int>(capture_.get(cv::CAP_PROP_FRAME_WIDTH));
    c.height = static_cast<int>(capture_.get(cv::CAP_PROP_FRAME_HEIGHT));
    c.fps = capture_.get(cv::CAP_PROP_FPS);
    return c;
  }
  int read(cv::Mat& frame, int timeout_ms) override {
    try {
      std::vector<int> ready;
      // The timeout is in nanoseconds: 100 ms becomes 100,000,000. Widening before the
      // multiplication keeps waits above 2147 ms from overflowing an int. waitAny also grabs the
      // frame of a ready camera, which is why retrieve() follows without a grab().
      cv::VideoCapture::waitAny(streams_, ready, static_cast<std::int64_t>(timeout_ms) * 1000000);
      if (ready.empty()) return 0;
      return capture_.retrieve(frame) ? 1 : -node_error();
    } catch (const cv::Exception&) {
      return -node_error();
    }
  }

 private:
  // OpenCV keeps the errno to itself: a node that vanished is ENODEV, anything else EIO.
  int node_error() const {
    struct stat st {};
    return ::stat(node_.c_str(), &st) != 0 ? ENODEV : EIO;
  }
  std::string node_;
  cv::VideoCapture capture_;
  std::vector<cv::VideoCapture> streams_;
};

// A sample to BGR: an image OpenCV already converted is taken as it is.
cv::Mat to_bgr(const cv::Mat& sample, const VideoFormat& format) {
  if (sample.type() == CV_8UC3 && sample.cols == format.width && sample.rows == format.height) {
    return sample;
  }
  // The converter gets one pointer and a length, so rows with gaps between them must first be
  // packed by a clone.
  const cv::Mat bytes = sample.isContinuous() ? sample : sample.clone();
  return convert_sample(bytes.data, bytes.total() * bytes.elemSize(), format);
}

}  // namespace

// The support check comes first, so an unsupported code is refused even when it equals the
// request. A raw request accepts only its own code, whereas "MJPG" and "AUTO" may fall back: for
// "MJPG", an offered YUY2 ranks 1 and NV12 ranks 2.
int format_rank(std::string_view offered, std::string_view requested) {
  if (!capture::is_supported_fourcc(offered)) return 100;
  if (offered == requested) return 0;
  const bool compressed = requested == "MJPG" || requested == "AUTO";
  if (requested == "AUTO" && offered == "MJPG") return 0;
  if (!compressed) return 100;
  if (offered == "YUY2") return 1;
  if (offered == "NV12") return 2;
  if (offered == "UYVY") return 3;
  if (offered == "RGB3") return 4;
  if (offered == "RGB4") return 5;
  return 100;
}

std::vector<Capability> capabilities_of(const std::vector<orv::mf_capture::FormatSize>& formats) {
  std::vector<Capability> caps;
  for (const orv::mf_capture::FormatSize& f : formats) {
    for (const orv::mf_capture::RateOffer& rate : f.rates) {
      // The last value is own_fps: a range proposes its highest rate, which is also what the retry
      // walk in configure uses.
      caps.push_back({f.pixelformat, f.code, f.width, f.height, rate.lowest_fps(),
                      rate.highest_fps(), rate.highest_fps()});
    }
  }
  return caps;
}

ChosenCapability select_capability(const std::vector<Capability>& capabilities, int width,
                                   int height, int fps, const std::string& fourcc) {
  const Capability* best = nullptr;
  int best_rank = 100;
  double best_distance = 1e30;
  double best_rate = 0;
  for (const Capability& c : capabilities) {
    const int rank = format_rank(c.code, fourcc);
    const double rate = capability_rate(c, fps);
    if (c.width != width || c.height != height || rank >= 100 || !(rate > 0)) continue;
    const double distance = std::fabs(rate - fps);
    // Rank outweighs rate: for "MJPG" at 30 fps, MJPG at 15 beats YUY2 at 30. The strict
    // comparisons let the earlier entry keep a tie.
    if (rank < best_rank || (rank == best_rank && distance < best_distance)) {
      best = &c;
      best_rank = rank;
      best_distance = distance;
      best_rate = rate;
    }
  }
  if (best == nullptr) {
    throw std::runtime_error("CAMERA_MODE_NOT_OFFERED: " + std::to_string(width) + "x" +
                             std::to_string(height) + " " + fourcc);
  }
  return {best->pixelformat, best->code, best->width, best->height, best_rate};
}

std::unique_ptr<FrameSource> make_videocapture_source() {
  return std::make_unique<VideoCaptureSource>();
}

void run_graph(orv::mf_capture::V4l2Io& io, FrameSource& source, capture::CameraSlot& slot,
               const capture::ReaderRequest& r) {
  const orv::mf_capture::DeviceInfo device =
      orv::mf_capture::resolve_device(io, r.index, r.device_path);
  ChosenCapability chosen;
  std::string exposure;
  {
    // This descriptor serves only enumeration and setup; its owner goes out of scope before
    // source.open() uses the same node.
    const int raw_fd = io.open(device.node, O_RDWR | O_NONBLOCK);
    if (raw_fd < 0) fail("SOURCE", errno);
    DeviceFd fd(io, raw_fd);
    chosen = configure(io, fd.get(), r, &exposure);
  }  // the capture opens the node on its own

  if (const int err = source.open(device.node, chosen.pixelformat, r.width, r.height, chosen.fps);
      err != 0) {
    fail("CONNECT", err);
  }
  const FrameSource::Connected connected = source.connected();
  const std::string connected_code = orv::mf_capture::code_of_pixelformat(connected.pixelformat);
  // Drivers may adjust a requested format instead of rejecting it, so the mode is checked before
  // any sample is interpreted. Codes are compared rather than raw pixelformats, and a differing
  // rate is tolerated.
  if (connected.width != r.width || connected.height != r.height ||
      connected_code != chosen.code) {
    throw std::runtime_error("DS_NEGOTIATED_MODE_MISMATCH");
  }
  // The last argument is the frame interval in 100 ns units: 30 fps gives 333333. An unreported
  // rate passes 0 and avoids dividing by zero.
  const VideoFormat format = make_video_format(
      connected_code, r.width, -r.height, 0,
      connected.fps > 0 ? std::llround(10'000'000.0 / connected.fps) : 0);
  // Four bytes per pixel plus 1 MiB of slack: 1280 x 720 allows 4,734,976 bytes. The casts make
  // the product 64-bit.
  const std::uint64_t byte_limit = static_cast<std::uint64_t>(r.width) *
                                       static_cast<std::uint64_t>(r.height) * 4u +
                                   1048576u;

  bool first = true;
  double stall_start = monotonic_ms();
  while (!slot.stop_requested) {
    const double limit = first ? kFirstFrameLimitMs : kStreamLimitMs;
    cv::Mat sample;
    const int got = source.read(sample, kWaitMs);
    // Checked again after the wait, so a stop that arrives meanwhile ends the run without
    // publishing or reporting a failure.
    if (slot.stop_requested) return;
    const double arrival = monotonic_ms();
    if (got < 0) fail("SAMPLE", -got);
    if (got == 0) {
      if (arrival - stall_start > limit) {
        throw std::runtime_error(first ? "DS_NO_FIRST_FRAME" : "DS_SAMPLE_TIMEOUT");
      }
      continue;
    }
    const std::uint64_t bytes = sample.total() * sample.elemSize();
    if (bytes == 0 || bytes > byte_limit) fail("SAMPLE", EINVAL);
    cv::Mat image = to_bgr(sample, format);
    if (image.empty()) {
      // Undecodable samples do not move stall_start, so a camera delivering nothing but broken
      // data still runs into the limit.
      if (monotonic_ms() - stall_start > limit) {
        throw std::runtime_error(first ? "DS_NO_FIRST_FRAME" : "DS_UNDECODABLE_SAMPLES");
      }
      continue;
    }
    const bool repaired = capture::repair_frame_size(image, r.width, r.height);
    {
      std::lock_guard<std::mutex> lock(slot.mutex);
      if (repaired) ++slot.repaired_frames;
      // The slot is marked opened only here, after a sample has been decoded, so a node that opens
      // but yields no image never sets these fields.
      if (first) {
        slot.codec = connected_code;
        slot.format_matches_requested = true;
        slot.backend = "DSHOW";
        slot.capture_path = "NATIVE_DIRECTSHOW";
        slot.direct_graph = true;
        slot.reported_width = r.width;
        slot.reported_height = r.height;
        slot.reported_fps = connected.fps;
        slot.native_fps = chosen.fps;
        slot.opened = true;
        slot.running = true;
        slot.opened_ms = monotonic_ms();
        slot.exposure_lock = exposure;
        slot.open_parameters =
            connected_code == r.fourcc ? "DS_VERIFIED_NATIVE_MODE" : "DS_VERIFIED_RAW_FALLBACK";
      }
      slot.sample_to_bgr_ms_total += monotonic_ms() - arrival;
      ++slot.sample_to_bgr_frames;
    }
    // Waiters are woken after the lock is released, so they can take the mutex at once.
    if (first) slot.frame_signal.notify_all();
    first = false;
    slot.publish_frame(std::move(image), arrival, arrival);
    slot.frame_signal.notify_all();
    // Only a published frame restarts the stall clock.
    stall_start = monotonic_ms();
  }
}

}  // namespace orv::ds_capture
