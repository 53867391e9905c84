/*
 * Checks the camera model as JSON text and the geometry computed from it. Most tests start from
 * one valid model, change a single thing and parse it again, so a failure points at that change.
 * Writing and reading are tested against each other, including numbers that JSON cannot hold. The
 * geometry tests then follow a board point to a pixel by two paths, through a calibration record
 * and directly through the model, and expect the same result. The last tests cover the lookup maps
 * that remove the lens distortion.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <opencv2/calib3d.hpp>

#include "calibration/board_geometry.h"
#include "calibration/camera_model.h"

using nlohmann::json;
using namespace orv::calibration;

namespace {

// Returns a fresh object on each call, so a test may change it freely. K is a flat list of nine
// numbers, row by row, and dist has exactly five; other shapes are refused below.
json valid_model_json() {
  return json::parse(R"({"ok":true,"breite":1280,"hoehe":720,
    "K":[1000,0,639.5,0,1000,359.5,0,0,1],"dist":[-0.1,0.01,0,0,0],
    "rvec":[2.2,0.1,0.05],"tvec":[10,-20,600],"ampel":"gelb","zwanzig_sicher":true,
    "kreuzungen_erkannt":80,"kreuzungen_passend":76,"rms_px":0.75,"farbe":0.5,
    "ms_modell":12.5,"ms_gesamt":40,"grund":""})");
}

// Returns the parser's error text, or "accepted" if it throws nothing, so one table can hold both
// outcomes.
std::string error_of(const json& value) {
  try {
    parse_camera_model(value);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "accepted";
}

TEST(CameraModelJson, WritesFixedOrderAndTenDigitNumbers) {
  // A model that is not ok is written without sizes and matrices, so a reader cannot mistake
  // defaults for a camera.
  CameraModel failed;
  failed.grund = "Keine Scheibe gefunden";
  EXPECT_EQ(camera_model_result_text(failed),
            R"({"ok":false,"ampel":"rot","zwanzig_sicher":false,"kreuzungen_erkannt":0,)"
            R"("kreuzungen_passend":0,"rms_px":0,"farbe":0,"ms_modell":0,"ms_gesamt":0,)"
            R"("grund":"Keine Scheibe gefunden"})");

  CameraModel m = parse_camera_model(valid_model_json());
  m.rms_px = 999;
  m.farbe = 1e-7;
  m.ms_modell = 0.5;
  m.ms_gesamt = 1.0 / 3.0;
  const std::string text = camera_model_result_text(m);
  // The first 45 characters end inside the first number of K, which pins the order of the leading
  // keys without fixing the number's format.
  EXPECT_EQ(text.substr(0, 45), R"({"ok":true,"breite":1280,"hoehe":720,"K":[100)");
  for (const char* part : {R"("rms_px":999,)", R"("farbe":1e-07,)", R"("ms_modell":0.5,)",
                           R"("ms_gesamt":0.3333333333,)", R"("ampel":"gelb",)",
                           R"("dist":[-0.1,0.01,0,0,0])"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
  }
}

TEST(CameraModelJson, RoundTripKeepsTheMatricesAndDropsTheReason) {
  json source = valid_model_json();
  // Has more digits than the text keeps, so this entry comes back rounded. The other matrices have
  // short numbers and must return exactly.
  source["K"][0] = 1234.56789012345;
  source["grund"] = "wird nicht gelesen";
  const CameraModel m = parse_camera_model(source);
  EXPECT_TRUE(m.grund.empty());
  EXPECT_EQ(m.ampel, 1);
  EXPECT_EQ(m.kreuzungen_passend, 76);
  const CameraModel back = parse_camera_model(json::parse(camera_model_result_text(m)));
  EXPECT_NEAR(back.K.at<double>(0, 0), 1234.56789, 1e-5);  // ten significant digits
  EXPECT_EQ(cv::norm(back.dist, m.dist), 0.0);
  EXPECT_EQ(cv::norm(back.rvec, m.rvec), 0.0);
  EXPECT_EQ(cv::norm(back.tvec, m.tvec), 0.0);
  EXPECT_EQ(back.breite, 1280);
  EXPECT_EQ(back.farbe, 0.5);
}

TEST(CameraModelJson, ReadingRulesAndErrors) {
  struct Case {
    const char* what;
    std::function<void(json&)> change;
    std::string expected;  // "accepted" or a part of the error text
  };
  // Some cases bracket a limit. K[8] may miss 1 by 5e-7 but not by 1e-5; k1 may be -0.99 but not
  // 1. A null element is reported as non-finite, not as a wrong type, because the writer puts null
  // for NaN and infinity.
  const Case cases[] = {
      {"valid", [](json&) {}, "accepted"},
      {"ok false", [](json& j) { j["ok"] = false; }, "CAMERA_MODEL_NOT_VALID"},
      {"ok not bool", [](json& j) { j["ok"] = 1; }, "type must be boolean, but is number"},
      {"not an object", [](json& j) { j = json::array(); }, "cannot use at() with array"},
      {"missing tvec", [](json& j) { j.erase("tvec"); }, "key 'tvec' not found"},
      {"K as rows", [](json& j) { j["K"] = json::parse("[[1000,0,639.5],[0,1000,359.5],[0,0,1]]"); },
       "INVALID_CAMERA_MODEL"},
      {"four dist", [](json& j) { j["dist"] = json::parse("[0,0,0,0]"); }, "INVALID_CAMERA_MODEL"},
      {"eight dist", [](json& j) { j["dist"] = json::parse("[0,0,0,0,0,0,0,0]"); },
       "INVALID_CAMERA_MODEL"},
      {"text element", [](json& j) { j["rvec"][1] = "0"; }, "type must be number, but is string"},
      {"null element", [](json& j) { j["tvec"][2] = nullptr; }, "NONFINITE_CAMERA_MODEL"},
      {"infinite element", [](json& j) { j["tvec"][2] = std::numeric_limits<double>::infinity(); },
       "NONFINITE_CAMERA_MODEL"},
      {"K22 barely off", [](json& j) { j["K"][8] = 1.0000005; }, "accepted"},
      {"K22 off", [](json& j) { j["K"][8] = 1.00001; }, "INVALID_CAMERA_INTRINSICS"},
      {"fx zero", [](json& j) { j["K"][0] = 0; }, "INVALID_CAMERA_INTRINSICS"},
      {"k1 -0.99", [](json& j) { j["dist"][0] = -0.99; }, "accepted"},
      {"k1 one", [](json& j) { j["dist"][0] = 1; }, "INVALID_CAMERA_INTRINSICS"},
      {"sizes as float and bool", [](json& j) { j["breite"] = 1280.9; j["hoehe"] = true; },
       "accepted"},
      {"size as text", [](json& j) { j["breite"] = "1280"; }, "type must be number, but is string"},
      {"ampel not text", [](json& j) { j["ampel"] = 0; }, "type must be string"},
  };
  for (const Case& c : cases) {
    // Each case changes its own copy, so the order of the table does not matter.
    json j = valid_model_json();
    c.change(j);
    const std::string error = error_of(j);
    if (c.expected == "accepted") {
      EXPECT_EQ(error, "accepted") << c.what;
    } else {
      EXPECT_NE(error.find(c.expected), std::string::npos) << c.what << ": " << error;
    }
  }
}

TEST(CameraModelJson, OptionalValuesDefault) {
  json j = valid_model_json();
  for (const char* key : {"ampel", "rms_px", "zwanzig_sicher", "farbe"}) j.erase(key);
  CameraModel m = parse_camera_model(j);
  EXPECT_EQ(m.ampel, 2);
  // A missing error reads as 999, not 0, so it cannot pass for a perfect fit.
  EXPECT_EQ(m.rms_px, 999.0);
  EXPECT_FALSE(m.zwanzig_sicher);
  // The word must match exactly: other spellings or languages give 2, the same as a missing key.
  // Only a value that is not text is an error.
  j["ampel"] = "GRUEN";
  EXPECT_EQ(parse_camera_model(j).ampel, 2);
  j["ampel"] = "yellow";
  EXPECT_EQ(parse_camera_model(j).ampel, 2);
  j["breite"] = 1280.9;
  EXPECT_EQ(parse_camera_model(j).breite, 1280);
}

// Regression: a NaN or infinity used to be written as "nan"/"inf", which no reader accepts.
TEST(CameraModelJson, NonFiniteNumbersStillGiveReadableText) {
  CameraModel m = parse_camera_model(valid_model_json());
  m.rms_px = std::numeric_limits<double>::quiet_NaN();
  m.ms_gesamt = std::numeric_limits<double>::infinity();
  // Quotes and a backslash at the end would break the text if they were not escaped.
  m.grund = "Zitat \"x\" und \\";
  const std::string text = camera_model_result_text(m);
  json parsed;
  ASSERT_NO_THROW(parsed = json::parse(text)) << text;
  EXPECT_TRUE(parsed["rms_px"].is_null());
  EXPECT_EQ(parsed["grund"], m.grund);
  const CameraModel back = parse_camera_model(parsed);
  // For an optional value null counts as missing, so each gets its own default: 999 for rms_px and
  // 0 for ms_gesamt.
  EXPECT_EQ(back.rms_px, 999.0);
  EXPECT_EQ(back.ms_gesamt, 0.0);

  // The matrices have no default to fall back on, so a null there has to refuse the whole model.
  m.tvec.at<double>(2) = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(error_of(json::parse(camera_model_result_text(m))), "NONFINITE_CAMERA_MODEL");
}

TEST(CameraModelGeometry, ConversionCopiesTheMatrices) {
  const CameraModel m = parse_camera_model(valid_model_json());
  CameraGeometry g = to_camera_geometry(m);
  EXPECT_EQ(g.width, 1280);
  EXPECT_EQ(g.height, 720);
  // Copying a cv::Mat shares its data. Without a deep copy this write would change the model's K
  // as well.
  g.K.at<double>(0, 0) = 1;
  EXPECT_EQ(m.K.at<double>(0, 0), 1000.0);
}

// A camera in front of the board: 600 mm out, looking at the bull.
CameraModel front_camera(double k1 = 0.0) {
  json j = valid_model_json();
  j["rvec"] = json::array({CV_PI, 0.0, 0.0});  // flips y and z: looks at the board, 20 up
  j["tvec"] = json::array({0.0, 0.0, 600.0});
  j["dist"] = json::array({k1, 0.0, 0.0, 0.0, 0.0});
  return parse_camera_model(j);
}

TEST(BoardGeometry, RecordWithoutModelAppliesTheHomography) {
  const json record = {{"board_to_image", json::parse("[[2,0,100],[0,3,50],[0,0,1]]")}};
  // x = 2 * 10 + 100 = 120 and y = 3 * (-20) + 50 = -10.
  const cv::Point2d p = board_to_image_point(record, {10, -20});
  EXPECT_DOUBLE_EQ(p.x, 120.0);
  EXPECT_DOUBLE_EQ(p.y, -10.0);
  // A null model must act like a missing one, since a manual calibration without a lens writes
  // null.
  json with_null = record;
  with_null["camera_model"] = nullptr;
  EXPECT_EQ(board_to_image_point(with_null, {10, -20}), p);

  // The zero bottom row gives a homogeneous scale of 0 for every point. The two points cover 0/0
  // and a non-zero value over 0; neither may return NaN or infinity.
  const json at_infinity = {{"board_to_image", json::parse("[[1,0,0],[0,1,0],[0,0,0]]")}};
  for (cv::Point2d q : {cv::Point2d(0, 0), cv::Point2d(100, 50)}) {
    EXPECT_THROW(
        {
          try {
            board_to_image_point(at_infinity, q);
          } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Projection at infinity");
            // Thrown again so that EXPECT_THROW still sees the type after the text has been
            // compared.
            throw;
          }
        },
        std::runtime_error);
  }
  EXPECT_THROW(board_to_image_point(json::object(), {0, 0}), json::out_of_range);
}

TEST(BoardGeometry, RecordWithModelPutsTheDistortionBack) {
  for (double k1 : {0.0, -0.3}) {
    const CameraModel model = front_camera(k1);
    // The homography describes the view without distortion. With k1 = -0.3 the record path
    // therefore matches the direct one only if it applies the lens afterwards.
    const cv::Matx33d H = board_plane_homography(model);
    json record = {{"board_to_image", json::array()}, {"camera_model", json::parse(camera_model_result_text(model))}};
    for (int i = 0; i < 3; ++i) {
      record["board_to_image"].push_back({H(i, 0), H(i, 1), H(i, 2)});
    }
    for (cv::Point2d board : {cv::Point2d(0, 0), cv::Point2d(120, -80), cv::Point2d(-150, 60)}) {
      const cv::Point2d via_record = board_to_image_point(record, board);
      // The same point projected through the model: homography frame (x, y) is model (x, -y).
      const cv::Point2d direct = project_model_point(model, {board.x, -board.y});
      EXPECT_NEAR(via_record.x, direct.x, 1e-6) << k1;
      EXPECT_NEAR(via_record.y, direct.y, 1e-6) << k1;
      // The way back ends in the model's frame, so y returns with the opposite sign: board (120,
      // -80) comes back as (120, 80).
      const cv::Point2d back = model_pixel_to_board(model, direct);
      EXPECT_NEAR(back.x, board.x, 1e-6);
      EXPECT_NEAR(back.y, -board.y, 1e-6);
    }
  }
}

TEST(BoardGeometry, PlaneHomographyMapsTheBullToTheTranslation) {
  const CameraModel model = parse_camera_model(valid_model_json());
  const cv::Matx33d H = board_plane_homography(model);
  // The bull is the origin, so only the third column of H counts, which is K * tvec up to scale.
  // Here that is x = 1000 * 10 / 600 + 639.5, about 656.2, and y = -1000 * 20 / 600 + 359.5, about
  // 326.2.
  const cv::Vec3d bull = H * cv::Vec3d(0, 0, 1);
  const cv::Mat kt = model.K * model.tvec;
  EXPECT_NEAR(bull[0] / bull[2], kt.at<double>(0) / kt.at<double>(2), 1e-9);
  EXPECT_NEAR(bull[1] / bull[2], kt.at<double>(1) / kt.at<double>(2), 1e-9);
  EXPECT_DOUBLE_EQ(H(2, 2), 1.0);

  CameraModel flat = model;
  // The third column becomes zero, so H cannot be scaled to H(2, 2) = 1 and has no inverse. It
  // must throw instead of dividing by zero.
  flat.tvec = cv::Mat::zeros(3, 1, CV_64F);  // camera in the board plane: degenerate
  EXPECT_THROW(board_plane_homography(flat), std::runtime_error);
}

TEST(LensMaps, SizesAndMismatch) {
  json j = json::parse(camera_model_result_text(front_camera(-0.2)));
  LensMaps maps;
  EXPECT_THROW(
      {
        try {
          build_lens_maps(maps, j, 1920, 1080);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "LENS_SIZE_MISMATCH");
          throw;
        }
      },
      std::runtime_error);
  // The size is checked before anything is written, so a refused call leaves the maps empty.
  EXPECT_TRUE(maps.map1.empty());
  // Odd sizes show how the half maps round: 1279 / 2 gives 639 and 719 / 2 gives 359.
  j["breite"] = 1279;
  j["hoehe"] = 719;
  build_lens_maps(maps, j, 1279, 719);
  EXPECT_EQ(maps.map1.size(), cv::Size(1279, 719));
  EXPECT_EQ(maps.map1.type(), CV_16SC2);
  EXPECT_EQ(maps.half_map1.size(), cv::Size(639, 359));
}

TEST(LensMaps, UndistortionBlackensTheCornersOfAStrongLens) {
  // Pincushion: the undistorted corners come from outside the picture.
  const cv::Mat image(720, 1280, CV_8UC3, cv::Scalar(200, 200, 200));
  LensMaps none;
  // Without maps the input comes back as it is. Equal data pointers show that no pixels were
  // copied.
  EXPECT_EQ(undistort_image(none, image, false).data, image.data);

  LensMaps maps;
  // At the corner r² is about 0.54, so k1 = 0.6 stretches the radius by about 1.32. The corner's
  // ray then lands near x = 639.5 - 846 = -207, outside the picture, and is filled with black. At
  // the centre r is almost 0 and the pixel stays.
  build_lens_maps(maps, json::parse(camera_model_result_text(front_camera(0.6))), 1280, 720);
  const cv::Mat out = undistort_image(maps, image, false);
  EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(out.at<cv::Vec3b>(719, 1279), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(out.at<cv::Vec3b>(360, 640), cv::Vec3b(200, 200, 200));
  cv::Mat half_image(360, 640, CV_8UC3, cv::Scalar::all(90));
  // The flag selects the half-size maps; the output takes its size from them, not from the full
  // picture.
  EXPECT_EQ(undistort_image(maps, half_image, true).size(), cv::Size(640, 360));
}

}  // namespace
