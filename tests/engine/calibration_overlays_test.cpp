/*
 * Checks the pictures drawn over a camera image from a calibration record, and the request that
 * writes such a picture to a file. The drawing tests use a plain grey image with a known
 * homography or a rendered board, project a board point to its pixel and count pixels of the
 * expected colour around it. The file tests work in a temporary folder and compare bytes, links
 * and the number of entries before and after a request. The last test writes a set of pictures and
 * checks that something was drawn on them.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <opencv2/imgcodecs.hpp>
#include <string>

#include "calibration/manual_calibration.h"
#include "calibration/orientation.h"
#include "calibration/overlays.h"
#include "calibration_test_support.h"
#include "engine/test_support.h"
#include "common/image_file.h"

using nlohmann::json;
using namespace orv::calibration;
namespace fs = std::filesystem;

namespace {

using orv::testing::error_of;

// Serves both board frames, which differ in the direction of y. In the homography frame y points
// down and the centre of segment k is at -90 + 18 k degrees; in the camera model's frame y points
// up and it is at 90 - 18 k.
cv::Point2d polar(double radius, double degrees) {
  const double a = degrees * CV_PI / 180.0;
  return {radius * std::cos(a), radius * std::sin(a)};
}

// A frontal board: 1.8 px per mm around the image centre.
const json kFrontal = {{"method", "MANUAL_FOUR_POINTS"},
                       {"geometry_valid", true},
                       {"accepted", true},
                       {"camera_model", nullptr},
                       {"board_to_image", {{1.8, 0.0, 640.0}, {0.0, 1.8, 360.0}, {0.0, 0.0, 1.0}}}};
// Shared by several tests, so code that draws in place must be given a clone: copying a cv::Mat
// header would share these pixels.
const cv::Mat kGrey(720, 1280, CV_8UC3, cv::Scalar(90, 90, 90));

// Repeats the mapping of kFrontal by hand, so it fits only pictures drawn with that homography.
// The point (140, 0) is read at column 892, row 360. The centre is 360 px from the upper and lower
// edge, so points straight above or below it must stay within 200 mm.
cv::Vec3b at(const cv::Mat& image, cv::Point2d board) {
  return image.at<cv::Vec3b>(cvRound(360 + 1.8 * board.y), cvRound(640 + 1.8 * board.x));
}

// Compares with the exact grey of kGrey, so any drawn colour counts.
bool changed(const cv::Mat& image, cv::Point2d board) { return at(image, board) != cv::Vec3b(90, 90, 90); }

// Pixels within `reach` of the point that match the test.
int count_near(const cv::Mat& image, cv::Point centre, int reach,
               const std::function<bool(cv::Vec3b)>& test) {
  // The window is a square of 2 reach + 1 pixels a side, 169 pixels for a reach of 6. The part
  // outside the picture is skipped, so a centre near the edge is allowed.
  int n = 0;
  for (int y = centre.y - reach; y <= centre.y + reach; ++y) {
    for (int x = centre.x - reach; x <= centre.x + reach; ++x) {
      if (x >= 0 && y >= 0 && x < image.cols && y < image.rows && test(image.at<cv::Vec3b>(y, x))) ++n;
    }
  }
  return n;
}

// Channels are in OpenCV's order blue, green, red: strong blue and red with little green is
// magenta.
bool is_marker(cv::Vec3b p) { return p[0] > 200 && p[1] < 160 && p[2] > 160; }

// A fresh folder for one test, deleted with its contents when the object goes out of scope, also
// when an ASSERT leaves the test early.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp writes the folder's final name over the X characters, so it needs a string that can
    // be changed.
    std::string name = (fs::temp_directory_path() / "orv-overlays-XXXXXX").string();
    path_ = ::mkdtemp(name.data());
  }
  ~TempFolder() { fs::remove_all(path_); }
  // Gives a string and not a path, so the result can go straight into a json request.
  std::string operator/(const std::string& name) const { return (fs::path(path_) / name).string(); }
  // Counts the direct entries only; a symbolic link is one entry, whatever it points to.
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(path_), fs::directory_iterator()));
  }

 private:
  std::string path_;
};

// Read in binary so that two results can be compared byte for byte. A file that cannot be opened
// gives an empty string.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(RingOverlay, RadiiAreCheckedAndDrawn) {
  json custom = kFrontal;
  // Only the fifth radius matters to the checks below: a ring at 140 mm, where the default radii
  // draw nothing.
  custom["ring_radii"] = {7, 17, 97, 107, 140, 170};
  const cv::Mat drawn = draw_ring_overlay(kGrey, custom);
  EXPECT_TRUE(changed(drawn, polar(140, 0)));
  EXPECT_FALSE(changed(draw_ring_overlay(kGrey, kFrontal), polar(140, 0)));  // 162 by default
  // Direction 0 is the middle of a segment, 9 degrees from the nearest wire, so only a ring could
  // change a pixel there.
  EXPECT_FALSE(changed(drawn, polar(125, 0)));
  // The overlay is drawn on a picture of its own; the input keeps its grey.
  EXPECT_EQ(cv::norm(kGrey, cv::Mat(720, 1280, CV_8UC3, cv::Scalar(90, 90, 90)), cv::NORM_INF), 0);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    json radii;
    std::string expected;
  };
  // Six finite, positive, strictly increasing numbers up to and including 300 are accepted. The
  // refused lists break one rule each: a repeated radius, a zero, seven, five or no values, 301
  // and NaN. Values of the wrong type fail earlier, in the json library, with its own message.
  const Case cases[] = {
      {{7, 17, 97, 107, 160, 300}, "(no error)"},
      {{7, 7, 97, 107, 160, 170}, "INVALID_RING_RADII"},
      {{0, 17, 97, 107, 160, 170}, "INVALID_RING_RADII"},
      {{7, 17, 97, 107, 160, 170, 180}, "INVALID_RING_RADII"},
      {{7, 17, 97, 107, 160}, "INVALID_RING_RADII"},
      {json::array(), "INVALID_RING_RADII"},
      {{7, 17, 97, 107, 160, 301}, "INVALID_RING_RADII"},
      {{7, 17, nan, 107, 160, 170}, "INVALID_RING_RADII"},
      {{7, 17, "97", 107, 160, 170}, "type must be number, but is string"},
      {"170", "type must be array, but is string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.radii.dump());
    json record = kFrontal;
    record["ring_radii"] = c.radii;
    const std::string error = error_of([&] { draw_ring_overlay(kGrey, record); });
    // Cuts off what stands before the expected text, such as the json library's exception prefix,
    // but nothing after it, so the message must end with that text. If it is not found, the whole
    // message is compared and shows up in the failure.
    EXPECT_EQ(error.substr(error.find(c.expected) == std::string::npos ? 0 : error.find(c.expected)),
              c.expected);
  }
}

TEST(RingOverlay, ShortRadiusListsAreRefusedWhereverTheyAreRead) {
  // Fewer than six radii would be read past their end by the 20 field.
  const BoardProjector project(kFrontal);
  // draw_board_fields draws into the image it is given, hence the clone.
  cv::Mat image = kGrey.clone();
  EXPECT_EQ(error_of([&] { draw_board_fields(image, project, {7, 17, 97, 107, 160}); }),
            "INVALID_RING_RADII");
  // The list is refused before the first pixel is drawn, so the caller's picture is not left half
  // painted.
  EXPECT_EQ(cv::norm(image, kGrey, cv::NORM_INF), 0);
  json view = kFrontal;
  // The same refusal through the saved view, here with a single radius.
  view["ring_radii"] = {16.75};
  EXPECT_EQ(error_of([&] { draw_saved_view(kGrey, view); }), "INVALID_RING_RADII");
}

TEST(CalibrationOverlay, ManualMarkersUnlessSavedView) {
  const cv::Mat manual = draw_calibration_overlay(kGrey, kFrontal);
  json saved = kFrontal;
  saved["saved_view"] = true;
  const cv::Mat view = draw_calibration_overlay(kGrey, saved);
  for (int i = 0; i < 4; ++i) {
    // The crossings lie 170 mm from the bull, which is 306 px in this picture.
    const cv::Point2d b = manual_crossing_point(i, 170);
    const cv::Point centre(cvRound(640 + 1.8 * b.x), cvRound(360 + 1.8 * b.y));
    EXPECT_GT(count_near(manual, centre, 6, is_marker), 10) << i;
    // The same window without one marker pixel: the saved view leaves the markers out altogether.
    EXPECT_EQ(count_near(view, centre, 6, is_marker), 0) << i;
  }
  // Brand in the lower left for both.
  for (const cv::Mat* m : {&manual, &view}) {
    // Strong red with little blue. The window reaches down to row 730 and is cut off at the
    // picture's last row, 719.
    EXPECT_GT(count_near(*m, {60, 700}, 30, [](cv::Vec3b p) { return p[2] > 150 && p[0] < 120; }), 20);
  }
}

TEST(CalibrationOverlay, AutomaticRecords) {
  const auto cam = orv::boardsim::default_cameras(1280, 720, true, 9)[0];
  const cv::Mat image = orv::boardsim::render_view(cam, {}, {});
  json invalid = orv::testing::automatic_record(cam);
  invalid["geometry_valid"] = false;
  const cv::Mat unchanged = draw_calibration_overlay(image, invalid);
  EXPECT_EQ(cv::norm(unchanged, image, cv::NORM_INF), 0);
  // Equal pixels in a different buffer: even when nothing is drawn the caller gets a copy, and
  // drawing on it later does not touch the camera image.
  EXPECT_NE(unchanged.data, image.data);

  // The geometry flag still says valid here, so this reaches the check of the model itself, which
  // throws instead of returning a plain copy.
  json not_ok = orv::testing::automatic_record(cam);
  not_ok["camera_model"]["ok"] = false;
  EXPECT_EQ(error_of([&] { draw_calibration_overlay(image, not_ok); }), "CAMERA_MODEL_NOT_VALID");
  cv::Mat direct = image.clone();
  // Called directly, the model overlay treats a default model differently: it leaves the picture
  // as it is and does not throw.
  draw_model_overlay(direct, CameraModel{});
  EXPECT_EQ(cv::norm(direct, image, cv::NORM_INF), 0);

  // Green rings on the model's own pixels: the triple ring in the middle of the 13.
  const json record = orv::testing::automatic_record(cam);
  const cv::Mat overlay = draw_calibration_overlay(image, record);
  const CameraModel model = parse_camera_model(record["camera_model"]);
  for (double radius : {99.0, 170.0}) {
    // The model's frame has y upwards, so segment 4 is at 90 - 72 = 18 degrees. Its middle is
    // clear of the wires, which leaves the ring as the source of the green.
    const cv::Point2d p = project_model_point(model, polar(radius, 90 - 18 * 4));
    EXPECT_GT(count_near(overlay, {cvRound(p.x), cvRound(p.y)}, 1,
                         [](cv::Vec3b q) { return q[1] > 200 && q[0] < 120 && q[2] < 120; }),
              0)
        << radius;
    // The same test on the picture without overlay: the green was not there before.
    EXPECT_EQ(count_near(image, {cvRound(p.x), cvRound(p.y)}, 1,
                         [](cv::Vec3b q) { return q[1] > 200 && q[0] < 120 && q[2] < 120; }),
              0);
  }
}

// A record whose spider is sure but its 20 a guess ("20 nicht sicher"): the picture shows the
// rings and wires in amber, and neither the guess's red "20", its filled field nor any segment
// number, so that the only 20 the user sees is the board's own. The guess was drawn like a sure
// 20; clicking it, as the dialog's text asked, confirmed the wrong orientation.
TEST(CalibrationOverlay, AnUnsureTwentyDrawsNoNumberAndNoField) {
  const auto cam = orv::boardsim::default_cameras(1280, 720, true, 9)[0];
  const cv::Mat image = orv::boardsim::render_view(cam, {}, {});
  // Both records come from the same camera and differ in the one flag, so a difference between the
  // two pictures is due to it.
  const json sure = orv::testing::automatic_record(cam, true);
  const json unsure = orv::testing::automatic_record(cam, false);
  ASSERT_EQ(unsure["orientation_required"], true);
  const cv::Mat sure_picture = draw_calibration_overlay(image, sure);
  const cv::Mat unsure_picture = draw_calibration_overlay(image, unsure);
  const CameraModel model = parse_camera_model(unsure["camera_model"]);
  const auto pixel_of = [&](cv::Point2d board) {
    const cv::Point2d p = project_model_point(model, board);
    return cv::Point(cvRound(p.x), cvRound(p.y));
  };
  // Pixels the drawing turned to `test` that the camera's picture did not have.
  const auto drawn = [&](const cv::Mat& picture, cv::Point centre, int reach, const std::function<bool(cv::Vec3b)>& test) {
    int n = 0;
    for (int y = centre.y - reach; y <= centre.y + reach; ++y) {
      for (int x = centre.x - reach; x <= centre.x + reach; ++x) {
        // Skips the part of the window outside the picture, as count_near does.
        if (x < 0 || y < 0 || x >= image.cols || y >= image.rows) continue;
        n += test(picture.at<cv::Vec3b>(y, x)) && !test(image.at<cv::Vec3b>(y, x)) ? 1 : 0;
      }
    }
    return n;
  };
  // The green channel separates the colours: red needs it below 110, amber above 150, so an amber
  // ring or wire never counts as a red 20.
  const auto red = [](cv::Vec3b p) { return p[2] > 200 && p[1] < 110 && p[0] < 110; };
  const auto number_colour = [](cv::Vec3b p) { return p[0] > 200 && p[1] > 180 && p[2] < 90; };
  const auto amber = [](cv::Vec3b p) { return p[2] > 200 && p[1] > 150 && p[0] < 110; };
  // The guess's "20" label and the 20 field between the rings, and the number of the 6 (segment 5).
  const cv::Point label = pixel_of({0.0, 128.0});
  // Segment 5 is at 90 - 90 = 0 degrees, to the right of the bull. At 200 mm the point is outside
  // the double ring, where the numbers are.
  const cv::Point six = pixel_of(polar(200.0, 90.0 - 18.0 * 5));
  EXPECT_GT(drawn(sure_picture, label, 14, red), 20) << "a sure 20 is drawn";
  EXPECT_GT(drawn(sure_picture, six, 10, number_colour), 5);
  // The zeros mean something only because the sure picture has just shown drawn pixels in the
  // label and number windows.
  EXPECT_EQ(drawn(unsure_picture, label, 14, red), 0);
  EXPECT_EQ(drawn(unsure_picture, pixel_of({0.0, 60.0}), 10, red), 0) << "no field either";
  EXPECT_EQ(drawn(unsure_picture, six, 10, number_colour), 0);
  // The spider itself is there: the wires on the double ring.
  int wires = 0;
  // Wires lie between segments, 9 degrees from a centre, which gives 81 - 18 k. The comparison
  // adds at most 1 for each k, however many amber pixels its window holds.
  for (int k = 0; k < 20; ++k) wires += drawn(unsure_picture, pixel_of(polar(170.0, 81.0 - 18.0 * k)), 2, amber) > 0;
  // Leaves room for two of the twenty points to be missed.
  EXPECT_GE(wires, 18);
}

TEST(SavedCalibrationView, WritesThePictureAndRefusesBadRequests) {
  TempFolder dir;
  const auto cam = orv::boardsim::default_cameras(1280, 720, true, 11)[1];
  const std::string reference = dir / "CAM_2.png";
  ASSERT_TRUE(orv::runtime::write_image_file(reference, orv::boardsim::render_view(cam, {}, {})));
  // Kept to show at the end that neither the good request nor the refused ones touched the
  // reference.
  const std::string reference_bytes = file_bytes(reference);
  const json record = orv::testing::automatic_record(cam);
  const json good = {{"width", 1280},
                     {"height", 720},
                     {"source", reference},
                     {"output", dir / "view.png"},
                     {"board_to_image", record["board_to_image"]},
                     {"camera_model", record["camera_model"]}};
  const json reply = saved_calibration_view(good);
  // The whole object is compared, so a missing or an additional key fails as well.
  EXPECT_EQ(reply, json({{"height", 720}, {"output", dir / "view.png"}, {"scoring", false}, {"width", 1280}}));
  const cv::Mat picture = cv::imread(dir / "view.png");
  ASSERT_EQ(picture.size(), cv::Size(1280, 720));
  // The large "20" 184 mm from the bull (default radii end at 170 mm).
  const cv::Point2d label = orv::testing::true_pixel(cam, {0, -184});
  EXPECT_GT(count_near(picture, {cvRound(label.x), cvRound(label.y)}, 12,
                       [](cv::Vec3b p) { return p[0] > 200 && p[1] > 200 && p[2] > 230; }),
            10);
  EXPECT_EQ(file_bytes(reference), reference_bytes);

  // The files and links must exist before the entries are counted below, or the count would differ
  // for reasons that have nothing to do with the requests.
  std::ofstream(dir / "victim.png") << "keep";
  fs::create_symlink(reference, dir / "link-to-reference.png");
  fs::create_symlink(dir / "victim.png", dir / "link-to-victim.png");
  // The good request with keys replaced; a null removes the key.
  const auto with = [&](const json& changes) {
    json r = good;
    for (const auto& [key, value] : changes.items()) {
      if (value.is_null()) {
        // Since null stands for removal, a case built this way cannot send a key whose value is
        // null.
        r.erase(key);
      } else {
        r[key] = value;
      }
    }
    return r;
  };
  const auto with_key = [&](const char* key, json value) { return with(json{{key, std::move(value)}}); };
  const double inf = std::numeric_limits<double>::infinity();
  // The divisor is 1 - y / 170, which is 0 at y = 170, right on the double ring. The matrix can
  // still be inverted and its last element is 1, so it passes the homography checks and is refused
  // for its perspective.
  const json tilted = {{1.8, 0, 640}, {0, 1.8, 360}, {0, -1.0 / 170, 1}};
  // A lens model made for 1920 x 1080, while the request stays at 1280 x 720.
  const json model_1080 = orv::testing::model_json_of(orv::boardsim::default_cameras(1920, 1080)[0]);
  struct Case {
    const char* what;
    json request;
    std::string expected;
  };
  // Each case spoils the good request in one respect. The matrix with last element 0 has the
  // determinant -0.36, so it is refused for that element and not as singular; the singular one has
  // a second row that is twice the first.
  const Case cases[] = {
      {"output is the source", with_key("output", reference), "REFERENCE_MUST_NOT_BE_OVERWRITTEN"},
      {"both empty", with({{"source", ""}, {"output", ""}}), ""},
      {"output names the source through '.'", with_key("output", dir / "./CAM_2.png"),
       "REFERENCE_MUST_NOT_BE_OVERWRITTEN"},
      {"output is a link to the source", with_key("output", dir / "link-to-reference.png"),
       "REFERENCE_MUST_NOT_BE_OVERWRITTEN"},
      {"width 4097", with_key("width", 4097), "INVALID_SAVED_IMAGE_SIZE"},
      {"height 119", with_key("height", 119), "INVALID_SAVED_IMAGE_SIZE"},
      {"other size", with({{"width", 1920}, {"height", 1080}}), "SAVED_REFERENCE_SIZE_MISMATCH"},
      {"no reference", with_key("source", dir / "missing.png"), "SAVED_REFERENCE_SIZE_MISMATCH"},
      {"singular", with_key("board_to_image", {{1, 2, 3}, {2, 4, 6}, {0, 0, 1}}), "INVALID_SAVED_HOMOGRAPHY"},
      {"last element 0", with_key("board_to_image", {{1, 0, 640}, {0, 1, 360}, {0, 0.001, 0}}),
       "INVALID_SAVED_HOMOGRAPHY"},
      {"not finite", with_key("board_to_image", {{inf, 0, 640}, {0, 1, 360}, {0, 0, 1}}), "INVALID_SAVED_HOMOGRAPHY"},
      {"double ring at the horizon", with_key("board_to_image", tilted), "INVALID_SAVED_PERSPECTIVE"},
      {"lens of another size", with_key("camera_model", model_1080), "LENS_SIZE_MISMATCH"},
      {"five radii", with_key("ring_radii", {6, 16.75, 96.5, 106.5, 160}), "INVALID_RING_RADII"},
      {"missing folder", with_key("output", dir / "nope/view.png"), "SAVED_OVERLAY_WRITE_FAILED"},
      {"no extension", with_key("output", dir / "view"), "SAVED_OVERLAY_WRITE_FAILED"},
      {"no homography", with({{"board_to_image", nullptr}}), "key 'board_to_image' not found"},
  };
  const std::size_t files = dir.entries();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string error = error_of([&] { saved_calibration_view(c.request); });
    // An empty text is found in any message, so for such a case the search would prove nothing and
    // the full message is compared.
    if (c.expected.empty()) {
      EXPECT_EQ(error, "REFERENCE_MUST_NOT_BE_OVERWRITTEN");
    } else {
      EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
    // A count does not notice an existing file that was overwritten; for the reference the byte
    // comparison after the loop covers that.
    EXPECT_EQ(dir.entries(), files);  // nothing written, no temporary left behind
  }
  EXPECT_EQ(file_bytes(reference), reference_bytes);

  // A link at the output is replaced by the picture; the file it pointed to stays as it was.
  saved_calibration_view(with_key("output", dir / "link-to-victim.png"));
  EXPECT_EQ(file_bytes(dir / "victim.png"), "keep");
  // Reading the picture back would also succeed through a link, so this check and the victim's
  // bytes show that the link itself was replaced.
  EXPECT_FALSE(fs::is_symlink(dir / "link-to-victim.png"));
  EXPECT_EQ(cv::imread(dir / "link-to-victim.png").size(), cv::Size(1280, 720));
}

// Writes the calibration pictures of three rendered cameras for a person to look at, into
// $ORV_CALIBRATION_PICTURES when set (a temporary folder otherwise).
TEST(CalibrationPictures, RenderedBoards) {
  TempFolder temp;
  const char* env = std::getenv("ORV_CALIBRATION_PICTURES");
  // A variable that is set but empty counts as not set. Only pictures in the temporary folder are
  // deleted at the end of the test.
  const std::string folder = env != nullptr && *env != '\0' ? std::string(env) : temp / "";
  fs::create_directories(folder);
  const auto cameras = orv::boardsim::default_cameras(1280, 720, true, 1);
  for (int c = 0; c < 3; ++c) {
    const auto& cam = cameras[static_cast<std::size_t>(c)];
    const std::string name = folder + "/cam" + std::to_string(c + 1);
    const cv::Mat image = orv::boardsim::render_view(cam, {}, {});
    const std::string reference = name + "-reference.png";
    ASSERT_TRUE(orv::runtime::write_image_file(reference, image));

    const json automatic = orv::testing::automatic_record(cam);
    // A record turned by three segments, as an unsure detection might give it.
    json turned_model = automatic["camera_model"];
    // The click is in the homography frame, hence -90 + 54 degrees: the middle of segment 3 is
    // declared to be the 20.
    const json wrong = orient_by_twenty_click(
        automatic, orv::testing::true_pixel(cam, polar(130, -90 + 18 * 3)));
    json points = json::array();
    for (int i = 0; i < 4; ++i) {
      const cv::Point2d px = orv::testing::true_pixel(cam, manual_crossing_point(i, 170));
      points.push_back({px.x / 1280, px.y / 720});
    }
    const json manual = manual_four_point_calibration(image, automatic, points);
    // Differs from the manual record only in this flag, so the two pictures show the view with and
    // without the click markers.
    json saved = manual;
    saved["saved_view"] = true;

    const std::pair<std::string, cv::Mat> pictures[] = {
        {"automatic", draw_calibration_overlay(image, automatic)},
        {"automatic-turned", draw_calibration_overlay(image, wrong)},
        {"manual", draw_calibration_overlay(image, manual)},
        {"manual-saved-view", draw_calibration_overlay(image, saved)},
    };
    for (const auto& [suffix, picture] : pictures) {
      ASSERT_TRUE(orv::runtime::write_image_file(name + "-" + suffix + ".png", picture));
      // A sum of differences above 0 says only that something was drawn; whether it is in the
      // right place is for the viewer to judge.
      EXPECT_GT(cv::norm(picture, image, cv::NORM_L1), 0) << suffix;
    }
    // Runs the file route with the manual record's matrix and lens; the picture is read back from
    // disk below to confirm its size.
    saved_calibration_view({{"width", 1280},
                            {"height", 720},
                            {"source", reference},
                            {"output", name + "-calibration-view.png"},
                            {"board_to_image", manual["board_to_image"]},
                            {"camera_model", manual["camera_model"]}});
    EXPECT_EQ(cv::imread(name + "-calibration-view.png").size(), cv::Size(1280, 720));
  }
}

}  // namespace
