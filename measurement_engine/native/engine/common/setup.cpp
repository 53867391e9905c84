#include "common/setup.h"

#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <vector>

namespace orv::runtime {

void ensure_single_threaded_opencv() {
  static std::once_flag once;
  std::call_once(once, [] {
    cv::setNumThreads(1);
    // A one-pixel picture through the JPEG encoder and decoder builds the codecs' table.
    std::vector<uchar> encoded;
    if (cv::imencode(".jpg", cv::Mat(1, 1, CV_8UC3, cv::Scalar::all(0)), encoded)) cv::imdecode(encoded, cv::IMREAD_COLOR);
  });
}

}  // namespace orv::runtime
