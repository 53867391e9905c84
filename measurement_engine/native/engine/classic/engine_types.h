// Small records of the classic engine state that the toolbox modules read. The engine state
// owns them; the session's mutex guards them like every other member of the state.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>

namespace orv::classic {

// Measured noise of one camera. The start-up wait fills the motion noise (samples, board,
// background, jitter); stable frames fill the detection noise (detectionSamples, detection).
// Everything is zero and the last stable frame empty after construction and after a motion
// reset.
struct CameraNoise {
  std::int32_t samples = 0;           // motion noise samples taken during start-up
  std::int32_t board = 0;             // largest changed-pixel count inside the board
  std::int32_t background = 0;        // largest changed-pixel count outside the board
  std::int32_t jitter = 0;            // largest frame-to-frame jitter
  std::int32_t detectionSamples = 0;  // stable-frame noise samples
  std::int32_t detection = 0;         // largest changed-pixel count between two stable frames
  cv::Mat last_stable_frame;          // deep copy, compared with the next stable frame
};

}  // namespace orv::classic
