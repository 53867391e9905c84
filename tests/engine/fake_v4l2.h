// FakeV4l2: a hardware-free V4L2 device set behind the readers' ioctl seam. Each camera has a
// node, an optional /dev/v4l/by-path link, a format list (formats, sizes, frame intervals) and
// a script of sample payloads that it streams through mmap buffers at a steady pace, looping.
// Tests switch behaviour at any time from their own thread: stall (nothing arrives), busy
// (format and buffer requests fail with EBUSY), unplug (node gone, open fds fail with ENODEV).
// FakeFrameSource drives the same device as OpenCV's V4L2 capture would, for the
// DirectShow-role reader. All members are guarded by one mutex; sleeps happen outside it.
#pragma once

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/v4l2/io.h"
#include "capture/videoio/reader.h"

namespace orv::testing {

// One format and size pair. Several entries may share a pixelformat: ENUM_FMT reports it once and
// ENUM_FRAMESIZES lists its sizes.
struct FakeMode {
  std::uint32_t pixelformat = V4L2_PIX_FMT_MJPEG;
  int width = 0;
  int height = 0;
  std::vector<v4l2_fract> intervals;  // discrete intervals (seconds per frame)
};

struct FakeSample {
  std::vector<std::uint8_t> bytes;
  bool error_flag = false;  // delivered with V4L2_BUF_FLAG_ERROR
};

struct FakeCamera {
  std::string node;     // "/dev/videoN"
  std::string by_path;  // link name under /dev/v4l/by-path, may be empty
  std::string card = "Fake Camera";
  bool capture = true;  // false: a metadata node
  std::vector<FakeMode> modes;
  std::vector<FakeSample> samples;  // streamed in order, looping
  int interval_ms = 5;
  int exposure_auto = -1;  // V4L2 menu value; -1: no exposure control
  int exposure_absolute = 0;
  // Size the driver answers to S_FMT (0: the requested one).
  int forced_width = 0;
  int forced_height = 0;
  int open_errno = 0;  // read-write opens (streaming) fail with it; listing still works
  // A request for zero buffers still succeeds, so a reader can free its buffers while the device
  // is busy.
  bool busy = false;
  bool stalled = false;
  // Counted per open file: closing and reopening gives the reader a new allowance, while stopping
  // and restarting the stream does not.
  int stall_after = -1;  // each open stalls after delivering this many samples (-1: never)
  bool unplugged = false;
};

inline v4l2_fract per_second(std::uint32_t fps) { return v4l2_fract{1, fps}; }

// A reader goes through open, S_FMT, REQBUFS, QUERYBUF with mmap and QBUF, then STREAMON, and then
// loops over poll, DQBUF and QBUF. Camera state is shared by the opens of a node, while format,
// buffers, queue and script position belong to one fd. The camera is looked up again in each poll
// and ioctl, so an edit made through change() reaches a running reader at its next call.
class FakeV4l2 final : public orv::mf_capture::V4l2Io {
 public:
  void add(FakeCamera camera) {
    std::lock_guard<std::mutex> lock(mutex_);
    cameras_.push_back(std::move(camera));
  }
  // Changes a camera under the lock (stall, unplug, …).
  template <typename F>
  void change(const std::string& node, F&& edit) {
    // `edit` runs with the mutex held and must not call back into a method that locks it, since
    // std::mutex is not recursive. An unknown node changes nothing.
    std::lock_guard<std::mutex> lock(mutex_);
    for (FakeCamera& c : cameras_) {
      if (c.node == node) edit(c);
    }
  }
  int open_count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(open_.size());
  }
  int opens_of(const std::string& node) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts successful opens, read-only ones included, and close() does not reduce it, so a test
    // can tell a reopen from a stream that stayed open.
    return opens_[node];
  }
  // Waits for frames (poll calls) made so far.
  int polls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return polls_;
  }

  int open(const std::string& path, int flags) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The path is compared with node names, so a by-path link has to go through resolve_path()
    // first.
    FakeCamera* c = find(path);
    if (c == nullptr || c->unplugged) return fail(ENOENT);
    if (c->open_errno != 0 && (flags & O_ACCMODE) == O_RDWR) return fail(c->open_errno);
    const int fd = next_fd_++;
    open_[fd].node = path;
    ++opens_[path];
    return fd;
  }
  int close(int fd) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_.erase(fd) == 1 ? 0 : fail(EBADF);
  }
  void* mmap(std::size_t length, int fd, off_t offset) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = open_.find(fd);
    // The offset is a token handed out by QUERYBUF; dividing it by kOffsetStep recovers the buffer
    // index, so 0x1000000 means buffer 1.
    const std::size_t index = static_cast<std::size_t>(offset) / kOffsetStep;
    if (it == open_.end() || index >= it->second.buffers.size() ||
        length != it->second.buffers[index].size()) {
      errno = EINVAL;
      return MAP_FAILED;
    }
    // The pointer leads into a vector owned by the open file. REQBUFS replaces those vectors and
    // close() frees them, so mappings must not be used after either call.
    return it->second.buffers[index].data();
  }
  int munmap(void*, std::size_t) override { return 0; }

  int poll(int fd, short, short* revents, int timeout_ms) override {
    *revents = 0;
    // The outcome is decided under the lock and the sleep comes after its release, so change() can
    // run meanwhile. A stall or unplug during the sleep does not alter *revents; the reader learns
    // of it from DQBUF, which then fails with EAGAIN or ENODEV.
    int wait_ms = timeout_ms;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++polls_;
      auto it = open_.find(fd);
      if (it == open_.end()) return fail(EBADF);
      FakeCamera* c = find(it->second.node);
      if (c == nullptr || c->unplugged || !it->second.streaming) {
        *revents = POLLERR;
        return 1;
      }
      if (!stalled(*c, it->second) && !c->samples.empty() && !it->second.queued.empty()) {
        const auto due = it->second.last + std::chrono::milliseconds(c->interval_ms);
        const auto now = std::chrono::steady_clock::now();
        // With interval_ms = 5 and the last sample 2 ms ago, just under 3 ms remain, which the
        // cast cuts to 2; the added 1 ms makes the wait 3. Without it, poll could report POLLIN
        // and DQBUF still answer EAGAIN. If the sample is due later than the timeout, the whole
        // timeout passes and the result is 0.
        const int until_due = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count());
        if (until_due <= timeout_ms) {
          wait_ms = std::max(0, until_due + 1);  // never wake before the sample is due
          *revents = POLLIN;
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    return *revents != 0 ? 1 : 0;
  }

  bool list_directory(const std::string& folder, std::vector<std::string>& names) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (folder == "/dev") {
      // These three names belong to no camera, so a reader has to filter the listing.
      names = {"null", "video-extra", "vid"};
      for (const FakeCamera& c : cameras_) {
        if (!c.unplugged) names.push_back(c.node.substr(5));
      }
      return true;
    }
    if (folder == "/dev/v4l/by-path") {
      bool any = false;
      for (const FakeCamera& c : cameras_) {
        if (!c.unplugged && !c.by_path.empty()) {
          names.push_back(c.by_path);
          any = true;
        }
      }
      // With no link to show, the folder itself counts as absent, so callers get a failure and not
      // an empty list.
      if (!any) errno = ENOENT;
      return any;
    }
    errno = ENOENT;
    return false;
  }
  std::string resolve_path(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const FakeCamera& c : cameras_) {
      if (!c.unplugged && !c.by_path.empty() && path == "/dev/v4l/by-path/" + c.by_path) {
        return c.node;
      }
    }
    return {};
  }

  int ioctl(int fd, unsigned long request, void* arg) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = open_.find(fd);
    if (it == open_.end()) return fail(EBADF);
    OpenFile& f = it->second;
    FakeCamera* c = find(f.node);
    if (c == nullptr || c->unplugged) return fail(ENODEV);
    switch (request) {
      case VIDIOC_QUERYCAP: {
        auto* cap = static_cast<v4l2_capability*>(arg);
        *cap = v4l2_capability{};
        std::strncpy(reinterpret_cast<char*>(cap->card), c->card.c_str(), sizeof(cap->card) - 1);
        cap->device_caps = c->capture ? (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING)
                                      : (V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING);
        // `capabilities` covers the whole device and is the same for both kinds of node, while
        // `device_caps` describes this node. A reader that tested `capabilities` would take a
        // metadata node for a camera.
        cap->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE |
                            V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
        return 0;
      }
      case VIDIOC_ENUM_FMT: {
        auto* desc = static_cast<v4l2_fmtdesc*>(arg);
        // Modes of MJPEG 1280x720, MJPEG 640x480 and YUYV 640x480 give two formats, at index 0 and
        // 1; index 2 ends the listing with EINVAL.
        std::vector<std::uint32_t> formats;
        for (const FakeMode& m : c->modes) {
          if (std::find(formats.begin(), formats.end(), m.pixelformat) == formats.end()) {
            formats.push_back(m.pixelformat);
          }
        }
        if (!c->capture || desc->index >= formats.size()) return fail(EINVAL);
        desc->pixelformat = formats[desc->index];
        return 0;
      }
      case VIDIOC_ENUM_FRAMESIZES: {
        auto* size = static_cast<v4l2_frmsizeenum*>(arg);
        std::uint32_t n = 0;
        for (const FakeMode& m : c->modes) {
          if (m.pixelformat != size->pixel_format) continue;
          // `n` advances on modes of the requested format only, so index 1 is that format's second
          // size wherever it stands in `modes`.
          if (n++ == size->index) {
            size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
            size->discrete = {static_cast<std::uint32_t>(m.width),
                              static_cast<std::uint32_t>(m.height)};
            return 0;
          }
        }
        return fail(EINVAL);
      }
      case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto* ival = static_cast<v4l2_frmivalenum*>(arg);
        const FakeMode* m = mode(*c, ival->pixel_format, static_cast<int>(ival->width),
                                 static_cast<int>(ival->height));
        if (m == nullptr || ival->index >= m->intervals.size()) return fail(EINVAL);
        ival->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        ival->discrete = m->intervals[ival->index];
        return 0;
      }
      case VIDIOC_S_FMT: {
        if (c->busy) return fail(EBUSY);
        auto* format = static_cast<v4l2_format*>(arg);
        const FakeMode* m = mode(*c, format->fmt.pix.pixelformat,
                                 static_cast<int>(format->fmt.pix.width),
                                 static_cast<int>(format->fmt.pix.height));
        // As V4L2 drivers do, an unsupported request is adjusted and still succeeds: the first
        // mode is used. Callers must read the format written back and not assume their own.
        if (m == nullptr) m = c->modes.empty() ? nullptr : &c->modes.front();
        if (m == nullptr) return fail(EINVAL);
        // A copy, so the forced sizes below change this fd's format and leave the camera's mode
        // list intact.
        f.format = *m;
        if (c->forced_width > 0) f.format.width = c->forced_width;
        if (c->forced_height > 0) f.format.height = c->forced_height;
        fill(*format, f.format);
        return 0;
      }
      case VIDIOC_G_FMT:
        fill(*static_cast<v4l2_format*>(arg), f.format);
        return 0;
      case VIDIOC_S_PARM:
        // Stored without a check against the mode's intervals. It does not set the pace of
        // delivery, which follows interval_ms.
        f.interval = static_cast<v4l2_streamparm*>(arg)->parm.capture.timeperframe;
        return 0;
      case VIDIOC_G_PARM:
        static_cast<v4l2_streamparm*>(arg)->parm.capture.timeperframe = f.interval;
        return 0;
      case VIDIOC_REQBUFS: {
        auto* req = static_cast<v4l2_requestbuffers*>(arg);
        if (c->busy && req->count > 0) return fail(EBUSY);
        // The size follows from the current format, so S_FMT has to come first. Old queue entries
        // are dropped below because they index the replaced buffers.
        f.buffers.assign(req->count, std::vector<std::uint8_t>(buffer_bytes(f.format)));
        f.queued.clear();
        f.streaming = false;
        return 0;
      }
      case VIDIOC_QUERYBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (b->index >= f.buffers.size()) return fail(EINVAL);
        b->length = static_cast<std::uint32_t>(f.buffers[b->index].size());
        b->m.offset = static_cast<std::uint32_t>(b->index * kOffsetStep);
        return 0;
      }
      case VIDIOC_QBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (b->index >= f.buffers.size()) return fail(EINVAL);
        f.queued.push_back(b->index);
        return 0;
      }
      case VIDIOC_DQBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        const auto now = std::chrono::steady_clock::now();
        if (!f.streaming || stalled(*c, f) || c->samples.empty() || f.queued.empty() ||
            now < f.last + std::chrono::milliseconds(c->interval_ms)) {
          return fail(EAGAIN);
        }
        // `next` is not reset, and the modulo makes the script loop: with 3 samples the fourth
        // delivery uses index 0. It also keeps the index in range when change() shortens the list.
        const FakeSample& s = c->samples[f.next++ % c->samples.size()];
        b->index = f.queued.front();
        f.queued.pop_front();
        std::vector<std::uint8_t>& buffer = f.buffers[b->index];
        const std::size_t n = std::min(buffer.size(), s.bytes.size());
        std::memcpy(buffer.data(), s.bytes.data(), n);
        b->bytesused = static_cast<std::uint32_t>(s.bytes.size());
        b->flags = s.error_flag ? V4L2_BUF_FLAG_ERROR : 0;
        // Timed from the actual dequeue, so a slow reader gets no burst of overdue samples.
        f.last = now;
        ++f.delivered;
        return 0;
      }
      case VIDIOC_STREAMON:
        f.streaming = true;
        // Backdated so that the first sample is due at once and not one interval after the start.
        f.last = std::chrono::steady_clock::now() - std::chrono::hours(1);
        return 0;
      case VIDIOC_STREAMOFF:
        f.streaming = false;
        // As in V4L2, stopping takes back the queued buffers; they must be queued again before a
        // restarted stream can deliver.
        f.queued.clear();
        return 0;
      case VIDIOC_QUERYCTRL: {
        auto* q = static_cast<v4l2_queryctrl*>(arg);
        if (q->id != V4L2_CID_EXPOSURE_AUTO || c->exposure_auto < 0) return fail(EINVAL);
        return 0;
      }
      case VIDIOC_G_CTRL: {
        auto* control = static_cast<v4l2_control*>(arg);
        if (c->exposure_auto < 0) return fail(EINVAL);
        control->value = control->id == V4L2_CID_EXPOSURE_AUTO ? c->exposure_auto
                                                               : c->exposure_absolute;
        return 0;
      }
      default:
        return fail(ENOTTY);
    }
  }

 private:
  static constexpr std::size_t kOffsetStep = 0x1000000;

  struct OpenFile {
    std::string node;
    FakeMode format;
    v4l2_fract interval{1, 30};
    std::vector<std::vector<std::uint8_t>> buffers;
    std::deque<std::uint32_t> queued;
    bool streaming = false;
    std::size_t next = 0;
    int delivered = 0;
    std::chrono::steady_clock::time_point last;
  };

  static bool stalled(const FakeCamera& c, const OpenFile& f) {
    // stall_after = 3 lets three samples through, and 0 stalls from the start.
    return c.stalled || (c.stall_after >= 0 && f.delivered >= c.stall_after);
  }

  static int fail(int err) {
    errno = err;
    return -1;
  }
  // Call with mutex_ held and drop the pointer before unlocking: add() can reallocate cameras_.
  FakeCamera* find(const std::string& node) {
    for (FakeCamera& c : cameras_) {
      if (c.node == node) return &c;
    }
    return nullptr;
  }
  static const FakeMode* mode(const FakeCamera& c, std::uint32_t pixelformat, int w, int h) {
    for (const FakeMode& m : c.modes) {
      if (m.pixelformat == pixelformat && m.width == w && m.height == h) return &m;
    }
    return nullptr;
  }
  static void fill(v4l2_format& format, const FakeMode& m) {
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = static_cast<std::uint32_t>(m.width);
    format.fmt.pix.height = static_cast<std::uint32_t>(m.height);
    format.fmt.pix.pixelformat = m.pixelformat;
  }
  // Room for any scripted sample: twice the largest raw frame plus 2 MiB.
  static std::size_t buffer_bytes(const FakeMode& m) {
    // For 1280x720 this is 7,372,800 + 2,097,152 = 9,469,952 bytes.
    return static_cast<std::size_t>(m.width) * static_cast<std::size_t>(m.height) * 8 + (2u << 20);
  }

  std::mutex mutex_;
  std::vector<FakeCamera> cameras_;
  std::map<int, OpenFile> open_;
  std::map<std::string, int> opens_;
  // Counts up without reuse, so a closed descriptor keeps failing with EBADF and cannot reach a
  // later open.
  int next_fd_ = 100;
  int polls_ = 0;
};

