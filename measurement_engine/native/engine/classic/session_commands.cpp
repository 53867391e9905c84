#include "classic/session_commands.h"

#include <array>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <stdexcept>
#include <utility>

#include "classic/board_projection.h"
#include "classic/legacy_state.h"
#include "classic/parameters.h"
#include "classic/references.h"
#include "classic/room_retake.h"
#include "classic/worker_pool.h"
#include "common/json_out.h"
#include "common/picture_memory.h"
#include "common/owned_image.h"
#include "common/start_codes.h"

namespace orv::classic {
namespace {

using nlohmann::json;

bool is_bgr(const cv::Mat& image) { return !image.empty() && image.type() == CV_8UC3; }

bool usable_calibration(const orv::runtime::Matrix33& m) {
  for (double v : m) {
    if (!std::isfinite(v)) return false;
  }
  const cv::Matx33d matrix(m.data());
  return std::fabs(cv::determinant(matrix)) >= 1e-12;
}

// The camera model's intrinsics rules, for both camera matrices: finite, fx and fy positive,
// K[2][2] = 1 (within 1e-6) and |k1| < 1.
void check_intrinsics(const LensRecord& lens) {
  for (const cv::Mat* m : {&lens.K, &lens.KNew, &lens.dist}) {
    if (!cv::checkRange(*m)) throw std::runtime_error(runtime::start_code::kNonfiniteCameraModel);
  }
  for (const cv::Mat* k : {&lens.K, &lens.KNew}) {
    if (!(k->at<double>(0, 0) > 0) || !(k->at<double>(1, 1) > 0) || std::fabs(k->at<double>(2, 2) - 1.0) > 1e-6) {
      throw std::runtime_error(runtime::start_code::kInvalidCameraIntrinsics);
    }
  }
  if (!(std::fabs(lens.dist.at<double>(0)) < 1.0)) {
    throw std::runtime_error(runtime::start_code::kInvalidCameraIntrinsics);
  }
}

// The detection keeps per-camera state on the camera's worker thread (the board mask at full
// size, the board height): prepared at the start, so that the first dart costs what later ones
// cost. A pool that cannot start is the first detection's error, not the start's.
void warm_camera_workers(const Session& session, const std::vector<cv::Mat>& images) {
  try {
    camera_worker_pool()->run([&](int camera) {
      const auto i = static_cast<std::size_t>(camera);
      board_mask(images[i].size(), session.cameras[i].calibration);
      board_height_px(session.cameras[i].calibration);
    });
  } catch (const std::exception&) {
  }
}

}  // namespace

void warm_decision_memory(const Session& session) {
  orv::runtime::hold_pictures();
  const int count = orv::runtime::pictures_pooled() ? kDecisionMasks : kRoundMasks;
  // Every camera's masks live until all are made, so that no worker makes its own from the
  // memory another one has just freed.
  std::array<std::vector<cv::Mat>, 3> masks;
  try {
    camera_worker_pool()->run([&](int camera) {
      const cv::Size size = session.cameras[static_cast<std::size_t>(camera)].frame.size();
      if (size.empty()) return;
      std::vector<cv::Mat>& own = masks[static_cast<std::size_t>(camera)];
      own.reserve(static_cast<std::size_t>(count));
      for (int m = 0; m < count; ++m) own.emplace_back(size, CV_8UC1, cv::Scalar::all(0));
    });
  } catch (const std::exception&) {
  }
}

void take_pictures(CameraRecord& camera, const cv::Mat& image) {
  camera.frame = image.clone();
  camera.current = camera.frame;
  camera.gray = to_gray(camera.frame);
  camera.current_gray = camera.gray;
  camera.mask = cv::Mat::zeros(image.size(), CV_8UC1);
}

namespace {

std::int32_t whole_or_refused(const json& command, const char* key, std::int32_t fallback) {
  const auto it = command.find(key);
  if (it == command.end()) return fallback;
  const auto value = orv::json::whole_int32(*it);
  if (!value) throw std::runtime_error(runtime::start_code::kInvalidParameters);
  return *value;
}

}  // namespace

std::int32_t command_fps(const json& command) { return whole_or_refused(command, "fps", 30); }
std::int32_t command_stable_frames(const json& command) { return whole_or_refused(command, "stable_frames", 3); }

cv::Mat matrix33_from_any_json(const json& value) {
  if (value.is_array() && value.size() == 9 && value[0].is_number()) {
    cv::Mat m(3, 3, CV_64F);
    for (int i = 0; i < 9; ++i) {
      const json& element = value[static_cast<std::size_t>(i)];
      if (!element.is_number()) {
        throw json::type_error::create(
            302, std::string("type must be number, but is ") + element.type_name(), &element);
      }
      m.at<double>(i / 3, i % 3) = element.get<double>();
    }
    return m;
  }
  const orv::runtime::Matrix33 rows = orv::runtime::matrix33_from_json(value);
  return cv::Mat(3, 3, CV_64F, const_cast<double*>(rows.data())).clone();
}

void read_classic_lens(LensRecord& lens, const json* model, cv::Size size, bool use) {
  lens = LensRecord{};
  if (!use || model == nullptr || model->is_null()) return;
  if (!model->is_object()) {
    throw json::type_error::create(
        304, std::string("cannot use at() with ") + model->type_name(), model);
  }
  lens.K = matrix33_from_any_json(model->at("K"));
  lens.KNew = model->contains("KNew") ? matrix33_from_any_json(model->at("KNew")) : lens.K.clone();
  const json& dist = model->at("dist");
  if (!dist.is_array()) {
    throw json::type_error::create(302, std::string("type must be array, but is ") + dist.type_name(),
                                   &dist);
  }
  const std::size_t n = dist.size();
  if (n != 4 && n != 5 && n != 8 && n != 12 && n != 14) {
    throw std::runtime_error(runtime::start_code::kInvalidDistortion);
  }
  lens.dist = cv::Mat(static_cast<int>(n), 1, CV_64F);
  for (std::size_t i = 0; i < n; ++i) lens.dist.at<double>(static_cast<int>(i)) = dist[i].get<double>();
  check_intrinsics(lens);
  cv::initUndistortRectifyMap(lens.K, lens.dist, cv::Mat(), lens.KNew, size, CV_32FC1, lens.map_x,
                              lens.map_y);
  lens.enabled = true;
}

json arm(Session& session, const json& command, const std::vector<cv::Mat>& images) {
  const auto calibrations = command.is_object() ? command.find("calibrations") : command.end();
  if (images.size() != 3 || !command.is_object() || calibrations == command.end() ||
      !calibrations->is_array() || calibrations->size() != 3) {
    throw std::runtime_error(runtime::start_code::kThreeCamerasRequired);
  }
  static_cast<SessionPart&>(session) = SessionPart{};
  for (std::size_t i = 0; i < 3; ++i) {
    CameraRecord& camera = session.cameras[i];
    camera.calibration = orv::runtime::matrix33_from_json((*calibrations)[i]);
    if (!is_bgr(images[i]) || !usable_calibration(camera.calibration)) {
      throw std::runtime_error(runtime::start_code::kInvalidImageOrCalibration);
    }
    take_pictures(camera, images[i]);
  }
  confirm_empty_board(session, images);
  session.armed = true;
  json reply = {{"status", "READY"},
                {"armed", true},
                {"entries", session.entries},
                {"calibrations", session.calibrations_json()},
                {"detector", "CLASSIC_054156_STRICT"},
                {"automatic_ring_alignment", false},
                {"semantic_empty_check", false}};
  session.state = legacy_state_json(reply);
  reply["state"] = session.state;
  reply["snapshot"] = session.state;
  return reply;
}

json classic_start(Session& session, const json& command, const std::vector<cv::Mat>& images) {
  if (!session.armed || images.size() != 3) {
    throw std::runtime_error("CLASSIC_START_REQUIRES_ARMED_TRIPLET");
  }
  if (!session.entries.empty()) {
    ++session.round;
    session.entries = json::array();
    session.dart_new_masks.clear();
  }
  session.recovery = session.takeout = session.unresolved = false;

  const std::string pipeline = command.value("lens_pipeline", std::string("RAW"));
  const bool use_lenses = pipeline != "RAW";
  const auto models = command.find("camera_models");
  const bool have_models = use_lenses && models != command.end() && models->is_array() &&
                           models->size() == 3;
  for (std::size_t i = 0; i < 3; ++i) {
    read_classic_lens(session.engine.lenses[i], have_models ? &(*models)[i] : nullptr,
                      images[i].size(), use_lenses);
  }

  const std::int32_t fps = command_fps(command);
  session.engine.state_text = "STARTUP_WAIT";
  const double board_height = board_height_px(session.cameras[0].calibration);
  const LegacyParameters parameters =
      derive_legacy_parameters(board_height, images[0].cols, images[0].rows, fps, 3);
  // A start right after the user confirmed the board empty, with the cameras kept running, starts
  // on those pictures while the board still shows them: whatever lands or comes in front of the
  // board from now on is a change the engine decides, not part of the board it starts on. The
  // cameras have settled, so there is no start-up wait to follow the board.
  const bool on_confirmed = command.value("reference_source", std::string()) == "CONFIRMED_EMPTY_BOARD";
  if (const auto realign = command.find("auto_realign"); realign != command.end() && realign->is_boolean()) {
    session.auto_realign = realign->get<bool>();
  }
  // The light or a camera's view may have changed since the board was confirmed: its pictures
  // are carried into the room the cameras show now where the room explains the change.
  const json room = carry_confirmed_board(session, images);
  const bool confirmed_shown = on_confirmed && shows_confirmed_board(session, images);
  if (confirmed_shown) {
    const std::vector<cv::Mat> confirmed(session.confirmed_empty.begin(), session.confirmed_empty.end());
    const std::array<cv::Mat, 3> motion_images = std::exchange(session.motion_images, {});
    take_references(session.engine, session, confirmed, 0);
    session.motion_images = motion_images;
    session.engine.motion.wait_frames = 0;
    session.engine.startup_frames = 0;
  } else {
    take_references(session.engine, session, images, parameters.startupWaitFrames);
  }
  warm_camera_workers(session, images);

  session.state = legacy_state_json({{"status", "READY"}, {"armed", true}, {"entries", session.entries}});
  for (std::size_t i = 0; i < 3; ++i) {
    CameraRecord& camera = session.cameras[i];
    camera.frame = images[i].clone();
    camera.current = images[i].clone();
    camera.gray = to_gray(camera.frame);
    camera.current_gray = to_gray(camera.current);
  }
  warm_decision_memory(session);
  json reply = {{"status", "STARTUP_READY"},
                {"wait_frames", session.engine.motion.wait_frames},
                {"reference_source", confirmed_shown ? "CONFIRMED_EMPTY_BOARD" : "CURRENT_CAMERA_FRAMES"}};
  // The board no longer looks as it was confirmed (the light or the view changed): the start
  // takes it as it is now, and a dart that lands while it settles becomes part of it.
  if (on_confirmed && !confirmed_shown) reply["confirmed_board_changed"] = true;
  if (!room.empty()) reply["room"] = room;
  return reply;
}

json classic_stable(Session& session, const std::vector<cv::Mat>& images) {
  const std::size_t slot = session.entries.size();
  if (slot < 3 && images.size() == 3) {
    // A quiet board sends a triplet every frame: kept by reference when the library hands in its
    // own (unchanging) frames, else copied into the session's own buffers.
    for (std::size_t i = 0; i < 3; ++i) orv::runtime::keep_image(images[i], session.engine.before[slot][i]);
  }
  sample_stable_noise(session.engine, session, images);
  return {{"status", "CLASSIC_BEFORE_SLOT_UPDATED"}};
}

json store_after_images(Session& session, const std::vector<cv::Mat>& images) {
  const std::size_t count = session.entries.size();
  if (count > 0 && count <= 3 && images.size() == 3) {
    for (std::size_t i = 0; i < 3; ++i) orv::runtime::keep_image(images[i], session.engine.after[count - 1][i]);
  }
  return {{"status", "CLASSIC_LAST_AFTER_SLOT_UPDATED"}};
}

}  // namespace orv::classic
