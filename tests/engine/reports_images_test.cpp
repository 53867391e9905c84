// Event pictures of the round reports, drawn from rendered board frames. The recorder test at
// the end writes a real report folder into <build>/report-pictures for a person to look at.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <unistd.h>

#include <atomic>

#include "boardsim.h"
#include "common/matrix_json.h"
#include "common/picture_memory.h"
#include "reports/event_images.h"
#include "reports/folder_format.h"
#include "reports/recorder.h"
#include "reports_test_support.h"

namespace orv::reports {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace sim = orv::boardsim;

// Tests the drawing of event pictures and the writer that stores them, on a synthetic board where
// the pixel of a board position can be computed. RenderedRound renders three cameras with no dart,
// one dart and two darts, and builds result documents to match; the drawing tests then look for
// exact colours at projected points. A counting OpenCV allocator measures how much picture memory
// the writer holds during a round. The last test sends such a round through the recorder and
// leaves the folder on disk.
const std::vector<double> kRadii = {6.35, 15.9, 97, 107, 160, 170};
// The rendered board's rings.
const std::vector<double> kSimRadii = {6.35, 15.9, 99, 107, 162, 170};

// Positions are in millimetres with y pointing down, so the 20 is at negative y. Segments count
// clockwise from the 20, 18 degrees wide and centred on their number: (100, 0) is at 90 degrees,
// 90 / 18 = 5, the 6. The ring is the number of radii the distance has reached, so 106.99 gives 3
// and 107.0 gives 4; at 230 mm it is 7. Points in the bull get a segment as well.
TEST(ReportPictures, BoardPointsAreClassifiedBySegmentAndRing) {
  struct Case {
    double x, y;
    int segment, ring;
  };
  const Case cases[] = {
      {0, -100, 0, 3},   // the 20, treble
      {100, 0, 5, 3},    // the 6
      {0, 5, 10, 0},     // inner bull, below the centre
      {0, 200, 10, 6},   // outside the double, the 3 at the bottom
      {0, 230, 10, 7},   // off the board
      {0, -16, 0, 2},    // 15.9 is the outer bull's edge
      {0, -165, 0, 5},   // double 20
      {-100, 0, 15, 3},  // the 11
      {0, 100, 10, 3},   // the 3
      {std::sin(9.5 * M_PI / 180) * 50, -std::cos(9.5 * M_PI / 180) * 50, 1, 2},  // the 1
      {std::sin(8.5 * M_PI / 180) * 50, -std::cos(8.5 * M_PI / 180) * 50, 0, 2},
      {0, -106.99, 0, 3},
      {0, -107.0, 0, 4},
  };
  for (const Case& c : cases) {
    const BoardPointClass got = classify_board_point(c.x, c.y, kRadii);
    EXPECT_EQ(got.segment, c.segment) << c.x << ", " << c.y;
    EXPECT_EQ(got.ring, c.ring) << c.x << ", " << c.y;
  }
}

// The list is taken whole or not at all: five values with a text among them give kRadii in full,
// as does a missing key.
TEST(ReportPictures, RingRadiiNeedSixNumbers) {
  EXPECT_EQ(ring_radii_from({{"ring_radii", {7, 17, 97, 107, 160, 170}}}),
            (std::vector<double>{7, 17, 97, 107, 160, 170}));
  EXPECT_EQ(ring_radii_from({{"ring_radii", {7, "x", 97, 107, 160}}}), kRadii);
  EXPECT_EQ(ring_radii_from(json::object()), kRadii);
}

// Three rendered cameras: the empty board, one dart in the treble 20, a second dart lower left.
class RenderedRound : public ::testing::Test {
 protected:
  // Runs once before the suite's first test, so the nine pictures are rendered a single time and
  // shared. Tests must not draw into them: copies of a cv::Mat, those from frames included, point
  // at the same pixels.
  static void SetUpTestSuite() {
    cameras = sim::default_cameras(1280, 720, false, 3);
    sim::RenderOptions options;
    options.supersample = false;
    sim::Scene none, one, two;
    one.darts.push_back(first());
    // The first dart stays where it was, so the second is the sole difference between one_dart and
    // two_darts.
    two.darts = {first(), second()};
    for (int i = 0; i < 3; ++i) {
      empty[i] = sim::render_view(cameras[i], none, options);
      one_dart[i] = sim::render_view(cameras[i], one, options);
      two_darts[i] = sim::render_view(cameras[i], two, options);
    }
  }
  static sim::Dart first() {
    sim::Dart d;
    d.tip_mm = {0, -103};
    return d;
  }
  // The tip is 75 mm from the centre, about 233 degrees clockwise from the 20. 233 / 18 rounds to
  // segment 13, the single 16.
  static sim::Dart second() {
    sim::Dart d;
    d.tip_mm = {-60, 45};
    d.style = 1;
    return d;
  }
  // The renderer's y axis points up while board positions here have it pointing down, hence the
  // sign change. Without it a dart in the 20 would be looked for at the 3.
  static cv::Point2d pixel(int camera, cv::Point2d board_mm, double height_mm = 0) {
    return sim::project(cameras[camera], {board_mm.x, -board_mm.y, height_mm});
  }
  static json calibrations() {
    json all = json::array();
    for (const auto& c : cameras) {
      const cv::Matx33d H = sim::board_to_image(c);
      orv::runtime::Matrix33 m;
      for (int k = 0; k < 9; ++k) m[k] = H.val[k];
      all.push_back(orv::runtime::matrix33_to_json(m));
    }
    return all;
  }
  // A candidate result as the engine reports it, with the 3-D overlay of the newest dart.
  static json candidate(const std::vector<sim::Dart>& darts, double tip_height = 0) {
    // Entries keep the order of `darts`, so the newest is last. Tests alter that one through
    // back(), and the overlay below is built for it.
    json entries = json::array();
    for (const sim::Dart& d : darts) {
      entries.push_back({{"board_xy_nominal_mm", {d.tip_mm.x, d.tip_mm.y}},
                         {"field", {{"selected_field", sim::expected_field(d.tip_mm)}}}});
    }
    json cams = json::object();
    const cv::Point2d tip = darts.back().tip_mm;
    for (int i = 0; i < 3; ++i) {
      // Projects the point `h` millimetres above the tip's place on the board into camera i.
      // Heights 0, 25 and 110 give the tip, base and top of a rod standing straight out from the
      // board.
      auto at = [&](double h) {
        const cv::Point2d p = pixel(i, tip, h);
        return json::array({p.x, p.y});
      };
      // tip_height is passed on as a number and does not move the tip pixel, so a test can change
      // the height and still look for the tip in the same place.
      cams["CAM_" + std::to_string(i + 1)] = {
          {"base", at(25)}, {"top", at(110)}, {"tip", at(0)}, {"tip_height_mm", tip_height}};
    }
    return {{"status", "DART_CANDIDATE"},
            {"reason", ""},
            {"entries", entries},
            {"calibrations", calibrations()},
            {"dart_3d",
             {{"overlay", {{"cameras", cams}, {"tilt_deg", 4.0}}}, {"rod", {{"cameras", 3}}}}}};
  }
  static std::vector<cv::Mat> frames(const std::array<cv::Mat, 3>& a) { return {a[0], a[1], a[2]}; }

