/*
 * Pins how a board height, a frame size, a frame rate and a frame cap turn into the detector's
 * thresholds and waiting times, and how measured camera noise then adjusts those thresholds.
 * Parameters are derived first; the effective thresholds are computed from that result plus a
 * noise record, each one through the floor rule that is also tested on its own. Most tests walk a
 * table of rows and pass a label naming the row into every check, so a failure identifies its
 * case. The checks are non-fatal, so one bad row does not hide the rows after it.
 */
#include "classic/parameters.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

using orv::classic::CameraNoise;
using orv::classic::derive_legacy_parameters;
using orv::classic::effective_threshold;
using orv::classic::effective_thresholds;
using orv::classic::EffectiveThresholds;
using orv::classic::kUnlimited;
using orv::classic::LegacyParameters;

// The values that depend on the board height alone.
struct Linear {
  // Rows fill these fields by position, so reordering them changes the meaning of the tables
  // without a compile error. The integers are truncated products of this scale: at 0.5 the hand
  // background becomes 1500.
  double scale;
  double motionContour;
  double detectionContour;
  int motion;
  int handForeground;
  int handBackground;
  int dart;
  int hough;
  int newPixels;
};

// Doubles are compared within a few units in the last place, because products such as 0.995 * 8
// need not equal the written decimal exactly. The integers must match exactly, which is what
// exposes rounding instead of truncation.
void expect_linear(const LegacyParameters& p, const Linear& e, const std::string& where) {
  EXPECT_DOUBLE_EQ(p.scale, e.scale) << where;
  EXPECT_DOUBLE_EQ(p.motionMinContourArea, e.motionContour) << where;
  EXPECT_DOUBLE_EQ(p.detectionMinContourArea, e.detectionContour) << where;
  EXPECT_EQ(p.braskLinearMotion, e.motion) << where;
  EXPECT_EQ(p.handForegroundBase, e.handForeground) << where;
  EXPECT_EQ(p.braskLinearHandBackground, e.handBackground) << where;
  EXPECT_EQ(p.braskLinearDart, e.dart) << where;
  EXPECT_EQ(p.detectionHoughThreshold, e.hough) << where;
  EXPECT_EQ(p.braskLinearNewPixels, e.newPixels) << where;
}

// Compares the two measured flags as well as the numbers: noise can be measured and still leave a
// threshold unchanged, and only the flag shows that.
void expect_effective(const EffectiveThresholds& t, const EffectiveThresholds& e,
                      const std::string& where) {
  EXPECT_EQ(t.motionMinBoardPixels, e.motionMinBoardPixels) << where;
  EXPECT_EQ(t.motionMinHandForegroundPixels, e.motionMinHandForegroundPixels) << where;
  EXPECT_EQ(t.motionMinHandBackgroundPixels, e.motionMinHandBackgroundPixels) << where;
  EXPECT_EQ(t.motionMinDartPixels, e.motionMinDartPixels) << where;
  EXPECT_EQ(t.detectionMinNewPixels, e.detectionMinNewPixels) << where;
  EXPECT_EQ(t.motionNoiseMeasured, e.motionNoiseMeasured) << where;
  EXPECT_EQ(t.detectionNoiseMeasured, e.detectionNoiseMeasured) << where;
}

