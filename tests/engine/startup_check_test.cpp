/*
 * Tests the camera start-up check on three levels: the colour histogram against OpenCV's own,
 * single check steps on a SlotStats, and the worker thread on a CameraSlot. A step adds each frame
 * to one of two histograms in turn and compares the two; a high correlation, a used-up window or
 * too many colours makes the slot ready and frees the storage. The thread tests hand over frames
 * through the slot and wait on frame_signal until the published counters show that a step is done.
 * Shared slot fields are read under the slot's mutex while the worker may be running.
 */
#include "capture/startup_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <vector>

#include "capture/camera_slot.h"
#include "capture/startup_histogram.h"
#include "common/clock.h"

using namespace std::chrono_literals;
using orv::capture::CameraSlot;
using orv::capture::SlotStats;
using orv::classic::StartupHistogram;

namespace {

constexpr double kBins = 16777216.0;  // 2^24 exact colours

cv::Mat uniform(int rows, int cols, cv::Vec3b bgr) {
  return cv::Mat(rows, cols, CV_8UC3, cv::Scalar(bgr[0], bgr[1], bgr[2]));
}

// Every pixel a random entry of the palette.
cv::Mat palette_image(int rows, int cols, const std::vector<cv::Vec3b>& palette,
                      std::uint64_t seed) {
  // A fixed seed gives the same picture in each run.
  cv::RNG rng(seed);
  cv::Mat image(rows, cols, CV_8UC3);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      // The upper bound of uniform() is exclusive, so the index stays inside a non-empty palette.
      image.at<cv::Vec3b>(y, x) = palette[rng.uniform(0, static_cast<int>(palette.size()))];
    }
  }
  return image;
}

cv::Mat noise(int rows, int cols, std::uint64_t seed) {
  cv::RNG rng(seed);
  cv::Mat image(rows, cols, CV_8UC3);
  // 256 is exclusive as well, which gives the full range 0 to 255.
  rng.fill(image, cv::RNG::UNIFORM, 0, 256);
  return image;
}

// `first` pixels of colour a followed by `second` pixels of colour b, in one row.
cv::Mat two_colours(int first, cv::Vec3b a, int second, cv::Vec3b b) {
  cv::Mat image(1, first + second, CV_8UC3);
  for (int x = 0; x < first + second; ++x) image.at<cv::Vec3b>(0, x) = x < first ? a : b;
  return image;
}

// OpenCV's own 256x256x256 histogram of the frames, summed.
cv::SparseMat reference_histogram(const std::vector<cv::Mat>& frames) {
  // Each channel value gets a bin of its own: 256 bins over [0, 256), with the upper end excluded,
  // so 255 falls into the last bin.
  const int channels[] = {0, 1, 2};
  const int sizes[] = {256, 256, 256};
  const float range[] = {0.0f, 256.0f};
  const float* ranges[] = {range, range, range};
  // Sparse, because a dense float histogram would need 2^24 * 4 bytes = 64 MiB.
  cv::SparseMat hist;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // The last argument is the accumulate flag: the first frame starts a new histogram, later ones
    // add to it.
    cv::calcHist(&frames[i], 1, channels, cv::Mat(), hist, 3, sizes, ranges, true, i > 0);
  }
  return hist;
}

// Adds the frames the way reference_histogram does: the first build starts over and the rest
// accumulate, so both sides see the same sums.
StartupHistogram built(const std::vector<cv::Mat>& frames) {
  StartupHistogram h;
  for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_TRUE(h.build(frames[i], i > 0));
  return h;
}

// Counts, totals and sum of squares agree with OpenCV's histogram of the same frames.
void expect_same_counts(const StartupHistogram& h, const cv::SparseMat& reference) {
  double total = 0.0;
  double squares = 0.0;
  // Visits only the bins that OpenCV filled. A colour that exists only in h would go unnoticed
  // here; the colour count below catches it.
  for (auto it = reference.begin(); it != reference.end(); ++it) {
    const int* idx = it.node()->idx;  // channel order B, G, R
    const float value = it.value<float>();
    total += value;
    // Widened to double before multiplying, so the square is not rounded to float.
    squares += static_cast<double>(value) * value;
    EXPECT_EQ(h.count_of(static_cast<std::uint8_t>(idx[0]), static_cast<std::uint8_t>(idx[1]),
                         static_cast<std::uint8_t>(idx[2])),
              static_cast<std::uint32_t>(value))
        << idx[0] << "," << idx[1] << "," << idx[2];
  }
  EXPECT_EQ(h.colours(), reference.nzcount());
  EXPECT_EQ(h.total(), total);
  EXPECT_EQ(h.sum_squares(), squares);
}

// Covers both histograms of the slot: no table, no used list, no bytes and no pixel total may
// remain.
void expect_storage_released(const SlotStats& s) {
  for (const StartupHistogram& h : s.histograms) {
    EXPECT_EQ(h.table_size(), 0u);
    EXPECT_EQ(h.used_capacity(), 0u);
    EXPECT_EQ(h.storage_bytes(), 0u);
    EXPECT_EQ(h.total(), 0.0);
  }
}

