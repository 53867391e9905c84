#include "capture/jpeg_packet.h"

#include <cstdint>
#include <opencv2/imgcodecs.hpp>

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

bool quarter_decodable(cv::Size size) { return size.width >= 4 && size.height >= 4 && size.width % 4 == 0 && size.height % 4 == 0; }

bool decode_jpeg(const cv::Mat& packet, bool quarter, cv::Mat& target) {
  // Decodes into `target` when the sizes agree; a scan that fails releases it.
  cv::imdecode(packet, quarter ? cv::IMREAD_REDUCED_COLOR_4 : cv::IMREAD_COLOR, &target);
  if (target.empty() || target.type() != CV_8UC3) {
    target.release();
    return false;
  }
  return true;
}

}  // namespace orv::capture
