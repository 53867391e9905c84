/*
 * Checks how a calibration record is turned when the user clicks on the 20. Each test builds
 * records from a simulated camera, or a plain homography, projects a board point to a pixel and
 * passes it to orient_by_twenty_click as the click. The returned record is then compared with the
 * one passed in: both map board points to pixels, and a turn by k segments must shift the angles
 * by 18 k degrees. Refused clicks are told apart by the text of the exception.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "calibration/manual_calibration.h"
#include "calibration/orientation.h"
#include "calibration_test_support.h"
#include "engine/test_support.h"

using nlohmann::json;
using namespace orv::calibration;

namespace {

using orv::testing::error_of;

// Homography-frame point at a radius and an angle clockwise from the 20.
cv::Point2d board_at(double radius, double clockwise_deg) {
  // y grows downwards in this frame, so the 20 lies at (0, -radius) and growing angles run
  // clockwise. For example board_at(130, 90) is (130, 0), the middle of segment 5.
  const double a = (clockwise_deg - 90.0) * CV_PI / 180.0;
  return {radius * std::cos(a), radius * std::sin(a)};
}

// A manual record of the camera from its true crossings, with the lens of its automatic record.
json manual_record(const orv::boardsim::SimCamera& cam) {
  // The four clicks are handed over as fractions of the picture's width and height, not as pixels,
  // in the index order of manual_crossing_point.
  json points = json::array();
  for (int i = 0; i < 4; ++i) {
    const cv::Point2d px = orv::testing::true_pixel(cam, manual_crossing_point(i, 170.0));
    points.push_back({px.x / cam.width, px.y / cam.height});
  }
  const cv::Mat image(cam.height, cam.width, CV_8UC3);
  return manual_four_point_calibration(image, orv::testing::automatic_record(cam), points);
}

// After a turn by `steps` segments, the board point at angle t of the new record is the point at
// t + 18 steps of the old one.
void expect_turned(const json& before, const json& after, int steps) {
  // Three directions at two radii, so that a match on one ring or one ray is not enough. A turn
  // that is wrong by one segment moves even the 60 mm points by about 19 mm on the board, far
  // beyond the tolerance of 0.05 px.
  for (double t : {0.0, 45.0, 200.0}) {
    for (double radius : {60.0, 165.0}) {
      const cv::Point2d now = board_to_image_point(after, board_at(radius, t));
      const cv::Point2d old = board_to_image_point(before, board_at(radius, t + 18.0 * steps));
      EXPECT_LT(cv::norm(now - old), 0.05) << "angle " << t << " radius " << radius;
    }
  }
}

TEST(TwentyClick, TurnsEitherMethodByTheClickedSegment) {
  const auto cam = orv::boardsim::default_cameras(1280, 720, true, 4)[2];
  // With the 20 unsure the record has valid geometry but still asks for the click, which is the
  // state the automatic half of this test starts from.
  const json automatic = orv::testing::automatic_record(cam, /*twenty_sure=*/false);
  ASSERT_EQ(automatic["orientation_required"], true);
  const json manual = manual_record(cam);
  ASSERT_TRUE(manual.contains("manual_points"));
  for (const json* record : {&automatic, &manual}) {
    const bool is_manual = record == &manual;
    // No turn, one step, a quarter, a half and the last step before the full circle.
    for (int k : {0, 1, 5, 10, 19}) {
      // Inside the single field of the segment, and on its printed number (automatic only).
      for (double radius : is_manual ? std::vector<double>{130.0} : std::vector<double>{130.0, 200.0}) {
        SCOPED_TRACE((is_manual ? "manual, segment " : "automatic, segment ") + std::to_string(k) +
                     " at " + std::to_string(radius) + " mm");
        const json copy = *record;
        // The click is 3 degrees off the segment's centre and must still count as segment k: for k
        // = 5 it is at 93 degrees, and 93 / 18 = 5.17 rounds to 5.
        const cv::Point2d click = orv::testing::true_pixel(cam, board_at(radius, 18.0 * k + 3.0));
        const json turned = orient_by_twenty_click(*record, click);
        EXPECT_EQ(*record, copy);
        EXPECT_EQ(turned["orientation_source"], "USER_CONFIRMED_20");
        expect_turned(*record, turned, k);
        // A manual record keeps its lens model and report as they were although its points have
        // turned, so the turn is not stored in camera_model. The clicked points are dropped.
        if (is_manual) {
          EXPECT_FALSE(turned.contains("manual_points"));
          EXPECT_EQ(turned["method"], "MANUAL_FOUR_POINTS");
          EXPECT_EQ(turned["camera_model"], manual["camera_model"]);
          EXPECT_EQ(turned["report"], manual["report"]);
        } else {
          EXPECT_EQ(turned["accepted"], true);
          EXPECT_EQ(turned["orientation_required"], false);
          EXPECT_FALSE(turned.contains("rejection"));
          EXPECT_EQ(turned["camera_model"]["zwanzig_sicher"], true);
          EXPECT_EQ(turned["camera_model"]["ampel"], "gruen");
          // twenty_px now lies in the clicked segment.
          const cv::Point2d twenty(turned["twenty_px"][0], turned["twenty_px"][1]);
          // The expected angle is the segment's centre, 18 k, and not the clicked 18 k + 3.
          EXPECT_LT(cv::norm(twenty - orv::testing::true_pixel(cam, board_at(128, 18.0 * k))), 0.05);
        }
      }
    }
  }
}