  static inline std::array<sim::SimCamera, 3> cameras;
  static inline std::array<cv::Mat, 3> empty, one_dart, two_darts;
};

// Reads the nearest pixel, blue first. The point must lie inside the image, as at has no range
// check in release builds.
cv::Vec3b at(const cv::Mat& image, cv::Point2d p) {
  return image.at<cv::Vec3b>(static_cast<int>(std::lround(p.y)),
                             static_cast<int>(std::lround(p.x)));
}

// Both bounds of inRange are the same colour, so blended pixels are not counted. The area is cut
// to the image first, because cv::Mat throws on a Rect that reaches outside.
int count_colour(const cv::Mat& image, cv::Vec3b colour, cv::Rect area) {
  cv::Mat mask;
  cv::inRange(image(area & cv::Rect(0, 0, image.cols, image.rows)), colour, colour, mask);
  return cv::countNonZero(mask);
}

TEST_F(RenderedRound, DiffImageColoursTheNewDartGreenAndEarlierDartsYellow) {
  const cv::Vec3b green(60, 220, 60), yellow(0, 210, 255), red(40, 40, 230);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const cv::Point2d tip1 = pixel(i, first().tip_mm), tip2 = pixel(i, second().tip_mm);
    // The current picture comes first, then the one before it, the empty board and the pixel of
    // the new tip. Change since the previous picture is motion; what already set that picture
    // apart from the empty board is an earlier dart.
    const cv::Mat view = event_diff_image(two_darts[i], one_dart[i], empty[i], tip2);
    const cv::Rect near2(static_cast<int>(tip2.x) - 60, static_cast<int>(tip2.y) - 200, 120, 260);
    const cv::Rect near1(static_cast<int>(tip1.x) - 60, static_cast<int>(tip1.y) - 200, 120, 260);
    // The motion regions touching the tip are green; parts of the dart that the median filter
    // cut off from the tip (the thin shaft) show as other motion.
    EXPECT_GT(count_colour(view, green, near2), 20);
    EXPECT_GT(count_colour(view, green, near2) + count_colour(view, red, near2), 300);
    EXPECT_EQ(count_colour(view, green, near1), 0);
    EXPECT_GT(count_colour(view, yellow, near1), 100);
    // Where nothing changed the picture is the dimmed grey image.
    cv::Mat grey;
    cv::cvtColor(two_darts[i], grey, cv::COLOR_BGR2GRAY);
    EXPECT_NEAR(view.at<cv::Vec3b>(5, 5)[0], grey.at<std::uint8_t>(5, 5) * 0.6, 1.0);
  }
  // Away from the point the same motion is red.
  const cv::Mat elsewhere = event_diff_image(two_darts[0], one_dart[0], cv::Mat(), {5, 5});
  EXPECT_GT(count_colour(elsewhere, red, cv::Rect(0, 0, 1280, 720)), 100);
  EXPECT_EQ(count_colour(elsewhere, green, cv::Rect(0, 0, 1280, 720)), 0);
}

