/*
 * Checks the report made from a detected camera model: its verdict, its reasons for a rejection
 * and the board geometry it carries. Most tests fill a CameraModel directly, from a simulated
 * camera or with default values, and read the json that camera_model_report_json returns. The last
 * one goes through detect_board with a picture and a detector that has no model file. The
 * simulated camera also supplies the true projection with which the reported geometry is compared.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "calibration/board_model_file.h"
#include "calibration/calibration_report.h"
#include "calibration_test_support.h"
#include "test_support.h"

using nlohmann::json;
using namespace orv::calibration;
using orv::testing::error_of;

namespace {

TEST(CalibrationReport, GeometryAcceptanceAndRejectionRules) {
  // Two picture sizes, because the permitted error grows with the picture: 3.0 px at 720 rows and
  // 4.5 px at 1080, the same ratio of 1.5.
  const auto hd = orv::boardsim::default_cameras(1280, 720)[0];
  const auto full_hd = orv::boardsim::default_cameras(1920, 1080)[0];
  const std::string unsure = "20 unsicher: einmal auf das 20er-Feld klicken";
  const std::string spider = "Spinne nicht sicher: Board, Licht und Kamerabild prüfen";
  struct Case {
    const char* what;
    const orv::boardsim::SimCamera* camera;
    int crossings;
    double rms;
    bool twenty_sure;
    // Three separate results: with an unsure 20 the geometry is valid, yet the record is not
    // accepted until the orientation is confirmed.
    bool valid, accepted, orientation_required;
    std::string rejection;  // empty: none
    double limit;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The cases sit on both sides of each limit. 25 crossings are enough and 24 are not, even with
  // an error of 0.1 px; the error must be below the limit, so 3.0 itself is refused. NaN is
  // refused although it is not above the limit: a comparison with it is false.
  const Case cases[] = {
      {"sure", &hd, 30, 0.8, true, true, true, false, "", 3.0},
      {"24 crossings", &hd, 24, 0.1, true, false, false, false, spider, 3.0},
      {"25 crossings", &hd, 25, 2.99, true, true, true, false, "", 3.0},
      {"rms at the limit", &hd, 25, 3.0, true, false, false, false, spider, 3.0},
      {"rms not finite", &hd, 80, nan, true, false, false, false, spider, 3.0},
      {"20 not sure", &hd, 80, 0.5, false, true, false, true, unsure, 3.0},
      {"1080p rms 4.4", &full_hd, 30, 4.4, true, true, true, false, "", 4.5},
      {"1080p rms 4.6", &full_hd, 30, 4.6, true, false, false, false, spider, 4.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts from a complete solved model and overwrites only the two measured values, so the
    // verdict depends on the case and not on missing fields.
    CameraModel m = parse_camera_model(orv::testing::model_json_of(*c.camera, c.twenty_sure));
    m.kreuzungen_passend = c.crossings;
    m.rms_px = c.rms;
    const json r = camera_model_report_json(m);
    EXPECT_EQ(r["geometry_valid"], c.valid);
    EXPECT_EQ(r["accepted"], c.accepted);
    EXPECT_EQ(r["orientation_required"], c.orientation_required);
    // Without a reason the key is absent; it is not present with an empty text.
    EXPECT_EQ(r.contains("rejection"), !c.rejection.empty());
    if (!c.rejection.empty()) {
      EXPECT_EQ(r["rejection"], c.rejection);
    }
    EXPECT_EQ(r["report"]["rms_limit_px"].get<double>(), c.limit);
    EXPECT_EQ(r["report"]["crossings"], c.crossings);
    EXPECT_EQ(r["camera_model"]["kreuzungen_passend"], c.crossings);
    // A solved camera carries its board plane either way.
    EXPECT_TRUE(r.contains("board_to_image"));
    EXPECT_TRUE(r.contains("twenty_px"));
  }
}

TEST(CalibrationReport, FailedDetectionGivesTheReasonAndNoGeometry) {
  // A default model stands for a detection that did not solve the camera; only the reason and the
  // time are filled in.
  CameraModel failed;
  failed.grund = "zu wenige Kreuzungen oder kein Bull";
  failed.ms_gesamt = 12.25;
  const json r = camera_model_report_json(failed);
  EXPECT_EQ(r["accepted"], false);
  EXPECT_EQ(r["geometry_valid"], false);
  EXPECT_EQ(r["orientation_required"], false);
  EXPECT_EQ(r["rejection"], "zu wenige Kreuzungen oder kein Bull");
  EXPECT_FALSE(r.contains("board_to_image"));
  EXPECT_FALSE(r.contains("twenty_px"));
  EXPECT_EQ(r["method"], "ORVANE_VISION_V1");
  EXPECT_EQ(r["model_version"], "v6");
  EXPECT_EQ(r["calibration_version"], "1.2");
  EXPECT_EQ(r["report"]["ms_total"], 12.25);
  // The library keeps object keys sorted, so the expected list is alphabetical. Comparing the
  // whole list also catches a key that is added, such as lens data that a failed detection does
  // not have.
  json keys = json::array();
  for (const auto& item : r["camera_model"].items()) keys.push_back(item.key());
  EXPECT_EQ(keys, json::parse(R"(["ampel","farbe","grund","kreuzungen_erkannt",
      "kreuzungen_passend","ms_gesamt","ms_modell","ok","rms_px","zwanzig_sicher"])"));

  // With no reason given, the report falls back to the general text about the spider.
  CameraModel no_reason;
  EXPECT_EQ(camera_model_report_json(no_reason)["rejection"],
            "Spinne nicht sicher: Board, Licht und Kamerabild prüfen");
}

TEST(CalibrationReport, SolvedCameraMapsTheBoardLikeTheRenderer) {
  for (bool distortion : {false, true}) {
    SCOPED_TRACE(distortion ? "lens-distorted" : "pinhole");
    const auto cam = orv::boardsim::default_cameras(1280, 720, distortion, 3)[1];
    const json r = orv::testing::automatic_record(cam);
    const cv::Matx33d expected = orv::boardsim::board_to_image(cam);
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        // The tolerance grows with the element: for an entry of 640 it is 6.4e-7, and for entries
        // below 1 it stays at 1e-9. The elements are compared directly, so both matrices must have
        // the same scale.
        EXPECT_NEAR(r["board_to_image"][i][j].get<double>(), expected(i, j),
                    1e-9 * std::max(1.0, std::fabs(expected(i, j))));
      }
    }
    // The renderer's board frame has y upwards, so the 20 is at +128 here and not at -128 as in
    // the homography frame.
    const cv::Point2d twenty = orv::boardsim::project(cam, {0, 128, 0});
    EXPECT_NEAR(r["twenty_px"][0].get<double>(), twenty.x, 1e-6);
    EXPECT_NEAR(r["twenty_px"][1].get<double>(), twenty.y, 1e-6);
    // board_to_image goes to undistorted pixels; with the record's lens it lands on the raw ones.
    EXPECT_LT(orv::testing::worst_crossing_error(r, cam), 0.01);
  }
}

TEST(CalibrationReport, DetectBoardChecksTheImageThenFallsBackToTheColours) {
  BoardDetector detector;
  detector.model_path = "/nonexistent/models/orv_board.orvm";
  // An empty picture, one with a single channel and one with 16 bits are refused before detection;
  // three channels of 8 bits pass, as the grey picture below shows. The zeros are converted to
  // cv::Mat so that the list has one element type.
  for (const cv::Mat& bad : {cv::Mat(), cv::Mat(cv::Mat::zeros(720, 1280, CV_8UC1)),
                             cv::Mat(cv::Mat::zeros(720, 1280, CV_16UC3))}) {
    EXPECT_EQ(error_of([&] { detect_board(detector, bad); }), "INVALID_CALIBRATION_IMAGE");
  }
  const std::string path = board_model_path();
  // The expected ending has 22 characters. A shorter path would make the subtraction below wrap
  // around and substr throw, so the test stops here first.
  ASSERT_GT(path.size(), 22u);
  EXPECT_EQ(path.substr(path.size() - 22), "/models/orv_board.orvm");
  // No model file: the colour patches are the keypoints; a grey picture has none.
  const cv::Mat board(640, 640, CV_8UC3, cv::Scalar(90, 90, 90));
  // A picture of the right type without a board is not an error: the call returns a normal record
  // with a rejection and no crossings.
  const json r = detect_board(detector, board);
  EXPECT_EQ(r["accepted"], false);
  EXPECT_EQ(r["geometry_valid"], false);
  EXPECT_EQ(r["rejection"], "zu wenige Kreuzungen oder kein Bull");
  EXPECT_EQ(r["camera_model"]["kreuzungen_erkannt"], 0);
  // After the call there is still no network, and the detector names the colours as its source.
  EXPECT_EQ(detector.network, nullptr);
  EXPECT_EQ(detector.source_name(), "colour");
}

}  // namespace
