/*
 * Paints synthetic dartboards and darts and checks what the detector for one camera reports about
 * them. A camera test hands detect three pictures (empty board, before and after the throw) and a
 * search rectangle; detect forwards them with the calibration kH unless a test passes another.
 * board_image and board_to_pixel repeat kH's numbers, so drawn pixels and expected millimetres
 * agree only while all three match. Results come back as masks and as JSON findings, and several
 * tests hold one against the other. Other tests call the vote, the old/new selection and the lens
 * helpers directly.
 */
#include "classic/camera_detection.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <initializer_list>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "classic/scoring.h"
#include "classic/session.h"
#include "classic/tip_and_line.h"
#include "engine/test_support.h"

namespace {

using nlohmann::json;
using orv::classic::Calibration;
using orv::classic::CameraResult;
using orv::classic::detect_dart_in_camera;
using orv::classic::LensRecord;
using orv::classic::rect_json;

constexpr double kPi = 3.141592653589793;
// The centre 640, 360 written out in kH, board_image and the lens matrices is half of this size,
// so a change here has to reach those literals too.
const cv::Size kFrame(1280, 720);
// Board millimetres to pixels: 1.2 px per mm, bull at the image centre.
const Calibration kH = {1.2, 0, 640, 0, 1.2, 360, 0, 0, 1};

const cv::Scalar kWhiteDart(235, 235, 235);
// Differs from kWhiteDart by 115 in the first two channels, so a dart of this colour drawn across
// a white one still counts as a change where they overlap.
const cv::Scalar kBlueDart(120, 120, 250);

using orv::testing::error_of;

// Applies kH by hand. Board y grows downwards like image y, so the top of the board is negative:
// (0, -102) lands on (640, 237.6).
cv::Point2d board_to_pixel(cv::Point2d mm) { return {1.2 * mm.x + 640.0, 1.2 * mm.y + 360.0}; }

// A board-like picture for kH: dark surround, alternating dark and cream singles, red and green
// trebles and doubles, green and red bull.
cv::Mat board_image() {
  // Painted once and kept, because the loop visits all 921600 pixels and nearly every camera test
  // asks for a board.
  static const cv::Mat image = [] {
    cv::Mat m(kFrame, CV_8UC3);
    const cv::Vec3b surround(60, 60, 60), rim(25, 25, 25), dark(30, 30, 30),
        cream(150, 190, 200), red(40, 40, 170), green(40, 130, 40);
    for (int y = 0; y < m.rows; ++y) {
      for (int x = 0; x < m.cols; ++x) {
        // The inverse of kH, from pixels back to millimetres, so the ring radii below can be
        // written in board units.
        const double bx = (x - 640.0) / 1.2, by = (y - 360.0) / 1.2;
        const double r = std::hypot(bx, by);
        // Clockwise from the top in image orientation.
        const double angle = std::fmod(std::atan2(bx, -by) * 180.0 / kPi + 369.0, 360.0);
        // The 369 is a full turn, which keeps the angle positive, plus half a segment, which
        // centres segment 0 on the top. Straight up gives 9 degrees and index 0; 10 degrees
        // clockwise gives 19 and index 1.
        const bool even = static_cast<int>(angle / 18.0) % 2 == 0;
        cv::Vec3b c = surround;
        // The tests run outwards and the first hit wins. The singles on both sides of the treble
        // ring are taken before r <= 170 is asked, so that branch only sees 97 to 107 and 160 to
        // 170. Beyond 225 mm the surround colour stays.
        if (r <= 7) c = red;
        else if (r <= 17) c = green;
        else if (r <= 97 || (r > 107 && r <= 160)) c = even ? dark : cream;
        else if (r <= 170) c = even ? red : green;  // trebles and doubles
        else if (r <= 225) c = rim;
        m.at<cv::Vec3b>(y, x) = c;
      }
    }
    return m;
  }();
  // Copies of a cv::Mat share their pixels. Without the clone, draw would paint darts into the
  // kept board and later tests would start from them.
  return image.clone();
}

// A dart: a tapered shaft with a flat, 7 pixel wide bottom row at the tip.
struct Dart {
  cv::Point tip;
  int dx = 40;       // horizontal run of the shaft from tip to flight
  int length = 150;  // vertical run
  cv::Scalar colour = kWhiteDart;
};

void draw(cv::Mat& image, const Dart& d) {
  const cv::Point top = d.tip + cv::Point(d.dx, -d.length);
  // The tip edge runs from 3 px left to 3 px right of the tip with both ends filled, which makes
  // the 7 px; the upper end is 13 px wide.
  const std::vector<cv::Point> shaft = {d.tip + cv::Point(-3, 0), d.tip + cv::Point(3, 0),
                                        top + cv::Point(6, 0), top + cv::Point(-6, 0)};
  // LINE_8 does not blend edges, so pixels are either full dart colour or untouched board.
  cv::fillConvexPoly(image, shaft, d.colour, cv::LINE_8);
}

// Darts are painted in list order, later ones on top. The image parameter shares pixels with the
// caller's Mat, so a picture that is still needed has to be passed as a clone. The default
// argument is evaluated anew for each call and gives a fresh board.
cv::Mat with(std::initializer_list<Dart> darts, cv::Mat image = board_image()) {
  for (const Dart& d : darts) draw(image, d);
  return image;
}

// The motion rectangle around a dart, with some margin.
cv::Rect around(const Dart& d) {
  // dx may be negative when the flight leans left, so both ends of the shaft are compared to find
  // the outer columns.
  const int left = std::min(d.tip.x, d.tip.x + d.dx) - 40;
  const int right = std::max(d.tip.x, d.tip.x + d.dx) + 40;
  // Leaves 30 px above the flight end and 40 px below the tip. Tip (640, 300) with dx 30 and
  // length 150 gives x 600, y 120, width 110, height 220.
  return cv::Rect(left, d.tip.y - d.length - 30, right - left, d.length + 70);
}

// Puts the arguments that vary most in front. The defaults mean no lens correction and, with
// threshold 0, the pixel threshold that follows from the calibration's board height.
CameraResult detect(const cv::Mat& empty, const cv::Mat& before, const cv::Mat& after,
                    cv::Rect search, const LensRecord* lens = nullptr, int threshold = 0,
                    const Calibration& calibration = kH) {
  return detect_dart_in_camera(empty, before, after, calibration, search, lens, threshold);
}

// An unset mask counts as 0, the same as a mask with no pixel set.
int count(const cv::Mat& m) { return m.empty() ? 0 : cv::countNonZero(m); }

// Compares which pixels are set, not their values, so 1 and 255 match. The size is tested first
// because comparing Mats of different sizes throws.
bool same_mask(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && cv::countNonZero((a != 0) != (b != 0)) == 0;
}

cv::Rect rect_of(const json& j) {
  return {j[0].get<int>(), j[1].get<int>(), j[2].get<int>(), j[3].get<int>()};
}

// A sorted set makes the comparison independent of the order in which the findings were written.
std::set<std::string> keys_of(const json& j) {
  std::set<std::string> keys;
  for (const auto& item : j.items()) keys.insert(item.key());
  return keys;
}

// ---------------------------------------------------------------------------------------------
// Early stops

TEST(CameraDetection, SearchRectangleWithoutAreaInTheFrame) {
  const cv::Mat board = board_image();
  const cv::Mat after = with({Dart{{640, 300}}});
  // In turn: wholly right of the 1280 px frame, wholly above and left of it (it ends at -40), zero
  // width, negative height.
  const cv::Rect cases[] = {{1300, 100, 50, 50}, {-100, -100, 60, 60}, {100, 100, 0, 50},
                            {100, 100, 40, -5}};
  for (const cv::Rect& search : cases) {
    const CameraResult r = detect(board, board, after, search);
    const json& f = r.findings;
    EXPECT_EQ(f.value("error", ""), "EMPTY_EVENT_ROI") << search;
    // Stopping early is not a bouncer vote: nothing was compared, whereas equal pictures in the
    // next test do vote bouncer.
    EXPECT_FALSE(f["bouncer_vote"].get<bool>()) << search;
    EXPECT_FALSE(r.bouncer_vote);
    // The complete key set is compared, so a finding added to or dropped from this early stop
    // shows up here.
    EXPECT_EQ(keys_of(f), (std::set<std::string>{"abstention", "bouncer_vote",
                                                 "coordinate_space", "error", "error_mm",
                                                 "field", "old_pixels", "point",
                                                 "takeout_coverage", "vote_error_mm"}))
        << search;
    EXPECT_TRUE(f["point"].is_null());
    EXPECT_TRUE(f["abstention"].get<bool>());
    EXPECT_EQ(f["coordinate_space"], "LEGACY_DETECTION_PIXELS");
    // The masks are Mats without any data here, not zero masks of frame size, so a caller has to
    // check for empty before cropping one.
    for (const cv::Mat* m : {&r.selection, &r.all_change, &r.new_change, &r.moved_change,
                             &r.removed_change, &r.skeleton_mask}) {
      EXPECT_TRUE(m->empty()) << search;
    }
    EXPECT_FALSE(r.has_line);
  }
}

TEST(CameraDetection, EqualBeforeAndAfterVotesBouncerAndFindsNoPoint) {
  const cv::Mat board = board_image();
  const cv::Mat darts = with({Dart{{600, 400}}});  // differs from the empty board
  const cv::Rect search(500, 200, 300, 300);
  const CameraResult r = detect(board, darts, darts, search);
  const json& f = r.findings;
  // With no changed pixel there is nothing to bound, and the detail rectangle shrinks to 1 x 1 at
  // the search rectangle's corner instead of becoming empty.
  EXPECT_EQ(f["detail_roi"], rect_json({500, 200, 1, 1}));
  EXPECT_EQ(f["search_roi"], f["detail_roi"]);
  EXPECT_EQ(f["motion_search_roi"], rect_json(search));
  EXPECT_EQ(f["new_pixels"], 0);
  EXPECT_EQ(f["moved_pixels"], 0);
  // No new and no moved pixels would be 0 / 0; the share is defined as 0, which also makes the
  // vote a bouncer.
  EXPECT_EQ(f["new_ratio"].get<double>(), 0.0);
  EXPECT_TRUE(f["bouncer_vote"].get<bool>());
  EXPECT_TRUE(r.bouncer_vote);
  EXPECT_EQ(count(r.selection), 0);
  EXPECT_EQ(f.value("error", ""), "COULD_NOT_FIND_POINT");
  EXPECT_TRUE(f["point"].is_null());
  EXPECT_EQ(f["vote_error_mm"].get<double>(), 0.0);
  EXPECT_FALSE(r.has_line);
}

TEST(CameraDetection, ImagesOfDifferentSizeOrTypeBreakTheContract) {
  const cv::Mat board = board_image();
  const cv::Mat after = with({Dart{{640, 300}}});
  const cv::Mat small = board(cv::Rect(0, 0, 640, 360)).clone();
  cv::Mat gray, wide;
  cv::cvtColor(board, gray, cv::COLOR_BGR2GRAY);
  // In the 16-bit case all three pictures agree in size and type, so it is the depth itself that
  // must be refused and not a difference between them.
  board.convertTo(wide, CV_16UC3);
  cv::Mat wide_after;
  after.convertTo(wide_after, CV_16UC3);
  const struct {
    const char* name;
    cv::Mat empty, before, after;
  } cases[] = {
      {"smaller before", board, small, after},
      {"smaller empty", small, board, after},
      {"gray empty", gray, board, after},
      {"16-bit", wide, wide, wide_after},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { detect(c.empty, c.before, c.after, {600, 100, 200, 300}); }),
              "CLASSIC_IMAGE_CONTRACT")
        << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// The vote

TEST(NewPixelVote, ThresholdAndShareOfNewPixels) {
  // A dart needs at least threshold new pixels and also a share n_new / (n_new + n_moved) of at
  // least 0.6; missing either one is a bouncer. With 0, 0, 0 the count passes but the share of 0
  // does not. In the last row the sum is 4000000000, beyond a 32-bit int.
  const struct {
    int n_new, n_moved, threshold;
    double ratio;
    bool bouncer;
  } cases[] = {
      {150, 50, 120, 0.75, false},
      {100, 100, 120, 0.5, true},   // enough pixels, too few of them new
      {119, 0, 120, 1.0, true},     // too few pixels
      {120, 0, 120, 1.0, false},
      {0, 0, 120, 0.0, true},
      {0, 0, 0, 0.0, true},         // no pixels is a share of 0
      {60, 40, 100, 0.6, false},    // exactly the minimum share
      {59, 41, 100, 0.59, true},
      {2000000000, 2000000000, 120, 0.5, true},  // the sum does not overflow
  };
  for (const auto& c : cases) {
    const auto vote = orv::classic::vote_on_new_pixels(c.n_new, c.n_moved, c.threshold);
    EXPECT_DOUBLE_EQ(vote.ratio, c.ratio) << c.n_new << " " << c.n_moved;
    EXPECT_EQ(vote.bouncer, c.bouncer) << c.n_new << " " << c.n_moved;
  }
}

TEST(CameraDetection, DefaultThresholdFollowsTheBoardScale) {
  // board_height_px is the integer height of the projected 170 mm circle; a half-height of
  // h/2 - 0.25 pixels gives exactly h rows.
  const auto calibration_for = [](int height) {
    // For a height of 400 the half-height is 199.75 px and the scale 199.75 / 170 = 1.175 px per
    // mm.
    const double s = (height / 2.0 - 0.25) / 170.0;
    return Calibration{s, 0, 640, 0, s, 360, 0, 0, 1};
  };
  // The expected default is 160 times height / 400, but at least 120: 360 gives 0.9 and 144, while
  // 200 gives 80 and is raised to 120.
  const struct {
    int board_height;
    int requested;
    int expected;
  } cases[] = {
      {200, 0, 120},   // scale 0.5: 80 is below the floor
      {400, 0, 160},   // scale 1.0
      {360, 0, 144},   // scale 0.9
      {400, -5, 160},  // negative asks for the default too
      {400, 77, 77},   // a positive threshold is taken as it is
  };
  const cv::Mat board = board_image();
  for (const auto& c : cases) {
    const Calibration calibration = calibration_for(c.board_height);
    // Checks the constructed scale first; with another height the expected thresholds would mean
    // nothing.
    ASSERT_EQ(orv::classic::board_height_px(calibration), c.board_height);
    // Three equal pictures are enough, since the threshold is reported even when nothing changed.
    const CameraResult r =
        detect(board, board, board, {500, 200, 100, 100}, nullptr, c.requested, calibration);
    EXPECT_EQ(r.findings["new_pixels_threshold"], c.expected) << c.board_height;
  }
}

// ---------------------------------------------------------------------------------------------
// A single dart on an empty board

TEST(CameraDetection, DartTipIsLocatedAndScored) {
  const struct {
    cv::Point2d tip_mm;
    int dx;
    const char* field;
  } cases[] = {
      {{0, -102}, 30, "T20"},   {{165, 0}, -40, "D6"},  {{0, 165}, 20, "D3"},
      {{-60, 0}, 50, "S11"},    {{0, 0}, 35, "BULL"},   {{26, 81}, -25, "S17"},
      {{-150, -20}, 45, "S11"}, {{12, 0}, 0, "25"},
  };
  const cv::Mat board = board_image();
  for (const auto& c : cases) {
    const cv::Point2d pixel = board_to_pixel(c.tip_mm);
    const Dart dart{{static_cast<int>(std::lround(pixel.x)), static_cast<int>(std::lround(pixel.y))},
                    c.dx, 150, kWhiteDart};
    // The tip is drawn on a whole pixel, so the comparison uses the place actually drawn. For -102
    // mm the pixel 237.6 becomes 238, which is -101.67 mm.
    const cv::Point2d drawn_mm((dart.tip.x - 640) / 1.2, (dart.tip.y - 360) / 1.2);
    const CameraResult r = detect(board, board, with({dart}), around(dart));
    const json& f = r.findings;
    SCOPED_TRACE(c.field);
    ASSERT_TRUE(r.has_line) << f.dump();
    EXPECT_LT(std::hypot(r.point.x - drawn_mm.x, r.point.y - drawn_mm.y), 2.0);
    EXPECT_EQ(f["point"], orv::classic::point_json(r.point));
    EXPECT_EQ(f["field"], c.field);
    EXPECT_EQ(f["segment_id"], orv::classic::segment_id_of(r.point.x, r.point.y));
    EXPECT_FALSE(r.bouncer_vote);
    EXPECT_FALSE(f["abstention"].get<bool>());
    // The tip lies on the dart's line, and the line runs along the shaft.
    EXPECT_LT(f["error_mm"].get<double>(), 2.0);
    const double shaft = std::hypot(c.dx, 150.0);
    // The first two line values are the line's normal. Their dot product with the shaft direction
    // (dx, -150), divided by the shaft length, is the sine of the angle between line and shaft;
    // 0.05 is just under 3 degrees.
    EXPECT_LT(std::abs(r.line[0] * c.dx - r.line[1] * 150.0) / shaft, 0.05);
    EXPECT_NEAR(std::hypot(r.line[0], r.line[1]), 1.0, 1e-12);
    // No dart before: every event pixel is new and selected.
    EXPECT_EQ(f["darts_before_pixels"], 0);
    EXPECT_EQ(f["takeout_coverage"].get<double>(), 0.0);
    EXPECT_EQ(f["moved_pixels"], 0);
    EXPECT_EQ(f["new_ratio"].get<double>(), 1.0);
    EXPECT_GT(f["new_pixels"].get<int>(), f["new_pixels_threshold"].get<int>());
    EXPECT_TRUE(same_mask(r.selection, r.new_change));
    EXPECT_EQ(count(r.moved_change), 0);
    EXPECT_GT(count(r.skeleton_mask), 0);
    EXPECT_EQ(f["search_roi"], f["detail_roi"]);
    EXPECT_EQ(f["detail_roi_source"], "ORIGINAL_DIFF_FINDROI_BEFORE_SEGMENTATION");
    EXPECT_EQ(f["old_new_selection"], "OLD_DEEPER_ONLY_NEW_OTHERWISE_UNION");
    EXPECT_FALSE(f.contains("off_board_pixels_ignored"));
    EXPECT_FALSE(f.contains("undistorted_roi"));
    EXPECT_FALSE(f.contains("error"));
    // Masks are zero outside the detail rectangle.
    const cv::Rect detail = rect_of(f["detail_roi"]);
    for (const cv::Mat* m : {&r.selection, &r.all_change, &r.skeleton_mask}) {
      // Equal counts for the whole mask and for its crop mean that no pixel is set outside the
      // rectangle.
      EXPECT_EQ(count(*m), count((*m)(detail)));
    }
  }
}

TEST(CameraDetection, SmallSpecksAreLeftOutOfTheEvent) {
  // 6 x 6 specks keep about 20 pixels through the median, below the contour area of the
  // board's scale (about 33 pixels here); one below the tip would otherwise become the tip.
  const Dart dart{{640, 300}, 30, 150, kWhiteDart};
  const cv::Mat board = board_image();
  const cv::Mat clean = with({dart});
  cv::Mat specked = clean.clone();
  // Both specks lie inside the search rectangle, x 600 to 709 and y 120 to 339, so the rectangle
  // does not hide them. This one covers rows 318 to 323, below the tip in row 300.
  cv::rectangle(specked, cv::Rect(610, 318, 6, 6), kWhiteDart, cv::FILLED);
  cv::rectangle(specked, cv::Rect(700, 200, 6, 6), kWhiteDart, cv::FILLED);
  // The run without specks is the reference, so the test holds without fixing exact pixel counts.
  const CameraResult expected = detect(board, board, clean, around(dart));
  const CameraResult r = detect(board, board, specked, around(dart));
  EXPECT_EQ(r.findings["detail_roi"], expected.findings["detail_roi"]);
  EXPECT_EQ(r.findings["image_point"], expected.findings["image_point"]);
  EXPECT_EQ(r.findings["new_pixels"], expected.findings["new_pixels"]);
  EXPECT_TRUE(same_mask(r.selection, expected.selection));
}

// ---------------------------------------------------------------------------------------------
// Old and new pixels

TEST(SelectOldNew, OldPixelsOnlyCountWhenTheNewOnesReachAsLow) {
  // The new block is placed in columns 5 to 7 and the old one in 20 to 22. They never overlap, so
  // a union always differs from the new mask when old pixels exist.
  const auto mask_with_row = [](int row, int column) {
    cv::Mat m = cv::Mat::zeros(30, 30, CV_8UC1);
    if (row >= 0) m(cv::Rect(column, 0, 3, row + 1)).setTo(255);  // lowest set row: row
    return m;
  };
  // An empty mask reaches less low than any row: with no new pixels and old ones down to row 5,
  // the old ones are dropped and the selection is empty. With both empty, either choice gives the
  // same mask.
  const struct {
    const char* name;
    int new_row, old_row;  // -1: empty
    bool union_expected;
  } cases[] = {
      {"old reaches lower", 10, 15, false},
      {"new reaches lower", 15, 10, true},
      {"same lowest row", 12, 12, true},
      {"no old pixels", 12, -1, true},
      {"no new pixels", -1, 5, false},
      {"nothing", -1, -1, true},
  };
  for (const auto& c : cases) {
    const cv::Mat fresh = mask_with_row(c.new_row, 5);
    const cv::Mat old = mask_with_row(c.old_row, 20);
    const cv::Mat expected = c.union_expected ? cv::Mat(fresh | old) : fresh;
    const cv::Mat selected = orv::classic::select_old_new(fresh, old);
    EXPECT_TRUE(same_mask(selected, expected)) << c.name;
  }
}

TEST(CameraDetection, NewDartOverAnOlderOne) {
  // Covers rows 300 to 500 around column 700. The first new tip, (700, 450), falls inside it; the
  // second shaft crosses it near row 440 and ends lower, in row 560.
  const Dart old_dart{{700, 500}, 0, 200, kWhiteDart};
  const struct {
    const char* name;
    Dart fresh;
    bool union_expected;
  } cases[] = {
      // The new tip lands on the old shaft: the lowest event pixels are old ones.
      {"old pixels deeper", {{700, 450}, 40, 160, kBlueDart}, false},
      // The new dart crosses the old shaft higher up and reaches lower.
      {"new pixels deeper", {{640, 560}, 100, 200, kBlueDart}, true},
  };
  const cv::Mat board = board_image();
  const cv::Mat before = with({old_dart});
  for (const auto& c : cases) {
    // Without the clone the new dart would also be painted into before, and the two pictures would
    // show no change.
    const cv::Mat after = with({c.fresh}, before.clone());
    const cv::Rect search = around(c.fresh) | around(old_dart);
    const CameraResult r = detect(board, before, after, search);
    const json& f = r.findings;
    EXPECT_GT(f["old_pixels"].get<int>(), 0) << c.name;
    EXPECT_GT(f["darts_before_pixels"].get<int>(), 0) << c.name;
    EXPECT_EQ(f["moved_pixels"], 0) << c.name;
    EXPECT_EQ(count(r.removed_change), 0) << c.name;  // the old dart is still there
    EXPECT_FALSE(r.bouncer_vote) << c.name;
    // New pixels stay selected in both cases; the cases differ only in whether old pixels join
    // them.
    EXPECT_TRUE(same_mask(r.selection & r.new_change, r.new_change)) << c.name;
    if (c.union_expected) {
      EXPECT_GT(count(r.selection), count(r.new_change)) << c.name;
      // The tip is the new dart's.
      EXPECT_NEAR(f["image_point"][1].get<double>(), c.fresh.tip.y, 1.5) << c.name;
    } else {
      EXPECT_TRUE(same_mask(r.selection, r.new_change)) << c.name;
      // The overlapped tip is not selected: the lowest selected row lies above the lowest
      // event row (one above the drawn tip). Only the detail rectangle's first column, which
      // the dart masks' border cut clears, keeps new pixels this low.
      EXPECT_LT(f["image_point"][1].get<double>(), c.fresh.tip.y - 1) << c.name;
    }
  }
}

TEST(CameraDetection, MovedAndRemovedPixelsAreTheSame) {
  const Dart pulled{{560, 480}, 30, 150, kWhiteDart};
  const Dart fresh{{720, 300}, -30, 150, kBlueDart};
  const cv::Mat board = board_image();
  const cv::Mat before = with({pulled});
  // Starts from a fresh board instead of from before, which is what makes the first dart
  // disappear. The darts lie apart, rows 330 to 480 against 150 to 300, so no new pixel falls on
  // the old shaft.
  const cv::Mat after = with({fresh});
  const CameraResult r = detect(board, before, after, around(pulled) | around(fresh));
  const json& f = r.findings;
  EXPECT_GT(f["moved_pixels"].get<int>(), 0);
  EXPECT_EQ(f["moved_pixels"], f["removed_pixels"]);
  EXPECT_TRUE(same_mask(r.moved_change, r.removed_change));
  EXPECT_EQ(f["darts_before_pixels"], f["removed_pixels"]);
  // Coverage is the share of the earlier dart pixels that are gone; here all of them are.
  EXPECT_EQ(f["takeout_coverage"].get<double>(), 1.0);
  // The pulled dart's pixels changed too, but they are neither new nor old pixels.
  EXPECT_EQ(f["old_pixels"], 0);
  EXPECT_EQ(count(r.new_change & r.moved_change), 0);
  EXPECT_GT(count(r.new_change), 0);
  const int n_new = f["new_pixels"].get<int>();
  const int n_moved = f["moved_pixels"].get<int>();
  EXPECT_DOUBLE_EQ(f["new_ratio"].get<double>(), double(n_new) / (n_new + n_moved));
  // The outcome is worked out from the reported counts instead of being fixed, so the test checks
  // that findings and vote agree whatever the drawn areas are.
  EXPECT_EQ(f["bouncer_vote"].get<bool>(),
            orv::classic::vote_on_new_pixels(n_new, n_moved, f["new_pixels_threshold"].get<int>())
                .bouncer);
}

// ---------------------------------------------------------------------------------------------
// Off-board filter

TEST(CameraDetection, SelectedBlobOffTheBoardIsDropped) {
  // The board spans 270 pixels around the centre; this 30 x 20 blob lies far outside it. Its
  // change mask loses 3 pixels at each corner to the 5 x 5 median: 588 pixels.
  const cv::Rect blob(300, 40, 30, 20);
  const Dart dart{{640, 500}, 30, 150, kWhiteDart};
  // Covers x 250 to 749 and y 20 to 579, so blob and dart both lie in the search area and only the
  // distance from the board tells them apart.
  const cv::Rect search(250, 20, 500, 560);
  const cv::Mat board = board_image();
  cv::Mat both = with({dart});
  cv::rectangle(both, blob, kWhiteDart, cv::FILLED);
  cv::Mat blob_only = board.clone();
  cv::rectangle(blob_only, blob, kWhiteDart, cv::FILLED);

  const CameraResult with_dart = detect(board, board, both, search);
  // The default of -1 turns a missing key into a failed comparison.
  EXPECT_EQ(with_dart.findings.value("off_board_pixels_ignored", -1), 588);
  EXPECT_EQ(count(with_dart.selection(blob)), 0);
  EXPECT_GT(count(with_dart.selection), 0);
  EXPECT_TRUE(with_dart.has_line);
  // The tip is 140 px below the bull, 116.7 mm, which lies between the treble ring's 107 and the
  // double ring's 160: a single.
  EXPECT_EQ(with_dart.findings["field"], "S3");

  const CameraResult off_only = detect(board, board, blob_only, search);
  // With no dart on the board the same blob stays selected and no ignored count is reported, so
  // the filter does not empty a selection.
  EXPECT_FALSE(off_only.findings.contains("off_board_pixels_ignored"));
  EXPECT_EQ(count(off_only.selection), count(off_only.selection(blob)));
  EXPECT_GT(count(off_only.selection), 500);
}

// ---------------------------------------------------------------------------------------------
// Lens correction

// A pinhole lens for the frame; KNew's principal point may be moved.
LensRecord lens(double k1, double k2, double focal = 512.0, cv::Point2d shift = {},
                cv::Size maps = kFrame) {
  LensRecord l;
  l.enabled = true;
  l.K = (cv::Mat_<double>(3, 3) << focal, 0, 640, 0, focal, 360, 0, 0, 1);
  l.dist = (cv::Mat_<double>(4, 1) << k1, k2, 0, 0);
  // Cloned because the shift below would otherwise move the principal point of K as well, and the
  // two would cancel out.
  l.KNew = l.K.clone();
  l.KNew.at<double>(0, 2) += shift.x;
  l.KNew.at<double>(1, 2) += shift.y;
  // The maps run backwards: for each corrected pixel they hold the raw position to read. Their
  // size can be set apart from the frame to build records that do not fit it.
  cv::initUndistortRectifyMap(l.K, l.dist, cv::Mat(), l.KNew, maps, CV_32FC1, l.map_x, l.map_y);
  return l;
}

TEST(UndistortRect, CornersThroughTheLensClippedToTheFrame) {
  const struct {
    const char* name;
    LensRecord lens;
    // The corners (100, 200) and (130, 240) both count as pixels, hence 31 x 41. At (1270, 710)
    // the same rule gives 11 x 11, and the frame cuts it to 10 x 10.
    cv::Rect in, out;
  } cases[] = {
      {"no distortion: one more than the corners' span", lens(0, 0, 1024), {100, 200, 30, 40},
       {100, 200, 31, 41}},
      {"clipped at the frame", lens(0, 0, 1024), {1270, 710, 10, 10}, {1270, 710, 10, 10}},
      {"moved principal point", lens(0, 0, 1024, {10, -4}), {100, 200, 30, 40},
       {110, 196, 31, 41}},
      {"moved out of the frame", lens(0, 0, 1024, {5000, 0}), {100, 200, 30, 40}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orv::classic::undistort_rect(c.lens, c.in, kFrame), c.out) << c.name;
  }
  LensRecord broken = lens(0, 0, 1024);
  // A NaN focal length leaves no usable corner positions, and the answer has to be an empty
  // rectangle.
  broken.K.at<double>(0, 0) = std::nan("");
  EXPECT_TRUE(orv::classic::undistort_rect(broken, {100, 200, 30, 40}, kFrame).empty());
}

TEST(UndistortMask, RemapsTheSourceRectangleIntoTheTarget) {
  cv::Mat mask = cv::Mat::zeros(kFrame, CV_8UC1);
  mask(cv::Rect(110, 210, 8, 6)).setTo(255);
  const cv::Rect source(100, 200, 30, 40);
  const LensRecord moved = lens(0, 0, 1024, {10, -4});
  const cv::Rect target = orv::classic::undistort_rect(moved, source, kFrame);
  const cv::Mat out = orv::classic::undistort_mask(moved, mask, source, target);
  cv::Mat expected = cv::Mat::zeros(kFrame, CV_8UC1);
  // The principal point moved by (10, -4), so the block at (110, 210) arrives at (120, 206) with
  // its size unchanged.
  expected(cv::Rect(120, 206, 8, 6)).setTo(255);
  EXPECT_TRUE(same_mask(out, expected));
  // 48 is the full 8 x 6 block, so no pixel was left at a value between 0 and 255.
  EXPECT_EQ(cv::countNonZero(out == 255), 48);  // set pixels are 255

  const LensRecord wrong_size = lens(0, 0, 1024, {}, {640, 360});
  EXPECT_EQ(error_of([&] { orv::classic::undistort_mask(wrong_size, mask, source, source); }),
            "LENS_SIZE_MISMATCH");
}

TEST(CameraDetection, LensCorrectionMovesTheTipToTheUndistortedImage) {
  const LensRecord barrel = lens(-0.25, 0.05);
  // The tip sits about 244 px from the principal point. Radial distortion grows with that
  // distance, and a tip near the middle would hardly move.
  const Dart dart{{840, 500}, -40, 150, kWhiteDart};
  const cv::Mat board = board_image();
  const cv::Mat after = with({dart});
  const CameraResult r = detect(board, board, after, around(dart), &barrel);
  const json& f = r.findings;
  ASSERT_TRUE(r.has_line) << f.dump();

  // The raw tip as the detection finds it (one row up: the detail bounds drop the last row).
  std::vector<cv::Point2d> raw = {{840.0, 499.0}}, corrected;
  // Passing KNew gives the result in pixels of the corrected image; without it the function
  // returns normalised coordinates.
  cv::undistortPoints(raw, corrected, barrel.K, barrel.dist, cv::noArray(), barrel.KNew);
  ASSERT_GT(cv::norm(corrected[0] - raw[0]), 8.0);  // the correction is worth measuring
  const cv::Point2d image_point(f["image_point"][0].get<double>(),
                                f["image_point"][1].get<double>());
  EXPECT_LT(cv::norm(image_point - corrected[0]), 2.0);
  // The calibration is applied to the corrected pixel, so with a lens record it describes the
  // undistorted image and not the raw one.
  const cv::Point2d expected_mm =
      orv::classic::image_to_board(orv::classic::inverse_calibration(kH), corrected[0]);
  EXPECT_LT(cv::norm(r.point - expected_mm), 2.0);

  const cv::Rect corrected_roi = orv::classic::undistort_rect(barrel, rect_of(f["detail_roi"]), kFrame);
  EXPECT_EQ(f["undistorted_roi"], rect_json(corrected_roi));
  EXPECT_EQ(f["undistortion_stage"], "AFTER_SEGMENTATION_BEFORE_SKELETON_AND_POINT");
  EXPECT_GT(count(r.selection), 0);
  EXPECT_EQ(count(r.selection), count(r.selection(corrected_roi)));
  EXPECT_EQ(count(r.skeleton_mask), count(r.skeleton_mask(corrected_roi)));

  // A disabled record works on raw images.
  LensRecord disabled = barrel;
  disabled.enabled = false;
  const CameraResult raw_result = detect(board, board, after, around(dart), &disabled);
  EXPECT_FALSE(raw_result.findings.contains("undistorted_roi"));
  // Row 499 is the raw tip row from above, unmoved, which shows that the matrices in a disabled
  // record have no effect.
  EXPECT_NEAR(raw_result.findings["image_point"][1].get<double>(), 499.0, 1e-9);
}

TEST(CameraDetection, LensCorrectionOutOfTheFrameStopsWithUncorrectedMasks) {
  // A shift of 5000 px pushes every corrected position beyond the 1280 px frame, leaving no
  // rectangle to work in.
  const LensRecord away = lens(0, 0, 1024, {5000, 0});
  const Dart dart{{640, 300}, 30, 150, kWhiteDart};
  const cv::Mat board = board_image();
  const CameraResult r = detect(board, board, with({dart}), around(dart), &away);
  const json& f = r.findings;
  EXPECT_EQ(f.value("error", ""), "EMPTY_UNDISTORTED_ROI");
  EXPECT_FALSE(f.contains("undistorted_roi"));
  // Segmentation and counting run before the correction, so their findings and masks survive this
  // stop. The skeleton and the point come after it and are absent.
  EXPECT_TRUE(f.contains("new_pixels"));
  EXPECT_TRUE(f["abstention"].get<bool>());
  EXPECT_FALSE(r.has_line);
  EXPECT_GT(count(r.selection), 0);
  EXPECT_TRUE(same_mask(r.selection, r.new_change));
  EXPECT_TRUE(r.skeleton_mask.empty());
}

TEST(CameraDetection, LensMapsOfAnotherSizeAreRejected) {
  const LensRecord small_maps = lens(-0.25, 0.05, 512.0, {}, {640, 360});
  const Dart dart{{640, 300}, 30, 150, kWhiteDart};
  const cv::Mat board = board_image();
  // A correction that leaves the frame ends as a finding, but maps of the wrong size raise an
  // error out of the whole detection.
  EXPECT_EQ(error_of([&] { detect(board, board, with({dart}), around(dart), &small_maps); }),
            "LENS_SIZE_MISMATCH");
}

}  // namespace
