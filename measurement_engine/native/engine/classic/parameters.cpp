/*
 * Derives pixel thresholds and frame counts from board height, image size and frame rate, then
 * adjusts the pixel thresholds to one camera's noise. The first step scales linearly with the
 * board; the second takes its result and raises values that fall under a fixed floor, unless low
 * measured noise permits less. No state is kept between calls.
 */
#include "classic/parameters.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace orv::classic {
namespace {

constexpr double kReferenceBoardHeight = 400.0;
// Must stay at least as large as every factor multiplied by the scale below, because the range
// check built on it keeps the truncations within int32.
constexpr double kLargestLinearFactor = 3000.0;
constexpr double kInt32Bound = 2147483648.0;  // 2^31
constexpr std::int32_t kMinNoiseSamples = 3;

std::int32_t truncated(double value) { return static_cast<std::int32_t>(value); }

// Twice a measured noise, or unlimited while fewer than three samples exist.
std::int32_t noise_cap(std::int32_t samples, std::int32_t noise) {
  if (samples < kMinNoiseSamples) return kUnlimited;
  // Doubling in 64 bits avoids overflow for a noise of 2^30 or more.
  const std::int64_t doubled = 2 * static_cast<std::int64_t>(noise);
  return static_cast<std::int32_t>(std::min<std::int64_t>(doubled, kUnlimited));
}

}  // namespace

LegacyParameters derive_legacy_parameters(double boardHeightPx, std::int32_t width,
                                          std::int32_t height, std::int32_t fps,
                                          std::int32_t stableFrameCap) {
  // The finite test rejects NaN and infinity, and four pixels is the smallest side that leaves a
  // quarter-size image at least one pixel.
  const bool valid = std::isfinite(boardHeightPx) && boardHeightPx > 0.0 && width >= 4 &&
                     height >= 4 && fps >= 1 && stableFrameCap >= 1;
  // Converting a value beyond 32 bits to int32 is undefined; such a board is no board.
  if (!valid || boardHeightPx / kReferenceBoardHeight * kLargestLinearFactor >= kInt32Bound) {
    throw std::runtime_error("INVALID_LEGACY_054156_PARAMETERS");
  }
  LegacyParameters p;
  p.sourceWidth = width;
  p.sourceHeight = height;
  // Clamped first, because the frame counts below build on it: 10 fps counts as 15 and 120 fps as
  // 60.
  p.configuredFPS = std::clamp(fps, 15, 60);
  p.requiredStableFrames = std::min(p.configuredFPS / 2, stableFrameCap);
  p.motionWidth = width / 4;
  p.motionHeight = height / 4;
  p.boardHeightPx = boardHeightPx;
  // A board 300 pixels high gives 0.75, hence a motion threshold of 15, a dart threshold of 30 and
  // a hand background threshold of 2250.
  p.scale = boardHeightPx / kReferenceBoardHeight;
  p.motionMinContourArea = p.scale * 8.0;
  p.detectionMinContourArea = p.scale * 32.0;
  p.braskLinearMotion = truncated(p.scale * 20.0);
  p.handForegroundBase = truncated(p.scale * 20.0);
  p.braskLinearHandBackground = truncated(p.scale * 3000.0);
  p.braskLinearDart = truncated(p.scale * 40.0);
  p.detectionHoughThreshold = truncated(p.scale * 16.0);
  p.braskLinearNewPixels = truncated(p.scale * 160.0);
  p.takeoutMinHandFrames = std::max(p.requiredStableFrames, 2);
  p.takeoutMinCompletedFrames = std::max(p.configuredFPS, 15);
  // The minimum takes hold below 20 fps: at 15 fps half a second would be 7 frames, so 10 are
  // used.
  p.startupWaitFrames = std::max(p.configuredFPS / 2, 10);
  p.detectionWaitFrames = std::max(p.configuredFPS / 5, 3);
  p.takeoutWaitFrames = std::max(p.configuredFPS / 3, 3);
  p.roiSidePad = static_cast<double>(height) / 20.0;
  p.roiBottomPad = static_cast<double>(height) / 10.0;
  return p;
}

// The base only selects the floor, by exact comparison, so callers must pass the same literals;
// another base gets floor 0. The value is never lowered. With value 10 and base 20 the floor is
// 15: an unlimited cap gives 15, a cap of 12 gives 12 and a cap of 8 leaves 10.
std::int32_t effective_threshold(std::int32_t value, double base, std::int32_t cap) {
  std::int32_t floor = 0;
  if (base == 20.0) {
    floor = 15;
  } else if (base == 40.0) {
    floor = 40;
  } else if (base == 160.0) {
    floor = 120;
  } else if (base == 3000.0) {
    floor = 2000;
  }
  return std::max(value, std::min(floor, cap));
}

EffectiveThresholds effective_thresholds(const LegacyParameters& parameters,
                                         const CameraNoise& noise) {
  EffectiveThresholds e;
  e.motionMinBoardPixels = effective_threshold(parameters.braskLinearMotion, 20.0,
                                               noise_cap(noise.samples, noise.jitter));
  e.motionMinHandForegroundPixels = effective_threshold(parameters.handForegroundBase, 20.0,
                                                        noise_cap(noise.samples, noise.board));
  e.motionMinHandBackgroundPixels =
      effective_threshold(parameters.braskLinearHandBackground, 3000.0,
                          noise_cap(noise.samples, noise.background));
  e.motionMinDartPixels = effective_threshold(parameters.braskLinearDart, 40.0,
                                              noise_cap(noise.samples, noise.board));
  // Detection noise has its own sample count, so this cap can still be unlimited when the motion
  // caps are not, or the reverse.
  e.detectionMinNewPixels =
      effective_threshold(parameters.braskLinearNewPixels, 160.0,
                          noise_cap(noise.detectionSamples, noise.detection));
  e.motionNoiseMeasured = noise.samples >= kMinNoiseSamples;
  e.detectionNoiseMeasured = noise.detectionSamples >= kMinNoiseSamples;
  return e;
}

}  // namespace orv::classic