TEST_F(RenderedRound, WithoutEarlierImagesTheDiffImageIsPlainGrey) {
  const cv::Mat view =
      event_diff_image(one_dart[0], cv::Mat(), cv::Mat(), pixel(0, first().tip_mm));
  std::vector<cv::Mat> channels;
  cv::split(view, channels);
  EXPECT_EQ(cv::norm(channels[0], channels[1], cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(channels[0], channels[2], cv::NORM_INF), 0.0);
}

TEST_F(RenderedRound, BoardOverlayLiesOnTheRenderedBoardAndMarksTheHitField) {
  const cv::Matx33d H = sim::board_to_image(cameras[1]);
  // The board is drawn flat with the field of the given point marked, then warped into the camera
  // by H. Colours are therefore checked at projected points; 103 mm lies within the rendered
  // treble ring of 99 to 107 mm.
  const cv::Mat overlay = draw_board_overlay({1280, 720}, H, draw_board_picture(kSimRadii, first().tip_mm));
  EXPECT_EQ(at(overlay, pixel(1, {0, -103})), cv::Vec3b(40, 170, 245)) << "treble 20 marked";
  const double a = 18 * M_PI / 180;
  EXPECT_EQ(at(overlay, pixel(1, {103 * std::sin(a), -103 * std::cos(a)})), cv::Vec3b(90, 175, 80))
      << "treble 1: odd segment, green";
  EXPECT_EQ(at(overlay, pixel(1, {0, 103})), cv::Vec3b(70, 70, 225)) << "treble 3: even, red";
  EXPECT_EQ(at(overlay, pixel(1, {0, 0})), cv::Vec3b(70, 70, 225)) << "bull";
  EXPECT_EQ(at(overlay, pixel(1, {0, -130})), cv::Vec3b(28, 28, 28)) << "single 20: dark";
  EXPECT_EQ(at(overlay, {3, 3}), cv::Vec3b(0, 0, 0)) << "outside the board picture";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A position that is not a number marks no field, so the treble 20 shows its usual red again.
  const cv::Mat unmarked = draw_board_overlay({1280, 720}, H, draw_board_picture(kSimRadii, {nan, nan}));
  EXPECT_EQ(at(unmarked, pixel(1, {0, -103})), cv::Vec3b(70, 70, 225));
  // A matrix without an inverse gives a black overlay instead of an error. reshape(1) is needed
  // because countNonZero takes a single channel.
  const cv::Mat singular = draw_board_overlay({64, 36}, cv::Matx33d::zeros(), draw_board_picture(kSimRadii, {0, 0}));
  EXPECT_EQ(cv::countNonZero(singular.reshape(1)), 0);
}

// The limit applies on both sides of the board and includes 15 mm itself: 15 is green, 15.5 and
// −16 are red.
TEST_F(RenderedRound, TipIsGreenWithin15MillimetresOfTheBoardAndRedBeyond) {
  struct Case {
    double height;
    cv::Vec3b colour;
  };
  const Case cases[] = {
      {15, {80, 220, 80}}, {15.5, {60, 60, 255}}, {-16, {60, 60, 255}}, {0, {80, 220, 80}}};
  for (const Case& c : cases) {
    const cv::Mat canvas = draw_dart_3d_overlay(frames(one_dart), candidate({first()}, c.height));
    ASSERT_EQ(canvas.size(), cv::Size(1440, 304));
    for (int i = 0; i < 3; ++i) {
      const cv::Point2d tip = pixel(i, first().tip_mm);
      // Three 480 × 270 pictures stand side by side below a strip of 34 pixels, which makes 1440 ×
      // 304. Pixel (640, 360) of the second camera lands at 480 + 240 = 720 across and 34 + 135 =
      // 169 down.
      const cv::Point2d on_canvas(480 * i + std::lround(tip.x * 480 / 1280),
                                  34 + std::lround(tip.y * 270 / 720));
      EXPECT_EQ(at(canvas, on_canvas), c.colour) << c.height << " camera " << i;
    }
  }
}

TEST_F(RenderedRound, DumpImagesNeedThreeCalibrationsAndLabelUnclearAndBouncerDarts) {
  PictureInputs inputs{frames(one_dart), {}, frames(empty), calibrations(), kSimRadii, {}};
  json result = candidate({first(), second()});
  const auto dump = draw_dump_images(inputs, frames(two_darts), result);
  ASSERT_EQ(dump.size(), 4u);
  const std::pair<const char*, cv::Size> expected[] = {
      {"image", {1920, 720}}, {"dart", {1920, 360}}, {"diff", {1920, 360}}, {"motion", {960, 180}}};
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(dump[k].first, expected[k].first);
    EXPECT_EQ(dump[k].second.size(), expected[k].second);
  }
  const cv::Vec3b label_colour(40, 170, 245);
  const cv::Rect label_area(1760, 5, 160, 45);
  // The label names the newest dart's field; its field is marked on every board.
  EXPECT_GT(count_colour(dump[1].second, label_colour, label_area), 20);
  for (int camera = 0; camera < 3; ++camera) {
    EXPECT_GT(count_colour(dump[2].second, label_colour, {640 * camera, 0, 640, 360}), 100) << camera;
  }
  // The diff canvas shows the change in green, the motion canvas against the references both darts.
  EXPECT_GT(count_colour(dump[2].second, {60, 230, 60}, {0, 0, 1920, 360}), 50);
  // A motion panel is 320 × 180 against 640 × 360 for a diff panel, a quarter of the pixels;
  // dividing by 16 sets a loose lower bound.
  EXPECT_GT(count_colour(dump[3].second, {60, 230, 60}, {0, 0, 960, 180}),
            count_colour(dump[2].second, {60, 230, 60}, {0, 0, 1920, 360}) / 16);

  result["entries"].back()["bouncer"] = true;
  const auto bouncer = draw_dump_images(inputs, frames(two_darts), result);
  // No field is marked for a bouncer.
  EXPECT_EQ(count_colour(bouncer[2].second, {40, 170, 245}, {0, 0, 1920, 360}), 0);

  // Without calibrations, or with empty inputs and a single current picture, the result is an
  // empty list and not an exception.
  inputs.calibrations = json::array();
  EXPECT_TRUE(draw_dump_images(inputs, frames(two_darts), result).empty());
  EXPECT_TRUE(draw_dump_images({}, {one_dart[0]}, result).empty());
}

