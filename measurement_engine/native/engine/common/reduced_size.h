// The reduced motion size of a frame: a quarter in each direction, at least one pixel. The
// readers' motion images and the engine's motion references are made at it. Any thread.
#pragma once

#include <algorithm>
#include <opencv2/core.hpp>

namespace orv::classic {

inline cv::Size reduced_size(cv::Size frame) { return {std::max(frame.width / 4, 1), std::max(frame.height / 4, 1)}; }

}  // namespace orv::classic
