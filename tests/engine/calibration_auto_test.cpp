// The automatic calibration of one picture, through each keypoint source: the renderer's own
// keypoints disturbed as a detector would disturb them (oracle), the board's colour patches on
// rendered pictures, and a keypoint network in an ONNX file. Checked against the renderer's
// cameras: the 100 crossings projected by the result against their true pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "boardsim.h"
#include "calibration/auto_calibration.h"
#include "calibration/board_geometry.h"
#include "calibration/board_network.h"
#include "calibration/board_orientation.h"
#include "calibration/calibration_report.h"
#include "calibration/colour_keypoints.h"
#include "calibration/orientation.h"
#include "engine/keypoint_network.h"
#include "engine/keypoint_oracle.h"

namespace {

namespace bs = orv::boardsim;
namespace cal = orv::calibration;
using cal::auto_calibrate_image;
using cal::CameraModel;
using orv::testing::OracleKeypoints;

// RMS pixel distance of the 100 model crossings projected by the model and by the truth.
double crossing_rms(const CameraModel& m, const bs::SimCamera& truth) {
  double sum = 0.0;
  const auto points = bs::crossing_points();
  for (const cv::Point3d& p : points) {
    const cv::Point2d d = cal::project_model_point(m, {p.x, p.y}) - bs::project(truth, p);
    sum += d.dot(d);
  }
  return std::sqrt(sum / static_cast<double>(points.size()));
}

// The same up to a turn of the board by an even number of segments (what colours cannot tell).
double crossing_rms_up_to_even_turns(const CameraModel& m, const bs::SimCamera& truth) {
  double best = 1e18;
  for (int k = 0; k < 20; k += 2) {
    CameraModel turned = m;
    turned.rvec = m.rvec.clone();
    cal::rotate_rvec_by_segments(turned.rvec, k);
    best = std::min(best, crossing_rms(turned, truth));
  }
  return best;
}

cv::Mat render(const bs::SimCamera& cam, double noise = 0.0) {
  bs::RenderOptions options;
  options.noise_sigma = noise;
  options.seed = 11;
  return bs::render_view(cam, bs::Scene{}, options);
}

// The click a user makes into the 20: the middle of the single 20 field, in raw pixels.
cv::Point2d twenty_click(const bs::SimCamera& cam) { return bs::project(cam, {0, 130, 0}); }

TEST(AutoCalibration, OracleKeypointsOverThreePosesGiveGreen) {
  for (bool distortion : {false, true}) {
    const auto cams = bs::default_cameras(1280, 720, distortion, 5);
    for (int c = 0; c < 3; ++c) {
      SCOPED_TRACE("camera " + std::to_string(c + 1) + (distortion ? " with lens distortion" : ""));
      const bs::SimCamera& cam = cams[static_cast<std::size_t>(c)];
      bs::KeypointNoise noise;
      noise.sigma_px = 0.5;
      noise.dropout = 0.2;
      noise.outliers = 8;
      noise.false_numbers = 2;
      noise.seed = static_cast<unsigned>(c + 1);
      OracleKeypoints source(cam, noise);
      CameraModel m;
      auto_calibrate_image(source, m, render(cam));
      ASSERT_TRUE(m.ok) << m.grund;
      EXPECT_EQ(m.ampel, 0);
      EXPECT_TRUE(m.zwanzig_sicher);
      EXPECT_LT(m.rms_px, 3.0);
      EXPECT_GE(m.kreuzungen_passend, 60);
      EXPECT_GT(m.farbe, 0.9);
      EXPECT_LT(crossing_rms(m, cam), 1.5);  // also the right 20: a turned board is far off
      EXPECT_GE(m.ms_gesamt, m.ms_modell);
      const nlohmann::json report = cal::camera_model_report_json(m);
      EXPECT_EQ(report["accepted"], true);
    }
  }
}

TEST(AutoCalibration, WithoutNumbersYellowUntilTheClickOnTheTwenty) {
  const auto cams = bs::default_cameras(1280, 720, true, 7);
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE("camera " + std::to_string(c + 1));
    const bs::SimCamera& cam = cams[static_cast<std::size_t>(c)];
    bs::KeypointNoise noise;
    noise.sigma_px = 0.5;
    noise.dropout = 0.2;
    noise.outliers = 4;
    noise.numbers = false;
    noise.seed = static_cast<unsigned>(10 + c);
    OracleKeypoints source(cam, noise);
    CameraModel m;
    auto_calibrate_image(source, m, render(cam));
    ASSERT_TRUE(m.ok) << m.grund;
    EXPECT_EQ(m.ampel, 1);
    EXPECT_FALSE(m.zwanzig_sicher);
    EXPECT_LT(crossing_rms_up_to_even_turns(m, cam), 1.5);
    const nlohmann::json report = cal::camera_model_report_json(m);
    EXPECT_EQ(report["accepted"], false);
    EXPECT_EQ(report["orientation_required"], true);
    EXPECT_EQ(report["rejection"], "20 unsicher: einmal auf das 20er-Feld klicken");
    const nlohmann::json clicked = cal::orient_by_twenty_click(report, twenty_click(cam));
    EXPECT_EQ(clicked["accepted"], true);
    EXPECT_LT(crossing_rms(cal::parse_camera_model(clicked["camera_model"]), cam), 1.5);
  }
}