// Values of the wrong type must surface as exceptions from the drawing functions: an object in
// place of the entries array, text for a pixel position, plain numbers for the three matrices.
TEST_F(RenderedRound, MalformedResultsThrow) {
  json result = candidate({first()});
  result["entries"] = json::object();
  PictureInputs inputs{{}, {}, {}, calibrations(), kRadii, {}};
  EXPECT_ANY_THROW(draw_event_view(inputs, frames(one_dart), result));
  json bad_overlay = candidate({first()});
  bad_overlay["dart_3d"]["overlay"]["cameras"]["CAM_1"]["tip"] = "here";
  EXPECT_ANY_THROW(draw_dart_3d_overlay(frames(one_dart), bad_overlay));
  inputs.calibrations = json::array({1, 2, 3});
  EXPECT_ANY_THROW(draw_event_view(inputs, frames(one_dart), candidate({first()})));
}

// OpenCV's allocator for the pictures made while it is installed: counts the bytes they hold
// and the highest count since the last reset. Pictures made before keep their own allocator.
class CountingPictures final : public cv::MatAllocator {
 public:
  // Memory handed in by the caller is wrapped and flagged USER_ALLOCATED, so it is neither counted
  // nor freed here; otherwise the memory is allocated and added to the live count. UMatData(this)
  // ties the picture to this allocator, so its release comes back here even after the default has
  // changed.
  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, std::size_t* step, cv::AccessFlag,
                         cv::UMatUsageFlags) const override {
    const std::size_t total = orv::runtime::picture_bytes(dims, sizes, type, data, step);
    auto* u = new cv::UMatData(this);
    if (data != nullptr) {
      u->data = u->origdata = static_cast<uchar*>(data);
      u->flags |= cv::UMatData::USER_ALLOCATED;
    } else {
      u->data = u->origdata = static_cast<uchar*>(cv::fastMalloc(total));
      // OpenCV may allocate from several threads, so the new total is taken from the atomic
      // addition itself. The loop raises the peak unless a value at least as high is already
      // stored; a failed exchange reloads `high` for the next comparison.
      const std::size_t now = live_ += total;
      std::size_t high = peak_.load();
      while (now > high && !peak_.compare_exchange_weak(high, now)) {
      }
    }
    u->size = total;
    return u;
  }
  bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override { return u != nullptr; }
  // Subtracts the size that allocate stored. Memory flagged as the caller's is left alone, while
  // the UMatData is deleted in both cases.
  void deallocate(cv::UMatData* u) const override {
    if (u == nullptr) return;
    if (!(u->flags & cv::UMatData::USER_ALLOCATED)) {
      cv::fastFree(u->origdata);
      live_ -= u->size;
    }
    delete u;
  }
  std::size_t live() const { return live_; }
  std::size_t peak() const { return peak_; }
  // The peak restarts from what is live now, not from zero, so pictures kept from earlier events
  // count in the next measurement.
  void reset_peak() { peak_ = live_.load(); }

 private:
  mutable std::atomic<std::size_t> live_{0};
  mutable std::atomic<std::size_t> peak_{0};
};

