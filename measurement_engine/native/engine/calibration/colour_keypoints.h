// Keypoints from the board's own colours, for when no board model file exists. The red and green
// treble and double fields are found as colour patches; each patch's four corners, moved half a
// wire outwards along its sides, are where the wires cross, and the corners of neighbouring
// patches across a radial wire are averaged into one crossing (99, 107, 162 and 170 mm rings).
// The bull is the red blob inside the green outer bull. No printed numbers are reported, so the
// orientation of the 20 is left to the colour parity and the user's click.
//
// Colour classes are those of the orientation by colour (saturation >= 60, value >= 40; red hue
// <= 11 or >= 166, green 36..94 on OpenCV's 0..179 scale). Stateless; any thread.
#pragma once

#include <string_view>

#include "calibration/keypoints.h"

namespace orv::calibration {

class ColourKeypoints : public KeypointSource {
 public:
  std::string_view name() const override { return "colour"; }
  Keypoints detect(const cv::Mat& bgr) override;
};

}  // namespace orv::calibration
