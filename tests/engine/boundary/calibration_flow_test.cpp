// A user's manual calibration through the runtime: preview, snapshot, four crossings per camera,
// the result, and the start that takes over the running preview.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <thread>

#include "engine/boundary/rendered_board.h"

using nlohmann::json;
namespace fs = std::filesystem;
namespace sim = orv::boardsim;
using orv::testing::RenderedBoard;
using orv::testing::Runtime;
using orv::testing::snapshot_when_quiet;

namespace {

// The four wires the editor asks for, where they cross the outer double wire (board mm of the
// homography frame): 20/1, 6/10, 3/19, 11/14.
cv::Point2d crossing(int i) {
  // The frame here has y pointing down, so the 20 sits at -90 degrees and the angles grow
  // clockwise as seen on the board. For i = 0 the angle is -81 degrees, about (26.6, -167.9),
  // which is the wire right of the 20; each step adds a quarter turn, so i = 1 gives 9 degrees,
  // about (167.9, 26.6), between 6 and 10.
  const double a = (90.0 * i - 81.0) * CV_PI / 180.0;
  return {170.0 * std::cos(a), 170.0 * std::sin(a)};
}

cv::Point2d apply(const cv::Matx33d& h, cv::Point2d p) {
  // A homography yields homogeneous coordinates, so the first two must be divided by the third.
  // Without the division the perspective of the tilted camera would be lost and the points would
  // be wrong.
  const cv::Vec3d q = h * cv::Vec3d(p.x, p.y, 1.0);
  return {q[0] / q[2], q[1] / q[2]};
}

TEST(CalibrationFlow, ManualCalibrationThenStartTakesOverThePreview) {
  orv::tools::NativeLibrary lib(ORV_LIBRARY_PATH);
  const RenderedBoard board(11, 30);
  Runtime runtime(lib);
  // The preview runs on the same configuration minus what belongs to scoring. The camera settings
  // have to stay identical, because the later start is compared with the cameras that are already
  // running.
  json preview = board.config;
  for (const char* key : {"references", "calibrations", "report_folder"}) preview.erase(key);
  ASSERT_EQ(runtime.call({{"command", "preview_start"}, {"config", preview}}),
            json({{"scoring", false}, {"status", "PREVIEW_STARTED"}}));
  // A running preview alone is not enough for calibrating: until a snapshot is frozen, the command
  // is refused.
  EXPECT_EQ(runtime.call({{"command", "calibrate"}, {"camera", 0}}), json({{"error", "CALIBRATION_SNAPSHOT_REQUIRED"}}));

  const fs::path folder = board.dir / "calibration";
  const json frozen = snapshot_when_quiet(runtime, {{"command", "calibration_snapshot"}, {"folder", folder.string()}});
  ASSERT_EQ(frozen["status"], "CALIBRATION_FROZEN") << frozen;
  ASSERT_EQ(frozen["references"].size(), 3u);
  // Cameras count from 0 in commands but from 1 in file names, so camera 0 belongs to CAM_1.png.
  // Reading each file back shows that it holds a decodable picture and not just a name.
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(frozen["references"][k - 1], (folder / ("CAM_" + std::to_string(k) + ".png")).string());
    EXPECT_FALSE(cv::imread((folder / ("CAM_" + std::to_string(k) + ".png")).string()).empty());
  }

  // Each camera by hand: the four crossings where the renderer put them.
  EXPECT_EQ(runtime.call({{"command", "manual_calibration"}, {"action", "commit"}}),
            json({{"error", "Manuellen Editor zuerst öffnen"}}));
  for (int c = 0; c < 3; ++c) {
    const cv::Matx33d truth = sim::board_to_image(board.sequence.cameras[static_cast<std::size_t>(c)]);
    const json begun = runtime.call({{"command", "manual_calibration"}, {"action", "begin"}, {"camera", c}});
    ASSERT_EQ(begun["points"].size(), 4u) << begun;
    EXPECT_EQ(begun["raw"], (folder / ("CAM_" + std::to_string(c + 1) + ".png")).string());
    // While the editor is open the result is withheld, so a half-edited camera can't slip into a
    // calibration.
    EXPECT_EQ(runtime.call({{"command", "calibration_result"}}),
              json({{"error", "Manuelle Änderungen zuerst übernehmen oder verwerfen"}}));
    // The reviewed flag does not replace the preview: straight after begin there is nothing
    // previewed to confirm, and the commit is refused.
    EXPECT_EQ(runtime.call({{"command", "manual_calibration"}, {"action", "commit"}, {"reviewed", true}}),
              json({{"error", "Spinne zuerst prüfen und bestätigen"}}));
    json points = json::array();
    for (int i = 0; i < 4; ++i) {
      const cv::Point2d p = apply(truth, crossing(i));
      // The editor takes fractions of the picture size, not pixels. A crossing at pixel (640, 180)
      // is sent as (0.5, 0.25).
      points.push_back({p.x / 1280.0, p.y / 720.0});
    }
    const json previewed = runtime.call({{"command", "manual_calibration"}, {"action", "preview"}, {"points", points}});
    ASSERT_EQ(previewed["calibration"]["accepted"], true) << previewed;
    EXPECT_TRUE(fs::exists(previewed["calibration"]["overlay"].get<std::string>()));
    const json committed =
        runtime.call({{"command", "manual_calibration"}, {"action", "commit"}, {"reviewed", true}});
    // The commit closes this camera's edit. That lets the next pass begin another camera and,
    // after the last one, lets calibration_result answer.
    EXPECT_EQ(committed["camera"], c) << committed;
  }