// At height 400 the scale is 1, so the expected linear values are the base values themselves,
// which the other heights multiply.
TEST(LegacyParameters, ReferenceBoardAt720p30) {
  const LegacyParameters p = derive_legacy_parameters(400.0, 1280, 720, 30, 3);
  EXPECT_EQ(p.sourceWidth, 1280);
  EXPECT_EQ(p.sourceHeight, 720);
  EXPECT_EQ(p.configuredFPS, 30);
  EXPECT_EQ(p.requiredStableFrames, 3);
  EXPECT_EQ(p.motionWidth, 320);
  EXPECT_EQ(p.motionHeight, 180);
  EXPECT_DOUBLE_EQ(p.boardHeightPx, 400.0);
  expect_linear(p, {1.0, 8.0, 32.0, 20, 20, 3000, 40, 16, 160}, "H 400");
  EXPECT_EQ(p.takeoutMinHandFrames, 3);
  EXPECT_EQ(p.takeoutMinCompletedFrames, 30);
  EXPECT_EQ(p.startupWaitFrames, 15);
  EXPECT_EQ(p.detectionWaitFrames, 6);
  EXPECT_EQ(p.takeoutWaitFrames, 10);
  EXPECT_DOUBLE_EQ(p.roiSidePad, 36.0);
  EXPECT_DOUBLE_EQ(p.roiBottomPad, 72.0);
}

// Linear values follow the board height and are truncated, never rounded; with no noise
// measured the effective values are the floors where the linear value lies below them.
TEST(LegacyParameters, LinearValuesAndFloorsByBoardHeight) {
  const struct {
    double height;
    Linear linear;
    // A floor only raises. At height 398 the dart value 39 becomes 40, while 159 new pixels
    // already exceed their floor of 120 and stay.
    EffectiveThresholds unmeasured;
  } cases[] = {
      {400.0, {1.0, 8.0, 32.0, 20, 20, 3000, 40, 16, 160}, {20, 20, 3000, 40, 160, false, false}},
      {200.0, {0.5, 4.0, 16.0, 10, 10, 1500, 20, 8, 80}, {15, 15, 2000, 40, 120, false, false}},
      {800.0, {2.0, 16.0, 64.0, 40, 40, 6000, 80, 32, 320}, {40, 40, 6000, 80, 320, false, false}},
      // scale 0.995: 19.9, 2985, 39.8, 15.92, 159.2 all truncate down
      {398.0, {0.995, 7.96, 31.84, 19, 19, 2985, 39, 15, 159}, {19, 19, 2985, 40, 159, false, false}},
  };
  for (const auto& c : cases) {
    const std::string where = fmt::format("H {}", c.height);
    const LegacyParameters p = derive_legacy_parameters(c.height, 1280, 720, 30, 3);
    expect_linear(p, c.linear, where);
    expect_effective(effective_thresholds(p, CameraNoise{}), c.unmeasured, where);
  }
}

// The rate is first held to 15..60 and all counts come from the held value. The stable count is
// half of it, limited by the cap: 25 fps gives 12 with cap 100. The other rows fit integer
// division as well: 25 / 5 = 5 and 25 / 3 = 8 for the two waits, and 25 / 2 = 12 for startup,
// which does not drop below 10.
TEST(LegacyParameters, FrameCountsFollowTheHeldFrameRate) {
  const struct {
    int fps;
    int cap;
    int configured;
    int stable;
    int handFrames;
    int startup;
    int detectionWait;
    int takeoutWait;
  } cases[] = {
      {10, 3, 15, 3, 3, 10, 3, 5},     // held up to 15
      {10, 100, 15, 7, 7, 10, 3, 5},   // 15 / 2 below the cap
      {30, 3, 30, 3, 3, 15, 6, 10},
      {30, 1, 30, 1, 2, 15, 6, 10},    // hand frames at least 2
      {61, 3, 60, 3, 3, 30, 12, 20},   // held down to 60
      {61, 100, 60, 30, 30, 30, 12, 20},
      {200, 100, 60, 30, 30, 30, 12, 20},
      {1, 100, 15, 7, 7, 10, 3, 5},
      {25, 100, 25, 12, 12, 12, 5, 8},
  };
  for (const auto& c : cases) {
    const std::string where = fmt::format("fps {} cap {}", c.fps, c.cap);
    const LegacyParameters p = derive_legacy_parameters(400.0, 1280, 720, c.fps, c.cap);
    EXPECT_EQ(p.configuredFPS, c.configured) << where;
    EXPECT_EQ(p.requiredStableFrames, c.stable) << where;
    EXPECT_EQ(p.takeoutMinHandFrames, c.handFrames) << where;
    EXPECT_EQ(p.takeoutMinCompletedFrames, c.configured) << where;
    EXPECT_EQ(p.startupWaitFrames, c.startup) << where;
    EXPECT_EQ(p.detectionWaitFrames, c.detectionWait) << where;
    EXPECT_EQ(p.takeoutWaitFrames, c.takeoutWait) << where;
  }
}

