/*
 * Feeds direct_mask pairs of gray images whose differences are known exactly and checks which
 * pixels come out as 255. Most tests build a Scene, raise blocks in its second image and pass it
 * through run, which also expects the call to succeed. The expected pixels follow from four rules:
 * a 5x5 median trims corners, a pixel must differ by more than the level, a region needs at least
 * 24 pixels, and an eight-pixel border is cleared. The remaining tests cover row steps, bad
 * arguments, the limits of the adaptive level and the environment switch that selects it.
 */
#include "capture/direct_mask.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using orv::capture::direct_mask;

// Low enough that no sum reaches 255: the brightest random pixel is 59, and 59 + 120, the largest
// change used, is 179. With saturation the difference would be smaller than the one asked for.
constexpr std::uint8_t kBase = 40;

// A pair of gray images: b equals a except where blocks were raised by a difference.
struct Scene {
  cv::Mat a;
  cv::Mat b;
  Scene(int width, int height) {
    a = cv::Mat(height, width, CV_8UC1);
    cv::randu(a, cv::Scalar(kBase), cv::Scalar(kBase + 20));
    b = a.clone();
  }
  // Adds on top of what is there, so overlapping blocks would sum their differences. The tests
  // keep their blocks apart.
  void change(cv::Rect block, int diff) { b(block) += cv::Scalar(diff); }
};

cv::Mat run(const Scene& s, bool adaptive, int* result = nullptr) {
  // The fill is neither 0 nor 255, so a pixel that direct_mask leaves unwritten shows up in the
  // checks.
  cv::Mat mask(s.a.rows, s.a.cols, CV_8UC1, cv::Scalar(0x77));
  const int r = direct_mask(s.a.data, s.b.data, mask.data, s.a.cols, s.a.rows,
                            static_cast<int>(s.a.step), static_cast<int>(s.b.step), adaptive);
  if (result != nullptr) *result = r;
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot stand
  // in a function that returns a mask.
  EXPECT_EQ(r, 0);
  return mask;
}

// What a 5x5 median leaves of a lone solid rectangle: a pixel stays when at least 13 of the 25
// pixels around it (clipped to the rectangle) are inside.
bool median_keeps(cv::Rect rect, int y, int x) {
  const int r = y - rect.y;
  const int c = x - rect.x;
  if (r < 0 || c < 0 || r >= rect.height || c >= rect.width) return false;
  // Counts the rows of the 5x5 window that lie inside the rectangle; the next line does the same
  // for columns. At a corner this gives 3 * 3 = 9 and beside it 3 * 4 = 12, both under 13, while
  // two steps along the edge gives 3 * 5 = 15. So each corner loses three pixels, and a 6x6 block
  // keeps 36 - 12 = 24.
  const int rows = std::min(r, 2) + std::min(rect.height - 1 - r, 2) + 1;
  const int cols = std::min(c, 2) + std::min(rect.width - 1 - c, 2) + 1;
  return rows * cols >= 13;
}

int count_in(const cv::Mat& mask, cv::Rect rect) { return cv::countNonZero(mask(rect)); }

TEST(DirectMask, IdenticalInputsGiveZeroMaskAndClearTheWholeOutput) {
  Scene s(64, 48);
  const cv::Mat mask = run(s, false);
  EXPECT_EQ(cv::countNonZero(mask), 0);  // the 0x77 fill is gone too
}

TEST(DirectMask, RegionsAreKeptWholeOrDroppedBySizeAfterTheMedian) {
  struct Case {
    const char* name;
    cv::Rect block;
    int survivors;  // pixels left by the median: the area minus three at each corner
    bool kept;
  };
  // The blocks lie at least 12 pixels apart and clear of the border, so no median window touches
  // two of them and each is judged alone. The sizes 24 and 23 stand on either side of the region
  // minimum.
  const std::vector<Case> cases = {
      {"6x6 leaves 24", {20, 20, 6, 6}, 24, true},
      {"7x5 leaves 23", {40, 20, 7, 5}, 23, false},
      {"12x10 leaves 108", {20, 40, 12, 10}, 108, true},
      {"5x5 leaves 13", {44, 44, 5, 5}, 13, false},
  };
  Scene s(80, 72);
  for (const Case& c : cases) s.change(c.block, 90);
  const cv::Mat mask = run(s, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int expected = 0;
    for (int y = 0; y < mask.rows; ++y) {
      for (int x = 0; x < mask.cols; ++x) {
        if (!c.block.contains({x, y})) continue;
        const bool on = c.kept && median_keeps(c.block, y, x);
        // Counts dropped blocks too, so the survivors column is checked against median_keeps even
        // where the mask must stay empty.
        expected += median_keeps(c.block, y, x) ? 1 : 0;
        ASSERT_EQ(mask.at<std::uint8_t>(y, x), on ? 255 : 0) << "at " << x << "," << y;
      }
    }
    EXPECT_EQ(expected, c.survivors);
  }
  // Nothing outside the blocks.
  cv::Mat outside = mask.clone();
  for (const Case& c : cases) outside(c.block).setTo(0);
  EXPECT_EQ(cv::countNonZero(outside), 0);
}

