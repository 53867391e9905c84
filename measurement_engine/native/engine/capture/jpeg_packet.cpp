#include "capture/jpeg_packet.h"

#include <algorithm>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <string>
#include <opencv2/imgcodecs.hpp>

#include <jpeglib.h>

namespace orv::capture {

cv::Size jpeg_packet_size(const cv::Mat& packet) {
  if (packet.empty() || !packet.isContinuous() || packet.elemSize1() != 1) return {};
  const std::uint8_t* p = packet.ptr<std::uint8_t>();
  const std::size_t n = packet.total() * packet.elemSize();
  if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return {};
  cv::Size size;
  std::size_t i = 2;
  while (i + 4 <= n) {
    if (p[i] != 0xFF) return {};
    const std::uint8_t marker = p[i + 1];
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // markers without a length
      i += 2;
      continue;
    }
    const std::size_t length = static_cast<std::size_t>(p[i + 2]) << 8 | p[i + 3];
    if (length < 2 || i + 2 + length > n) return {};
    // Baseline, extended and progressive frames, Huffman or arithmetic coded.
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2 || marker == 0xC9 || marker == 0xCA) {
      if (length < 8) return {};
      const int height = p[i + 5] << 8 | p[i + 6];
      const int width = p[i + 7] << 8 | p[i + 8];
      if (width == 0 || height == 0) return {};
      size = cv::Size(width, height);
    }
    if (marker == 0xDA) return size;  // start of scan: empty without a frame header
    i += 2 + length;
  }
  return {};
}

namespace {

// Whether the packet has an APP1 segment holding Exif data (read up to the start of scan).
bool has_exif(const cv::Mat& packet) {
  const std::uint8_t* p = packet.ptr<std::uint8_t>();
  const std::size_t n = packet.total() * packet.elemSize();
  std::size_t i = 2;
  while (i + 4 <= n && p[i] == 0xFF) {
    const std::uint8_t marker = p[i + 1];
    if (marker == 0xFF) {
      ++i;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      i += 2;
      continue;
    }
    if (marker == 0xDA) return false;
    const std::size_t length = static_cast<std::size_t>(p[i + 2]) << 8 | p[i + 3];
    if (marker == 0xE1 && length >= 6 && i + 8 <= n && std::equal(p + i + 4, p + i + 8, "Exif")) return true;
    i += 2 + length;
  }
  return false;
}

// OpenCV's own decoding: the reference, and the path for what the direct decoder leaves to it.
bool opencv_decode(const cv::Mat& packet, cv::Mat& target) {
  // OpenCV refuses an empty buffer with an exception.
  if (packet.empty()) {
    target.release();
    return false;
  }
  // Decodes into `target` when the sizes agree; a scan that fails releases it.
  cv::imdecode(packet, cv::IMREAD_COLOR, &target);
  if (target.empty() || target.type() != CV_8UC3) {
    target.release();
    return false;
  }
  return true;
}

constexpr double kCountLineIntervalMs = 60000.0;

std::string count_line(int camera, std::int64_t count, std::int64_t total) {
  return "capture: camera " + std::to_string(camera + 1) + ": " + std::to_string(count) + " more damaged JPEG picture" +
         (count == 1 ? "" : "s") + " decoded (" + std::to_string(total) + " since it opened)";
}

}  // namespace

DamagedFrameNotes::~DamagedFrameNotes() {
  const std::string line = left();
  if (!line.empty()) std::fprintf(stderr, "%s\n", line.c_str());
}

std::string DamagedFrameNotes::note(const std::string& warning, double now_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++total_;
  if (total_ == 1) {
    last_line_ms_ = now_ms;
    return "capture: camera " + std::to_string(camera_ + 1) + ": damaged JPEG picture decoded (" + warning +
           "); further ones are counted";
  }
  ++unprinted_;
  if (now_ms - last_line_ms_ < kCountLineIntervalMs) return {};
  last_line_ms_ = now_ms;
  const std::string line = count_line(camera_, unprinted_, total_);
  unprinted_ = 0;
  return line;
}