// The motion size is a quarter of the source, truncated: 641x483 gives 160x120. Both pads follow
// the source height, not the width or the board: 5 % and 10 % of 725 are 36.25 and 72.5 although
// that frame is only 5 wide.
TEST(LegacyParameters, SizesAndPads) {
  const struct {
    int width;
    int height;
    int motionWidth;
    int motionHeight;
    double side;
    double bottom;
  } cases[] = {
      {1280, 720, 320, 180, 36.0, 72.0},
      {5, 725, 1, 181, 36.25, 72.5},
      {4, 4, 1, 1, 0.2, 0.4},
      {641, 483, 160, 120, 24.15, 48.3},
  };
  for (const auto& c : cases) {
    const std::string where = fmt::format("{}x{}", c.width, c.height);
    const LegacyParameters p = derive_legacy_parameters(400.0, c.width, c.height, 30, 3);
    EXPECT_EQ(p.motionWidth, c.motionWidth) << where;
    EXPECT_EQ(p.motionHeight, c.motionHeight) << where;
    EXPECT_DOUBLE_EQ(p.roiSidePad, c.side) << where;
    EXPECT_DOUBLE_EQ(p.roiBottomPad, c.bottom) << where;
  }
}

// A side of 3 is refused because a quarter of it truncates to 0, while 4 is the smallest accepted.
// NaN has its own row since a comparison such as height <= 0 is false for it.
TEST(LegacyParameters, InvalidInputsFail) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double height;
    int width;
    int h;
    int fps;
    int cap;
  } cases[] = {
      {0.0, 1280, 720, 30, 3},  {-1.0, 1280, 720, 30, 3}, {nan, 1280, 720, 30, 3},
      {inf, 1280, 720, 30, 3},  {-inf, 1280, 720, 30, 3}, {400.0, 3, 720, 30, 3},
      {400.0, 1280, 3, 30, 3},  {400.0, 1280, 720, 0, 3}, {400.0, 1280, 720, -5, 3},
      {400.0, 1280, 720, 30, 0},
      // a board so tall that scale * 3000 no longer fits in 32 bits
      {3.0e8, 1280, 720, 30, 3}, {1e300, 1280, 720, 30, 3},
  };
  for (const auto& c : cases) {
    const std::string where =
        fmt::format("H {} {}x{} fps {} cap {}", c.height, c.width, c.h, c.fps, c.cap);
    try {
      derive_legacy_parameters(c.height, c.width, c.h, c.fps, c.cap);
      ADD_FAILURE() << where << " was accepted";
    } catch (const std::runtime_error& e) {
      // The exact text is part of the contract. An exception of another type is not caught here
      // and fails the test.
      EXPECT_STREQ(e.what(), "INVALID_LEGACY_054156_PARAMETERS") << where;
    }
  }
}

// The hand background has the largest base, so it reaches the integer limit first. Here 286331153
// / 400 * 3000 = 2147483647.5, which truncates to the largest int; one pixel more gives 2147483655
// and must throw.
TEST(LegacyParameters, TallestAcceptedBoardStillFitsThe32BitThresholds) {
  // 2^31 / 3000 * 400 = 286331153.06...: just below it the largest linear value is 2^31 - 1.
  const LegacyParameters p = derive_legacy_parameters(286331153.0, 1280, 720, 30, 3);
  EXPECT_EQ(p.braskLinearHandBackground, 2147483647);
  EXPECT_THROW(derive_legacy_parameters(286331154.0, 1280, 720, 30, 3), std::runtime_error);
}

