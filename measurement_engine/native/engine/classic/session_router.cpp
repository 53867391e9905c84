/*
 * Carries out one command on a classic session and turns any standard exception into an error
 * reply. A command arrives as text or as parsed JSON, its image descriptors become OpenCV views of
 * the caller's pixels, and the command name picks the function that does the work. The functions
 * other code can call take the session's mutex themselves, while the helpers in the unnamed
 * namespaces count on it being held. The mutex is not recursive, so nothing reached from a command
 * may call those outer functions on the same session. The small queries at the end share that
 * mutex and so wait for a running command.
 */
#include "classic/session_router.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "classic/event_decision.h"
#include "classic/routes.h"
#include "classic/legacy_state.h"
#include "classic/board_projection.h"
#include "classic/motion.h"
#include "classic/references.h"
#include "classic/room_retake.h"
#include "classic/settled_board.h"
#include "classic/session_commands.h"
#include "common/json_out.h"
#include "common/picture_memory.h"
#include "common/start_codes.h"

namespace orv::classic {
namespace {

using nlohmann::json;

// Keeps the casts of width and height to int in wrap_images from overflowing.
constexpr int kMaxSide = 8192;

// Copies no pixels: the views own nothing, so the caller's buffers must outlive the command, and
// whatever is to stay in the session has to be cloned or kept through an owning image.
std::vector<cv::Mat> wrap_images(const json& descriptors) {
  std::vector<cv::Mat> images;
  for (const json& d : descriptors) {
    // Every number is range-checked before it is converted (a fractional value is cut).
    const auto width = orv::json::whole_number(d.at("width"), 1, kMaxSide);
    const auto height = orv::json::whole_number(d.at("height"), 1, kMaxSide);
    const auto length = orv::json::whole_uint64(d.at("length"));
    // The length must match tightly packed BGR rows exactly: 640 x 480 needs 921600 bytes. The
    // product is formed in 64 bits.
    if (!width || !height || !length ||
        *length != static_cast<std::uint64_t>(*width) * static_cast<std::uint64_t>(*height) * 3u) {
      throw std::runtime_error(runtime::start_code::kInvalidImageBuffer);
    }
    const auto pointer = orv::json::whole_uint64(d.at("pointer"));
    if (!pointer) throw std::runtime_error(runtime::start_code::kInvalidImageBuffer);
    if (*pointer == 0) throw std::runtime_error(runtime::start_code::kNullImageBuffer);
    images.emplace_back(static_cast<int>(*height), static_cast<int>(*width), CV_8UC3,
                        reinterpret_cast<void*>(static_cast<std::uintptr_t>(*pointer)));
  }
  return images;
}

// Runs three OpenCV routines once on a tiny throwaway picture. It touches no session state, so it
// works before "arm".
json warm() {
  const cv::Mat colour(48, 64, CV_8UC3, cv::Scalar(90, 90, 90));
  cv::Mat gray, small, binary;
  cv::cvtColor(colour, gray, cv::COLOR_BGR2GRAY);
  cv::resize(gray, small, cv::Size(16, 12), 0, 0, cv::INTER_LINEAR);
  cv::threshold(small, binary, 16, 255, cv::THRESH_BINARY);
  return {{"status", "WARM"}};
}

// The checks all come before the first change, so a refused reset leaves the session as it was.
// The key names the flag that must be true in the command and also decides below whether the board
// is confirmed anew.
json reset_pair(Session& session, const json& command, const std::vector<cv::Mat>& images,
                const char* confirming_key) {
  if (!command.value(confirming_key, false)) throw std::runtime_error("EXPLICIT_RESET_REQUIRED");
  if (!session.armed || images.size() != 3) {
    throw std::runtime_error("ACTIVE_BOARD_REQUIRED_FOR_RESET");
  }
  const std::array<double, 3> times = frame_times(command);
  for (std::size_t i = 0; i < 3; ++i) {
    // Each camera's time must be later than at its last event, so sending the same frames again is
    // refused. NaN needs the explicit test because its comparisons are false.
    if (!std::isfinite(times[i]) || times[i] <= 0 || times[i] <= session.last_event_times[i]) {
      throw std::runtime_error("RESET_REQUIRES_FRESH_FRAMES");
    }
    const cv::Mat& reference = session.cameras[i].frame;
    if (images[i].size() != reference.size() || images[i].type() != CV_8UC3) {
      throw std::runtime_error("RESET_IMAGE_GEOMETRY_MISMATCH");
    }
  }
  const double interval = command.value("frame_interval", 1.0 / 30.0);
  if (!std::isfinite(interval) || interval <= 0 || interval > 1) {
    throw std::runtime_error("INVALID_FRAME_INTERVAL");
  }
  const auto [lowest, highest] = std::minmax_element(times.begin(), times.end());
  // The allowed spread is one and a half frame intervals, but at least 0.12 and at most 0.375. An
  // interval of 1/30 gives 0.05 and is raised to 0.12; 0.2 gives 0.3; 1 gives 1.5 and is cut to
  // 0.375.
  if (*highest - *lowest > std::min(std::max(1.5 * interval, 0.12), 0.375)) {
    throw std::runtime_error("UNSYNCED_CAMERAS");
  }

  // Read before the entries and the takeout flag are cleared below; it later decides the round
  // number and the reply's status.
  const bool closes_round = !session.entries.empty() || session.takeout;
  apply_reset(session.engine, session, images);
  for (std::size_t i = 0; i < 3; ++i) take_pictures(session.cameras[i], images[i]);
  // The user's empty board is the board as it is now. A reset pressed while something moved in
  // front of the board leaves the confirmed board as it was: what the references took in then is
  // no change where the board went back to it.
  if (std::strcmp(confirming_key, "empty_confirmed") == 0 || command.value("board_still", false)) {
    confirm_empty_board(session, images);
    for (RoomWatch& room : session.room) {
      // The displaced mark outlives the reset, so displaced_cameras goes on reporting such a
      // camera.
      const bool displaced = room.displaced;
      room = RoomWatch{};
      room.displaced = displaced;
    }
  }
  session.entries = json::array();
  session.dart_new_masks.clear();
  if (closes_round) ++session.round;
  session.recovery = session.takeout = session.unresolved = false;
  // Makes these frames the ones the next reset has to be newer than.
  session.last_event_times = times;
  session.last_event_time = *highest;

  json reply = {{"status", closes_round ? "EMPTY_RESET" : "STARTUP_READY"},
                {"reason", "USER_RESET_REFERENCE"},
                {"round", session.round},
                {"entries", json::array()},
                {"engine_flags", session.recovery_json()},
                {"calibrations", session.calibrations_json()},
                {"calibration_preserved", true}};
  // Built before "state" is added, so the reply does not nest itself. A null state still goes into
  // the reply but does not replace the session's stored one.
  const json state = legacy_state_json(reply);
  reply["state"] = state;
  if (!state.is_null()) session.state = state;
  return reply;
}

json route(Session& session, const json& command, const std::vector<cv::Mat>& images) {
  const std::string name = command.at("command").get<std::string>();
  if (name == "warm") return warm();
  if (name == "arm") {
    // Happens before arm checks its input, so a refused "arm" has already cleared the motion
    // state.
    reset_motion_state(session.engine);
    return arm(session, command, images);
  }
  if (name == "classic_start") return classic_start(session, command, images);
  if (name == "classic_motion") return classic_motion(session, command, images);
  if (name == "classic_detect") return classic_detect(session, command, images);
  if (name == "classic_stable") return classic_stable(session, images);
  if (name == "classic_after") return store_after_images(session, images);
  if (name == "classic_room") return classic_room(session, command, images);
  if (name == "classic_settled") return classic_settled(session, command, images);
  if (name == "classic_inspect") return classic_inspect(session, command);
  if (name == "scope") {
    // A constant answer: neither the command's other fields nor the session are read or changed.
    return {{"active_radius", 225.0},
            {"ignore_surround", false},
            {"references_preserved", true},
            {"scope_source", "LEGACY_FIXED_SEARCH_AREA"},
            {"status", "CONFIG_UPDATED"}};
  }
  if (name == "reset_reference") return reset_pair(session, command, images, "user_requested");
  if (name == "confirm_empty") return reset_pair(session, command, images, "empty_confirmed");
  throw std::runtime_error("UNSUPPORTED_CLASSIC_COMMAND: " + name);
}

}  // namespace

namespace {

// Runs one parsed command; the caller holds the session's mutex.
json run_command(Session& session, const json& command, const std::vector<cv::Mat>& shared_images) {
  if (!command.is_object()) {
    throw json::type_error::create(304, std::string("cannot use at() with ") + command.type_name(), &command);
  }
  // The value is dropped; a missing or non-string name fails here, before the backend check and
  // before any image is wrapped.
  command.at("command").get<std::string>();
  if (const auto backend = command.find("recognition_backend");
      backend != command.end() && !(backend->is_string() && *backend == "classic_054156")) {
    throw std::runtime_error(runtime::start_code::kUnsupportedBackend);
  }
  std::vector<cv::Mat> images = wrap_images(command.at("images"));
  // Where a shared image is the very same memory, size and type, it replaces the plain view, so
  // that keep_image can hold it by reference instead of copying. Any mismatch leaves the view in
  // place.
  for (std::size_t i = 0; i < images.size() && i < shared_images.size(); ++i) {
    const cv::Mat& shared = shared_images[i];
    if (shared.data == images[i].data && shared.size() == images[i].size() && shared.type() == images[i].type() &&
        shared.isContinuous()) {
      images[i] = shared;
    }
  }
  json reply = route(session, command, images);
  // Failures leave by exception and skip this, so error replies carry only "error".
  if (reply.is_object()) {
    reply["executionBackend"] = kExecutionBackend;
    reply["searchAudit"] = {{"cameraThreads", 3}, {"modern_fallback_used", false}, {"recognitionPaths", 1}};
  }
  return reply;
}

}  // namespace

// The returned reference points into the session and is read after the lock is gone: the next text
// command overwrites it, so the caller must use or copy it first. Parsing sits inside the try, so
// malformed text also becomes an error reply.
const std::string& handle_session_command(Session& session, const char* text) {
  std::lock_guard<std::mutex> lock(session.mutex);
  try {
    session.reply = orv::json::write_compact(run_command(session, orv::json::parse_untrusted(text), {}));
  } catch (const std::exception& e) {
    session.reply = orv::json::write_compact(json{{"error", e.what()}});
  }
  return session.reply;
}

json handle_session_command(Session& session, const json& command, const std::vector<cv::Mat>& shared_images,
                            const std::vector<cv::Mat>* motion_images) {
  std::lock_guard<std::mutex> lock(session.mutex);
  // Empties the motion images on every way out, so they serve this one command only. Declared
  // after the lock, it is destroyed first, while the mutex is still held.
  struct Hint {
    Session& session;
    ~Hint() { session.motion_images = {}; }
  } hint{session};
  if (motion_images != nullptr && motion_images->size() == 3) {
    for (std::size_t i = 0; i < 3; ++i) session.motion_images[i] = (*motion_images)[i];
  }
  try {
    return run_command(session, command, shared_images);
  } catch (const std::exception& e) {
    return json{{"error", e.what()}};
  }
}

// Gives an empty array, not null, when no camera is displaced.
nlohmann::json displaced_cameras(Session& session) {
  std::lock_guard<std::mutex> lock(session.mutex);
  json out = json::array();
  for (std::size_t i = 0; i < 3; ++i) {
    if (session.room[i].displaced) out.push_back(camera_names[i]);
  }
  return out;
}

// One camera that is short of samples is enough for true.
bool samples_stable_triplets(Session& session) {
  std::lock_guard<std::mutex> lock(session.mutex);
  for (const CameraNoise& noise : session.engine.noise) {
    if (noise.detectionSamples < kStableNoiseSamples) return true;
  }
  return false;
}

// Answers true when it cannot compare: no references yet, not three images, an empty picture or
// another type. False therefore means an unarmed session or three compared pictures without a
// changed pixel.
bool motion_change_seen(Session& session, const std::vector<cv::Mat>& motion_images) {
  std::lock_guard<std::mutex> lock(session.mutex);
  const EngineState& e = session.engine;
  if (!session.armed) return false;  // no motion rules to feed
  if (!e.references_taken || motion_images.size() != 3) return true;
  for (std::size_t i = 0; i < 3; ++i) {
    const cv::Mat& reference = e.motion.reduced_reference[i];
    const cv::Mat& image = motion_images[i];
    if (reference.empty() || image.empty() || image.type() != reference.type()) return true;
    cv::Mat current = image;
    if (image.size() != reference.size()) cv::resize(image, current, reference.size(), 0, 0, cv::INTER_LINEAR);
    const cv::Mat change =
        change_mask(reference, current, session.cameras[i].calibration, 3, 8.0, motion_border_cut());
    if (cv::countNonZero(change) > 0) return true;
  }
  return false;
}

// Does nothing where pictures are pooled, so the warming here uses the larger count, kRoundMasks.
void refresh_decision_memory(Session& session) {
  std::lock_guard<std::mutex> lock(session.mutex);
  if (session.armed && !orv::runtime::pictures_pooled()) warm_decision_memory(session);
}

// Returns 0 when copied, -1 for a null target or a camera outside 0 to 2, and -2 when the picture
// does not fit the request. Any kind other than 0, 1 or 2 selects the spare picture.
int copy_session_image(Session& session, int camera, int kind, void* dst, std::size_t len) {
  if (dst == nullptr || camera < 0 || camera > 2) return -1;
  std::lock_guard<std::mutex> lock(session.mutex);
  const CameraRecord& record = session.cameras[static_cast<std::size_t>(camera)];
  const cv::Mat& image = kind == 0   ? record.frame
                         : kind == 1 ? record.current
                         : kind == 2 ? record.mask
                                     : record.spare;
  // The length must be exact, not just large enough: for 640 x 480 a BGR frame takes 921600 bytes
  // and a one-channel mask 307200. The single memcpy needs rows without gaps.
  if (image.empty() || !image.isContinuous() || image.total() * image.elemSize() != len) return -2;
  std::memcpy(dst, image.data, len);
  return 0;
}

}  // namespace orv::classic