// Installs a counting allocator for the test's pictures and puts the one before back.
class CountedPictures {
 public:
  // OpenCV's default allocator is global. Restoring it in the destructor also covers a test that
  // an assertion leaves early.
  CountedPictures() : before_(cv::Mat::getDefaultAllocator()) { cv::Mat::setDefaultAllocator(&counter()); }
  ~CountedPictures() { cv::Mat::setDefaultAllocator(before_); }
  // Never destroyed: a picture made under it may outlive the test.
  static CountingPictures& counter() {
    static CountingPictures* const instance = new CountingPictures;
    return *instance;
  }

 private:
  cv::MatAllocator* before_;
};

// A round written event by event, the pictures of 720p cameras counted as OpenCV allocates them.
TEST_F(RenderedRound, WriterHoldsOneEventsPicturesAndItsDrawingsAtATime) {
  const orv::testing::TempFolder root;
  auto run = std::make_shared<ReportRun>();
  run->root_folder = root.path().string();
  run->run_id = "1-1";
  run->start_metadata = {{"calibrations", calibrations()}, {"ring_radii", kSimRadii}};
  run->references = frames(empty);
  run->disk_limit_bytes = 536870912;
  run->storage_reserve_bytes = 150994944;
  run->segment_limit_bytes = 67108864;
  RoundReportWriter writer(run);

  json unclear = candidate({first(), second()}, 16);
  unclear["entries"].back()["unresolved_score"] = true;
  const std::pair<json, const std::array<cv::Mat, 3>*> round[] = {
      {{{"status", "DETECTION"}, {"result", {{"status", "EMPTY_RESET"}}}}, &empty},
      {{{"status", "DETECTION"}, {"result", candidate({first()})}}, &one_dart},
      {{{"status", "DETECTION"}, {"result", unclear}}, &two_darts},
      {{{"status", "HAND_OR_MOTION"}, {"result", {{"status", "TAKEOUT_IN_PROGRESS"}}}}, &two_darts},
      {{{"status", "DETECTION"}, {"result", {{"status", "EMPTY_RESET"}}}}, &empty},
  };
  // One event's three camera pictures, as the queue copies them.
  const std::size_t event = 3u * 1280u * 720u * 3u;
  // Installed once the references and rendered frames exist, so those are not counted. An event is
  // 3 · 1280 · 720 · 3 = 8294400 bytes, which puts the peak limit below at 33177600.
  CountedPictures counted;
  CountingPictures& pictures = CountedPictures::counter();
  const std::size_t before = pictures.live();
  for (const auto& [document, images] : round) {
    SCOPED_TRACE(document.dump());
    {
      RoundReportItem item;
      item.event = document;
      // The clones are allocated under the counter; the suite's own frames were made before it and
      // would not show up.
      for (const cv::Mat& m : *images) item.images.push_back(m.clone());
      item.run = run;
      // The clones are already live and so part of the peak. The item is destroyed at the end of
      // this block, which leaves what the writer itself keeps for the first check below.
      pictures.reset_peak();
      writer.write_item(item);
    }
    // Between events: the grey and the small pictures the next event's pictures read.
    EXPECT_LE(pictures.live() - before, event);
    // While writing: the event's own pictures, what it kept of the earlier ones and its drawings
    // (the event view's masks, then the dump's pictures a few at a time).
    EXPECT_LE(pictures.peak() - before, 4 * event);
  }
  for (const char* name : {"event-2-3d.jpg", "event-2-view.jpg", "event-2-image.jpg", "event-2-motion.jpg",
                           "event-3-dart.jpg", "event-3-diff.jpg", "event-4-view.jpg", "event-5.json"}) {
    EXPECT_TRUE(fs::exists(fs::path(writer.segment_path()) / name)) << name;
  }
}