std::string DamagedFrameNotes::left() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unprinted_ > 0 ? count_line(camera_, unprinted_, total_) : std::string();
}

std::int64_t DamagedFrameNotes::total() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return total_;
}

std::string DamagedFrameNotes::restart() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string line = unprinted_ > 0 ? count_line(camera_, unprinted_, total_) : std::string();
  total_ = unprinted_ = 0;
  last_line_ms_ = 0.0;
  return line;
}

bool decode_jpeg(const cv::Mat& packet, cv::Mat& target, std::string* warning) {
  thread_local JpegDecoder decoder;
  return decoder.decode(packet, target, warning);
}

#ifdef JCS_EXTENSIONS

struct JpegDecoder::State {
  struct Errors {
    jpeg_error_mgr manager;
    std::jmp_buf failed;
    char warning[JMSG_LENGTH_MAX];  // the picture's first warning; empty when it had none
  };
  jpeg_decompress_struct decompressor{};
  Errors errors{};

  State() {
    decompressor.err = jpeg_std_error(&errors.manager);
    // A fatal error returns to decode(); a picture's first warning is kept for decode() to hand
    // over, trace messages are dropped.
    errors.manager.error_exit = [](j_common_ptr info) {
      std::longjmp(reinterpret_cast<Errors*>(info->err)->failed, 1);
    };
    errors.manager.emit_message = [](j_common_ptr info, int level) {
      auto* e = reinterpret_cast<Errors*>(info->err);
      if (level >= 0) return;
      if (e->warning[0] == '\0') e->manager.format_message(info, e->warning);
      ++e->manager.num_warnings;
    };
    jpeg_create_decompress(&decompressor);
  }
  ~State() { jpeg_destroy_decompress(&decompressor); }
};

JpegDecoder::JpegDecoder() : state_(std::make_unique<State>()) {}
JpegDecoder::~JpegDecoder() = default;

bool JpegDecoder::decode(const cv::Mat& packet, cv::Mat& target, std::string* warning) {
  if (warning != nullptr) warning->clear();
  if (packet.empty() || !packet.isContinuous() || packet.elemSize1() != 1 ||
      packet.total() * packet.elemSize() > 0x7fffffffu || has_exif(packet)) {
    return opencv_decode(packet, target);
  }
  jpeg_decompress_struct& d = state_->decompressor;
  // Nothing below the setjmp holds anything that needs to be destroyed on the way back.
  if (setjmp(state_->errors.failed) != 0) {
    jpeg_abort_decompress(&d);
    target.release();
    return false;
  }
  state_->errors.warning[0] = '\0';
  jpeg_mem_src(&d, packet.ptr<unsigned char>(), static_cast<unsigned long>(packet.total() * packet.elemSize()));
  if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK) {
    jpeg_abort_decompress(&d);
    target.release();
    return false;
  }
  if (d.num_components == 4) {
    jpeg_abort_decompress(&d);
    return opencv_decode(packet, target);  // CMYK pictures as OpenCV converts them
  }
  // The settings OpenCV's decoder uses, with BGR written directly instead of RGB and a swap.
  d.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&d);
  target.create(static_cast<int>(d.output_height), static_cast<int>(d.output_width), CV_8UC3);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = target.ptr<unsigned char>(static_cast<int>(d.output_scanline));
    jpeg_read_scanlines(&d, &row, 1);
  }
  // Whatever follows the last row (up to the end marker) is not read, as OpenCV does not.
  jpeg_abort_decompress(&d);
  if (warning != nullptr) warning->assign(state_->errors.warning);
  return true;
}

#else

struct JpegDecoder::State {};
JpegDecoder::JpegDecoder() = default;
JpegDecoder::~JpegDecoder() = default;
bool JpegDecoder::decode(const cv::Mat& packet, cv::Mat& target, std::string* warning) {
  if (warning != nullptr) warning->clear();
  return opencv_decode(packet, target);
}

#endif

}  // namespace orv::capture