TEST(DirectMask, ManySmallRegionsTogetherAboveTheMinimumStillVanish) {
  Scene s(96, 64);
  // 46 pixels would pass the minimum of 24, so this fails if the changed pixels are counted over
  // the whole image instead of per region.
  s.change({20, 20, 7, 5}, 90);  // 23 each after the median, 46 together
  s.change({50, 30, 7, 5}, 90);
  const cv::Mat mask = run(s, false);
  EXPECT_EQ(cv::countNonZero(mask), 0);
}

TEST(DirectMask, ChangesWithinEightPixelsOfAnEdgeNeverAppear) {
  Scene s(64, 64);
  s.change({0, 0, 20, 20}, 90);    // top-left corner, reaches inward
  s.change({56, 30, 8, 20}, 90);   // lies entirely in the right band
  s.change({30, 56, 20, 8}, 90);   // lies entirely in the bottom band
  const cv::Mat mask = run(s, false);
  EXPECT_EQ(count_in(mask, {0, 0, 64, 8}), 0);
  EXPECT_EQ(count_in(mask, {0, 56, 64, 8}), 0);
  EXPECT_EQ(count_in(mask, {0, 0, 8, 64}), 0);
  EXPECT_EQ(count_in(mask, {56, 0, 8, 64}), 0);
  // The corner block is cut at the border, not discarded: its part from 8 to 19 in each direction
  // remains.
  EXPECT_EQ(mask.at<std::uint8_t>(10, 10), 255);
  EXPECT_EQ(mask.at<std::uint8_t>(17, 17), 255);
}

TEST(DirectMask, ImagesUnderSixteenPixelsInADirectionGiveAZeroMask) {
  // 16x16 is the largest square with nothing left, since 16 - 8 - 8 = 0.
  const std::vector<cv::Size> sizes = {{64, 15}, {15, 64}, {16, 16}, {1, 1}, {3, 40}};
  for (const cv::Size size : sizes) {
    SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
    Scene s(size.width, size.height);
    s.change({0, 0, size.width, size.height}, 120);
    const cv::Mat mask = run(s, false);
    EXPECT_EQ(cv::countNonZero(mask), 0);
  }
  // At 25 x 25 the cleared border leaves a 9 x 9 centre.
  Scene s(25, 25);
  s.change({0, 0, 25, 25}, 120);
  EXPECT_EQ(cv::countNonZero(run(s, false)), 9 * 9);
}

TEST(DirectMask, RowStepsAreHonouredForEachInput) {
  Scene packed(50, 40);
  packed.change({15, 12, 14, 11}, 70);
  const cv::Mat expected = run(packed, false);
  // Guards against comparing two empty masks below; the 14x11 block should leave 154 - 12 = 142
  // pixels.
  ASSERT_GT(cv::countNonZero(expected), 24);

  // The same images inside wider buffers with different padding, filled with noise.
  cv::Mat wide_a(40, 64, CV_8UC1), wide_b(40, 77, CV_8UC1);
  cv::randu(wide_a, 0, 256);
  cv::randu(wide_b, 0, 256);
  packed.a.copyTo(wide_a(cv::Rect(0, 0, 50, 40)));
  packed.b.copyTo(wide_b(cv::Rect(0, 0, 50, 40)));
  // The output takes no step argument: its rows follow each other at exactly the image width, here
  // 50 bytes, whatever the input steps are.
  std::vector<std::uint8_t> mask(50 * 40, 0x77);
  ASSERT_EQ(direct_mask(wide_a.data, wide_b.data, mask.data(), 50, 40, 64, 77, false), 0);
  EXPECT_EQ(cv::countNonZero(cv::Mat(40, 50, CV_8UC1, mask.data()) != expected), 0);
}