// Boards where the best solve of the starts locks onto the wrong rings in part of the picture: it
// still matches most crossings (the rating would call it good), but single crossings lie 8 to
// 15 px off. A start from the consensus homography of its own matches finds the right camera.
TEST(AutoCalibration, ASolutionOnWrongRingsGivesWayToTheConsensusOfItsMatches) {
  {
    const bs::SimCamera cam = bs::default_cameras(1280, 720, false, 4)[1];
    bs::RenderOptions options;
    options.noise_sigma = 2.0;
    options.seed = 4;
    cal::ColourKeypoints source;
    CameraModel m;
    auto_calibrate_image(source, m, bs::render_view(cam, bs::Scene{}, options));
    ASSERT_TRUE(m.ok) << m.grund;
    EXPECT_LT(crossing_rms_up_to_even_turns(m, cam), 1.5);
  }
  {
    const bs::SimCamera cam = bs::default_cameras(1280, 720, false, 2)[2];
    bs::KeypointNoise noise;
    noise.sigma_px = 0.5;
    noise.dropout = 0.2;
    noise.outliers = 8;
    noise.seed = 6;
    OracleKeypoints source(cam, noise);
    CameraModel m;
    auto_calibrate_image(source, m, render(cam, 2.0));
    ASSERT_TRUE(m.ok) << m.grund;
    EXPECT_LT(crossing_rms(m, cam), 1.5);
  }
}

