// Start, preview, restart and stop of a runtime's capture.
#include <chrono>
#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "calibration/camera_model.h"
#include "capture/camera_open.h"
#include "capture/camera_slot.h"
#include "capture/health.h"
#include "common/image_file.h"
#include "common/matrix_json.h"
#include "common/start_codes.h"
#include "runtime/runtime.h"

namespace orv::runtime {

namespace {

// The session, the stored configuration and the round reports all take these radii from here, so
// they agree within a run.
const json kRingRadii = {7, 17, 97, 107, 160, 170};
// The same value as the board radius but a floating number, so JSON text shows 225.0 here and 225
// there.
constexpr double kMissRadius = 225.0;
constexpr int kBoardRadius = 225;

[[noreturn]] void fail(const std::string& code) { throw std::runtime_error(code); }

// Works on a copy: the caller's document stays as received, and start needs that for comparing
// signatures. The two backend entries are overwritten whatever was sent, while "fourcc" is filled
// in only when missing.
json normalised(const json& config) {
  json out = config;
  out["recognition_backend"] = "classic_054156";
  out["backend"] = capture_adapter_override();
  if (!out.contains("fourcc")) out["fourcc"] = "MJPG";
  out.erase("media_foundation");
  return out;
}

// Width, height and fps read with the JSON library's checks, then range-checked before any
// conversion to int.
void read_capture_mode(Runtime& r, const json& config) {
  // Whole values written as floating numbers are allowed: 1280.0 passes, 1280.5 fails. The range
  // test is phrased as a negation so that NaN fails too.
  const auto mode_value = [&](const char* key, double lo, double hi) {
    const json& v = config.at(key);
    const double d = v.get<double>();
    if (!(d >= lo && d <= hi) || d != std::floor(d)) fail(start_code::kInvalidCaptureMode);
    return static_cast<int>(d);
  };
  r.width = mode_value("width", 160, 4096);
  r.height = mode_value("height", 120, 3072);
  r.fps = mode_value("fps", 5, 120);
  // Half-size and quarter-size images are derived from these dimensions elsewhere in the capture.
  if (r.width % 2 != 0 || r.height % 2 != 0) fail(start_code::kInvalidCaptureMode);
  r.reset_frame_rate_estimate();
  const json settle = config.value("settle_ms", json(200));
  // Only exactly 100 selects 0.1 s. Every other value, including 150 or a text, gives 0.2 s.
  r.settle_s.store(settle.is_number() && settle.get<double>() == 100.0 ? 0.1 : 0.2);
}

// No entry means no rotation. An entry must name all three cameras with the integers 0 or 180;
// 180.0 is refused as a floating number.
std::array<int, 3> rotations_of(const json& config) {
  std::array<int, 3> out{};
  const auto it = config.find("camera_rotations");
  if (it == config.end()) return out;
  if (!it->is_array() || it->size() != 3) fail(start_code::kInvalidCameraRotations);
  for (std::size_t c = 0; c < 3; ++c) {
    const json& v = (*it)[c];
    if (!v.is_number_integer() || (v.get<std::int64_t>() != 0 && v.get<std::int64_t>() != 180)) {
      fail(start_code::kInvalidCameraRotations);
    }
    out[c] = static_cast<int>(v.get<std::int64_t>());
  }
  return out;
}

// Empty when the camera reports no error text; callers append the answer to their own failure
// code.
std::string health_error(int camera) {
  const json health = capture::health_document(camera);
  const auto it = health.find("error");
  return it != health.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Quarter size by whole-number division: 1280 x 720 gives 320 x 180. Width and height must have
// been read before.
void allocate_reduced(Runtime& r) {
  for (std::size_t c = 0; c < 3; ++c) {
    r.reduced_frames[c] = cv::Mat(r.height / 4, r.width / 4, CV_8UC3, cv::Scalar::all(0));
    r.motion_masks[c] = cv::Mat(r.height / 4, r.width / 4, CV_8UC1, cv::Scalar::all(0));
  }
}

// Closes only slots flagged as opened by this runtime, which leaves a slot held by another owner
// alone. Clearing the flag makes a second call do nothing.
void close_opened(Runtime& r) {
  for (int c = 0; c < 3; ++c) {
    if (r.camera_opened[static_cast<std::size_t>(c)]) {
      capture::close_camera(c);
      r.camera_opened[static_cast<std::size_t>(c)] = false;
    }
  }
}

// The lower gate grows with the board's height in the image: a detection scale of 400 gives 8, and
// 200 gives 4. The scales come from checked_references, so a start must run that first; restart
// uses those of the running session.
void set_gates(Runtime& r) {
  for (int c = 0; c < 3; ++c) {
    capture::set_gate(c, check_detection_scale(r.detection_scale[static_cast<std::size_t>(c)]) * 8.0 / 400.0, 1e12);
  }
}

// A fresh run of the cameras (start and restart): no frames taken yet, the start-up check due.
void begin_run(Runtime& r) {
  // Frame counters, history and the watches of the last run are cleared together. Whatever a start
  // wants to carry over must be put back after this call, as it does with the settled boards and
  // confirmed_start.
  r.frame_numbers = {};
  r.previous_frame_numbers = {};
  r.capture_times = {};
  r.strict_quiet_frames = 0;
  r.hand_confirmed = false;
  r.last_detect_time = -1e30;
  r.frame_history.clear();
  r.classic_started = false;
  r.stable_steps = 0;
  r.stable_step_numbers = {};
  r.still_board = {};
  r.still_board_moved = false;
  r.dart_since_start = false;
  r.takeout_since_start = false;
  r.carried_pending.clear();
  r.confirmed_start = false;
  r.start_watch = {};
  r.settle_watch = {};
  r.settled_boards.clear();
  r.settled_left_out = false;
  r.start_results.clear();
  r.settled_check_due = false;
  r.room_notes = json::object();
  r.after_pending = false;
  r.startup_pending = true;
  r.running = true;
  r.full_frames = {};
  r.taken_frames = {};
  r.stable_triplet = {};
  r.stable_pending = false;
  // Set to true just before false is requested, so the request meets a differing stored value
  // whatever the last run left. The quiet skip below is handled the same way.
  r.full_frames_wanted = true;
  r.want_full_frames(false);  // until the board moves
  r.quiet_skip_wanted = true;
  r.want_quiet_skip(false);  // until the board is quiet and ready
  r.skipped_steps = 0;
}

// The working state every stop, start-with-reuse and restart clears alike.
void clear_motion_work(Runtime& r) {
  // The waiting stable triplet is discarded here, which is why restart hands it in beforehand.
  r.stable_pending = false;
  r.stable_triplet = {};
  r.last_stepped_time = -1.0;
  r.longest_step_gap = 0.0;
  r.frame_history.stop();
  r.motion_state.reset();
  r.motion_origin_time = -1.0;
}

}  // namespace

// Opens all three cameras at once, then retries each failed one singly. On failure it throws and
// leaves the slots flagged; the callers close them through stop_capture or close_opened.
void open_cameras_parallel(Runtime& r, const json& config, const std::string& prefix) {
  const int api = capture_adapter_override();
  const std::string fourcc = config.value("fourcc", json("MJPG")).get<std::string>();
  // Undone by stop_capture, which exchanges it back to 0.
  capture::exchange_classic_capture(1);
  std::array<std::string, 3> devices;
  const json& list = config.at("devices");
  for (std::size_t c = 0; c < 3; ++c) devices[c] = list.at(c).get<std::string>();
  const std::array<int, 3> rotations = rotations_of(config);
  for (int c = 0; c < 3; ++c) {
    // Rotation must be set before the streams open; the capture layer answers non-zero otherwise.
    if (capture::set_rotation(c, rotations[static_cast<std::size_t>(c)]) != 0) {
      fail(start_code::kRotationNeedsClosedStream);
    }
  }
  // One opening thread per camera. A thread that cannot start leaves its result at -1 with the
  // reason, and the retry below runs the open on this thread (where the capture layer reports
  // its own thread failure); threads that did start are always joined.
  std::array<int, 3> results{-1, -1, -1};
  // Separate from the results, because a thread that never ran has no camera health to report.
  std::array<std::string, 3> start_errors;
  {
    std::array<std::thread, 3> openers;
    for (int c = 0; c < 3; ++c) {
      const auto k = static_cast<std::size_t>(c);
      try {
        // Camera and index are captured by value since the loop moves on. Each thread writes only
        // its own result, so no lock is needed, and the results are read after the joins.
        openers[k] = std::thread([&, c, k] {
          try {
            results[k] = capture::open_camera(c, devices[k].c_str(), r.width, r.height, r.fps, fourcc.c_str(), api);
          } catch (...) {
            // An exception leaving a thread function would end the process, so it becomes a result
            // code and is retried like any other failure.
            results[k] = -2;
          }
        });
      } catch (const std::system_error& e) {
        start_errors[k] = std::string(start_code::kCaptureThreadFailed) + ": " + e.what();
      }
    }
    // Joined inside the block: destroying a thread object that is still joinable would terminate
    // the process.
    for (std::thread& t : openers) {
      if (t.joinable()) t.join();
    }
  }
  // A slot that answered -3 belongs to another owner (another runtime of the process): it is
  // neither ours to close nor retried.
  for (std::size_t k = 0; k < 3; ++k) r.camera_opened[k] = results[k] != -3 && start_errors[k].empty();
  for (int c = 0; c < 3; ++c) {
    const auto k = static_cast<std::size_t>(c);
    if (results[k] == 0) continue;
    if (results[k] == -3) fail(prefix + std::to_string(c + 1) + ": " + start_code::kCameraAlreadyOpen);
    const std::string error = start_errors[k].empty() ? health_error(c) : start_errors[k];
    // A mode the camera does not offer will not appear on a second try, so this fails at once
    // without the pause.
    if (error.find(start_code::kCameraModeNotOffered) != std::string::npos) {
      fail(prefix + std::to_string(c + 1) + ": " + error);
    }
    // A failed open still counts as ours and is closed before the slot is used again.
    if (r.camera_opened[k]) capture::close_camera(c);
    // The pause applies to each failed camera in turn: with two failed cameras that both recover,
    // the start takes at least 1.6 s longer.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    const int retried = capture::open_camera(c, devices[k].c_str(), r.width, r.height, r.fps, fourcc.c_str(), api);
    // Stays set even if the retry failed, so that the caller's clean-up closes the slot.
    r.camera_opened[k] = retried != -3;
    if (retried == -3) fail(prefix + std::to_string(c + 1) + ": " + start_code::kCameraAlreadyOpen);
    if (retried != 0) fail(prefix + std::to_string(c + 1) + ": " + health_error(c));
  }
}

// Decides whether the open cameras can serve a new start without being reopened. All three must be
// open in the same configuration and deliver fresh frames in the requested format; a single miss
// means reopening all.
bool Runtime::capture_reusable(const json& normalised_config) {
  if (capture_config_json(normalised_config) != capture_config_json(config)) return false;
  const std::string fourcc = normalised_config.value("fourcc", json("MJPG")).is_string()
                                 ? normalised_config.value("fourcc", json("MJPG")).get<std::string>()
                                 : std::string("MJPG");
  for (int c = 0; c < 3; ++c) {
    if (!camera_opened[static_cast<std::size_t>(c)]) return false;
    const json health = json::parse(capture::health_text(c));
    // The age of the newest frame on the runtime's clock (the health report's "frame_age_ms").
    const double latest = health.value("latest_frame_time_seconds", -1.0);
    // -1 stands for no frame yet and fails the test below. With the newest frame at 10.0 s, a
    // clock of 10.3 gives 300 ms and passes, while 10.6 gives 600 ms and does not.
    const double age = latest > 0.0 ? std::max(0.0, (clock() - latest) * 1000.0) : -1.0;
    // Reports without an explicit format verdict are judged by their codec name.
    const bool format_ok = health.contains("format_matches_requested")
                               ? health.value("format_matches_requested", false)
                               : health.value("codec", std::string()) == fourcc;
    // The defaults differ on purpose of the test, 0 against -1, so a size missing on both sides
    // does not count as a match.
    const bool passes = health.value("opened", false) && health.value("running", false) &&
                        health.value("classic_startup_ready", false) && age >= 0.0 && age <= 500.0 &&
                        health.value("reported_width", 0) == normalised_config.value("width", -1) &&
                        health.value("reported_height", 0) == normalised_config.value("height", -1) &&
                        format_ok;
    if (!passes) return false;
  }
  return true;
}

// Names the first camera, counted from 1, whose delivered format differs from the requested one.
// Null means no difference was found, which includes cameras that have not reported a size and
// codec yet.
json Runtime::camera_format_json() {
  const json stored_fourcc = config.is_object() ? config.value("fourcc", json("MJPG")) : json("MJPG");
  const std::string fourcc = stored_fourcc.is_string() ? stored_fourcc.get<std::string>() : "MJPG";
  for (int c = 0; c < 3; ++c) {
    const json health = json::parse(capture::health_text(c));
    const int w = health.value("reported_width", 0);
    const int h = health.value("reported_height", 0);
    const std::string codec = health.value("codec", std::string());
    if (w <= 0 || h <= 0 || codec.empty()) continue;
    const bool format_ok = health.contains("format_matches_requested")
                               ? health.value("format_matches_requested", false)
                               : codec == fourcc;
    if (w != width || h != height || !format_ok) {
      return {{"camera", c + 1}, {"codec", codec}, {"height", h}, {"width", w}};
    }
  }
  return nullptr;
}

namespace {

// The three cameras' devices, references and calibrations of a start, checked, with the camera
// models the lens pipeline asks for; sets each camera's lens maps and detection scale. The
// references in camera order.
std::vector<cv::Mat> checked_references(Runtime& r, json& cfg, bool prepared_valid,
                                        const std::array<cv::Mat, 3>& prepared_snapshots) {
  // A pipeline that is not a string is treated as RAW, and RAW ignores any camera models in the
  // configuration.
  const std::string pipeline = cfg.value("lens_pipeline", json("RAW")).is_string()
                                   ? cfg.value("lens_pipeline", json("RAW")).get<std::string>()
                                   : std::string("RAW");
  const bool homography = pipeline == "OPENCV_LENS_HOMOGRAPHY_V1";
  const bool pinhole = pipeline == "OPENCV_PINHOLE_V1";
  const json models = cfg.value("camera_models", json(nullptr));
  // Both lens pipelines need a list of three. Its entries may be null under the homography
  // pipeline, but pinhole demands a model for each camera.
  if ((homography || pinhole) && (!models.is_array() || models.size() != 3)) {
    fail(start_code::kThreeCameraModelsRequired);
  }

  std::vector<cv::Mat> references;
  for (std::size_t c = 0; c < 3; ++c) {
    const json model_entry = (homography || pinhole) ? models[c] : json(nullptr);
    const bool has_model = model_entry.is_object();
    if (pinhole && !has_model) fail(start_code::kInvalidCameraModel);
    // Cleared first, so a camera without a model does not keep the lens maps of an earlier run.
    r.lens_maps[c] = calibration::LensMaps{};
    if (has_model) calibration::build_lens_maps(r.lens_maps[c], model_entry, r.width, r.height);
    const std::string device = cfg["devices"][c].get<std::string>();
    // Comparing with the earlier cameras only covers each pair once.
    for (std::size_t e = 0; e < c; ++e) {
      if (cfg["devices"][e].get<std::string>() == device) fail(start_code::kDuplicateCamera);
    }
    const cv::Mat reference = read_image_file(cfg["references"][c].get<std::string>(), cv::IMREAD_COLOR);
    if (reference.empty() || reference.cols != r.width || reference.rows != r.height) {
      fail(start_code::kReferenceSizeMismatch);
    }
    // The files may have changed since the preparation, so they are compared again with the images
    // frozen in the set-up. Size and type come first because the norm needs matching images.
    if (prepared_valid) {
      const cv::Mat& frozen = prepared_snapshots[c];
      if (frozen.size() != reference.size() || frozen.type() != reference.type() ||
          cv::norm(frozen, reference, cv::NORM_INF) != 0.0) {
        fail(start_code::kSavedReferenceChanged);
      }
    }
    references.push_back(reference);
    const Matrix33 h = matrix33_from_json(cfg["calibrations"][c]);
    for (double v : h) {
      if (!std::isfinite(v)) fail(start_code::kInvalidCalibration);
    }
    const double det = cv::determinant(cv::Matx33d(h.data()));
    // Written as a negation so that a NaN determinant is refused as well.
    if (!(std::abs(det) >= 1e-12)) fail(start_code::kInvalidCalibration);
    if (pinhole && has_model) {
      // Under pinhole the homography also follows from the camera model. Both must agree within
      // 1e-5 in each of the nine values, or the saved matrix and model do not belong together.
      const cv::Matx33d derived = calibration::board_plane_homography(calibration::parse_camera_model(model_entry));
      for (int k = 0; k < 9; ++k) {
        if (!(std::abs(derived.val[k] - h[static_cast<std::size_t>(k)]) <= 1e-5)) {
          fail(start_code::kLensHomographyMismatch);
        }
      }
    } else if (has_model) {
      // The parsed model is not used; the call is there to reject an invalid one by its exception.
      calibration::parse_camera_model(model_entry);
    }
    const json record = {{"board_to_image", cfg["calibrations"][c]}, {"camera_model", has_model ? model_entry : json(nullptr)}};
    // Walks the circle of radius 170 in 100 steps of 3.6 degrees and takes its vertical extent in
    // the image. With y from 160 to 560 the scale is 400. The floor of 1.0 keeps the gates derived
    // from it above zero.
    double lo = 1e300, hi = -1e300;
    for (int k = 0; k < 100; ++k) {
      const double a = k * 3.6 * CV_PI / 180.0;
      const cv::Point2d p = calibration::board_to_image_point(record, {170.0 * std::cos(a), 170.0 * std::sin(a)});
      lo = std::min(lo, p.y);
      hi = std::max(hi, p.y);
    }
    r.detection_scale[c] = std::max(hi - lo, 1.0);
  }
  return references;
}

// What a run leaves behind, dropped before a start keeps the prepared set-up's capture.
void forget_last_run(Runtime& r) {
  // Clears much of what stop_capture clears but leaves the cameras open, which is the point of
  // reusing them.
  clear_motion_work(r);
  r.motion_history.clear();
  r.report_recorder.stop();
  r.resetting = false;
  r.saved_calibration_editing = false;
  r.empty_confirmation_folder.clear();
  r.queued_result = json::object();
  r.manual_camera = -1;
  r.manual_edit_copy = nullptr;
  r.manual_pending_result = nullptr;
  r.session.reset();
}

// A new classic session armed with the references and calibrations; the cameras opened unless
// the capture is kept. A failure stops the capture.
void arm_session(Runtime& r, json& cfg, const std::vector<cv::Mat>& references, bool reuse) {
  // The session is armed before any camera opens, so a rejected calibration costs no camera start.
  // On failure even a kept capture is closed.
  try {
    r.session = std::make_unique<classic::Session>();
    r.call_classic("warm", {});
    // The answer is kept because start_round_reports reads the board rings from it.
    r.last_result = r.call_classic("arm", references,
                                   {{"recognition_backend", "classic_054156"},
                                    {"calibrations", cfg["calibrations"]},
                                    {"camera_models", cfg.value("camera_models", json(nullptr))},
                                    {"lens_pipeline", cfg.value("lens_pipeline", json("RAW"))},
                                    {"ring_radii", kRingRadii},
                                    {"miss_radius_mm", kMissRadius},
                                    {"board_radius_mm", kBoardRadius},
                                    {"ignore_surround", false}});
    if (!reuse) r.open_cameras(r, cfg, start_code::kCameraOpenFailed);
    set_gates(r);
  } catch (...) {
    r.stop_capture();
    throw;
  }
}

// The round-report recorder started with the run's configuration and references.
void start_round_reports(Runtime& r, json& cfg, const std::vector<cv::Mat>& references) {
  // Null when the arming answer holds no rings; arm_session must therefore have run before.
  const json arm_rings = r.last_result.is_object() ? r.last_result.value("board_rings", json(nullptr)) : json(nullptr);
  json report_config = {{"calibrations", cfg["calibrations"]},
                        {"camera_models", cfg.value("camera_models", json(nullptr))},
                        {"ring_radii", kRingRadii},
                        {"miss_radius_mm", kMissRadius},
                        {"board_radius_mm", kBoardRadius},
                        {"width", r.width},
                        {"height", r.height},
                        {"fps", r.fps},
                        {"lens_pipeline", cfg.value("lens_pipeline", json("RAW"))},
                        {"engine_version", "0.55.174"},
                        {"ignore_surround", false},
                        {"evidence_session", cfg.value("evidence_session", json(""))},
                        {"board_rings", arm_rings},
                        {"board_radius_source", "PROFILE"},
                        {"recognition_variant", "camera-geometry-board-miss-candidate"},
                        {"camera_rotations", cfg.value("camera_rotations", json::array({0, 0, 0}))}};
  const json folder = cfg.value("report_folder", json(""));
  // A folder that is not text is passed on as an empty string rather than failing the start.
  r.report_recorder.start(folder.is_string() ? folder.get<std::string>() : std::string(), std::move(report_config),
                          references);
}

}  // namespace

// The order is: settle whether the open capture can stay, check the whole configuration, arm the
// session and cameras, reset the run, and only then start the reports.
json Runtime::start(const json& received) {
  const double now = clock();
  json cfg = normalised(received);
  // An already open capture: kept only for the prepared set-up of this very configuration.
  const bool prepared = !prepared_start.empty() && prepared_start == config_signature(received);
  // An expired preparation still allows the change from set-up to game, but the cameras are then
  // closed and reopened.
  const bool prepared_valid = prepared && prepared_start_deadline >= now;
  const bool upgrade = running && setup_only && prepared;
  if (running && !upgrade) fail(start_code::kAlreadyRunning);
  const bool reuse = prepared_valid && upgrade && capture_reusable(cfg);
  // Kept aside for the pixel comparison in checked_references.
  const std::array<cv::Mat, 3> prepared_snapshots = snapshot_images;
  // A preparation serves one attempt. If this start fails further down, the next one needs a new
  // preparation to keep the capture.
  prepared_start = json::object();
  prepared_start_deadline = -1.0;
  quick_snapshot_taken = false;
  quick_snapshot_times = {-1.0, -1.0, -1.0};
  // A failed restart leaves a session without running cameras. A plain start is refused then, so
  // that the darts held there are not silently replaced.
  if (session && !upgrade) fail(start_code::kRestartPending);
  if (upgrade && !reuse) stop_capture();

  // Must precede the reference check, which compares the images with the width and height read
  // here.
  read_capture_mode(*this, cfg);
  if (cfg.at("devices").size() != 3 || cfg.at("references").size() != 3 || cfg.at("calibrations").size() != 3) {
    fail(start_code::kThreeCamerasRequired);
  }
  std::vector<cv::Mat> references = checked_references(*this, cfg, prepared_valid, prepared_snapshots);
  allocate_reduced(*this);

  // Runs after the configuration checks, so a start refused by them leaves the reused set-up
  // capture open.
  if (reuse) forget_last_run(*this);
  // What came to rest while the set-up was open stays for the start on its confirmed board.
  std::vector<SettledBoard> settled = reuse ? std::move(settled_boards) : std::vector<SettledBoard>{};
  const bool left_out = reuse && settled_left_out;
  setup_only = false;
  cfg["surround_enabled"] = true;
  cfg["ring_radii"] = kRingRadii;
  cfg["miss_radius_mm"] = kMissRadius;
  cfg["board_radius_mm"] = kBoardRadius;
  cfg["classic_profile"] = "LEGACY_054156_EXACT_VALUES";
  // restart reopens the cameras from this stored configuration.
  config = cfg;

  arm_session(*this, cfg, references, reuse);

  core_calls = 0;
  core_ms = 0.0;
  perf_since = now;
  begin_run(*this);
  // begin_run has just cleared these, so the carried values are put back after it.
  confirmed_start = reuse;
  settled_boards = std::move(settled);
  settled_left_out = left_out;
  references_taken_at = now;
  reset_requested_at = -1.0;
  // The history begins with the references as a first triplet, at half size (640 x 360 for 1280 x
  // 720) and all stamped with the same time. It has to follow begin_run, which empties the
  // history.
  if (prepared_valid) {
    reports::MotionSample triplet;
    triplet.capture_times = {now, now, now};
    for (std::size_t c = 0; c < 3; ++c) {
      cv::resize(references[c], triplet.images[c], cv::Size(width / 2, height / 2), 0, 0, cv::INTER_AREA);
    }
    frame_history.push(triplet);
  }

  start_round_reports(*this, cfg, references);
  const json reply = {{"capture_reused", reuse},
                      {"live_calibration_registration", "SAVED_CALIBRATION_UNCHANGED"},
                      {"reference_source", "CURRENT_CAMERA_AFTER_BLACK_AND_HISTOGRAM_STARTUP"},
                      {"startup_check_required", true},
                      {"status", "CAPTURE_STARTED"}};
  // Recorded after the recorder was started, making the start itself the first event that this
  // method hands to the new run.
  report_recorder.record(reply, {}, now);
  motion_state.reset();
  motion_origin_time = -1.0;
  return reply;
}

// Opens the cameras for setting up, without a session or references. Only a stopped runtime can
// enter it.
json Runtime::preview_start(const json& received) {
  json cfg = normalised(received);
  // Cleared even if the preview is then refused, so a refused call also cancels a prepared start.
  prepared_start = json::object();
  prepared_start_deadline = -1.0;
  quick_snapshot_taken = false;
  if (running) fail(start_code::kAlreadyRunning);
  read_capture_mode(*this, cfg);
  if (cfg.at("devices").size() != 3) fail(start_code::kInvalidCaptureMode);
  for (std::size_t c = 0; c < 3; ++c) {
    for (std::size_t e = 0; e < c; ++e) {
      if (cfg["devices"][e].get<std::string>() == cfg["devices"][c].get<std::string>()) {
        fail(start_code::kDuplicateCamera);
      }
    }
  }
  config = cfg;
  setup_only = true;
  // calibrate and the manual editor refuse empty snapshots, so images from an earlier set-up
  // cannot be calibrated by mistake.
  snapshot_images = {};
  camera_calibrations = {};
  calibration_folder.clear();
  frame_numbers = {};
  previous_frame_numbers = {};
  capture_times = {};
  strict_quiet_frames = 0;
  relaxed_quiet_frames = 0;
  spread = -1.0;
  motion_fraction = {-1.0, -1.0, -1.0};
  allocate_reduced(*this);
  try {
    open_cameras(*this, cfg, start_code::kCameraOpenFailed);
  } catch (...) {
    stop_capture();
    throw;
  }
  // Raised only once all three cameras are open.
  running = true;
  return {{"scoring", false}, {"status", "PREVIEW_STARTED"}};
}

// Reopens the cameras under a living session: its darts and references remain, while frame
// counters and watches begin anew.
json Runtime::restart() {
  if (!session || setup_only) fail(start_code::kActiveBoardRequiredForRestart);
  if (stable_pending) hand_in_stable();  // the session keeps its darts and their frames
  clear_motion_work(*this);
  // The slots are closed before the reopening because rotation can only be set on a closed stream.
  close_opened(*this);
  try {
    open_cameras(*this, config, start_code::kCameraRestartFailed);
    set_gates(*this);
  } catch (...) {
    // Unlike stop_capture, this keeps the session, so restart can be called again after the cause
    // is removed.
    close_opened(*this);
    running = false;
    throw;
  }
  begin_run(*this);
  return {{"dart_state_preserved", true},
          {"empty_refresh_pending", true},
          {"references_preserved", true},
          {"status", "CAPTURE_RESTARTED"}};
}

// Returns the runtime to its idle state from a preview, a game or a half-finished start. Slots
// that were never opened are skipped, so it can serve as clean-up after a failure at any stage.
void Runtime::stop_capture() {
  wait_since = -1.0;
  wait_reason.clear();
  takeout_since = -1.0;
  quiet_since = -1.0;
  reset_trigger.clear();
  classic_started = false;
  after_pending = false;
  reset_requested_at = -1.0;
  clear_motion_work(*this);
  motion_history.clear();
  resetting = false;
  saved_calibration_editing = false;
  empty_confirmation_folder.clear();
  queued_result = json::object();
  start_results.clear();
  settled_boards.clear();
  settled_left_out = false;
  settle_watch = {};
  report_recorder.stop();
  manual_camera = -1;
  manual_edit_copy = nullptr;
  manual_pending_result = nullptr;
  // The cameras close before the session is destroyed.
  close_opened(*this);
  session.reset();
  capture::exchange_classic_capture(0);
  running = false;
  setup_only = false;
  startup_pending = false;
  quick_snapshot_taken = false;
  hand_confirmed = false;
  frame_history.clear();
  for (calibration::LensMaps& maps : lens_maps) maps = calibration::LensMaps{};
}

// "enabled" must be a JSON boolean; other types throw before anything changes. A live session is
// told at once, and its references remain.
json Runtime::set_surround(const json& request) {
  const bool enabled = request.at("enabled").get<bool>();
  if (session) call_classic("scope", {}, {{"ignore_surround", !enabled}});
  if (!config.is_object()) config = json::object();
  config["surround_enabled"] = true;
  json reply = fixed_scope_json();
  reply["status"] = "CONFIG_UPDATED";
  reply["references_preserved"] = true;
  return reply;
}

}  // namespace orv::runtime
