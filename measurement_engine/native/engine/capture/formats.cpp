/*
 * Turns driver-reported numbers and sample bytes into values the readers can use. A frame header
 * goes through make_video_format once its pixel code is known, and the resulting layout tells
 * convert_sample how to step through the bytes. Both take row sizes from the same helpers, so the
 * stride chosen by one passes the other's minimum check. Size arithmetic is done in 64 bits and
 * narrowed only after a range check.
 */
#include "capture/formats.h"

#include <fmt/format.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cerrno>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace orv::capture {
namespace {

// The code's bits: truncated toward zero, then modulo 2^32 (no undefined conversion).
std::uint32_t code_bits(double code) {
  // NaN and infinities have no integer value, so they must leave before the cast.
  if (!std::isfinite(code)) return 0;
  constexpr double kModulus = 4294967296.0;
  double bits = std::fmod(std::trunc(code), kModulus);
  // fmod keeps the sign of its input: -1 becomes 4294967295, or 0xFFFFFFFF.
  if (bits < 0) bits += kModulus;
  return static_cast<std::uint32_t>(bits);
}

// The cast keeps the low 32 bits, so -16 prints as 0xFFFFFFF0.
[[noreturn]] void throw_code(std::string_view prefix, long code, std::string_view stage) {
  throw std::runtime_error(
      fmt::format("{}{} 0x{:08X}", prefix, stage, static_cast<std::uint32_t>(code)));
}

const char* errno_name(int err) {
  switch (err) {
    case EBUSY: return "EBUSY";
    case ENODEV: return "ENODEV";
    case ENOENT: return "ENOENT";
    case EACCES: return "EACCES";
    case EINVAL: return "EINVAL";
    case EIO: return "EIO";
    default: return nullptr;
  }
}

}  // namespace

bool is_supported_fourcc(std::string_view code) {
  return code == "MJPG" || code == "YUY2" || code == "UYVY" || code == "NV12" ||
         code == "RGB3" || code == "RGB4";
}

int fourcc_bytes_per_pixel(std::string_view code) {
  if (code == "RGB3") return 3;
  if (code == "RGB4") return 4;
  if (code == "YUY2" || code == "UYVY") return 2;
  return 1;
}

std::string fourcc_text(double code) {
  const std::uint32_t bits = code_bits(code);
  std::string text;
  for (int shift = 0; shift < 32; shift += 8) {
    const unsigned byte = (bits >> shift) & 0xFFu;
    if (byte == 0) continue;
    // One unprintable byte discards the text gathered so far and prints the whole number: code 21
    // gives "0x00000015".
    if (byte < 32 || byte > 126) return fmt::format("0x{:08X}", bits);
    text.push_back(static_cast<char>(byte));
  }
  return text.empty() ? std::string("UNKNOWN") : text;
}

bool repair_frame_size(cv::Mat& image, int width, int height) {
  if (image.empty() || width <= 0 || height <= 0) return false;
  if (image.cols == width && image.rows == height) return false;
  // Width alone picks the method; an image that is taller but not wider than requested is still
  // resized bilinearly.
  const int interpolation = image.cols > width ? cv::INTER_AREA : cv::INTER_LINEAR;
  cv::Mat resized;
  cv::resize(image, resized, cv::Size(width, height), 0, 0, interpolation);
  // Replaces the caller's Mat header; other Mats sharing the old pixels are not altered.
  image = std::move(resized);
  return true;
}

void ds_error_code(long code, std::string_view stage) {
  if (code < 0) throw_code("DS_", code, stage);
}

void mf_error_code(long code, std::string_view stage) {
  if (code < 0) throw_code("MF_", code, stage);
}

std::string errno_error_text(std::string_view prefix, std::string_view stage, int err) {
  std::string text = fmt::format("{}{} errno {}", prefix, stage, err);
  if (const char* name = errno_name(err)) text += fmt::format(" ({})", name);
  return text;
}

// The order of the tests matters: a missing control wins over a failed query, and a failed query
// wins over whatever mode was passed.
std::string describe_exposure(int auto_mode, bool query_ok, int value) {
  if (auto_mode < 0) return "exposure=driver_default";
  if (!query_ok) return "exposure=query_failed";
  if (auto_mode > 0) return "exposure=auto";
  return fmt::format("exposure=manual({})", value);
}

}  // namespace orv::capture

