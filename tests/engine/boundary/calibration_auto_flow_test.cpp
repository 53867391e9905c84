// Automatic calibration through the runtime: a library copy with no board model file finds the
// board by its colours in the frozen snapshots of three replayed cameras, the click on the 20
// settles the orientation; a picture without a board gives the reason; a model file beside the
// library (plain or enciphered with the build's key by model_pack) is loaded, a missing one is
// looked for again, a wrongly keyed one gives its error.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/calib3d.hpp>

#include "engine/boundary/rendered_board.h"
#include "engine/keypoint_network.h"

using nlohmann::json;
namespace fs = std::filesystem;
namespace sim = orv::boardsim;
using orv::testing::LibraryCopy;
using orv::testing::RenderedBoard;
using orv::testing::Runtime;
using orv::testing::snapshot_when_quiet;

namespace {

// RMS pixel distance between the 100 crossings projected by a camera model document and their
// true pixels.
double crossing_rms(const json& model, const sim::SimCamera& truth) {
  cv::Mat K(3, 3, CV_64F), dist(1, 5, CV_64F), rvec(3, 1, CV_64F), tvec(3, 1, CV_64F);
  for (int i = 0; i < 9; ++i) K.at<double>(i / 3, i % 3) = model.at("K")[i].get<double>();
  for (int i = 0; i < 5; ++i) dist.at<double>(i) = model.at("dist")[i].get<double>();
  for (int i = 0; i < 3; ++i) {
    rvec.at<double>(i) = model.at("rvec")[i].get<double>();
    tvec.at<double>(i) = model.at("tvec")[i].get<double>();
  }
  const std::vector<cv::Point3d> points = sim::crossing_points();
  std::vector<cv::Point2d> projected;
  cv::projectPoints(points, rvec, tvec, K, dist, projected);
  double sum = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const cv::Point2d d = projected[i] - sim::project(truth, points[i]);
    sum += d.dot(d);
  }
  return std::sqrt(sum / static_cast<double>(points.size()));
}

json preview_of(const RenderedBoard& board) {
  json preview = board.config;
  for (const char* key : {"references", "calibrations", "report_folder"}) preview.erase(key);
  return preview;
}

// Starts the preview and freezes a calibration snapshot.
void freeze(Runtime& runtime, const RenderedBoard& board) {
  ASSERT_EQ(runtime.call({{"command", "preview_start"}, {"config", preview_of(board)}})["status"], "PREVIEW_STARTED");
  const json frozen =
      snapshot_when_quiet(runtime, {{"command", "calibration_snapshot"}, {"folder", (board.dir / "calibration").string()}});
  ASSERT_EQ(frozen["status"], "CALIBRATION_FROZEN") << frozen;
}

// Each camera found by its colours, then oriented by the click on the 20.
void colours_then_click(bool distortion) {
  const LibraryCopy copy("orv-auto-colours");
  orv::tools::NativeLibrary lib(copy.library.string());
  const RenderedBoard board(distortion ? 32 : 31, 30, distortion);
  Runtime runtime(lib);
  EXPECT_EQ(runtime.call({{"command", "calibration_model_check"}}),
            json({{"empty_image_rejected", true}, {"keypoint_source", "colour"}, {"model_loaded", true}}));
  freeze(runtime, board);
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE("camera " + std::to_string(c + 1));
    const sim::SimCamera& cam = board.sequence.cameras[static_cast<std::size_t>(c)];
    const json found = runtime.call({{"command", "calibrate"}, {"camera", c}});
    const json& r = found["calibration"];
    ASSERT_EQ(r["geometry_valid"], true) << found;
    EXPECT_EQ(r["accepted"], false);
    EXPECT_EQ(r["orientation_required"], true);
    EXPECT_EQ(r["rejection"], "20 unsicher: einmal auf das 20er-Feld klicken");
    EXPECT_EQ(r["method"], "ORVANE_VISION_V1");
    EXPECT_EQ(r["camera_model"]["ampel"], "gelb");
    // MJPG halves the colour resolution: fewer corners land within the final tolerance than
    // on raw renders, still far above the 25 the geometry needs.
    EXPECT_GE(r["camera_model"]["kreuzungen_passend"].get<int>(), 50);
    EXPECT_TRUE(fs::exists(r["overlay"].get<std::string>()));

    const cv::Point2d twenty = sim::project(cam, {0, 130, 0});
    const json clicked =
        runtime.call({{"command", "calibrate"}, {"camera", c}, {"x", twenty.x / 1280}, {"y", twenty.y / 720}});
    const json& oriented = clicked["calibration"];
    ASSERT_EQ(oriented["accepted"], true) << clicked;
    EXPECT_EQ(oriented["orientation_source"], "USER_CONFIRMED_20");
    EXPECT_LT(crossing_rms(oriented["camera_model"], cam), 1.5);
  }
  const json result = runtime.call({{"command", "calibration_result"}});
  ASSERT_EQ(result["calibrations"].size(), 3u) << result;
  EXPECT_EQ(result["lens_pipeline"], "OPENCV_PINHOLE_V1");
  EXPECT_EQ(runtime.call({{"command", "stop"}}), json({{"status", "STOPPED"}}));
}