TEST(DirectMask, InvalidArgumentsReturnOne) {
  std::vector<std::uint8_t> a(32 * 32, 1), b(32 * 32, 2), out(32 * 32);
  struct Case {
    const char* name;
    const std::uint8_t* a;
    const std::uint8_t* b;
    std::uint8_t* out;
    int width, height, step_a, step_b;
  };
  // Each row breaks one argument and keeps the others valid, so a missing check cannot hide behind
  // another.
  const std::vector<Case> cases = {
      {"null a", nullptr, b.data(), out.data(), 32, 32, 32, 32},
      {"null b", a.data(), nullptr, out.data(), 32, 32, 32, 32},
      {"null out", a.data(), b.data(), nullptr, 32, 32, 32, 32},
      {"zero width", a.data(), b.data(), out.data(), 0, 32, 32, 32},
      {"negative height", a.data(), b.data(), out.data(), 32, -1, 32, 32},
      {"step a below width", a.data(), b.data(), out.data(), 32, 32, 31, 32},
      {"step b below width", a.data(), b.data(), out.data(), 32, 32, 32, 16},
      {"negative step", a.data(), b.data(), out.data(), 32, 32, -32, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(direct_mask(c.a, c.b, c.out, c.width, c.height, c.step_a, c.step_b, false), 1);
    EXPECT_EQ(direct_mask(c.a, c.b, c.out, c.width, c.height, c.step_a, c.step_b, true), 1);
  }
}

// Triangle level of the filtered difference, as the adaptive path sees it.
double triangle_level(const Scene& s) {
  cv::Mat diff, filtered, unused;
  cv::absdiff(s.a, s.b, diff);
  cv::medianBlur(diff, filtered, 5);
  // With THRESH_TRIANGLE the 0 passed as level is ignored, and the return value is the level
  // OpenCV computed.
  return cv::threshold(filtered, unused, 0, 255, cv::THRESH_BINARY | cv::THRESH_TRIANGLE);
}

TEST(DirectMask, AdaptiveLevelIsClampedAtForty) {
  // Most of the image changed by 100: the triangle level lands far above 40.
  Scene s(96, 96);
  s.a.setTo(kBase);
  s.b.setTo(kBase + 100);
  const cv::Rect at30(20, 20, 14, 14), at50(60, 60, 14, 14);
  s.b(at30).setTo(kBase + 30);
  s.b(at50).setTo(kBase + 50);
  // Without this the test would prove nothing: at a raw level under 50, the block of 50 would
  // appear even with no upper limit.
  ASSERT_GT(triangle_level(s), 50);

  const cv::Mat adaptive = run(s, true);
  EXPECT_EQ(adaptive.at<std::uint8_t>(27, 27), 0);    // 30 is not above 40
  EXPECT_EQ(adaptive.at<std::uint8_t>(67, 67), 255);  // 50 is above 40, not above the raw level
  const cv::Mat fixed = run(s, false);
  EXPECT_EQ(fixed.at<std::uint8_t>(27, 27), 255);
  EXPECT_EQ(fixed.at<std::uint8_t>(67, 67), 255);
}

TEST(DirectMask, AdaptiveLevelIsClampedAtSixteen) {
  // A quiet background with a few changed blocks: the triangle level lands far below 16.
  Scene s(96, 96);
  s.a.setTo(kBase);
  s.b.setTo(kBase);
  const cv::Rect at10(15, 15, 14, 14), at16(40, 15, 14, 14), at17(65, 15, 14, 14),
      at60(40, 60, 14, 14);
  s.b(at10).setTo(kBase + 10);
  s.b(at16).setTo(kBase + 16);
  s.b(at17).setTo(kBase + 17);
  s.b(at60).setTo(kBase + 60);
  // A raw level under 10 would let the blocks of 10 and 16 through, so their absence in the
  // adaptive run shows the lower limit at work.
  ASSERT_LT(triangle_level(s), 10);

  // The fixed level must give the same result, as it is also 16 and also exclusive.
  for (const bool adaptive : {true, false}) {
    SCOPED_TRACE(adaptive ? "adaptive" : "fixed");
    const cv::Mat mask = run(s, adaptive);
    EXPECT_EQ(count_in(mask, at10), 0);
    EXPECT_EQ(count_in(mask, at16), 0);  // the level itself is not a change
    // The median takes three pixels from each of the four corners, leaving 196 - 12 = 184.
    EXPECT_EQ(count_in(mask, at17), 14 * 14 - 12);
    EXPECT_EQ(count_in(mask, at60), 14 * 14 - 12);
  }
}

TEST(DirectMask, AdaptiveSwitchAcceptsOnlyTheSingleCharacterOne) {
  struct Case {
    const char* value;
    bool on;
  };
  const std::vector<Case> cases = {{nullptr, false}, {"", false},     {"1", true},
                                   {"true", false},  {"01", false},   {"1 ", false},
                                   {" 1", false},    {"0", false},    {"yes", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(orv::capture::adaptive_threshold_from_value(c.value), c.on)
        << (c.value ? c.value : "(missing)");
  }
}

TEST(DirectMask, AdaptiveSwitchIgnoresLaterEnvironmentChanges) {
  // This call comes before the variable is changed, so the answer is already settled by then, even
  // when this test runs alone.
  const bool before = orv::capture::adaptive_threshold_enabled();
  const char* old = std::getenv("ORV_ADAPTIVE_THRESHOLD");
  // Copied because setenv may invalidate the pointer from getenv. The optional keeps an unset
  // variable apart from an empty one, so the end of the test can restore either.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("ORV_ADAPTIVE_THRESHOLD", before ? "0" : "1", 1);
  // The variable now holds the opposite setting, so reading it afresh would flip the answer.
  EXPECT_EQ(orv::capture::adaptive_threshold_enabled(), before);
  if (saved) {
    ::setenv("ORV_ADAPTIVE_THRESHOLD", saved->c_str(), 1);
  } else {
    ::unsetenv("ORV_ADAPTIVE_THRESHOLD");
  }
}

}  // namespace
