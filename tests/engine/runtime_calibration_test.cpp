// The runtime's calibration helpers: same-view proof, carried-over seeds, camera orientation and
// snapshot folders, on rendered boards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "boardsim.h"
#include "engine/test_support.h"
#include "runtime/runtime.h"

using nlohmann::json;
namespace fs = std::filesystem;
namespace sim = orv::boardsim;
using namespace orv::runtime;

namespace {

// Renders the first default camera on a default scene, so two calls with different sizes show the
// same view at another resolution.
cv::Mat board(int width, int height) {
  sim::RenderOptions options;
  options.noise_sigma = 1.0;
  return sim::render_view(sim::default_cameras(width, height)[0], sim::Scene{}, options);
}

using orv::testing::error_of;

TEST(SameViewProof, AcceptsAnotherResolutionOfTheSameViewOnly) {
  const cv::Mat hd = board(1280, 720);
  const cv::Mat full_hd = board(1920, 1080);
  const json proof = prove_same_view(hd, full_hd);
  EXPECT_EQ(proof["method"], "IMAGE_VERIFIED_SAME_VIEW");
  // Both pictures are compared at a common width below their own: 1280 shrinks by 0.75 and 1920 by
  // 0.5.
  EXPECT_EQ(proof["comparison_width"], 960);
  EXPECT_EQ(proof["quadrants"], 4);
  EXPECT_GE(proof["inliers"].get<int>(), 30);
  EXPECT_LE(proof["maximum_displacement_px"].get<double>(), 1.5);

  cv::Mat turned;
  // Turns about the centre of the larger picture without scaling. A point 400 px from the centre
  // moves by about 14 px, or 7 px at half size, far beyond the 1.5 px allowed above.
  const cv::Mat rotation = cv::getRotationMatrix2D({960.0f, 540.0f}, 2.0, 1.0);
  // Repeating the edge pixels fills the corners the turn uncovers, so no black wedges add edges of
  // their own.
  cv::warpAffine(full_hd, turned, rotation, full_hd.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  struct Case {
    const char* name;
    cv::Mat old_image, new_image;
    std::string error;
  };
  // Each pair is built to get past the other checks and fail at one. The featureless pictures are
  // both 16:9 with three channels, so only the lack of features can refuse them; the grey one has
  // the right size but a single channel.
  const std::vector<Case> cases = {
      {"turned by 2 degrees", hd, turned, "RESAMPLE_CROP_POSE_OR_LENS_CHANGED"},
      {"4:3 instead of 16:9", hd, board(1280, 960), "RESAMPLE_ASPECT_CHANGED"},
      {"featureless", cv::Mat(720, 1280, CV_8UC3, cv::Scalar::all(90)), cv::Mat(1080, 1920, CV_8UC3, cv::Scalar::all(90)),
       "RESAMPLE_NO_FEATURE_PROOF"},
      {"grey image", cv::Mat(720, 1280, CV_8UC1, cv::Scalar(9)), full_hd, "RESAMPLE_IMAGES_REQUIRED"},
      {"missing image", cv::Mat(), full_hd, "RESAMPLE_IMAGES_REQUIRED"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of([&] { prove_same_view(c.old_image, c.new_image); }), c.error) << c.name;
  }
}

TEST(SavedCalibrationSeed, ScalesMatrixAndLensToTheNewSize) {
  sim::SequenceOptions options;
  const json truth = sim::ground_truth(sim::make_sequence(sim::SequenceKind::Round, 1, options), 30.0);
  const json model = truth["cameras"][0]["model"];
  // Nine different values, so that a transposed or misplaced element would show in the result.
  const json h = {{1.0, 2.0, 3.0}, {4.0, 5.0, 6.0}, {7.0, 8.0, 9.0}};
  const cv::Mat hd = board(1280, 720);
  const cv::Mat full_hd = board(1920, 1080);
  const json carried = check_saved_calibration_seed({{"board_to_image", h}, {"camera_model", model}}, hd, full_hd);
  EXPECT_EQ(carried["accepted"], true);
  EXPECT_EQ(carried["method"], "MANUAL_FOUR_POINTS");
  EXPECT_EQ(carried["orientation_source"], "PRESERVED_VALIDATED_CALIBRATION");
  // Going from 1280 to 1920 multiplies pixel coordinates by 1.5. Only the first two rows scale;
  // the third is the divisor of the projection, and scaling it as well would cancel the change.
  EXPECT_EQ(carried["board_to_image"], json({{1.5, 3.0, 4.5}, {6.0, 7.5, 9.0}, {7.0, 8.0, 9.0}}));
  EXPECT_EQ(carried["resolution_transfer"]["comparison_width"], 960);
  const json& k = carried["camera_model"]["K"];
  // K is a flat list of nine values, row by row. Its first two rows hold pixel quantities and grow
  // with the picture, while the last row stays as it is.
  for (std::size_t j = 0; j < 3; ++j) {
    EXPECT_DOUBLE_EQ(k[j].get<double>(), model["K"][j].get<double>() * 1.5);
    EXPECT_DOUBLE_EQ(k[3 + j].get<double>(), model["K"][3 + j].get<double>() * 1.5);
    EXPECT_DOUBLE_EQ(k[6 + j].get<double>(), model["K"][6 + j].get<double>());
  }
  EXPECT_EQ(carried["camera_model"]["breite"], 1920);
  EXPECT_EQ(carried["camera_model"]["hoehe"], 1080);
  // The distortion coefficients apply to normalised coordinates, so they do not depend on the
  // picture size.
  EXPECT_EQ(carried["camera_model"]["dist"], model["dist"]);
  // A lens that belongs to another picture size, and a changed aspect, are refused.
  json wrong = model;
  // The lens has to match the old picture. Here it names the size of the new one and is still
  // refused, since scaling it by 1.5 again would be wrong.
  wrong["breite"] = 1920;
  wrong["hoehe"] = 1080;
  EXPECT_EQ(error_of([&] { check_saved_calibration_seed({{"board_to_image", h}, {"camera_model", wrong}}, hd, full_hd); }),
            "RESAMPLE_OLD_LENS_SIZE_MISMATCH");
  // The seed has no lens here, so the refusal comes from the picture shapes alone.
  EXPECT_EQ(error_of([&] { check_saved_calibration_seed({{"board_to_image", h}}, hd, board(1280, 960)); }),
            "RESAMPLE_ASPECT_CHANGED");
}

TEST(CameraOrientation, DirectionOfTheDartDecidesTheMounting) {
  // The renderer's cameras look at the board from above and in front: darts point up.
  for (const sim::SimCamera& camera : sim::default_cameras()) {
    // The picture size goes in with the matrix and must belong to the same view; the quarter turn
    // below therefore swaps width and height.
    const json o = camera_orientation_json(sim::board_to_image(camera), 1280, 720);
    EXPECT_EQ(o["upright"], true) << o;
    EXPECT_EQ(o["side_mounted"], false);
    EXPECT_EQ(o["dart_direction"].size(), 2u);
  }
  // The same camera upside down: the picture turned by 180 degrees.
  const cv::Matx33d turn(-1, 0, 1279, 0, -1, 719, 0, 0, 1);
  // The turn multiplies from the left, so it acts on pixels after the projection: (0, 0) goes to
  // (1279, 719), and the board stays within the picture.
  const json o = camera_orientation_json(turn * sim::board_to_image(sim::default_cameras()[0]), 1280, 720);
  EXPECT_EQ(o["upside_down"], true) << o;
  // Turned by 90 degrees: mounted on its side.
  const cv::Matx33d quarter(0, -1, 719, 1, 0, 0, 0, 0, 1);
  // This one sends (x, y) to (719 - y, x), so the far corner (1279, 719) lands on (0, 1279),
  // inside a 720 by 1280 picture.
  const json side = camera_orientation_json(quarter * sim::board_to_image(sim::default_cameras()[0]), 720, 1280);
  EXPECT_EQ(side["side_mounted"], true) << side;
}

// Regression: a snapshot never overwrites the pictures of an earlier snapshot (a saved
// calibration's references) in place, and never writes through a link.
TEST(SnapshotFolders, AFolderWithPicturesIsNeverReused) {
  // The process id keeps parallel runs apart, and the removal below clears what an earlier process
  // with the same id may have left.
  const fs::path root = fs::temp_directory_path() / ("orv-snapshot-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "set");
  // An existing folder without pictures is kept, and so is a name that does not exist yet.
  EXPECT_EQ(fresh_snapshot_folder((root / "set").string()), (root / "set").string());
  EXPECT_EQ(fresh_snapshot_folder((root / "new").string()), (root / "new").string());
  // The temporary stream closes at the end of the statement, so the picture is on disk before the
  // next check. Any one camera's picture is enough to rule the folder out.
  std::ofstream(root / "set" / "CAM_2.png") << "saved";
  EXPECT_EQ(fresh_snapshot_folder((root / "set").string()), (root / "set-2").string());
  // A trailing slash must not change the answer: the suffix belongs to the folder's name, not to a
  // new entry inside it.
  EXPECT_EQ(fresh_snapshot_folder((root / "set/").string()), (root / "set-2").string());
  fs::create_directories(root / "set-2");
  // The second folder holds nothing but a link, and that counts as a picture too. Saving CAM_1.png
  // there would otherwise replace the contents of the first folder's CAM_2.png.
  fs::create_symlink(root / "set" / "CAM_2.png", root / "set-2" / "CAM_1.png");
  EXPECT_EQ(fresh_snapshot_folder((root / "set").string()), (root / "set-3").string());
  // Removal deletes the link itself and does not follow it.
  fs::remove_all(root);
}

}  // namespace