// n & (n - 1) clears the lowest set bit: 8192 & 8191 is 0, while 12 & 11 is 8. Zero would pass
// that test too, so it is excluded first.
bool power_of_two(std::size_t n) { return n != 0 && (n & (n - 1)) == 0; }

// ---------------------------------------------------------------------------------------------
// StartupHistogram

TEST(StartupHistogram, CorrelationMatchesOpenCvCompareHist) {
  // Holds both (1, 2, 3) and (3, 2, 1), so swapped blue and red channels would be noticed.
  const std::vector<cv::Vec3b> five = {
      {0, 0, 0}, {255, 255, 255}, {1, 2, 3}, {3, 2, 1}, {90, 10, 200}};
  const std::vector<cv::Vec3b> other = {{1, 2, 3}, {7, 7, 7}, {200, 10, 90}};
  struct Case {
    const char* what;
    std::vector<cv::Mat> a, b;
  };
  const Case cases[] = {
      {"same uniform colour", {uniform(6, 8, {10, 20, 30})}, {uniform(6, 8, {10, 20, 30})}},
      {"different uniform colours", {uniform(6, 8, {10, 20, 30})}, {uniform(6, 8, {30, 20, 10})}},
      {"shared palette, different mixes and sizes",
       {palette_image(12, 16, five, 1)},
       {palette_image(9, 7, five, 2)}},
      {"partly overlapping palettes",
       {palette_image(10, 10, five, 3)},
       {palette_image(10, 10, other, 4)}},
      {"black and white extremes",
       {two_colours(30, {0, 0, 0}, 5, {255, 255, 255})},
       {two_colours(5, {0, 0, 0}, 30, {255, 255, 255})}},
      {"running sums of alternate frames",
       {palette_image(8, 8, five, 5), palette_image(8, 8, other, 6)},
       {palette_image(8, 8, five, 7), palette_image(8, 8, five, 8)}},
      {"noise against noise", {noise(24, 32, 9)}, {noise(24, 32, 10)}},
      {"noise against itself plus a uniform frame",
       {noise(16, 16, 11)},
       {noise(16, 16, 11), uniform(4, 4, {5, 6, 7})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const cv::SparseMat ra = reference_histogram(c.a);
    const cv::SparseMat rb = reference_histogram(c.b);
    const StartupHistogram ha = built(c.a);
    const StartupHistogram hb = built(c.b);
    expect_same_counts(ha, ra);
    expect_same_counts(hb, rb);
    // OpenCV takes the mean over all 2^24 bins, empty ones included, so the histogram under test
    // has to do the same.
    const double expected = cv::compareHist(ra, rb, cv::HISTCMP_CORREL);
    EXPECT_NEAR(StartupHistogram::correlation(ha, hb), expected, 1e-12);
    // The measure is symmetric, so swapping the arguments must not change it.
    EXPECT_NEAR(StartupHistogram::correlation(hb, ha), expected, 1e-12);
  }
}

TEST(StartupHistogram, EmptyHistogramsCorrelateAsOne) {
  // No spread at all: the denominator vanishes and the measure falls back to 1.
  StartupHistogram a, b;
  EXPECT_EQ(StartupHistogram::correlation(a, b), 1.0);
  // One side filled is not enough: the empty one still has zero variance, so the product under the
  // root stays 0.
  b.build(uniform(2, 2, {1, 1, 1}), false);
  EXPECT_EQ(StartupHistogram::correlation(a, b), 1.0);
}

TEST(StartupHistogram, BuildWithoutAccumulateStartsOver) {
  const cv::Mat first = palette_image(10, 10, {{1, 2, 3}, {4, 5, 6}}, 3);
  StartupHistogram h;
  ASSERT_TRUE(h.build(first, false));
  // The split between the two colours depends on the random draw, so it is read here and not
  // written out. Only the sum is known, 10 * 10 = 100.
  const std::uint32_t n123 = h.count_of(1, 2, 3);
  const std::uint32_t n456 = h.count_of(4, 5, 6);
  ASSERT_EQ(n123 + n456, 100u);
  ASSERT_TRUE(h.build(first, true));
  EXPECT_EQ(h.count_of(1, 2, 3), 2 * n123);
  EXPECT_EQ(h.count_of(4, 5, 6), 2 * n456);
  EXPECT_EQ(h.total(), 200.0);

  // Without accumulate the old colours have to vanish. One colour with 5 * 4 = 20 pixels remains,
  // and its sum of squares is 20 * 20 = 400.
  ASSERT_TRUE(h.build(uniform(5, 4, {7, 8, 9}), false));
  EXPECT_EQ(h.count_of(7, 8, 9), 20u);
  EXPECT_EQ(h.count_of(1, 2, 3), 0u);
  EXPECT_EQ(h.count_of(4, 5, 6), 0u);
  EXPECT_EQ(h.colours(), 1u);
  EXPECT_EQ(h.total(), 20.0);
  EXPECT_EQ(h.sum_squares(), 400.0);
}

// Colour i of a set of distinct colours.
cv::Vec3b colour(int i) {
  return {static_cast<std::uint8_t>(i & 0xff), static_cast<std::uint8_t>(i >> 8), 0x5a};
}

// Rows are rounded up to full width, so the image can hold more pixels than asked for: 4097
// colours once give 41 rows, and the 3 spare pixels repeat colours 0 to 2. Exact repeats need
// colours * repeats to be a multiple of 100.
cv::Mat distinct_colours(int colours, int repeats) {
  const int cols = 100;
  const int pixels = colours * repeats;
  cv::Mat image((pixels + cols - 1) / cols, cols, CV_8UC3);
  for (int p = 0; p < image.rows * cols; ++p)
    image.at<cv::Vec3b>(p / cols, p % cols) = colour(p % colours);
  return image;
}

TEST(StartupHistogram, TableStaysAtMostHalfFull) {
  // 4096 colours fill exactly half of the smallest table of 8192 entries, and one more forces
  // growth. For 4097 the bound 2 * 4097 = 8194 and the power-of-two rule together demand at least
  // 16384.
  for (int colours : {1, 4096, 4097, 9000}) {
    SCOPED_TRACE(colours);
    StartupHistogram h;
    ASSERT_TRUE(h.build(distinct_colours(colours, 1), false));
    ASSERT_EQ(h.colours(), static_cast<std::size_t>(colours));
    EXPECT_TRUE(power_of_two(h.table_size()));
    EXPECT_GE(h.table_size(), 8192u);
    EXPECT_GE(h.table_size(), 2u * colours);
  }
}

TEST(StartupHistogram, GrowthKeepsEveryCount) {
  constexpr int kColours = 20000;  // well past half of the first 8192-entry table
  const cv::Mat image = distinct_colours(kColours, 3);
  // 60000 pixels fill 600 full rows with no padding, so each colour occurs exactly three times.
  // The counts below depend on it.
  ASSERT_EQ(image.total(), 3u * kColours);
  // Returns a single bool, so a broken table gives one failure and not 20000.
  auto all_counts_are = [](const StartupHistogram& h, std::uint32_t n) {
    for (int i = 0; i < kColours; ++i) {
      const cv::Vec3b c = colour(i);
      if (h.count_of(c[0], c[1], c[2]) != n) return false;
    }
    return true;
  };

  StartupHistogram h;
  ASSERT_TRUE(h.build(image, false));
  EXPECT_EQ(h.colours(), static_cast<std::size_t>(kColours));
  EXPECT_GT(h.table_size(), 8192u);
  EXPECT_TRUE(all_counts_are(h, 3));
  // Each colour adds 3 * 3 = 9; after the second build below it is 6 * 6 = 36.
  EXPECT_EQ(h.sum_squares(), 9.0 * kColours);

  const std::size_t before = h.table_size();
  // Called directly to force one more doubling with the table already filled. The number of
  // colours and their counts must not change.
  h.rehash();
  EXPECT_EQ(h.table_size(), 2 * before);
  EXPECT_EQ(h.colours(), static_cast<std::size_t>(kColours));
  EXPECT_TRUE(all_counts_are(h, 3));

  // The used list must point at the moved entries: accumulating and clearing both go through it.
  ASSERT_TRUE(h.build(image, true));
  EXPECT_EQ(h.colours(), static_cast<std::size_t>(kColours));
  EXPECT_TRUE(all_counts_are(h, 6));
  EXPECT_EQ(h.sum_squares(), 36.0 * kColours);
  // Black is not among the 20000 colours, so all of those must read 0 afterwards and the sum of
  // squares is 4 * 4 = 16.
  ASSERT_TRUE(h.build(uniform(2, 2, {0, 0, 0}), false));
  EXPECT_EQ(h.colours(), 1u);
  EXPECT_EQ(h.count_of(0, 0, 0), 4u);
  EXPECT_TRUE(all_counts_are(h, 0));
  EXPECT_EQ(h.sum_squares(), 16.0);

  StartupHistogram empty;
  // Growing a table that does not exist yet creates the first one, with 8192 entries.
  empty.rehash();
  EXPECT_EQ(empty.table_size(), 8192u);
  EXPECT_EQ(empty.colours(), 0u);
}

TEST(StartupHistogram, ReleaseStorageFreesEverything) {
  StartupHistogram h;
  ASSERT_TRUE(h.build(distinct_colours(10000, 2), false));
  ASSERT_GT(h.storage_bytes(), 0u);
  h.release_storage();
  EXPECT_EQ(h.table_size(), 0u);
  EXPECT_EQ(h.used_capacity(), 0u);
  EXPECT_EQ(h.storage_bytes(), 0u);
  EXPECT_EQ(h.colours(), 0u);
  EXPECT_EQ(h.total(), 0.0);
  EXPECT_EQ(h.sum_squares(), 0.0);
  // A lookup has to work without a table and answer 0.
  EXPECT_EQ(h.count_of(colour(5)[0], colour(5)[1], colour(5)[2]), 0u);
  // Usable again afterwards.
  ASSERT_TRUE(h.build(uniform(3, 3, {9, 9, 9}), true));
  EXPECT_EQ(h.count_of(9, 9, 9), 9u);
  EXPECT_EQ(h.total(), 9.0);
}

TEST(StartupHistogram, BuildRejectsOtherImagesBeforeTouchingTheCounts) {
  // Wrong channel count, wrong depth, no data at all, and an image of the right type with zero
  // rows. The last one shows that the type check alone is not enough.
  const cv::Mat bad[] = {
      cv::Mat(4, 4, CV_8UC1, cv::Scalar(7)),        cv::Mat(4, 4, CV_8UC4, cv::Scalar(7, 7, 7, 7)),
      cv::Mat(4, 4, CV_16UC3, cv::Scalar(7, 7, 7)), cv::Mat(),
      cv::Mat(4, 4, CV_8UC3).rowRange(0, 0),  // right type, no pixels
  };
  for (const cv::Mat& image : bad) {
    SCOPED_TRACE(cv::typeToString(image.type()) + " " + std::to_string(image.total()));
    StartupHistogram h;
    // Gives the histogram 4 pixels to lose. The rejected call passes accumulate = false, so
    // clearing before the check would show as a count of 0.
    ASSERT_TRUE(h.build(uniform(2, 2, {1, 2, 3}), false));
    try {
      h.build(image, false);
      // Reached only when build() returns normally, which is the failure here.
      ADD_FAILURE() << "no exception";
    } catch (const cv::Exception& e) {
      EXPECT_EQ(e.code, cv::Error::StsAssert);
      EXPECT_NE(e.err.find("CV_8UC3"), std::string::npos) << e.err;
    }
    EXPECT_EQ(h.count_of(1, 2, 3), 4u);
    EXPECT_EQ(h.total(), 4.0);
  }
}

TEST(StartupHistogram, RejectionNamesTheCompactConditionAndTheQualifiedFunction) {
  // Regression: CV_Assert kept the source spacing and named the function "build".
  StartupHistogram h;
  try {
    h.build(cv::Mat(4, 4, CV_8UC1, cv::Scalar(7)), false);
    ADD_FAILURE() << "no exception";
  } catch (const cv::Exception& e) {
    // err, func and file hold the parts of the message separately, so condition and function name
    // can be compared exactly. The file is matched by a part of its name only, since the path
    // depends on the build.
    EXPECT_EQ(e.err, "image.type()==CV_8UC3&&!image.empty()");
    EXPECT_EQ(e.func, "orv::classic::StartupHistogram::build");
    EXPECT_NE(e.file.find("startup_histogram"), std::string::npos) << e.file;
    EXPECT_NE(std::string(e.what()).find("image.type()==CV_8UC3"), std::string::npos) << e.what();
  }
}

TEST(StartupHistogram, ColourLimitStopsTheBuildAndBoundsStorage) {
  // 1.92 million random pixels hold far more than 2^20 distinct colours.
  const cv::Mat frame = noise(1200, 1600, 21);
  constexpr std::uint64_t kMax = StartupHistogram::kMaxColours;
  StartupHistogram h;
  // Reaching the limit is reported by returning false, not by an exception, and the histogram
  // stops at exactly the maximum number of colours.
  EXPECT_FALSE(h.build(frame, false));
  EXPECT_EQ(h.colours(), kMax);
  // At most a half-full table of 2 * kMax entries and a used list of at most twice its length.
  EXPECT_LE(h.storage_bytes(), 8 * (2 * kMax) + 4 * (2 * kMax));
  // A small frame afterwards fits again.
  EXPECT_TRUE(h.build(uniform(4, 4, {3, 3, 3}), false));
  EXPECT_EQ(h.colours(), 1u);
}

// ---------------------------------------------------------------------------------------------
// One step of the start-up check

TEST(StartupCheckStep, WindowFollowsTheRequestedRate) {
  // The rate is cut to a whole number and held between 15 and 60: 59.9 gives 59, 15.9 gives 15,
  // and 0 and 240 give the two ends.
  const struct {
    double fps;
    int window;
  } cases[] = {{0.0, 15},  {5.0, 15},  {14.9, 15}, {15.0, 15},  {15.9, 15},
               {30.0, 30}, {59.9, 59}, {60.0, 60}, {120.0, 60}, {240.0, 60}};
  for (const auto& c : cases) EXPECT_EQ(orv::capture::startup_window(c.fps), c.window) << c.fps;
}

TEST(StartupCheckStep, BlackFramesAreSkippedUntilTheWindowIsFull) {
  const cv::Mat black = uniform(6, 8, {0, 0, 0});
  for (int window : {15, 30, 60}) {
    SCOPED_TRACE(window);
    SlotStats s;
    // Frames 1 to window - 1 are only counted. Neither histogram may allocate a table for them.
    for (int frame = 1; frame < window; ++frame) {
      ASSERT_FALSE(orv::capture::startup_histogram_check(s, black, window)) << frame;
      EXPECT_EQ(s.black_reads, frame);
      ASSERT_FALSE(s.first_histogram_taken) << frame;
      EXPECT_EQ(s.histograms[0].table_size() + s.histograms[1].table_size(), 0u);
    }
    // Frame W: the first histogram.
    EXPECT_FALSE(orv::capture::startup_histogram_check(s, black, window));
    EXPECT_TRUE(s.first_histogram_taken);
    EXPECT_EQ(s.black_reads, window);
    EXPECT_EQ(s.histogram_reads, 0);
    EXPECT_EQ(s.correlation, -1.0);
    // 6 * 8 = 48 black pixels. The two counts are added, so the test does not depend on which
    // histogram is filled first.
    EXPECT_EQ(s.histograms[0].count_of(0, 0, 0) + s.histograms[1].count_of(0, 0, 0), 48u);
    // Frame W + 1: the same picture again.
    EXPECT_TRUE(orv::capture::startup_histogram_check(s, black, window));
    EXPECT_TRUE(s.ready);
    EXPECT_NEAR(s.correlation, 1.0, 1e-12);
    EXPECT_EQ(s.histogram_reads, 1);
    EXPECT_EQ(s.black_reads, window);
    EXPECT_FALSE(s.colour_limit_reached);
    expect_storage_released(s);
    // Ready is final.
    EXPECT_TRUE(orv::capture::startup_histogram_check(s, noise(4, 4, 1), window));
    EXPECT_EQ(s.histogram_reads, 1);
    EXPECT_NEAR(s.correlation, 1.0, 1e-12);
    expect_storage_released(s);
  }
}

TEST(StartupCheckStep, FirstComparisonDecidesOnTheThreshold) {
  // c2 is c1 with blue and red swapped, so the two share no bin. With N bins the correlation of
  // two such single colours is (-1/N) / (1 - 1/N) = -1 / (N - 1).
  const cv::Vec3b c1{10, 20, 30};
  const cv::Vec3b c2{30, 20, 10};
  const cv::Mat palette_frame = palette_image(12, 12, {{1, 2, 3}, {40, 50, 60}, {200, 0, 9}}, 4);
  struct Case {
    const char* what;
    cv::Mat first, second;
    bool ready;
    double r;
    double tolerance;
  };
  // The last two rows enclose the threshold: 14 foreign pixels beside 100 give 100 / 100.975 =
  // 0.9903 and pass, 15 give 100 / 101.119 = 0.9889 and fail. Their tolerance is 1e-5 because the
  // cosine leaves out the tiny mean over 2^24 bins.
  const Case cases[] = {
      {"identical frames", palette_frame, palette_frame.clone(), true, 1.0, 1e-12},
      {"same uniform colour", uniform(6, 8, c1), uniform(6, 8, c1), true, 1.0, 1e-12},
      // Disjoint single colours: r = -1 / (2^24 - 1), just below 0.
      {"different uniform colours", uniform(6, 8, c1), uniform(6, 8, c2), false,
       -1.0 / (kBins - 1.0), 1e-15},
      // Two-bin vectors (100, 0) and (100, k): r is close to their cosine 100 / sqrt(100² + k²).
      {"cosine 0.9903 passes", uniform(10, 10, c1), two_colours(100, c1, 14, c2), true,
       100.0 / std::sqrt(100.0 * 100.0 + 14.0 * 14.0), 1e-5},
      {"cosine 0.9889 does not", uniform(10, 10, c1), two_colours(100, c1, 15, c2), false,
       100.0 / std::sqrt(100.0 * 100.0 + 15.0 * 15.0), 1e-5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SlotStats s;
    EXPECT_FALSE(orv::capture::startup_histogram_check(s, c.first, 30));
    EXPECT_TRUE(s.first_histogram_taken);
    EXPECT_EQ(s.histogram_reads, 0);
    EXPECT_EQ(orv::capture::startup_histogram_check(s, c.second, 30), c.ready);
    EXPECT_EQ(s.ready, c.ready);
    EXPECT_EQ(s.histogram_reads, 1);
    EXPECT_EQ(s.black_reads, 0);
    EXPECT_NEAR(s.correlation, c.r, c.tolerance);
    // A slot that is not ready keeps its histograms, as later frames are added to them.
    if (c.ready) expect_storage_released(s);
  }
}

TEST(StartupCheckStep, ComparesRunningSumsOfAlternateFrames) {
  // X, Y, Y: the third step compares Y with X + Y (cosine 1/sqrt 2), not Y with Y.
  const cv::Mat x = uniform(8, 8, {10, 20, 30});
  const cv::Mat y = uniform(8, 8, {30, 20, 10});
  // The first step puts X in one histogram, the second Y in the other, and the third adds Y to the
  // first. X + Y against Y is then 64 * 64 / (64 * sqrt(2) * 64) = 0.707, too low to be ready.
  SlotStats s;
  EXPECT_FALSE(orv::capture::startup_histogram_check(s, x, 30));
  EXPECT_FALSE(orv::capture::startup_histogram_check(s, y, 30));
  EXPECT_LT(s.correlation, 0.0);
  EXPECT_FALSE(orv::capture::startup_histogram_check(s, y, 30));
  EXPECT_NEAR(s.correlation, 1.0 / std::sqrt(2.0), 1e-5);
  EXPECT_EQ(s.histogram_reads, 2);
  EXPECT_FALSE(s.ready);
  // Three frames of 64 pixels are all still counted, so no step has started a histogram over.
  EXPECT_EQ(s.histograms[0].total() + s.histograms[1].total(), 3 * 64.0);
}

TEST(StartupCheckStep, BlackFramesCountOnlyBeforeTheFirstHistogram) {
  const cv::Mat black = uniform(6, 8, {0, 0, 0});
  SlotStats s;
  // Three black frames are well below the window of 15, so they are skipped and counted.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(orv::capture::startup_histogram_check(s, black, 15));
  EXPECT_EQ(s.black_reads, 3);
  EXPECT_FALSE(orv::capture::startup_histogram_check(s, uniform(6, 8, {50, 60, 70}), 15));
  EXPECT_TRUE(s.first_histogram_taken);
  // This black frame is compared like any other. The comparison counter moves and black_reads
  // stays at 3.
  EXPECT_FALSE(orv::capture::startup_histogram_check(s, black, 15));
  EXPECT_EQ(s.black_reads, 3);
  EXPECT_EQ(s.histogram_reads, 1);
  EXPECT_LT(s.correlation, 0.0);
}

TEST(StartupCheckStep, ChangingFramesAreReadyWhenTheWindowIsUsedUp) {
  for (int window : {15, 20}) {
    SCOPED_TRACE(window);
    SlotStats s;
    // The first frame only fills a histogram and is not counted as a comparison, so a window of 15
    // takes 16 frames.
    EXPECT_FALSE(orv::capture::startup_histogram_check(s, noise(16, 16, 100), window));
    for (int step = 1; step <= window; ++step) {
      const bool ready =
          orv::capture::startup_histogram_check(s, noise(16, 16, 100 + step), window);
      EXPECT_EQ(s.histogram_reads, step);
      EXPECT_LT(s.correlation, 0.5) << step;
      // Ready exactly at the last step, although the pictures never matched. The used-up window
      // ends the check, not the correlation.
      ASSERT_EQ(ready, step == window) << step;
    }
    EXPECT_TRUE(s.ready);
    EXPECT_FALSE(s.colour_limit_reached);
    expect_storage_released(s);
  }
}

TEST(StartupCheckStep, ColourLimitEndsTheCheckAsReady) {
  const cv::Mat noisy = noise(1200, 1600, 33);
  struct Case {
    const char* what;
    std::vector<cv::Mat> before;
    int histogram_reads;
  };
  // The limit can be hit in the first build or in a later one. In the second case the step still
  // counts as a histogram read, although its build was cut short.
  const Case cases[] = {
      {"noisy first frame", {}, 0},
      {"noisy second frame", {uniform(8, 8, {1, 2, 3})}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SlotStats s;
    for (const cv::Mat& f : c.before) ASSERT_FALSE(orv::capture::startup_histogram_check(s, f, 30));
    EXPECT_TRUE(orv::capture::startup_histogram_check(s, noisy, 30));
    EXPECT_TRUE(s.ready);
    EXPECT_TRUE(s.colour_limit_reached);
    EXPECT_EQ(s.histogram_reads, c.histogram_reads);
    expect_storage_released(s);
  }
}

TEST(StartupCheckStep, ResetClearsStateAndStorage) {
  SlotStats s;
  // Set by hand, because the noise frames below do not count as black and would leave nothing to
  // reset.
  s.black_reads = 4;
  ASSERT_FALSE(orv::capture::startup_histogram_check(s, noise(8, 8, 1), 30));
  ASSERT_FALSE(orv::capture::startup_histogram_check(s, noise(8, 8, 2), 30));
  // Makes sure there is storage to free; otherwise the checks after the reset would prove nothing.
  ASSERT_GT(s.histograms[0].storage_bytes() + s.histograms[1].storage_bytes(), 0u);
  orv::capture::reset_slot_stats(s);
  EXPECT_EQ(s.black_reads, 0);
  EXPECT_EQ(s.histogram_reads, 0);
  EXPECT_FALSE(s.first_histogram_taken);
  EXPECT_FALSE(s.ready);
  EXPECT_FALSE(s.colour_limit_reached);
  EXPECT_EQ(s.correlation, -1.0);
  expect_storage_released(s);
}

// ---------------------------------------------------------------------------------------------
// The start-up check thread on a slot of its own

class StartupWorker : public ::testing::Test {
 protected:
  void TearDown() override {
    // The flag is set before the notification, so a worker sleeping on the signal wakes and sees
    // it. The join has to come before the members are destroyed: the thread uses slot_, and
    // destroying a joinable std::thread terminates the program.
    slot_.stop_requested = true;
    slot_.frame_signal.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Prepares the slot before the thread exists, so the worker never sees it half set. An earlier
  // thread must have been joined, because assigning to a joinable std::thread terminates the
  // program.
  void start(double requested_fps) {
    {
      std::lock_guard<std::mutex> lock(slot_.mutex);
      slot_.classic_startup_ready = false;
      slot_.requested_fps = requested_fps;
      slot_.running = true;
    }
    thread_ = std::thread([this] {
      orv::capture::startup_check_worker(slot_);
      // Set after the worker function has returned, so ended_ means that the check itself is over.
      ended_ = true;
    });
  }

  // Polls the flag because std::thread has no join with a time limit; a plain join would hang the
  // test on a worker that never ends.
  bool ended_within(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!ended_) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // The condition runs with the slot's mutex held, so it may read slot fields but must not lock
  // again. It is checked on each notification and once more at the timeout, and the result says
  // whether it held.
  bool wait_until(const std::function<bool(const CameraSlot&)>& done,
                  std::chrono::milliseconds limit = 20s) {
    std::unique_lock<std::mutex> lock(slot_.mutex);
    return slot_.frame_signal.wait_for(lock, limit, [&] { return done(slot_); });
  }

  void publish(const cv::Mat& frame) {
    const double t = orv::classic::monotonic_ms();
    slot_.publish_frame(frame, t, t);
  }

  CameraSlot slot_{0};
  std::thread thread_;
  // Atomic because the worker thread writes it while the test reads it without the mutex.
  std::atomic<bool> ended_{false};
};

TEST_F(StartupWorker, SkipsBlackFramesThenComparesAndEnds) {
  start(5.0);  // window 15
  const cv::Mat black = uniform(8, 8, {0, 0, 0});
  for (int frame = 1; frame <= 15; ++frame) {
    publish(black);
    // Waits for each frame to be counted before the next is published. Otherwise a new frame could
    // replace one the worker has not taken yet, and the count would fall short.
    ASSERT_TRUE(wait_until([frame](const CameraSlot& s) { return s.classic_black_reads == frame; }))
        << frame;
    // wait_until() has given its lock back, so the fields need a new one. It ends with the loop
    // body, before the next publish.
    std::lock_guard<std::mutex> lock(slot_.mutex);
    EXPECT_FALSE(slot_.classic_startup_ready);
    EXPECT_EQ(slot_.classic_histogram_reads, 0);
    EXPECT_EQ(slot_.classic_histogram_correlation, -1.0);
    if (frame < 15) {
      EXPECT_EQ(slot_.startup_histogram_bytes, 0u) << frame;
    } else {
      EXPECT_GE(slot_.startup_histogram_bytes, 8u * 8192u);  // the first histogram's table
    }
  }
  // Frame 16 is the first comparison, black against black, so the correlation is 1 and the check
  // ends.
  publish(black);
  ASSERT_TRUE(wait_until([](const CameraSlot& s) { return s.classic_startup_ready; }));
  ASSERT_TRUE(ended_within(20s));
  {
    std::lock_guard<std::mutex> lock(slot_.mutex);
    EXPECT_EQ(slot_.classic_black_reads, 15);
    EXPECT_EQ(slot_.classic_histogram_reads, 1);
    EXPECT_NEAR(slot_.classic_histogram_correlation, 1.0, 1e-12);
    EXPECT_EQ(slot_.startup_histogram_bytes, 0u);
    EXPECT_GT(slot_.startup_histogram_ms, 0.0);
    // No frame was replaced, thanks to the waiting after each publish.
    EXPECT_EQ(slot_.startup_replaced_frames, 0);
    EXPECT_TRUE(slot_.startup_frame.empty());
    EXPECT_TRUE(slot_.error.empty());
  }
  // Once ready, publication no longer hands frames to the check.
  publish(noise(8, 8, 3));
  std::lock_guard<std::mutex> lock(slot_.mutex);
  EXPECT_TRUE(slot_.startup_frame.empty());
}

TEST_F(StartupWorker, IdenticalPicturesAreReadyAtTheFirstComparison) {
  start(30.0);
  const cv::Mat frame = palette_image(16, 16, {{1, 2, 3}, {40, 50, 60}}, 9);
  publish(frame);
  // The first histogram moves neither the black count nor the comparison count, so its published
  // size is the only sign that the first frame was taken and processed.
  ASSERT_TRUE(wait_until([](const CameraSlot& s) { return s.startup_histogram_bytes > 0; }));
  publish(frame);
  ASSERT_TRUE(wait_until([](const CameraSlot& s) { return s.classic_startup_ready; }));
  ASSERT_TRUE(ended_within(20s));
  std::lock_guard<std::mutex> lock(slot_.mutex);
  EXPECT_EQ(slot_.classic_black_reads, 0);
  EXPECT_EQ(slot_.classic_histogram_reads, 1);
  EXPECT_NEAR(slot_.classic_histogram_correlation, 1.0, 1e-12);
  EXPECT_EQ(slot_.startup_histogram_bytes, 0u);
}

// A stop while a step runs ends the thread without publishing that step. The step itself runs
// to completion (a noisy frame makes it ready at the colour limit), so the unpublished result
// is visible in the slot's working state.
TEST_F(StartupWorker, StopDuringAStepPublishesNothing) {
  for (bool startup_only : {false, true}) {
    SCOPED_TRACE(startup_only ? "startup_stop_requested" : "stop_requested");
    // Both passes use the same slot, so the flags, the end marker and the working state are put
    // back first. Without the reset the ready state of the first pass would carry over to the
    // second.
    if (thread_.joinable()) thread_.join();
    ended_ = false;
    slot_.stop_requested = false;
    slot_.startup_stop_requested = false;
    {
      std::lock_guard<std::mutex> lock(slot_.mutex);
      orv::capture::reset_slot_stats(slot_.startup);
    }
    start(30.0);
    // 1.92 million pixels make the step long enough for the stop to be set while it runs.
    publish(noise(1200, 1600, 40));
    bool published_first = false;
    for (;;) {
      std::unique_lock<std::mutex> lock(slot_.mutex);
      if (slot_.startup_frame.empty()) {  // taken: the step runs now, outside the lock
        // Looking at the results and setting the flag happen under one lock, so a result published
        // before the stop is noticed. In that case the run says nothing about the rule, and the
        // test is skipped below.
        published_first = slot_.classic_startup_ready || slot_.startup_histogram_ms > 0;
        (startup_only ? slot_.startup_stop_requested : slot_.stop_requested) = true;
        break;
      }
      // The lock must be released before yielding, or the worker could never take the frame.
      lock.unlock();
      std::this_thread::yield();
    }
    slot_.frame_signal.notify_all();
    ASSERT_TRUE(ended_within(20s));
    // After the join the working state slot_.startup can be read without a lock, as its only other
    // user is gone.
    thread_.join();
    if (published_first) GTEST_SKIP() << "the step finished before the stop could be set";
    EXPECT_TRUE(slot_.startup.ready);
    EXPECT_TRUE(slot_.startup.colour_limit_reached);
    std::lock_guard<std::mutex> lock(slot_.mutex);
    EXPECT_FALSE(slot_.classic_startup_ready);
    EXPECT_EQ(slot_.startup_histogram_ms, 0.0);
    EXPECT_EQ(slot_.startup_histogram_bytes, 0u);
    EXPECT_EQ(slot_.classic_histogram_correlation, -1.0);
    EXPECT_TRUE(slot_.error.empty());
    // A plain stop leaves running set and no error, unlike a failed check.
    EXPECT_TRUE(slot_.running);
  }
}

TEST_F(StartupWorker, EndsOnStopFlagsAndErrorsWithoutAFrame) {
  const struct {
    const char* what;
    std::function<void(CameraSlot&)> set;
  } cases[] = {
      {"stop_requested", [](CameraSlot& s) { s.stop_requested = true; }},
      {"startup_stop_requested", [](CameraSlot& s) { s.startup_stop_requested = true; }},
      {"error", [](CameraSlot& s) { s.error = "CAMERA_UNAVAILABLE"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (thread_.joinable()) thread_.join();
    ended_ = false;
    slot_.stop_requested = false;
    slot_.startup_stop_requested = false;
    {
      // The slot is shared by all cases, so an error left over would end the next worker at once.
      std::lock_guard<std::mutex> lock(slot_.mutex);
      slot_.error.clear();
    }
    start(30.0);
    {
      std::lock_guard<std::mutex> lock(slot_.mutex);
      // The worker may already be waiting for a frame or may not have begun; it has to end in both
      // situations.
      c.set(slot_);
    }
    // Setting the flag alone does not wake a thread that waits on the signal.
    slot_.frame_signal.notify_all();
    ASSERT_TRUE(ended_within(20s));
    // A frame published afterwards stays untaken.
    publish(uniform(8, 8, {9, 9, 9}));
    std::lock_guard<std::mutex> lock(slot_.mutex);
    EXPECT_FALSE(slot_.startup_frame.empty());
    EXPECT_FALSE(slot_.classic_startup_ready);
    EXPECT_EQ(slot_.startup_histogram_bytes, 0u);
    // Drops the untaken frame, so the worker of the next case does not find one waiting.
    slot_.startup_frame.release();
  }
}

TEST_F(StartupWorker, WrongFrameTypeFailsTheCamera) {
  const cv::Mat gray(8, 8, CV_8UC1, cv::Scalar(50));
  std::string assertion;
  // Triggers the same exception directly to get its full text, so the expected message need not be
  // written out in the test.
  try {
    StartupHistogram().build(gray, true);
  } catch (const cv::Exception& e) {
    assertion = e.what();
  }
  ASSERT_FALSE(assertion.empty());

  start(30.0);
  {
    std::lock_guard<std::mutex> lock(slot_.mutex);
    slot_.startup_frame = gray;  // publication never passes such a frame; the check guards anyway
  }
  // The frame was put in by hand and not by publish(), so the worker has to be woken here.
  slot_.frame_signal.notify_all();
  ASSERT_TRUE(wait_until([](const CameraSlot& s) { return !s.error.empty(); }));
  ASSERT_TRUE(ended_within(20s));
  std::lock_guard<std::mutex> lock(slot_.mutex);
  // The slot's error is a fixed prefix followed by the exception's own text. The failure also
  // clears running and requests a stop, and the slot never becomes ready.
  EXPECT_EQ(slot_.error, "CAMERA_STARTUP_CHECK_FAILED: " + assertion);
  EXPECT_FALSE(slot_.running);
  EXPECT_TRUE(slot_.stop_requested);
  EXPECT_FALSE(slot_.classic_startup_ready);
}

}  // namespace