TEST(AutoCalibration, TooFewCrossingsOrNoBull) {
  const bs::SimCamera cam = bs::default_cameras(1280, 720, false, 2)[0];
  const std::vector<bs::KeypointTruth> all = bs::board_keypoints(cam);
  auto first = [&](int crossings, bool bull) {
    std::vector<bs::KeypointTruth> out;
    for (const bs::KeypointTruth& k : all) {
      if (k.cls == 0 && bull) out.push_back(k);
      if (k.cls == 1 && crossings > 0) {
        out.push_back(k);
        --crossings;
      }
    }
    return out;
  };
  const cv::Mat picture(720, 1280, CV_8UC3, cv::Scalar(0, 0, 0));
  struct Case {
    const char* what;
    int crossings;
    bool bull;
    bool too_few;
  };
  const Case cases[] = {
      {"nothing", 0, false, true},
      {"11 crossings and a bull", 11, true, true},
      {"12 crossings and a bull", 12, true, false},
      {"19 crossings, no bull", 19, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OracleKeypoints source(first(c.crossings, c.bull));
    CameraModel m;
    m.grund = "left over";
    m.kreuzungen_passend = 7;
    auto_calibrate_image(source, m, picture);
    if (c.too_few) {
      EXPECT_FALSE(m.ok);
      EXPECT_EQ(m.grund, "zu wenige Kreuzungen oder kein Bull");
      EXPECT_EQ(m.ampel, 2);
      EXPECT_EQ(m.kreuzungen_passend, 0);
    } else {
      EXPECT_NE(m.grund, "zu wenige Kreuzungen oder kein Bull");
    }
    EXPECT_EQ(m.breite, 1280);
    EXPECT_EQ(m.hoehe, 720);
    EXPECT_EQ(m.kreuzungen_erkannt, c.crossings);
    EXPECT_GE(m.ms_gesamt, 0.0);
  }
}

TEST(AutoCalibration, TrafficLight) {
  struct Case {
    int matched;
    double rms;
    bool sure;
    int width, height;
    int light;
  };
  const Case cases[] = {
      {24, 0.5, true, 1280, 720, 2},  {25, 2.99, true, 1280, 720, 0}, {25, 2.99, false, 1280, 720, 1},
      {80, 3.0, true, 1280, 720, 2},  {80, 4.49, true, 1920, 1080, 0}, {80, 4.5, false, 1920, 1080, 2},
      {80, 5.9, false, 2560, 1440, 1}, {80, 2.0, true, 640, 480, 0},   {0, 1e9, false, 1280, 720, 2},
      {80, std::nan(""), true, 1280, 720, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cal::traffic_light(c.matched, c.rms, c.sure, c.width, c.height), c.light)
        << c.matched << " " << c.rms << " " << c.width;
  }
}

TEST(AutoCalibration, EvaluationKeepsTheBestCameraInFrontOfTheBoard) {
  const bs::SimCamera cam = bs::default_cameras(1280, 720, false, 3)[2];
  std::vector<cv::Point2d> crossings;
  for (const cv::Point3d& p : bs::crossing_points()) crossings.push_back(bs::project(cam, p));
  // A camera far off to the side that matches nothing still fills an empty best solution.
  cal::CameraGeometry nowhere = cal::initial_camera(1280, 720, 800);
  nowhere.rvec = (cv::Mat_<double>(3, 1) << CV_PI, 0, 0);  // looking down at the board
  nowhere.tvec = (cv::Mat_<double>(3, 1) << -5000, 0, 1000);
  ASSERT_GT(cal::camera_centre(nowhere).z, 0.0);
  cal::BestSolution best;
  cal::evaluate_candidates({nowhere}, crossings, {-1, -1}, best);
  ASSERT_TRUE(best.found);
  EXPECT_EQ(best.matched, 0);
  EXPECT_EQ(best.rms, 1e9);
  // A camera behind the board is never taken.
  cal::CameraGeometry behind = cal::initial_camera(1280, 720, 800);
  behind.tvec = (cv::Mat_<double>(3, 1) << 0, 0, 600);  // looks at the board's back
  ASSERT_LT(cal::camera_centre(behind).z, 0.0);
  cal::BestSolution none;
  cal::evaluate_candidates({behind}, crossings, {-1, -1}, none);
  EXPECT_FALSE(none.found);
}

// The search over the outline ellipses is traced only with ORV_DEBUG set (any value).
TEST(AutoCalibration, DebugTraceOnlyWithOrvDebug) {
  const bs::SimCamera cam = bs::default_cameras(1280, 720, false, 1)[1];
  bs::KeypointNoise noise;
  noise.dropout = 0.65;  // few enough crossings that the quick starts stay under 40 matches
  noise.numbers = false;
  noise.seed = 4;
  const cv::Mat picture = render(cam);
  auto run = [&](const char* value) {
    if (value) {
      setenv("ORV_DEBUG", value, 1);
    } else {
      unsetenv("ORV_DEBUG");
    }
    OracleKeypoints source(cam, noise);
    CameraModel m;
    testing::internal::CaptureStderr();
    auto_calibrate_image(source, m, picture);
    const std::string err = testing::internal::GetCapturedStderr();
    unsetenv("ORV_DEBUG");
    return err;
  };
  const std::string quiet = run(nullptr);
  EXPECT_EQ(quiet, "");
  for (const char* value : {"1", ""}) {
    const std::string trace = run(value);
    EXPECT_EQ(trace.rfind("[dbg] normale Suche: ", 0), 0u) << trace;
    EXPECT_NE(trace.find(" Ellipsen-Starts:"), std::string::npos) << trace;
    EXPECT_NE(trace.find("->"), std::string::npos) << trace;
    EXPECT_EQ(trace.back(), '\n');
  }
}

TEST(ColourKeypoints, RenderedBoardsGiveTheCrossingsAndTheBull) {
  for (bool distortion : {false, true}) {
    for (double noise : {0.0, 2.0}) {
      const auto cams = bs::default_cameras(1280, 720, distortion, 8);
      for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE("camera " + std::to_string(c + 1) + (distortion ? " distorted" : "") +
                     (noise > 0 ? " noisy" : ""));
        const bs::SimCamera& cam = cams[static_cast<std::size_t>(c)];
        cal::ColourKeypoints source;
        const cal::Keypoints k = source.detect(render(cam, noise));
        const std::vector<cv::Point2d> crossings = cal::wire_crossings(k);
        std::vector<cv::Point2d> truth;
        for (const cv::Point3d& p : bs::crossing_points()) truth.push_back(bs::project(cam, p));
        std::vector<double> errors;
        int strays = 0;
        for (const cv::Point2d& p : crossings) {
          double nearest = 1e18;
          for (const cv::Point2d& t : truth) nearest = std::min(nearest, cv::norm(p - t));
          if (nearest > 3.0) {
            ++strays;
          } else {
            errors.push_back(nearest);
          }
        }
        EXPECT_GE(errors.size(), 70u);
        EXPECT_LE(strays, 3);
        std::sort(errors.begin(), errors.end());
        EXPECT_LT(errors[errors.size() / 2], 0.4);
        ASSERT_EQ(k.classes[0], cal::kBullClass);
        EXPECT_LT(cv::norm(k.centres[0] - bs::project(cam, {0, 0, 0})), 0.5);
        for (int cls : k.classes) EXPECT_LE(cls, cal::kCrossingClass);  // no numbers
      }
    }
  }
}