  const json result = runtime.call({{"command", "calibration_result"}});
  ASSERT_EQ(result["calibrations"].size(), 3u) << result;
  EXPECT_EQ(result["lens_pipeline"], "OPENCV_LENS_HOMOGRAPHY_V1");
  EXPECT_EQ(result["automatic_safe"], false);
  EXPECT_EQ(result["folder"], folder.string());
  // The four clicked points would fit even if the rest of the board were off, so the found
  // homography is measured at all the wire crossings and the worst one must stay within a pixel of
  // the renderer's.
  for (int c = 0; c < 3; ++c) {
    const cv::Matx33d truth = sim::board_to_image(board.sequence.cameras[static_cast<std::size_t>(c)]);
    cv::Matx33d found;
    // The document holds rows of three, the matrix a flat row-major array: i = 5 reads row 1,
    // column 2.
    for (int i = 0; i < 9; ++i) found.val[i] = result["calibrations"][c][i / 3][i % 3].get<double>();
    double worst = 0.0;
    for (const cv::Point3d& p : sim::crossing_points()) {
      worst = std::max(worst, cv::norm(apply(found, {p.x, p.y}) - apply(truth, {p.x, p.y})));
    }
    EXPECT_LT(worst, 1.0) << "camera " << c + 1;
  }

  // The start of exactly this calibration takes over the running cameras.
  json start = board.config;
  start.erase("report_folder");
  // These four values must come unchanged from the snapshot and the result, since the prepare step
  // compares them with what the runtime holds.
  start["references"] = frozen["references"];
  start["calibrations"] = result["calibrations"];
  start["camera_models"] = result["camera_models"];
  start["lens_pipeline"] = result["lens_pipeline"];
  const json prepared = runtime.call({{"command", "calibration_prepare_start"}, {"config", start}});
  ASSERT_EQ(prepared, json({{"status", "CONFIRMED_CALIBRATION_START_PREPARED"}}));
  json changed = start;
  // Only the frame rate differs here, so the refusal concerns the cameras and not the calibration.
  changed["fps"] = 25;
  EXPECT_EQ(runtime.call({{"command", "calibration_prepare_start"}, {"config", changed}}),
            json({{"error", "SAVED_CAMERAS_MISMATCH"}}));
  // Starting again from the good configuration undoes the changed frame rate, which would
  // otherwise be reported in place of the pipeline.
  changed = start;
  changed["lens_pipeline"] = "RAW";
  EXPECT_EQ(runtime.call({{"command", "calibration_prepare_start"}, {"config", changed}}),
            json({{"error", "SAVED_CALIBRATION_MISMATCH: lens_pipeline"}}));
  changed.erase("camera_models");  // a missing key is the JSON library's error, not a mismatch
  EXPECT_EQ(runtime.call({{"command", "calibration_prepare_start"}, {"config", changed}}),
            json({{"error", "[json.exception.out_of_range.403] key 'camera_models' not found"}}));
  // The refusals above leave the preview and its calibration usable: the unchanged configuration
  // is still accepted.
  ASSERT_EQ(runtime.call({{"command", "calibration_prepare_start"}, {"config", start}}), prepared);

  // One changed pixel in a saved reference is refused.
  const std::string cam2 = frozen["references"][1];
  const cv::Mat original = cv::imread(cam2);
  cv::Mat touched = original.clone();
  // Flipping the lowest bit changes one blue value by exactly 1, for example 36 to 37. No
  // tolerance, however small, would notice less.
  touched.at<cv::Vec3b>(100, 100)[0] ^= 1;
  cv::imwrite(cam2, touched);
  EXPECT_EQ(runtime.call({{"command", "calibration_prepare_start"}, {"config", start}}),
            json({{"error", "SAVED_REFERENCE_CHANGED"}}));
  // PNG is lossless, so writing the decoded picture back restores every pixel, and the next
  // prepare can succeed.
  cv::imwrite(cam2, original);