namespace orv::ds_capture {
namespace {

constexpr int kMaxWidth = 4096;
constexpr int kMaxHeight = 3072;

// Rows of bytes a raw frame spans: NV12 adds a half-height chroma plane.
std::int64_t raw_rows(std::string_view fourcc, std::int64_t height) {
  return fourcc == "NV12" ? height * 3 / 2 : height;
}

}  // namespace

VideoFormat make_video_format(std::string fourcc, int width, int bi_height,
                              std::int64_t bi_size_image, std::int64_t avg_time_per_frame) {
  // Widened before the sign change, because negating the smallest int would overflow.
  const std::int64_t height = bi_height < 0 ? -static_cast<std::int64_t>(bi_height) : bi_height;
  if (width <= 0 || height <= 0 || width > kMaxWidth || height > kMaxHeight) return {};

  VideoFormat format;
  format.width = width;
  format.height = static_cast<int>(height);
  format.bottom_up = bi_height > 0 && (fourcc == "RGB3" || fourcc == "RGB4");

  const std::int64_t min_row =
      static_cast<std::int64_t>(capture::fourcc_bytes_per_pixel(fourcc)) * width;
  // RGB3 at width 638 needs 1914 bytes, rounded up to 1916.
  std::int64_t stride = (min_row + 3) / 4 * 4;
  if (fourcc != "MJPG" && bi_size_image != 0) {
    const std::int64_t rows = raw_rows(fourcc, height);
    // The image size reveals driver padding: YUY2 at 640x480 with 645120 bytes gives rows of 1344
    // instead of 1280. A size that does not divide evenly, or gives rows too short for the pixels,
    // keeps the rounded stride.
    if (rows > 0 && bi_size_image % rows == 0) {
      const std::int64_t row_bytes = bi_size_image / rows;
      if (row_bytes >= min_row && row_bytes <= INT_MAX) stride = row_bytes;
    }
  }
  format.stride = static_cast<int>(stride);
  // An interval of 400000 units gives 25 fps; zero or less means the rate is unknown.
  format.fps = avg_time_per_frame > 0 ? 10'000'000.0 / static_cast<double>(avg_time_per_frame) : 0.0;
  // Moved last, since the steps above still read the code.
  format.fourcc = std::move(fourcc);
  return format;
}

cv::Mat convert_sample(const std::uint8_t* bytes, std::size_t len, const VideoFormat& format) {
  const std::string& code = format.fourcc;
  if (format.width <= 0 || format.height <= 0 || !capture::is_supported_fourcc(code)) {
    throw std::runtime_error("DS_UNSUPPORTED_MEDIA_TYPE");
  }

  cv::Mat image;
  if (code == "MJPG") {
    if (bytes != nullptr && len > 0 && len <= static_cast<std::size_t>(INT_MAX)) {
      const cv::Mat encoded(1, static_cast<int>(len), CV_8UC1, const_cast<std::uint8_t*>(bytes));
      image = cv::imdecode(encoded, cv::IMREAD_COLOR);
    }
  } else {
    const int bpp = capture::fourcc_bytes_per_pixel(code);
    const std::int64_t rows = raw_rows(code, format.height);
    const std::int64_t min_row = static_cast<std::int64_t>(bpp) * format.width;
    // The stride is checked against the positive min_row first, so the unsigned product cannot
    // start from a negative number. The last row must be present with its padding too.
    if (bytes == nullptr || format.stride < min_row || rows < 1 ||
        len < static_cast<std::uint64_t>(format.stride) * static_cast<std::uint64_t>(rows)) {
      throw std::runtime_error("DS_TRUNCATED_FRAME");
    }
    const bool yuv = code == "YUY2" || code == "UYVY" || code == "NV12";
    // These layouts share chroma between neighbouring pixels, and NV12 between rows as well, so
    // odd sizes have no complete chroma.
    if ((yuv && format.width % 2 != 0) || (code == "NV12" && format.height % 2 != 0)) {
      throw std::runtime_error("DS_INVALID_YUV_GEOMETRY");
    }
    if (rows > INT_MAX) throw std::runtime_error("DS_FRAME_GEOMETRY_MISMATCH");

    // A view over the caller's bytes; every branch below writes into a new buffer.
    const cv::Mat view(static_cast<int>(rows), format.width, CV_8UC(bpp),
                       const_cast<std::uint8_t*>(bytes), static_cast<std::size_t>(format.stride));
    if (code == "RGB3") {
      // The clone is needed because the view borrows the caller's bytes, which the result must not
      // depend on.
      image = view.clone();
    } else if (code == "RGB4") {
      cv::cvtColor(view, image, cv::COLOR_BGRA2BGR);
    } else if (code == "YUY2") {
      cv::cvtColor(view, image, cv::COLOR_YUV2BGR_YUY2);
    } else if (code == "UYVY") {
      cv::cvtColor(view, image, cv::COLOR_YUV2BGR_UYVY);
    } else {
      cv::cvtColor(view, image, cv::COLOR_YUV2BGR_NV12);
    }
    // Flipping after conversion lets one step serve both RGB codes.
    if (format.bottom_up) {
      cv::Mat flipped;
      cv::flip(image, flipped, 0);
      image = std::move(flipped);
    }
  }

  if (!image.empty() && image.type() != CV_8UC3) {
    throw std::runtime_error("DS_FRAME_GEOMETRY_MISMATCH");
  }
  return image;
}

}  // namespace orv::ds_capture