// The result is the larger of the value and the capped floor. With value 10 and base 20 the floor
// is 15: cap 12 gives 12, cap 8 leaves 10.
TEST(EffectiveThreshold, FloorByBaseNeverLowered) {
  const struct {
    int value;
    // Selects the floor by exact equality: 20, 40, 160 and 3000 have one, while 20.000001 has none
    // and returns the value unchanged.
    double base;
    int cap;
    int expected;
  } cases[] = {
      {10, 20.0, kUnlimited, 15},   {10, 20.0, 12, 12},           {10, 20.0, 8, 10},
      {20, 20.0, 0, 20},            {16, 20.0, kUnlimited, 16},   {10, 40.0, kUnlimited, 40},
      {41, 40.0, kUnlimited, 41},   {10, 160.0, kUnlimited, 120}, {130, 160.0, 100, 130},
      {10, 3000.0, kUnlimited, 2000}, {1500, 3000.0, 1000, 1500}, {1500, 3000.0, 1800, 1800},
      {10, 16.0, kUnlimited, 10},   {10, 20.000001, kUnlimited, 10}, {10, 0.0, kUnlimited, 10},
      {0, 40.0, -4, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(effective_threshold(c.value, c.base, c.cap), c.expected)
        << fmt::format("value {} base {} cap {}", c.value, c.base, c.cap);
  }
}

// Each threshold is capped by its own noise: jitter for the board, board for hand foreground
// and dart, background for hand background, detection for new pixels.
TEST(EffectiveThresholds, NoiseCapsTheFloors) {
  const LegacyParameters half = derive_legacy_parameters(200.0, 1280, 720, 30, 3);
  const struct {
    const char* name;
    // By position: motion samples, board, background, jitter, detection samples, detection noise.
    // Each group counts as measured from three samples on, independently of the other.
    CameraNoise noise;
    EffectiveThresholds expected;
  } cases[] = {
      {"nothing measured", {}, {15, 15, 2000, 40, 120, false, false}},
      {"two samples are not a measurement", {2, 1, 1, 1, 2, 1, {}},
       {15, 15, 2000, 40, 120, false, false}},
      {"worked example", {5, 30, 500, 6, 2, 0, {}}, {12, 15, 1500, 40, 120, true, false}},
      {"distinct caps", {5, 7, 800, 6, 4, 50, {}}, {12, 14, 1600, 20, 100, true, true}},
      {"three samples, jitter 4", {3, 100, 5000, 4, 0, 0, {}}, {10, 15, 2000, 40, 120, true, false}},
      {"detection only", {0, 1, 1, 1, 3, 45, {}}, {15, 15, 2000, 40, 90, false, true}},
      {"zero noise keeps the linear values", {3, 0, 0, 0, 3, 0, {}},
       {10, 10, 1500, 20, 80, true, true}},
      {"huge noise: doubling stays in range", {3, 2000000000, 2000000000, 2000000000, 3,
                                               2000000000, {}},
       {15, 15, 2000, 40, 120, true, true}},
  };
  // A cap is twice the noise. In "distinct caps" jitter 6 gives 12 for the board and background
  // 800 gives 1600; board noise 7 caps the dart floor at 14, below the linear 20, so 20 stays.
  for (const auto& c : cases) {
    expect_effective(effective_thresholds(half, c.noise), c.expected, c.name);
  }
}

// Noise of 1 caps every floor at 2, yet nothing falls below the linear values, which at this
// height already reach or exceed the uncapped floors.
TEST(EffectiveThresholds, LargeBoardsKeepTheirLinearValues) {
  const LegacyParameters twice = derive_legacy_parameters(800.0, 1280, 720, 30, 3);
  const CameraNoise quiet{5, 1, 1, 1, 5, 1, {}};
  expect_effective(effective_thresholds(twice, quiet), {40, 40, 6000, 80, 320, true, true},
                   "H 800");
}

}  // namespace
