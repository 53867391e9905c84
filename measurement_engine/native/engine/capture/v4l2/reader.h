// The V4L2 reader in the Media Foundation role: opens one camera node, negotiates the native
// MJPG mode by the frame-rate rule, streams mmap buffers on the slot's reader thread, decodes
// every sample to BGR and publishes it to the slot. A run ends on stop (empty error) or on the
// first failure (its text); the reader loop decides about reopening and fallback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "capture/backend.h"
#include "capture/v4l2/devices.h"
#include "capture/v4l2/io.h"

namespace orv::capture {
struct CameraSlot;
}

namespace orv::mf_capture {

using ReaderResult = capture::ReaderResult;

// One native type: a format, a size and one frame rate (fps = numerator / denominator).
struct MediaTypeInfo {
  std::uint32_t pixelformat = 0;
  std::string subtype;  // capture code: "MJPG", "YUY2", "NV12", …
  int width = 0;
  int height = 0;
  std::uint32_t numerator = 0;
  std::uint32_t denominator = 0;
  double fps = 0;
};

// The native types of a format list: one per discrete rate; a rate range offers its highest
// and lowest rate and the requested one when it lies inside.
std::vector<MediaTypeInfo> native_types(const std::vector<FormatSize>& formats, int fps);

// The type to stream: same size, MJPG group first for "MJPG"/"AUTO", the raw group (requested
// raw code, then NV12, then YUY2) first for "YUY2"/"NV12"; within a group the lowest rate that
// reaches fps - 0.5, else the highest. Throws "MF_MJPG_MODE_NOT_OFFERED" or
// "MF_RAW_MODE_NOT_OFFERED".
MediaTypeInfo select_media_type(const std::vector<MediaTypeInfo>& types, int width, int height,
                                int fps, const std::string& fourcc);

// One sample to BGR: MJPG decoded (empty when undecodable), raw codes converted with the
// given size (top-down rows, no padding). Throws the conversion's texts on bad raw input.
cv::Mat convert_sample(const std::uint8_t* bytes, std::size_t len, int width, int height,
                       const std::string& subtype);

// One run on the slot's reader thread; never throws.
ReaderResult run_source_reader(V4l2Io& io, capture::CameraSlot& slot,
                               const capture::ReaderRequest& request);

}  // namespace orv::mf_capture