TEST(ColourKeypoints, CalibrationIsYellowThenRightAfterTheClick) {
  for (bool distortion : {false, true}) {
    const auto cams = bs::default_cameras(1280, 720, distortion, 9);
    for (int c = 0; c < 3; ++c) {
      SCOPED_TRACE("camera " + std::to_string(c + 1) + (distortion ? " distorted" : ""));
      const bs::SimCamera& cam = cams[static_cast<std::size_t>(c)];
      cal::ColourKeypoints source;
      CameraModel m;
      auto_calibrate_image(source, m, render(cam, 2.0));
      ASSERT_TRUE(m.ok) << m.grund;
      EXPECT_EQ(m.ampel, 1);
      EXPECT_LT(m.rms_px, 1.0);
      EXPECT_GE(m.kreuzungen_passend, 70);
      const nlohmann::json report = cal::camera_model_report_json(m);
      ASSERT_EQ(report["geometry_valid"], true);
      const nlohmann::json clicked = cal::orient_by_twenty_click(report, twenty_click(cam));
      EXPECT_EQ(clicked["accepted"], true);
      EXPECT_LT(crossing_rms(cal::parse_camera_model(clicked["camera_model"]), cam), 1.5);
    }
  }
}

TEST(ColourKeypoints, PicturesWithoutABoard) {
  const bs::SimCamera cam = bs::default_cameras(1280, 720, false, 1)[0];
  bs::SimCamera away = cam;
  away.tvec[0] += 2000;  // the wall beside the board
  const cv::Mat pictures[] = {cv::Mat(720, 1280, CV_8UC3, cv::Scalar(0, 0, 0)),
                              cv::Mat(720, 1280, CV_8UC3, cv::Scalar(40, 40, 200)),  // all red
                              render(away, 2.0)};
  for (const cv::Mat& p : pictures) {
    cal::ColourKeypoints source;
    CameraModel m;
    auto_calibrate_image(source, m, p);
    EXPECT_FALSE(m.ok);
    EXPECT_EQ(m.grund, "zu wenige Kreuzungen oder kein Bull");
  }
}

// A keypoint network whose output is the renderer's keypoints, in letterbox pixels, through the
// real ONNX import, blob, forward pass, decoding and suppression.
TEST(NetworkKeypoints, ConstantNetworkCalibratesARender) {
  const orv::testing::ScratchFolder dir("orv-network");
  const bs::SimCamera cam = bs::default_cameras(1280, 720, true, 12)[1];
  bs::KeypointNoise noise;
  noise.sigma_px = 0.3;
  noise.seed = 5;
  std::vector<orv::testing::NetworkDetection> detections =
      orv::testing::detections_of(bs::board_keypoints(cam, noise));
  // A weaker second box on the bull and on one crossing: suppressed; one below 0.2: skipped.
  detections.push_back({detections[0].centre + cv::Point2d(0.2, 0), 0, 0.5f});
  detections.push_back({detections[1].centre + cv::Point2d(0.2, 0.1), 1, 0.3f});
  detections.push_back({{100, 100}, 1, 0.19f});
  const auto onnx = dir.path / "board.onnx";
  orv::testing::write_keypoint_network(onnx, {1280, 720}, detections);
  cal::ModelKeyText key;
  cal::BoardModel network(onnx.string(), key);
  const cal::Keypoints k = network.detect(render(cam));
  EXPECT_EQ(k.size(), detections.size() - 3);
  CameraModel m;
  auto_calibrate_image(network, m, render(cam));
  ASSERT_TRUE(m.ok) << m.grund;
  EXPECT_EQ(m.ampel, 0);
  EXPECT_LT(crossing_rms(m, cam), 1.5);
}