// <build>/report-pictures: beside the tests folder of the running test binary.
fs::path pictures_folder() {
  // On Linux /proc/self/exe links to the running binary. Two levels are dropped: /b/tests/name
  // gives /b/report-pictures.
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "report-pictures";
}

TEST_F(RenderedRound, RecorderWritesEveryPictureOfARenderedRound) {
  const fs::path root = pictures_folder();
  // The folder outlives the test, so segments of earlier runs would pile up in it if it were not
  // cleared first.
  fs::remove_all(root);
  json metadata = {{"calibrations", calibrations()},
                   {"ring_radii", kSimRadii},
                   {"width", 1280},
                   {"height", 720}};
  RoundReportRecorder recorder(536870912, 150994944, 67108864);
  recorder.start(root.string(), metadata, frames(empty));
  recorder.record({{"status", "EMPTY_RESET"}, {"result", {{"status", "EMPTY_RESET"}}}},
                  frames(empty), 1.0);
  recorder.record({{"status", "DART_CANDIDATE"}, {"result", candidate({first()})}},
                  frames(one_dart), 2.0);
  json unclear = candidate({first(), second()}, 16);
  unclear["entries"].back()["unresolved_score"] = true;
  recorder.record({{"status", "DART_CANDIDATE"}, {"result", unclear}}, frames(two_darts), 3.0);
  ASSERT_TRUE(recorder.stop(std::chrono::seconds(60)));
  ASSERT_EQ(recorder.status_json()["saved"], 3u);
  ASSERT_EQ(recorder.status_json()["errors"], 0u);

  const fs::path segment = root / ("orv-" + recorder.run_id() + "-1");
  const json reset = orv::testing::read_json(segment / "event-1.json");
  EXPECT_TRUE(reset.contains("image_view")) << "three images: the view is drawn for any event";
  // This event carries no dart, hence neither a 3-D picture nor dump pictures.
  EXPECT_FALSE(reset.contains("image_3d"));
  EXPECT_FALSE(reset.contains("dump_images"));
  for (int n : {2, 3}) {
    const json event = orv::testing::read_json(segment / ("event-" + std::to_string(n) + ".json"));
    const std::string base = "event-" + std::to_string(n);
    EXPECT_EQ(event["image_3d"], base + "-3d.jpg");
    EXPECT_EQ(event["image_view"], base + "-view.jpg");
    EXPECT_EQ(event["dump_images"], (json{{"dart", base + "-dart.jpg"},
                                          {"diff", base + "-diff.jpg"},
                                          {"image", base + "-image.jpg"},
                                          {"motion", base + "-motion.jpg"}}));
    for (const char* suffix : {"-3d.jpg", "-view.jpg", "-image.jpg", "-dart.jpg", "-diff.jpg",
                               "-motion.jpg", "-cam-1.png", "-cam-2.png", "-cam-3.png"}) {
      EXPECT_TRUE(fs::exists(segment / (base + suffix))) << base << suffix;
    }
    EXPECT_EQ(event["calibrations"], calibrations());
  }
  EXPECT_EQ(fs::file_size(root / "latest-3d.rgb"), 12u + 1313280u);
  // Reading the JPEG back shows that the file can be decoded, which its existence alone would not.
  const cv::Mat view = cv::imread((segment / "event-2-view.jpg").string());
  EXPECT_EQ(view.size(), cv::Size(1440, 574));
  std::cout << "report pictures: " << segment << "\n";
}

}  // namespace
}  // namespace orv::reports
