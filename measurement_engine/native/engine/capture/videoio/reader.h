// The OpenCV VideoCapture reader (CAP_V4L2) in the DirectShow role. The capability list comes
// from the device's own format, size and interval enumeration (through the V4L2 seam); the
// best capability is ranked, its rate clamped, and set on the device; then a FrameSource
// (production: cv::VideoCapture with CAP_V4L2, raw samples) streams it on the slot's reader
// thread, and every sample is converted to BGR and published. A run returns on stop and throws
// its failure text otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "capture/backend.h"
#include "capture/v4l2/devices.h"
#include "capture/v4l2/io.h"

namespace orv::capture {
struct CameraSlot;
}

namespace orv::ds_capture {

// One stream capability: a format and size with a frame-rate range (equal ends for a fixed
// rate) and the rate the device itself proposes for it.
struct Capability {
  std::uint32_t pixelformat = 0;
  std::string code;
  int width = 0;
  int height = 0;
  double lowest_fps = 0;
  double highest_fps = 0;
  double own_fps = 0;
};

struct ChosenCapability {
  std::uint32_t pixelformat = 0;
  std::string code;
  int width = 0;
  int height = 0;
  double fps = 0;  // the rate asked of the camera
};

// Rank of an offered code for a requested one: 0 best, 100 refused (see the table in the .cpp).
int format_rank(std::string_view offered, std::string_view requested);

// The capabilities of a V4L2 format list, one per fixed rate or rate range.
std::vector<Capability> capabilities_of(const std::vector<orv::mf_capture::FormatSize>& formats);

// Lowest rank first, then the smallest distance between the clamped rate and fps; the earlier
// capability wins ties. Throws "CAMERA_MODE_NOT_OFFERED: <w>x<h> <code>".
ChosenCapability select_capability(const std::vector<Capability>& capabilities, int width,
                                   int height, int fps, const std::string& fourcc);

// The frame source seam. open() returns 0 or an errno; read() waits up to timeout_ms and
// returns 1 with a sample in `frame` (raw bytes in any shape, or an already converted
// height x width BGR image), 0 when nothing arrived, or a negative errno when the stream failed.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  virtual int open(const std::string& node, std::uint32_t pixelformat, int width, int height,
                   double fps) = 0;
  struct Connected {
    std::uint32_t pixelformat = 0;
    int width = 0;
    int height = 0;
    double fps = 0;
  };
  virtual Connected connected() = 0;
  virtual int read(cv::Mat& frame, int timeout_ms) = 0;
};

using FrameSourceFactory = std::function<std::unique_ptr<FrameSource>()>;

// cv::VideoCapture with CAP_V4L2, asking for unconverted samples.
std::unique_ptr<FrameSource> make_videocapture_source();

// One run on the slot's reader thread (see above).
void run_graph(orv::mf_capture::V4l2Io& io, FrameSource& source, capture::CameraSlot& slot,
               const capture::ReaderRequest& request);

}  // namespace orv::ds_capture
