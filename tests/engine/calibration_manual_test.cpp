/*
 * Feeds four clicked wire crossings to the manual calibration and checks the record it returns.
 * Points travel as JSON pairs of image fractions, in the order 20/1, 6/10, 3/19, 11/14. Some tests
 * make them by pushing the board through a known homography, others take the simulator's projected
 * crossings, so the right answer is known either way. A previous record matters for its lens and
 * for the start points, and only while its geometry_valid is true. Refusals arrive as exceptions,
 * which error_of turns into text for comparison.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "calibration/manual_calibration.h"
#include "calibration_test_support.h"
#include "engine/test_support.h"

using nlohmann::json;
using namespace orv::calibration;

namespace {

using orv::testing::error_of;

// The four manual crossings mapped through a homography, as image fractions.
json points_through(const cv::Matx33d& H, int width, int height) {
  // The divide by q[2] undoes the homogeneous scale, and the divide by the picture size makes the
  // fraction. With kFrontal the board's centre (0, 0) becomes pixel (640, 360) and would be
  // written as (0.5, 0.5).
  json points = json::array();
  for (int i = 0; i < 4; ++i) {
    const cv::Point2d b = manual_crossing_point(i, 170.0);
    const cv::Vec3d q = H * cv::Vec3d(b.x, b.y, 1.0);
    points.push_back({q[0] / q[2] / width, q[1] / q[2] / height});
  }
  return points;
}

// A uniform picture has nothing to detect, so results made with it come from the points, the
// record and the picture size.
const cv::Mat kImage(720, 1280, CV_8UC3, cv::Scalar::all(80));
// 1.8 px per board unit without perspective: the 170 ring gets a radius of 306 px around (640,
// 360) and spans rows 54 to 666, inside the picture.
const cv::Matx33d kFrontal(1.8, 0, 640, 0, 1.8, 360, 0, 0, 1);

TEST(ManualCalibration, StartPointsOnTheEllipseOrThroughAValidRecord) {
  const auto cam = orv::boardsim::default_cameras(1280, 720, true, 2)[0];
  json invalid = orv::testing::automatic_record(cam);
  invalid["geometry_valid"] = false;
  // A null, a value of the wrong type and a record marked invalid must all fall back to the same
  // ellipse instead of throwing.
  for (const json& record : {json(), json("text"), invalid}) {
    const json points = manual_start_points(record, 1280, 720);
    ASSERT_EQ(points.size(), 4u);
    EXPECT_NEAR(points[0][0].get<double>(), 0.5 + 0.32 * std::cos(-81 * CV_PI / 180), 1e-12);
    EXPECT_NEAR(points[0][1].get<double>(), 0.5 + 0.38 * std::sin(-81 * CV_PI / 180), 1e-12);
    // The same point as plain numbers, so that a slip in the formula above cannot hide: 0.32 *
    // cos(81°) is 0.050 and 0.38 * sin(81°) is 0.375, which is subtracted because y grows
    // downwards.
    EXPECT_NEAR(points[0][0].get<double>(), 0.550, 0.001);
    EXPECT_NEAR(points[0][1].get<double>(), 125e-3, 0.001);
    // Clockwise on the screen: the calibration takes them as they are.
    EXPECT_EQ(manual_four_point_calibration(kImage, nullptr, points)["accepted"], true);
  }
  // With a valid record the start points are the crossings as that camera sees them, so the user
  // only has to correct them.
  const json points = manual_start_points(orv::testing::automatic_record(cam), 1280, 720);
  for (int i = 0; i < 4; ++i) {
    const cv::Point2d truth = orv::testing::true_pixel(cam, manual_crossing_point(i, 170.0));
    EXPECT_NEAR(points[i][0].get<double>() * 1280, truth.x, 1e-6) << i;
    EXPECT_NEAR(points[i][1].get<double>() * 720, truth.y, 1e-6) << i;
  }
}

// The renderer's ground truth: its camera models and its projected crossings (ring 4 is the
// outer double wire; wire 5 i is the manual crossing i).
TEST(ManualCalibration, TruthCrossingsGiveTheBoardWithinOnePixel) {
  for (bool distortion : {false, true}) {
    SCOPED_TRACE(distortion ? "lens-distorted" : "pinhole");
    orv::boardsim::SequenceOptions options;
    options.distortion = distortion;
    const auto sequence = orv::boardsim::make_sequence(orv::boardsim::SequenceKind::Round, 5, options);
    const json truth = orv::boardsim::ground_truth(sequence, 30.0);
    for (int c = 0; c < 3; ++c) {
      SCOPED_TRACE(c);
      const json& camera = truth["cameras"][c];
      const int width = truth["width"], height = truth["height"];
      json points = json::array();
      for (int i = 0; i < 4; ++i) {
        // Each ring holds 20 crossings, so ring 4 starts at index 80 and the four points are 80,
        // 85, 90 and 95.
        const json& px = camera["crossings"][80 + 5 * i];
        points.push_back({px[0].get<double>() / width, px[1].get<double>() / height});
      }
      const cv::Mat image(height, width, CV_8UC3, cv::Scalar::all(80));
      // The lens comes from the previous (automatic) calibration of that camera.
      // (as the detection rates a solved camera).
      CameraModel solved = parse_camera_model(camera["model"]);
      // These two figures make the report call the geometry valid. Without that the lens would be
      // ignored, and the comparison below would test nothing; the ASSERT guards this premise.
      solved.kreuzungen_passend = 80;
      solved.rms_px = 0.5;
      const json previous = camera_model_report_json(solved);
      ASSERT_EQ(previous["geometry_valid"], true);
      const json manual = manual_four_point_calibration(image, previous, points);
      // The four points set only the board's position. The lens model must pass through unchanged.
      EXPECT_EQ(manual["camera_model"], previous["camera_model"]);
      EXPECT_EQ(manual["report"]["lens_preserved"], true);
      const double lens_error = orv::testing::worst_crossing_error(manual, sequence.cameras[c]);
      EXPECT_LT(lens_error, 1.0);

      // Without the lens the four clicked crossings still fit, the rest of a distorted board less.
      const json plain = manual_four_point_calibration(image, nullptr, points);
      EXPECT_EQ(plain["camera_model"], nullptr);
      EXPECT_EQ(plain["report"]["lens_preserved"], false);
      const double plain_error = orv::testing::worst_crossing_error(plain, sequence.cameras[c]);
      // Both limits are needed. The ratio alone would pass on tiny numbers, such as 0.06 px
      // against 0.01 px; the floor of 0.5 px demands a visible loss without the lens.
      if (distortion) {
        EXPECT_GT(plain_error, 5.0 * lens_error);
        EXPECT_GT(plain_error, 0.5);
      } else {
        EXPECT_LT(plain_error, 1.0);
      }
    }
  }
}

TEST(ManualCalibration, RecordKeysAndFrontalBoard) {
  json points = points_through(kFrontal, 1280, 720);
  points[0] = {points[0][0], points[0][1]};
  // An empty object counts as no previous record: it is no error and brings no lens.
  const json r = manual_four_point_calibration(kImage, json::object(), points);
  EXPECT_EQ(r["method"], "MANUAL_FOUR_POINTS");
  EXPECT_EQ(r["accepted"], true);
  EXPECT_EQ(r["geometry_valid"], true);
  EXPECT_EQ(r["orientation_required"], false);
  EXPECT_EQ(r["orientation_source"], "USER_FOUR_WIRE_INTERSECTIONS");
  EXPECT_EQ(r["manual_points"], points);
  EXPECT_EQ(r["report"], json({{"source", "USER_POINTS"}, {"lens_preserved", false}}));
  const json& H = r["board_to_image"];
  // The bottom row is zero because the view has no perspective. Its limit is tight because these
  // terms are multiplied by board coordinates: 1e-7 * 170 shifts a pixel near 640 by about 0.01.
  EXPECT_NEAR(H[2][0].get<double>(), 0.0, 1e-7);
  EXPECT_NEAR(H[2][1].get<double>(), 0.0, 1e-7);
  EXPECT_EQ(H[2][2].get<double>(), 1.0);
  EXPECT_NEAR(H[0][0].get<double>(), 1.8, 1e-4);
  EXPECT_NEAR(H[1][2].get<double>(), 360.0, 0.01);
}

TEST(ManualCalibration, RefusesBadPointsOrderAndPerspective) {
  const json good = points_through(kFrontal, 1280, 720);
  // Replaces one point in a copy, so each case differs from the accepted set in a single respect.
  const auto with = [&](int i, json point) {
    json p = good;
    p[i] = std::move(point);
    return p;
  };
  const auto reorder = [&](std::array<int, 4> order) {
    json p = json::array();
    for (int i : order) p.push_back(good[i]);
    return p;
  };
  // A diamond with diagonals d: area d^2 / 2.
  const auto diamond = [](double area_fraction) {
    // For 0.9 % d is about 129 px, for 1.1 % about 142 px, which brackets the smallest accepted
    // area. The corners run top, right, bottom, left, the required clockwise order, so size alone
    // decides.
    const double d = std::sqrt(2.0 * area_fraction * 1280 * 720);
    return json{{0.5, (360 - d / 2) / 720},
                {(640 + d / 2) / 1280, 0.5},
                {0.5, (360 + d / 2) / 720},
                {(640 - d / 2) / 1280, 0.5}};
  };
  // The double ring touching the horizon between the 20/1 and 6/10 crossings.
  const auto tilted = [](double c) {
    // The homogeneous scale at radius 170 in the direction -36° is 1 - 170 c: -0.02 for c = 0.0060
    // and 0.065 for 0.0055. The clicked points lie 45° to either side, where it is still about
    // 0.28 for the steeper case. They look harmless, so the ring between them must be checked too.
    const double a = -std::cos(-36 * CV_PI / 180) * c, b = -std::sin(-36 * CV_PI / 180) * c;
    const cv::Matx33d shift(1, 0, 640, 0, 1, 400, 0, 0, 1);
    return points_through(shift * cv::Matx33d(0.5, 0, 0, 0, 0.5, 0, a, b, 1), 1280, 720);
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string order = "Reihenfolge oder Abstand ungültig: 20/1, 6/10, 3/19, 11/14";
  const std::string outside = "Alle Punkte müssen im Kamerabild liegen";
  struct Case {
    const char* what;
    cv::Mat image;
    json points;
    std::string expected;
  };
  // The coordinate range is half open: 0 is accepted and 1 refused. NaN must count as outside
  // although every ordering comparison with it is false.
  const Case cases[] = {
      {"frontal", kImage, good, "(no error)"},
      {"empty image", cv::Mat(), good, "Vier Punkte erforderlich"},
      {"three points", kImage, json{good[0], good[1], good[2]}, "Vier Punkte erforderlich"},
      {"not a list", kImage, json::object(), "Vier Punkte erforderlich"},
      {"triple", kImage, with(1, {0.5, 0.5, 0.5}), "Ungültiger Kalibrierpunkt"},
      {"number", kImage, with(1, 0.5), "Ungültiger Kalibrierpunkt"},
      {"text coordinate", kImage, with(2, {"0.5", 0.5}), "type must be number, but is string"},
      {"bool coordinate", kImage, with(2, {true, 0.5}), "type must be number, but is boolean"},
      {"x = 1", kImage, with(1, {1.0, 0.5}), outside},
      {"y below 0", kImage, with(0, {0.5, -0.001}), outside},
      {"nan", kImage, with(0, {nan, 0.1}), outside},
      {"x = 0", kImage, with(3, {0.0, 0.5}), "(no error)"},
      {"counter-clockwise", kImage, reorder({0, 3, 2, 1}), order},
      {"crossed", kImage, reorder({0, 2, 1, 3}), order},
      {"0.9 % of the image", kImage, diamond(0.009), order},
      {"1.1 % of the image", kImage, diamond(0.011), "(no error)"},
      {"horizon too close", kImage, tilted(0.0060),
       "Board-Perspektive zu steil oder Punkte falsch angeordnet"},
      {"steep but clear", kImage, tilted(0.0055), "(no error)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string error =
        error_of([&] { manual_four_point_calibration(c.image, nullptr, c.points); });
    // Cuts off anything before the expected text, such as the JSON library's prefix, so the error
    // has to end with it. If the text is not found, the whole error is compared and shown.
    EXPECT_EQ(error.substr(error.find(c.expected) == std::string::npos ? 0 : error.find(c.expected)),
              c.expected);
  }
}

TEST(ManualCalibration, LensOnlyFromAValidRecordOfTheSameSize) {
  const auto cam = orv::boardsim::default_cameras(1920, 1080, true)[0];
  const json points = points_through(kFrontal, 1280, 720);
  EXPECT_EQ(error_of([&] {
              manual_four_point_calibration(kImage, orv::testing::automatic_record(cam), points);
            }),
            "LENS_SIZE_MISMATCH");
  // The same record marked invalid is ignored before its size matters, so the calibration succeeds
  // without a lens instead of reporting the mismatch.
  json invalid = orv::testing::automatic_record(cam);
  invalid["geometry_valid"] = false;
  const json r = manual_four_point_calibration(kImage, invalid, points);
  EXPECT_EQ(r["camera_model"], nullptr);
  EXPECT_EQ(r["report"]["lens_preserved"], false);
}

}  // namespace