// The DirectShow-role frame source over a FakeV4l2 device, using the device as OpenCV's V4L2
// capture does: set format and rate, mmap buffers, stream; samples come out as raw bytes.
class FakeFrameSource final : public orv::ds_capture::FrameSource {
 public:
  // The device is held by reference and must outlive this source, whose destructor still calls it.
  explicit FakeFrameSource(FakeV4l2& device) : device_(device) {}
  ~FakeFrameSource() override {
    if (fd_ >= 0) {
      v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      device_.ioctl(fd_, VIDIOC_STREAMOFF, &type);
      device_.close(fd_);
    }
  }
  int open(const std::string& node, std::uint32_t pixelformat, int width, int height,
           double fps) override {
    fd_ = device_.open(node, O_RDWR | O_NONBLOCK);
    // Failures return a positive errno. When a later step fails, fd_ stays set and the destructor
    // closes it.
    if (fd_ < 0) return errno;
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.pixelformat = pixelformat;
    format.fmt.pix.width = static_cast<std::uint32_t>(width);
    format.fmt.pix.height = static_cast<std::uint32_t>(height);
    if (device_.ioctl(fd_, VIDIOC_S_FMT, &format) != 0) return errno;
    v4l2_streamparm parm{};
    // Scaling by 1000 keeps fractional rates: 7.5 fps becomes 1000/7500, and 30 fps becomes
    // 1000/30000.
    parm.parm.capture.timeperframe = v4l2_fract{1000, static_cast<std::uint32_t>(fps * 1000)};
    device_.ioctl(fd_, VIDIOC_S_PARM, &parm);
    v4l2_requestbuffers req{};
    req.count = 2;
    if (device_.ioctl(fd_, VIDIOC_REQBUFS, &req) != 0) return errno;
    for (std::uint32_t i = 0; i < 2; ++i) {
      v4l2_buffer b{};
      b.index = i;
      device_.ioctl(fd_, VIDIOC_QUERYBUF, &b);
      maps_.push_back(static_cast<std::uint8_t*>(device_.mmap(b.length, fd_, b.m.offset)));
      device_.ioctl(fd_, VIDIOC_QBUF, &b);
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    device_.ioctl(fd_, VIDIOC_STREAMON, &type);
    return 0;
  }
  Connected connected() override {
    v4l2_format format{};
    device_.ioctl(fd_, VIDIOC_G_FMT, &format);
    v4l2_streamparm parm{};
    device_.ioctl(fd_, VIDIOC_G_PARM, &parm);
    const v4l2_fract t = parm.parm.capture.timeperframe;
    // Turns seconds per frame back into a rate: 1000/30000 gives 30.0. A zero numerator gives 0.0
    // and avoids the division.
    return {format.fmt.pix.pixelformat, static_cast<int>(format.fmt.pix.width),
            static_cast<int>(format.fmt.pix.height),
            t.numerator > 0 ? static_cast<double>(t.denominator) / t.numerator : 0.0};
  }
  int read(cv::Mat& frame, int timeout_ms) override {
    short revents = 0;
    // A timeout ends here. POLLERR or a failed poll goes on to DQBUF, whose errno gives the
    // reason: an unplugged camera returns -ENODEV, while EAGAIN counts as no frame yet.
    if (device_.poll(fd_, POLLIN, &revents, timeout_ms) == 0) return 0;
    v4l2_buffer b{};
    if (device_.ioctl(fd_, VIDIOC_DQBUF, &b) != 0) return errno == EAGAIN ? 0 : -errno;
    // The payload becomes a single row of raw bytes. It is cloned because the QBUF below hands the
    // buffer back, and a later sample will overwrite it.
    frame = cv::Mat(1, static_cast<int>(b.bytesused), CV_8UC1, maps_[b.index]).clone();
    device_.ioctl(fd_, VIDIOC_QBUF, &b);
    return 1;
  }

 private:
  FakeV4l2& device_;
  int fd_ = -1;
  std::vector<std::uint8_t*> maps_;
};

}  // namespace orv::testing
