// The detection engine's parameter profile. Every pixel threshold, frame count and pad derives
// from three measurements of a camera: the board height in its image, the image size and the
// frame rate. Thresholds are written for a board 400 pixels high and scale linearly; five of
// them are then raised to a fixed floor, a raise that the measured noise of the camera limits
// to twice that noise. Pure functions and constants; any thread may call them.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "classic/engine_types.h"

namespace orv::classic {

// Field names follow the keys of the dynamic configuration report; "braskLinear.x" is written
// braskLinearX here.
struct LegacyParameters {
  std::int32_t sourceWidth = 0;
  std::int32_t sourceHeight = 0;
  std::int32_t configuredFPS = 0;          // frame rate held to 15..60
  std::int32_t requiredStableFrames = 0;   // min(configuredFPS / 2, stable-frame cap)
  std::int32_t motionWidth = 0;            // width / 4
  std::int32_t motionHeight = 0;           // height / 4
  double boardHeightPx = 0.0;
  double scale = 0.0;                      // boardHeightPx / 400
  double motionMinContourArea = 0.0;       // scale * 8
  double detectionMinContourArea = 0.0;    // scale * 32
  std::int32_t braskLinearMotion = 0;      // scale * 20, truncated
  std::int32_t handForegroundBase = 0;     // scale * 20, truncated
  std::int32_t braskLinearHandBackground = 0;  // scale * 3000, truncated
  std::int32_t braskLinearDart = 0;        // scale * 40, truncated
  std::int32_t detectionHoughThreshold = 0;  // scale * 16, truncated
  std::int32_t braskLinearNewPixels = 0;   // scale * 160, truncated
  std::int32_t takeoutMinHandFrames = 0;   // max(requiredStableFrames, 2)
  std::int32_t takeoutMinCompletedFrames = 0;  // max(configuredFPS, 15)
  std::int32_t startupWaitFrames = 0;      // max(configuredFPS / 2, 10)
  std::int32_t detectionWaitFrames = 0;    // max(configuredFPS / 5, 3)
  std::int32_t takeoutWaitFrames = 0;      // max(configuredFPS / 3, 3)
  double roiSidePad = 0.0;                 // height / 20.0
  double roiBottomPad = 0.0;               // height / 10.0
};

// One camera's thresholds after its measured noise.
struct EffectiveThresholds {
  std::int32_t motionMinBoardPixels = 0;
  std::int32_t motionMinHandForegroundPixels = 0;
  std::int32_t motionMinHandBackgroundPixels = 0;
  std::int32_t motionMinDartPixels = 0;
  std::int32_t detectionMinNewPixels = 0;
  bool motionNoiseMeasured = false;     // samples >= 3
  bool detectionNoiseMeasured = false;  // detectionSamples >= 3
};

// Fixed values of the profile.
namespace legacy_profile {
inline constexpr std::string_view kParameterSource = "LEGACY_054156_CENTRAL_PROFILE";
inline constexpr std::string_view kBoardHeightSource = "LEGACY_360_POINT_INTEGER_BOUNDING_RECT";
inline constexpr std::int32_t kMotionMinDartFrames = 2;
inline constexpr double kDetectionMinNewDartPixelRatio = 0.6;
inline constexpr double kTakeoutMinCoverage = 0.8;
inline constexpr std::int32_t kTakeoutCompletedStableMultiplier = 10;
inline constexpr std::int32_t kMotionScale = 4;
inline constexpr std::int32_t kMotionMedian = 3;
inline constexpr std::int32_t kDetectionMedian = 5;
inline constexpr std::int32_t kChangeThreshold = 16;
inline constexpr std::array<std::int32_t, 6> kRingRadii = {7, 17, 97, 107, 160, 170};
inline constexpr double kActiveRadius = 225.0;
}  // namespace legacy_profile

inline constexpr std::int32_t kUnlimited = 2147483647;

// Derives the parameter set; the frame rate is checked before it is held to 15..60. Throws
// std::runtime_error "INVALID_LEGACY_054156_PARAMETERS" unless the board height is finite and
// positive, width and height are at least 4, fps and cap at least 1, and the linear thresholds
// fit in 32 bits (a board height below about 2.8e8 pixels).
LegacyParameters derive_legacy_parameters(double boardHeightPx, std::int32_t width,
                                          std::int32_t height, std::int32_t fps,
                                          std::int32_t stableFrameCap);

// The floor rule: max(value, min(floor of base, cap)); the floor is 15, 40, 120 or 2000 for a
// base of exactly 20, 40, 160 or 3000 and 0 for any other base.
std::int32_t effective_threshold(std::int32_t value, double base, std::int32_t cap);

// A camera's thresholds: the floor rule on the linear values, each raise capped at twice the
// matching noise once at least three samples of that noise were taken.
EffectiveThresholds effective_thresholds(const LegacyParameters& parameters,
                                         const CameraNoise& noise);

}  // namespace orv::classic
