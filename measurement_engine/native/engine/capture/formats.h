// Pixel formats shared by the camera readers: the four-character code vocabulary, the video
// format read from a frame header, conversion of a raw or JPEG sample to 8-bit BGR, size repair,
// the exposure description and the error texts of failed capture calls. Every function is pure
// (no shared state) and may run on any thread at once.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orv::capture {

// True for "MJPG", "YUY2", "UYVY", "NV12", "RGB3" and "RGB4" (exact, case-sensitive).
bool is_supported_fourcc(std::string_view code);

// Bytes a pixel for strides and size checks: RGB3 3, RGB4 4, YUY2 and UYVY 2, anything else 1.
int fourcc_bytes_per_pixel(std::string_view code);

// Printable name of a numeric code as OpenCV reports it: the number is truncated toward zero
// and taken modulo 2^32 (so codes with a high byte of 0x80 or more keep their bits; NaN and
// infinities count as 0). Bytes lowest first, zero bytes skipped; "UNKNOWN" when all are zero;
// "0x%08X" when a remaining byte is outside 32..126.
std::string fourcc_text(double code);

// Resizes a non-empty image in place to width x height when its size differs (area
// interpolation when it is wider than requested, bilinear otherwise). True when resized.
// A non-positive requested size leaves the image alone.
bool repair_frame_size(cv::Mat& image, int width, int height);

// Throw std::runtime_error("DS_<stage> 0x%08lX") / ("MF_<stage> ...") when code < 0, the code
// printed as its low 32 bits; return silently otherwise. On Linux the code is a negative errno.
void ds_error_code(long code, std::string_view stage);
void mf_error_code(long code, std::string_view stage);

// "<prefix><stage> errno <n> (<NAME>)", e.g. "MF_OPEN errno 16 (EBUSY)"; the name is given for
// EBUSY, ENODEV, ENOENT, EACCES, EINVAL and EIO, other codes end after the number.
std::string errno_error_text(std::string_view prefix, std::string_view stage, int err);

// Exposure state as stored in the slot. auto_mode: negative when the device has no exposure
// control, 0 for manual exposure, positive for automatic exposure (V4L2's
// V4L2_CID_EXPOSURE_AUTO menu uses 1 for manual: map it before calling). query_ok: the state
// could be read. value: the manual exposure value.
// "exposure=driver_default", "exposure=query_failed", "exposure=auto" or "exposure=manual(<v>)".
std::string describe_exposure(int auto_mode, bool query_ok, int value);

}  // namespace orv::capture

namespace orv::ds_capture {

// A frame layout as read from a bitmap-style header. The all-zero value (sizes 0, empty code,
// fps 0) means no usable video format.
struct VideoFormat {
  int width = 0;
  int height = 0;        // always positive in a usable format
  int stride = 0;        // bytes from one row to the next
  bool bottom_up = false;  // rows stored bottom row first (RGB3/RGB4 with a positive height)
  std::string fourcc;
  double fps = 0;
};

// Builds the format from header fields: the pixel code, biWidth, biHeight (negative for top-down
// rows), biSizeImage (0 when unknown) and AvgTimePerFrame in 100 ns units. Sizes of 0 or less,
// a width above 4096 or a height above 3072 give the all-zero format. The stride is bytes a
// pixel x width rounded up to 4, unless biSizeImage (not for MJPG) divides evenly into rows of
// at least that many bytes (NV12 counts height x 3 / 2 rows).
VideoFormat make_video_format(std::string fourcc, int width, int bi_height,
                              std::int64_t bi_size_image, std::int64_t avg_time_per_frame);

// Converts one sample to an 8-bit BGR image that owns its pixels. MJPG is decoded (undecodable or
// empty bytes give an empty image, never flipped); raw codes are read with the format's stride
// and flipped when bottom_up. Throws std::runtime_error with "DS_UNSUPPORTED_MEDIA_TYPE",
// "DS_TRUNCATED_FRAME", "DS_INVALID_YUV_GEOMETRY" or "DS_FRAME_GEOMETRY_MISMATCH".
cv::Mat convert_sample(const std::uint8_t* bytes, std::size_t len, const VideoFormat& format);

}  // namespace orv::ds_capture