  // The start of the prepared calibration. Whether it keeps the cameras depends on frames
  // younger than half a second; that rule is tested at the poll with the runtime's clock
  // (RuntimeRound.PreparedStartKeepsLiveCamerasOnly).
  ASSERT_EQ(runtime.call({{"command", "calibration_prepare_start"}, {"config", start}}), prepared);
  const json started = runtime.call({{"command", "start"}, {"config", start}});
  EXPECT_EQ(started["status"], "CAPTURE_STARTED") << started;
  // The runtime has left its setup state, so this is a real start and not a continued preview.
  EXPECT_EQ(runtime.call({{"command", "status"}})["setup_only"], false);

  // A second snapshot never overwrites the first calibration's pictures.
  runtime.call({{"command", "stop"}});
  ASSERT_EQ(runtime.call({{"command", "preview_start"}, {"config", preview}})["status"], "PREVIEW_STARTED");
  const json again = snapshot_when_quiet(runtime, {{"command", "calibration_snapshot"}, {"folder", folder.string()}});
  ASSERT_EQ(again["status"], "CALIBRATION_FROZEN") << again;
  // The folder of the first calibration exists already, so the same request lands in a sibling
  // folder with a number added.
  EXPECT_EQ(again["references"][0], (board.dir / "calibration-2" / "CAM_1.png").string());
  // The infinity norm is the largest single difference, so 0 means that no channel of any pixel
  // has changed.
  EXPECT_EQ(cv::norm(cv::imread(cam2), original, cv::NORM_INF), 0.0);
}

// No camera is started in this test: the editor works on the saved pictures and homographies
// alone.
TEST(CalibrationFlow, SavedCalibrationOpensInItsOwnEditor) {
  orv::tools::NativeLibrary lib(ORV_LIBRARY_PATH);
  const RenderedBoard board(13, 2);
  Runtime runtime(lib);
  json saved = {{"width", 1280}, {"height", 720}, {"calibrations", board.config["calibrations"]},
                {"references", board.config["references"]}, {"lens_pipeline", "RAW"}};
  const std::string folder = (board.dir / "editing").string();
  json bad = saved;
  // The size check comes before the editor opens, so the runtime stays free and the valid request
  // below still succeeds.
  bad["width"] = 4098;
  EXPECT_EQ(runtime.call({{"command", "calibration_edit_saved"}, {"config", bad}, {"folder", folder}}),
            json({{"error", "INVALID_SAVED_IMAGE_SIZE"}}));
  ASSERT_EQ(runtime.call({{"command", "calibration_edit_saved"}, {"config", saved}, {"folder", folder}}),
            json({{"scoring", false}, {"status", "SAVED_CALIBRATION_EDITING"}}));
  EXPECT_EQ(runtime.call({{"command", "poll"}}), json({{"scoring", false}, {"status", "SAVED_CALIBRATION_EDITING"}}));
  // Even the identical request is refused the second time: a runtime that holds a saved
  // calibration can't load another over it.
  EXPECT_EQ(runtime.call({{"command", "calibration_edit_saved"}, {"config", saved}, {"folder", folder}}),
            json({{"error", "SAVED_EDITOR_REQUIRES_SEPARATE_RUNTIME"}}));
  const json result = runtime.call({{"command", "calibration_result"}});
  EXPECT_EQ(result["calibrations"], saved["calibrations"]) << result;
  EXPECT_EQ(result["lens_pipeline"], "OPENCV_LENS_HOMOGRAPHY_V1");
  // A click on the 20 where the renderer printed it keeps the record as it is.
  const cv::Matx33d truth = sim::board_to_image(board.sequence.cameras[0]);
  // With y down, (0, -130) lies 130 mm above the bull, in the single field of the 20 between the
  // triple and the double ring.
  const cv::Point2d twenty = apply(truth, {0.0, -130.0});
  const json clicked = runtime.call({{"command", "calibrate"}, {"camera", 0}, {"x", twenty.x / 1280}, {"y", twenty.y / 720}});
  ASSERT_TRUE(clicked.contains("calibration")) << clicked;
  for (int i = 0; i < 9; ++i) {
    // The orientation was right already, so the click must not turn the board by a field. The
    // small tolerance leaves room for rounding in the recomputed matrix.
    EXPECT_NEAR(clicked["calibration"]["board_to_image"][i / 3][i % 3].get<double>(),
                saved["calibrations"][0][i / 3][i % 3].get<double>(), 1e-6);
  }
  EXPECT_EQ(clicked["calibration"]["orientation"]["upright"], true);
  // Clicks are fractions of the picture, so 1.0001 lies just beyond the right edge while y is
  // valid.
  EXPECT_EQ(runtime.call({{"command", "calibrate"}, {"camera", 0}, {"x", 1.0001}, {"y", 0.5}}),
            json({{"error", "INVALID_CALIBRATION_CLICK"}}));
  EXPECT_EQ(runtime.call({{"command", "stop"}}), json({{"status", "STOPPED"}}));
}

}  // namespace
