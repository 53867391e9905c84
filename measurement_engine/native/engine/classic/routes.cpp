/*
 * Answers inspection queries by comparing the command's path with one route after another. The
 * JSON routes copy or assemble documents from the session and return before camera and slot are
 * read, so a bad value there does not affect them. The image routes come last: they pick one
 * matrix from the engine state, and it is encoded to PNG at the time of the call. The
 * configuration route instead derives each camera's thresholds afresh from its calibration,
 * current picture and measured noise.
 */
#include "classic/routes.h"

#include <opencv2/imgcodecs.hpp>
#include <stdexcept>
#include <vector>

#include "classic/board_projection.h"
#include "classic/parameters.h"
#include "classic/session_commands.h"
#include "common/json_out.h"

namespace orv::classic {
namespace {

using nlohmann::json;

constexpr std::uint64_t kFnvOffset = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

// The slot is only echoed in the reply; the caller has already picked the matrix. An empty matrix
// is refused before encoding, so an image that was not stored is told apart from one that failed
// to encode.
json image_reply(const cv::Mat& image, int camera, int slot) {
  if (image.empty()) throw std::runtime_error("IMAGE_NOT_AVAILABLE");
  return {{"camera", camera}, {"content_type", "image/png"}, {"data", png_base64(image)},
          {"encoding", "base64"}, {"height", image.rows}, {"slot", slot}, {"width", image.cols}};
}

// Two sets of values are mixed here. `p` follows from board height, picture size, frame rate and
// cap alone, while `e` combines `p` with the camera's measured noise. The pixel thresholds
// reported at the top level come from `e`, contour areas and frame counts from `p`.
json camera_config(const Session& session, std::size_t i, std::int32_t fps, std::int32_t cap) {
  const double height = board_height_px(session.cameras[i].calibration);
  const cv::Mat& current = session.cameras[i].current;
  const LegacyParameters p = derive_legacy_parameters(height, current.cols, current.rows, fps, cap);
  const CameraNoise& noise = session.engine.noise[i];
  const EffectiveThresholds e = effective_thresholds(p, noise);
  namespace lp = legacy_profile;
  // Radii are converted to double so that they appear as floating numbers in the JSON.
  json radii = json::array();
  for (std::int32_t r : lp::kRingRadii) radii.push_back(static_cast<double>(r));
  // The first test wins: with under 3 motion samples the source is the fixed cap, however many
  // detection samples exist. With 5 motion samples and 1 detection sample it is the
  // motion-measured text.
  const char* source = noise.samples < 3             ? "FIXED_CAP_UNTIL_MEASURED"
                       : noise.detectionSamples >= 3 ? "BRASK_LINEAR_OR_MEASURED_NOISE"
                                                     : "MOTION_MEASURED_DETECTION_FIXED_CAP";
  return {{"boardHeightPx", p.boardHeightPx},
          {"scale", p.scale},
          {"motionMinBoardPixels", e.motionMinBoardPixels},
          {"motionMinHandForegroundPixels", e.motionMinHandForegroundPixels},
          {"motionMinHandBackgroundPixels", e.motionMinHandBackgroundPixels},
          {"motionMinDartPixels", e.motionMinDartPixels},
          {"detectionMinNewPixels", e.detectionMinNewPixels},
          {"changePixels", e.motionMinBoardPixels},
          {"motionMinContourArea", p.motionMinContourArea},
          {"detectionMinContourArea", p.detectionMinContourArea},
          {"detectionHoughThreshold", p.detectionHoughThreshold},
          {"motionMinDartFrames", lp::kMotionMinDartFrames},
          {"detectionMinNewDartPixelRatio", lp::kDetectionMinNewDartPixelRatio},
          {"takeoutMinCoverage", lp::kTakeoutMinCoverage},
          {"takeoutCompletedStableMultiplier", lp::kTakeoutCompletedStableMultiplier},
          {"motionScale", lp::kMotionScale},
          {"motionMedian", lp::kMotionMedian},
          {"detectionMedian", lp::kDetectionMedian},
          {"threshold", lp::kChangeThreshold},
          {"ringRadii", radii},
          {"activeRadius", lp::kActiveRadius},
          {"boardHeightSource", std::string(lp::kBoardHeightSource)},
          {"parameterSource", std::string(lp::kParameterSource)},
          {"braskLinear",
           {{"motion", p.braskLinearMotion},
            {"handBackground", p.braskLinearHandBackground},
            {"dart", p.braskLinearDart},
            {"newPixels", p.braskLinearNewPixels}}},
          {"noise",
           {{"samples", noise.samples},
            {"board", noise.board},
            {"background", noise.background},
            {"jitter", noise.jitter},
            {"detectionSamples", noise.detectionSamples},
            {"detection", noise.detection}}},
          {"thresholdSource", source},
          {"takeoutMinHandFrames", p.takeoutMinHandFrames},
          {"takeoutMinCompletedFrames", p.takeoutMinCompletedFrames},
          {"startupWaitFrames", p.startupWaitFrames},
          {"detectionWaitFrames", p.detectionWaitFrames},
          {"takeoutWaitFrames", p.takeoutWaitFrames},
          {"sourceWidth", p.sourceWidth},
          {"sourceHeight", p.sourceHeight},
          {"configuredFPS", p.configuredFPS},
          {"motionWidth", p.motionWidth},
          {"motionHeight", p.motionHeight},
          {"roiSidePad", p.roiSidePad},
          {"roiBottomPad", p.roiBottomPad}};
}

}  // namespace

// Only pixel bytes enter the hash, not size or type, so a 2 x 3 and a 3 x 2 mask with the same
// byte sequence agree. An image without rows gives the start value itself.
std::string image_fingerprint(const cv::Mat& image) {
  std::uint64_t hash = kFnvOffset;
  const std::size_t row_bytes = static_cast<std::size_t>(image.cols) * image.elemSize();
  for (int y = 0; y < image.rows; ++y) {
    // Each row is addressed separately because a matrix may have padding between rows; a view and
    // its deep copy therefore get the same fingerprint.
    const std::uint8_t* row = image.ptr<std::uint8_t>(y);
    for (std::size_t x = 0; x < row_bytes; ++x) {
      // FNV-1a needs the XOR before the multiplication; swapping them gives a different hash. The
      // unsigned product wraps modulo 2^64.
      hash ^= row[x];
      hash *= kFnvPrime;
    }
  }
  // As text the value keeps all 64 bits, even for a JSON reader that holds numbers as doubles.
  return std::to_string(hash);
}

std::string png_base64(const cv::Mat& image) {
  std::vector<std::uint8_t> png;
  bool encoded = false;
  try {
    // OpenCV can report a failure by returning false or by throwing; both end in the same error
    // below.
    encoded = cv::imencode(".png", image, png);
  } catch (const cv::Exception&) {
    encoded = false;
  }
  if (!encoded) throw std::runtime_error("IMAGE_ENCODE_FAILED");
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for every started group of three bytes: 4 bytes give 4 * (6 / 3) = 8.
  out.reserve(4 * ((png.size() + 2) / 3));
  for (std::size_t i = 0; i < png.size(); i += 3) {
    const std::uint32_t b0 = png[i];
    // Bytes past the end count as zero, and '=' later replaces the characters they alone would
    // fill. The single byte 0x4D becomes "TQ==".
    const std::uint32_t b1 = i + 1 < png.size() ? png[i + 1] : 0;
    const std::uint32_t b2 = i + 2 < png.size() ? png[i + 2] : 0;
    const std::uint32_t triple = b0 << 16 | b1 << 8 | b2;
    // The shift binds tighter than the mask, so this takes the top six of the 24 bits, and the
    // next lines the following groups.
    out += kAlphabet[triple >> 18 & 63];
    out += kAlphabet[triple >> 12 & 63];
    out += i + 1 < png.size() ? kAlphabet[triple >> 6 & 63] : '=';
    out += i + 2 < png.size() ? kAlphabet[triple & 63] : '=';
  }
  return out;
}

json dynamic_config_json(const Session& session, std::int32_t fps, std::int32_t cap) {
  json all = json::array();
  for (std::size_t i = 0; i < 3; ++i) all.push_back(camera_config(session, i, fps, cap));
  return all;
}

// The image paths are compared only after camera and slot have passed their check, so an unknown
// path with a bad camera reports INVALID_CAMERA_OR_SLOT, not UNKNOWN_CLASSIC_ROUTE.
json classic_inspect(const Session& session, const json& command) {
  const EngineState& e = session.engine;
  const std::string path = command.value("path", std::string("/api/state/motion"));
  if (path == "/api/state") {
    json doc = json::object();
    // The kept state is null until one was stored, and `value` throws on anything but an object.
    // The live values are written afterwards, so they replace keys of the same name in the kept
    // data.
    if (session.state.is_object()) doc = session.state.value("data", json::object());
    doc["entries"] = session.entries;
    doc["round"] = session.round;
    doc["motion"] = e.motion.motion_report;
    doc["ready_for_next_throw"] = e.motion.motion_report.value("ready_for_next_throw", false);
    return doc;
  }
  if (path == "/api/state/motion") {
    // A copy of the report: the references and the role text added below stay out of the session.
    json doc = e.motion.motion_report;
    json references = json::array();
    for (int i = 0; i < 3; ++i) {
      const auto s = static_cast<std::size_t>(i);
      references.push_back({{"camera", i},
                            {"stable", image_fingerprint(e.motion.reduced_reference[s])},
                            {"empty", image_fingerprint(e.motion.reduced_empty_reference[s])},
                            {"dart_mask", image_fingerprint(e.motion.known_support_mask[s])},
                            {"remaining_mask", image_fingerprint(e.remaining_support_mask[s])}});
    }
    doc["references"] = references;
    doc["fingerprints_role"] = "ACTUAL_MATRICES_AT_EXPLICIT_INSPECTION";
    return doc;
  }
  if (path == "/api/state/motion/history") {
    return e.motion_history.array();
  }
  if (path == "/api/state/detections") return session.entries;
  if (path == "/api/config/dynamic") {
    return dynamic_config_json(session, command_fps(command), command_stable_frames(command));
  }

  // Range-checked before any conversion (a fractional value is cut).
  const std::int64_t default_slot = session.entries.size() >= 2 ? static_cast<std::int64_t>(session.entries.size()) - 1 : 0;
  const auto camera_value = orv::json::whole_number(command.value("camera", json(0)), 0, 2);
  // Without a slot key the latest entry's slot is used: three entries give slot 2, one or none
  // gives slot 0.
  const auto slot_value = orv::json::whole_number(command.value("slot", json(default_slot)), 0, 2);
  if (!camera_value || !slot_value) throw std::runtime_error("INVALID_CAMERA_OR_SLOT");
  const int camera = static_cast<int>(*camera_value);
  const int slot = static_cast<int>(*slot_value);
  const auto c = static_cast<std::size_t>(camera);
  const auto s = static_cast<std::size_t>(slot);
  if (path == "/api/img/motion/takeout") {
    // Only the exact text "known" selects the known support; any other string gives the remaining
    // one.
    const bool known = command.value("support", std::string("remaining")) == "known";
    return image_reply(known ? e.motion.known_support_mask[c] : e.remaining_support_mask[c], camera, slot);
  }
  if (path == "/api/img/motion/board-mask") return image_reply(e.motion.reduced_board_mask[c], camera, slot);
  // The dart slot is the first index and the camera the second. Both run from 0 to 2, so swapping
  // them would still compile and run but show another picture.
  if (path == "/api/img/detection/before") return image_reply(e.before[s][c], camera, slot);
  if (path == "/api/img/detection/after") return image_reply(e.after[s][c], camera, slot);
  if (path == "/api/img/detection/diff") return image_reply(e.diff[s][c], camera, slot);
  if (path == "/api/img/detection/skeleton") return image_reply(e.skeleton[s][c], camera, slot);
  throw std::runtime_error("UNKNOWN_CLASSIC_ROUTE");
}

}  // namespace orv::classic