TEST(TwentyClick, SnapsToTheNearestSegment) {
  // Homography method on a frontal board without lens, and the camera-model method.
  const json frontal = {{"method", "MANUAL_FOUR_POINTS"},
                        {"geometry_valid", true},
                        {"camera_model", nullptr},
                        {"board_to_image", {{2.0, 0.0, 640.0}, {0.0, 2.0, 360.0}, {0.0, 0.0, 1.0}}}};
  const auto cam = orv::boardsim::default_cameras(1280, 720, true, 6)[0];
  const json automatic = orv::testing::automatic_record(cam, false);
  for (const json* record : {&frontal, &automatic}) {
    // Segments are 18 degrees wide, so the border to the neighbour is at 9. An angle of -9.1
    // belongs to the segment before the 20, which is counted as 19 steps and not as -1.
    for (const auto& [angle, steps] : {std::pair{8.9, 0}, {9.1, 1}, {-8.9, 0}, {-9.1, 19}}) {
      SCOPED_TRACE(std::to_string(angle) + (record == &frontal ? " manual" : " automatic"));
      // The click comes from the record's own mapping, as it lies only 0.1 degrees from the
      // border: about 0.35 px on the frontal board.
      const cv::Point2d click = board_to_image_point(*record, board_at(100.0, angle));
      expect_turned(*record, orient_by_twenty_click(*record, click), steps);
    }
  }
}

TEST(TwentyClick, RefusalsKeepTheRecord) {
  const auto cam = orv::boardsim::default_cameras(1280, 720, false, 7)[1];
  const json automatic = orv::testing::automatic_record(cam, false);
  const json manual = manual_record(cam);
  json invalid = automatic;
  invalid["geometry_valid"] = false;
  json no_flag = automatic;
  no_flag.erase("geometry_valid");
  // Without a method the record is not treated as manual, and the refusal then names the camera
  // model that it lacks.
  json no_method = manual;
  no_method.erase("method");
  no_method.erase("camera_model");
  json at_infinity = manual;
  at_infinity["camera_model"] = nullptr;
  // A third row of zeros gives every board point the divisor 0. The lens model is null here, so
  // the homography alone does the mapping.
  at_infinity["board_to_image"][2] = {0.0, 0.0, 0.0};
  const auto pixel = [&](double radius) { return orv::testing::true_pixel(cam, board_at(radius, 40)); };
  struct Case {
    const char* what;
    // A reference, so the table does not copy the records. The json() in the table is a temporary;
    // brace initialisation of this aggregate keeps it alive as long as the array.
    const json& record;
    cv::Point2d click;
    std::string expected;
  };
  const Case cases[] = {
      {"geometry not valid", invalid, pixel(130), "GEOMETRY_REQUIRED_BEFORE_20_CLICK"},
      {"geometry flag missing", no_flag, pixel(130), "GEOMETRY_REQUIRED_BEFORE_20_CLICK"},
      {"not an object", json(), pixel(130), "GEOMETRY_REQUIRED_BEFORE_20_CLICK"},
      {"automatic bull", automatic, pixel(20), "Bitte in das 20er-Feld oder auf die Zahl 20 klicken"},
      {"automatic beyond the numbers", automatic, pixel(260),
       "Bitte in das 20er-Feld oder auf die Zahl 20 klicken"},
      {"manual bull", manual, pixel(20), "Bitte in das 20er-Feld klicken"},
      {"manual beyond the numbers", manual, pixel(260), "Bitte in das 20er-Feld klicken"},
      {"manual at infinity", at_infinity, pixel(130), "Projection at infinity"},
      {"no method needs a camera model", no_method, pixel(130), "camera_model"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string error = error_of([&] { orient_by_twenty_click(c.record, c.click); });
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
  }
  // Just inside the ring on both sides is taken.
  for (double radius : {26.0, 249.0}) {
    // With the refusals at 20 and 260 mm above, this places the inner limit between 20 and 26 mm
    // and the outer one between 249 and 260 mm, for both methods.
    EXPECT_NO_THROW(orient_by_twenty_click(automatic, pixel(radius))) << radius;
    EXPECT_NO_THROW(orient_by_twenty_click(manual, pixel(radius))) << radius;
  }
}

}  // namespace