TEST(AutoCalibrationFlow, PinholeCamerasByColoursThenTheClick) { colours_then_click(false); }

TEST(AutoCalibrationFlow, DistortedCamerasByColoursThenTheClick) { colours_then_click(true); }

TEST(AutoCalibrationFlow, APictureWithoutABoardGivesTheReason) {
  const LibraryCopy copy("orv-auto-empty");
  orv::tools::NativeLibrary lib(copy.library.string());
  // The cameras look at the wall beside the board.
  const RenderedBoard board(33, 30, false, [](sim::Sequence& s) {
    for (sim::SimCamera& cam : s.cameras) cam.tvec[0] += 2500.0;
  });
  Runtime runtime(lib);
  freeze(runtime, board);
  const json found = runtime.call({{"command", "calibrate"}, {"camera", 1}});
  const json& r = found["calibration"];
  ASSERT_TRUE(r.is_object()) << found;
  EXPECT_EQ(r["accepted"], false);
  EXPECT_EQ(r["geometry_valid"], false);
  EXPECT_EQ(r["rejection"], "zu wenige Kreuzungen oder kein Bull");
  EXPECT_FALSE(r.contains("overlay"));
  EXPECT_FALSE(r.contains("board_to_image"));
  EXPECT_EQ(runtime.call({{"command", "stop"}}), json({{"status", "STOPPED"}}));
}

TEST(AutoCalibrationFlow, ModelFileBesideTheLibrary) {
  const LibraryCopy copy("orv-auto-model");
  orv::tools::NativeLibrary lib(copy.library.string());
  const RenderedBoard board(34, 30);
  const sim::SimCamera& cam = board.sequence.cameras[0];
  // A network that reports camera 1's keypoints whatever it is shown.
  const fs::path plain = copy.dir / "board.onnx";
  orv::testing::write_keypoint_network(plain, {1280, 720}, orv::testing::detections_of(sim::board_keypoints(cam)));
  const std::string model = copy.model().string();
  const std::string damaged = "Modell-Schluessel falsch oder Datei beschaedigt";

  // Missing: the colours; the file is looked for again on the next call.
  {
    Runtime runtime(lib);
    EXPECT_EQ(runtime.call({{"command", "calibration_model_check"}})["keypoint_source"], "colour");
    fs::copy_file(plain, model);
    EXPECT_EQ(runtime.call({{"command", "calibration_model_check"}}),
              json({{"empty_image_rejected", true}, {"keypoint_source", "network"}, {"model_loaded", true}}));
  }
  // Plain and enciphered with the build's key: the same calibration.
  json plain_model;
  for (bool enciphered : {false, true}) {
    SCOPED_TRACE(enciphered ? "enciphered" : "plain");
    fs::remove(model);
    if (enciphered) {
      ASSERT_EQ(orv::testing::run_program({ORV_MODEL_PACK_PATH, "--in", plain.string(), "--out", model, "--build-key"}), 0);
      ASSERT_NE(orv::testing::read_bytes(model), orv::testing::read_bytes(plain));
    } else {
      fs::copy_file(plain, model);
    }
    Runtime runtime(lib);
    freeze(runtime, board);
    const json found = runtime.call({{"command", "calibrate"}, {"camera", 0}});
    const json& r = found["calibration"];
    ASSERT_EQ(r["accepted"], true) << found;
    EXPECT_EQ(r["camera_model"]["ampel"], "gruen");
    EXPECT_LT(crossing_rms(r["camera_model"], cam), 1.5);
    if (enciphered) {
      for (const char* key : {"K", "dist", "rvec", "tvec"}) EXPECT_EQ(r["camera_model"][key], plain_model[key]) << key;
    } else {
      plain_model = r["camera_model"];
    }
    runtime.call({{"command", "stop"}});
  }
  // Enciphered with another key: its error, for the check and for the calibration alike.
  const fs::path key_file = copy.dir / "other.key";
  std::ofstream(key_file) << "another-key-that-the-library-lacks-37\n";
  fs::remove(model);
  ASSERT_EQ(orv::testing::run_program({ORV_MODEL_PACK_PATH, "--in", plain.string(), "--out", model, "--key-file", key_file.string()}), 0);
  Runtime runtime(lib);
  EXPECT_EQ(runtime.call({{"command", "calibration_model_check"}}), json({{"error", damaged}}));
  freeze(runtime, board);
  EXPECT_EQ(runtime.call({{"command", "calibrate"}, {"camera", 0}}), json({{"error", damaged}}));
  // A file of 49 bytes with the header: not a model file.
  std::vector<std::uint8_t> bytes = orv::testing::read_bytes(model);
  bytes.resize(49);
  orv::testing::write_bytes(model, bytes);
  EXPECT_EQ(runtime.call({{"command", "calibrate"}, {"camera", 0}}), json({{"error", "kein ORV-Modell"}}));
  runtime.call({{"command", "stop"}});
}

}  // namespace
