#include "common/setup.h"

#include <mutex>
#include <opencv2/core.hpp>

namespace orv::runtime {

void ensure_single_threaded_opencv() {
  static std::once_flag once;
  std::call_once(once, [] { cv::setNumThreads(1); });
}

}  // namespace orv::runtime