TEST(NetworkKeypoints, LetterboxDecodeAndSuppression) {
  struct Size {
    cv::Size picture, scaled;
  };
  for (const Size& s : {Size{{1920, 1080}, {640, 360}}, Size{{1080, 1920}, {360, 640}},
                        Size{{320, 240}, {640, 480}}, Size{{1280, 720}, {640, 360}}}) {
    const cal::Letterbox box = cal::letterbox(cv::Mat(s.picture, CV_8UC3, cv::Scalar(10, 20, 30)), 640);
    ASSERT_EQ(box.canvas.size(), cv::Size(640, 640));
    EXPECT_EQ(box.canvas.at<cv::Vec3b>(s.scaled.height - 1, s.scaled.width - 1), cv::Vec3b(10, 20, 30));
    if (s.scaled.height < 640) {
      EXPECT_EQ(box.canvas.at<cv::Vec3b>(s.scaled.height, 0), cv::Vec3b(114, 114, 114));
    }
    if (s.scaled.width < 640) {
      EXPECT_EQ(box.canvas.at<cv::Vec3b>(0, s.scaled.width), cv::Vec3b(114, 114, 114));
    }
  }

  // 1 x 7 x 5 output: three classes; columns: a tie (lowest class wins), exactly the threshold,
  // just below it, a clear class 2, a clear class 1 whose box is not a number.
  const int sizes[] = {1, 7, 5};
  cv::Mat out(3, sizes, CV_32F, cv::Scalar(0));
  float* d = out.ptr<float>();
  auto set = [&](int row, int column, float v) { d[row * 5 + column] = v; };
  for (int i = 0; i < 5; ++i) {
    set(0, i, 100.0f + i);
    set(1, i, 50.0f);
    set(2, i, 10.0f);
    set(3, i, 20.0f);
  }
  set(5, 0, 0.6f);
  set(6, 0, 0.6f);
  set(4, 1, 0.2f);
  set(4, 2, 0.19999f);
  set(6, 3, 0.9f);
  set(5, 4, 0.9f);
  set(2, 4, std::nanf(""));
  const cal::Candidates c = cal::decode_keypoint_output(out, 0.5, 0.2f);
  ASSERT_EQ(c.classes, (std::vector<int>{1, 0, 2}));
  EXPECT_EQ(c.centres[0], cv::Point2d(200, 100));
  EXPECT_EQ(c.boxes[0], cv::Rect2d(190, 80, 20, 40));
  const int flat[] = {7, 4};
  EXPECT_THROW(cal::decode_keypoint_output(cv::Mat(2, flat, CV_32F, cv::Scalar(0)), 1.0, 0.2f), std::runtime_error);
  const int narrow[] = {1, 4, 4};
  EXPECT_THROW(cal::decode_keypoint_output(cv::Mat(3, narrow, CV_32F, cv::Scalar(0)), 1.0, 0.2f), std::runtime_error);

  // Overlapping boxes: suppressed within a class, kept across classes, highest score first.
  const std::vector<cv::Rect2d> boxes = {{0, 0, 10, 10}, {0.5, 0, 10, 10}, {0.5, 0, 10, 10}, {50, 50, 10, 10}};
  const std::vector<float> scores = {0.5f, 0.9f, 0.7f, 0.3f};
  const std::vector<int> classes = {1, 1, 2, 1};
  EXPECT_EQ(cal::batched_nms(boxes, scores, classes, 0.2f, 0.7f), (std::vector<int>{1, 2, 3}));
}

}  // namespace
