/*
 * Exercises the text-in, text-out inspection command of a session, along with the two image
 * helpers that turn a matrix into a fingerprint or into PNG text. Each request is built as JSON,
 * passed through the command handler as a C string and parsed again, so the tests see what a
 * caller would see. State is prepared by writing straight into the session's fields, because the
 * requests carry an empty image list. Pictures in replies are decoded back to pixels before they
 * are compared.
 */
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "classic/routes.h"
#include "classic/session_router.h"

using nlohmann::json;
using namespace orv::classic;

namespace {

// The 64-bit FNV-1a start value in decimal: with no byte to mix in, the hash stays at it, so it
// marks an empty matrix.
constexpr const char* kNoBytes = "14695981039346656037";

// Accepts only characters of the alphabet, ended by optional padding; line breaks are not skipped.
std::vector<std::uint8_t> base64_decode(const std::string& text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char ch : text) {
    if (ch == '=') break;
    // Old bits may stay above the unread ones, as the mask below drops them. For "TW", 19 and 22
    // give 19 * 64 + 22 = 1238 with 12 bits held; shifting right by 4 yields 77, the letter M, and
    // 4 bits wait for the next character.
    buffer = buffer << 6 | static_cast<std::uint32_t>(alphabet.find(ch));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(buffer >> bits & 0xFF));
    }
  }
  return out;
}

// The command is taken by value, so the added keys do not reach the caller's object. The dumped
// string lives until the call returns, which keeps its C string valid.
json inspect(Session& session, json command) {
  command["command"] = "classic_inspect";
  command["images"] = json::array();
  return json::parse(handle_session_command(session, command.dump().c_str()));
}

TEST(Inspection, FingerprintIsFnv1aOverUsedBytes) {
  EXPECT_EQ(image_fingerprint(cv::Mat()), kNoBytes);
  // FNV-1a of the single byte 'a' (0x61) is 0xaf63dc4c8601ec8c.
  EXPECT_EQ(image_fingerprint(cv::Mat(1, 1, CV_8UC1, cv::Scalar('a'))), "12638187200555641996");
  cv::Mat wide(4, 8, CV_8UC3);
  cv::randu(wide, 0, 255);
  // The view uses 9 bytes of each 24-byte row, while its clone is packed. The two fingerprints
  // agree only if the hash goes row by row and skips the gap.
  const cv::Mat view = wide(cv::Rect(2, 1, 3, 2));  // strided rows: only used bytes count
  EXPECT_EQ(image_fingerprint(view), image_fingerprint(view.clone()));
  EXPECT_NE(image_fingerprint(view), image_fingerprint(wide));
}

TEST(Inspection, PngBase64RoundTripsAndHasPaddedLength) {
  for (cv::Size size : {cv::Size(1, 1), cv::Size(7, 5), cv::Size(64, 48)}) {
    cv::Mat image(size, CV_8UC3);
    cv::randu(image, 0, 255);
    const std::string text = png_base64(image);
    const std::vector<std::uint8_t> png = base64_decode(text);
    // Every started group of three bytes becomes four characters: 70 bytes make 24 groups and so
    // 96 characters.
    EXPECT_EQ(text.size(), 4 * ((png.size() + 2) / 3));
    const cv::Mat back = cv::imdecode(png, cv::IMREAD_UNCHANGED);
    // A wrong size must end the test here, since the norm below needs matrices of equal size. PNG
    // is lossless, so the largest difference has to be exactly zero.
    ASSERT_EQ(back.size(), size);
    EXPECT_EQ(cv::norm(back, image, cv::NORM_INF), 0.0);
  }
  // PNG has no two-channel float format. The type matters too: OpenCV's own exception does not
  // derive from std::runtime_error and would not satisfy this.
  EXPECT_THROW(png_base64(cv::Mat(2, 2, CV_32FC2)), std::runtime_error);
}

TEST(Inspection, NewSessionRoutes) {
  Session session;
  // A command without a path gets the motion references instead of a route's answer.
  const json motion = inspect(session, json::object());
  ASSERT_EQ(motion.size(), 4u);  // references, fingerprints_role and the router's two keys
  EXPECT_EQ(motion["fingerprints_role"], "ACTUAL_MATRICES_AT_EXPLICIT_INSPECTION");
  for (const json& r : motion["references"]) {
    for (const char* key : {"stable", "empty", "dart_mask", "remaining_mask"}) EXPECT_EQ(r[key], kNoBytes);
  }
  struct Case {
    json command;
    const char* error;
  };
  // The order of the checks shows in the pairs: slot 5 is refused before the missing picture is
  // noticed, and camera -1 before the unknown path. Camera 3 is already out of range, as cameras
  // count from 0. Paths must match exactly, including case and a trailing slash.
  const Case cases[] = {
      {{{"path", "/api/img/motion/board-mask"}}, "IMAGE_NOT_AVAILABLE"},
      {{{"path", "/api/img/motion/board-mask"}, {"slot", 5}}, "INVALID_CAMERA_OR_SLOT"},
      {{{"path", "/api/state/motion/"}}, "UNKNOWN_CLASSIC_ROUTE"},
      {{{"path", "/API/state"}}, "UNKNOWN_CLASSIC_ROUTE"},
      {{{"path", "/API/state"}, {"camera", -1}}, "INVALID_CAMERA_OR_SLOT"},
      {{{"path", "/api/img/detection/before"}, {"camera", 3}}, "INVALID_CAMERA_OR_SLOT"},
      {{{"path", "/api/config/dynamic"}}, "Projection at infinity"},  // no calibration yet
  };
  for (const Case& c : cases) {
    const json reply = inspect(session, c.command);
    // Reading an absent key of a const json object is undefined, so its presence is asserted
    // first.
    ASSERT_TRUE(reply.contains("error")) << c.command << reply;
    EXPECT_NE(reply["error"].get<std::string>().find(c.error), std::string::npos) << c.command << reply;
  }
  const json state = inspect(session, {{"path", "/api/state"}});
  EXPECT_EQ(state["round"], 1);
  EXPECT_EQ(state["ready_for_next_throw"], false);
  EXPECT_EQ(inspect(session, {{"path", "/api/state/motion/history"}}), json::array());
  EXPECT_EQ(inspect(session, {{"path", "/api/state/detections"}}), json::array());
}

TEST(Inspection, ImagesSlotsAndDynamicConfiguration) {
  Session session;
  const double s = 200.0 / 340.0;  // board 200 px high
  for (CameraRecord& camera : session.cameras) {
    // Row by row, this maps board millimetres to pixels with the origin at the picture's centre
    // (160, 120). A height of 170 mm lands 100 px away from it, at y = 20 or y = 220.
    camera.calibration = {s, 0, 160, 0, s, 120, 0, 0, 1};
    camera.current = cv::Mat(240, 320, CV_8UC3, cv::Scalar::all(0));
  }
  // Only camera 0 gets noise samples, so the reply shows the measured threshold source beside the
  // fallback of camera 1.
  session.engine.noise[0].samples = 5;
  session.engine.noise[0].detectionSamples = 2;
  const json config = inspect(session, {{"path", "/api/config/dynamic"}, {"fps", 30}});
  ASSERT_TRUE(config.is_array()) << config;
  EXPECT_EQ(config[0]["thresholdSource"], "MOTION_MEASURED_DETECTION_FIXED_CAP");
  EXPECT_EQ(config[1]["thresholdSource"], "FIXED_CAP_UNTIL_MEASURED");
  EXPECT_EQ(config[0]["activeRadius"], 225.0);
  EXPECT_EQ(config[0]["ringRadii"], json::parse("[7.0,17.0,97.0,107.0,160.0,170.0]"));
  EXPECT_EQ(config[0]["takeoutMinCoverage"], 0.8);
  EXPECT_EQ(config[0]["sourceWidth"], 320);
  // Compared with the height in the same reply, so the two fields must agree: 200 px would mean a
  // scale of 0.5.
  EXPECT_NEAR(config[0]["scale"].get<double>(), config[0]["boardHeightPx"].get<double>() / 400.0, 1e-12);

  // The first index is the slot and the second the camera. The three colour values differ, so
  // swapped channels would show in the decoded pixel.
  session.engine.after[2][1] = cv::Mat(12, 16, CV_8UC3, cv::Scalar(1, 2, 3));
  session.engine.motion.known_support_mask[1] = cv::Mat(6, 8, CV_8UC1, cv::Scalar(255));
  session.engine.remaining_support_mask[1] = cv::Mat(6, 8, CV_8UC1, cv::Scalar(0));
  session.entries = json::array({json::object(), json::object(), json::object()});
  const json after = inspect(session, {{"path", "/api/img/detection/after"}, {"camera", 1}});
  EXPECT_EQ(after["slot"], 2);  // three entries: the last slot by default
  EXPECT_EQ(after["width"], 16);
  EXPECT_EQ(after["content_type"], "image/png");
  const cv::Mat decoded = cv::imdecode(base64_decode(after["data"]), cv::IMREAD_UNCHANGED);
  EXPECT_EQ(decoded.at<cv::Vec3b>(0, 0), cv::Vec3b(1, 2, 3));

  // The two masks are filled with 255 and 0, so a single pixel tells which one was sent. Decoding
  // unchanged keeps the one channel that the 8-bit access relies on.
  const auto takeout = [&](const char* support) {
    const json reply = inspect(session, {{"path", "/api/img/motion/takeout"}, {"camera", 1}, {"support", support}});
    return cv::imdecode(base64_decode(reply["data"]), cv::IMREAD_UNCHANGED).at<std::uint8_t>(0, 0);
  };
  EXPECT_EQ(takeout("known"), 255);
  EXPECT_EQ(takeout("Known"), 0);  // any other text selects the remaining support
  EXPECT_EQ(takeout("remaining"), 0);
}

}  // namespace
