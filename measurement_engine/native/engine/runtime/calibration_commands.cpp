// The runtime's calibration commands: automatic calibration and the click on the 20, the
// manual editor, the result, the editor of a saved calibration and the prepared start.
#include <chrono>
#include <cmath>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <stdexcept>

#include "calibration/camera_model.h"
#include "calibration/manual_calibration.h"
#include "calibration/orientation.h"
#include "calibration/overlays.h"
#include "common/image_file.h"
#include "common/private_folders.h"
#include "common/json_out.h"
#include "common/matrix_json.h"
#include "runtime/runtime.h"

namespace orv::runtime {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& code) { throw std::runtime_error(code); }

// A number read leniently (integer, unsigned, floating cut towards zero, or boolean), range-
// checked before it becomes an int.
int lenient_int(const json& value) {
  // The camera range checks in the callers refuse -1, so an unreadable number ends in the same
  // error as a camera outside 0 to 2.
  return orv::json::whole_int32(value).value_or(-1);  // -1: beyond 32 bits, never a camera
}

// Strict where lenient_int is lenient: a missing key, a null record, 1 or "true" all count as
// false. Callers can therefore ask about a camera that has no calibration record yet.
bool is_true(const json& object, const char* key) {
  if (!object.is_object()) return false;
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// The steady-clock count in the name gives each new overlay its own file, so a picture already
// handed out under its path is not overwritten by the next one. The camera is counted from 0 here,
// while the CAM_ files count from 1: camera 0 gives "manual-0-...png" but "CAM_1.png".
std::string overlay_path(const std::string& folder, const char* prefix, int camera) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  return (fs::path(folder) / (std::string(prefix) + std::to_string(camera) + "-" + std::to_string(ns) + ".png")).string();
}

// Matx copies the nine numbers row by row, so the result does not depend on the local array.
cv::Matx33d matrix_of(const json& value) {
  const Matrix33 m = matrix33_from_json(value);
  return cv::Matx33d(m.data());
}

// The finite check comes first because a comparison with NaN says nothing about the matrix. A
// determinant near zero means the board plane collapses to a line or point and the matrix cannot
// be inverted: diag(1, 1, 1e-13) is refused.
bool usable_matrix(const Matrix33& h) {
  for (double v : h) {
    if (!std::isfinite(v)) return false;
  }
  return std::abs(cv::determinant(cv::Matx33d(h.data()))) >= 1e-12;
}

}  // namespace

// Estimates how the camera looks at the board from the homography alone. With an assumed camera
// matrix k, the columns of k.inv() * h are the board's x axis, its y axis and the translation, up
// to one common scale.
json camera_orientation_json(const cv::Matx33d& h, int width, int height) {
  // No measured focal length enters here: the longer image side stands in for it and the image
  // centre for the optical centre. For 1280 x 720 that is f = 1280 and centre (640, 360).
  const double f = std::max(width, height);
  const cv::Matx33d k(f, 0, width / 2.0, 0, f, height / 2.0, 0, 0, 1);
  const cv::Matx33d m = k.inv() * h;
  cv::Vec3d r1(m(0, 0), m(1, 0), m(2, 0)), r2(m(0, 1), m(1, 1), m(2, 1)), t(m(0, 2), m(1, 2), m(2, 2));
  // Rotation axes have length 1, so the mean length of the two columns gives the scale; the
  // translation must be scaled with them.
  const double s = 2.0 / (cv::norm(r1) + cv::norm(r2));
  r1 *= s;
  r2 *= s;
  t *= s;
  // A homography is equally valid with its sign reversed. The solution with the board in front of
  // the camera, t[2] positive, is the one kept.
  if (t[2] < 0) {
    r1 = -r1;
    r2 = -r2;
    t = -t;
  }
  const cv::Vec3d r3 = r1.cross(r2);
  const auto project = [&](double x, double y, double z) {
    const cv::Vec3d p = k * (x * r1 + y * r2 + z * r3 + t);
    return cv::Point2d(p[0] / p[2], p[1] / p[2]);
  };
  // Image movement of a point that leaves the board centre by 60 along negative z. Image y grows
  // downwards, so d = (10, -30) is upright, as -30 < -5, and (40, -10) is side-mounted, as it
  // passes neither test. A zero movement also counts as side-mounted.
  const cv::Point2d d = project(0, 0, -60) - project(0, 0, 0);
  const bool upright = d.y < -0.5 * std::abs(d.x);
  const bool upside_down = d.y > 0.5 * std::abs(d.x);
  return {{"dart_direction", {d.x, d.y}},
          {"side_mounted", !upright && !upside_down},
          {"upright", upright},
          {"upside_down", upside_down}};
}

json Runtime::calibrate(const json& request) {
  const int c = lenient_int(request.at("camera"));
  if (manual_camera >= 0) fail("Manuellen Editor zuerst schließen");
  // The range of c is tested before the snapshot is indexed; the order of these conditions
  // matters.
  if (!running || !setup_only || c < 0 || c > 2 || snapshot_images[static_cast<std::size_t>(c)].empty()) {
    fail("CALIBRATION_SNAPSHOT_REQUIRED");
  }
  const auto k = static_cast<std::size_t>(c);
  const json& current = camera_calibrations[k];
  json r;
  // A click only turns an existing geometry, so it needs a valid record. Without one the request
  // falls through to the branches below, and its x and y are ignored.
  if (request.contains("x") && is_true(current, "geometry_valid")) {
    const double x = request.at("x").get<double>();
    const double y = request.at("y").get<double>();
    // The click comes as a fraction of the image: x = 0.5 at width 1280 becomes pixel 640. NaN
    // passes every comparison here, hence the separate finite checks.
    if (!std::isfinite(x) || !std::isfinite(y) || x < 0.0 || x > 1.0 || y < 0.0 || y > 1.0) {
      fail("INVALID_CALIBRATION_CLICK");
    }
    r = calibration::orient_by_twenty_click(current, {width * x, height * y});
  } else if (!request.value("force", false) && current.is_object() && current.contains("resolution_transfer")) {
    // A record carried over from another resolution is kept as it is unless the request says
    // "force".
    r = current;
  } else {
    r = calibration::detect_board(board_model, snapshot_images[k]);
  }
  if (is_true(r, "geometry_valid") && r.contains("board_to_image")) {
    r["orientation"] = camera_orientation_json(matrix_of(r["board_to_image"]), width, height);
  }
  if (is_true(r, "geometry_valid")) {
    // The overlay is written before the record is stored, so a failed write leaves the camera's
    // previous calibration in place.
    const std::string path = overlay_path(calibration_folder, "overlay-", c);
    if (!write_image_file(path, calibration::draw_calibration_overlay(snapshot_images[k], r))) {
      fail("CALIBRATION_OVERLAY_SAVE_FAILED");
    }
    r["overlay"] = path;
  }
  // The result is stored even when it was not accepted; calibration_result is where acceptance is
  // demanded.
  camera_calibrations[k] = r;
  return {{"calibration", r}, {"camera", c}};
}

// One editor at a time, for the camera in manual_camera (-1 when closed). "begin" opens it,
// "preview" may be repeated, and "commit" or "cancel" closes it. Until a commit,
// camera_calibrations stays untouched.
json Runtime::manual_calibration(const json& request) {
  const std::string action = request.at("action").get<std::string>();
  if (action == "begin") {
    const int d = lenient_int(request.at("camera"));
    if (manual_camera != -1 || !running || !setup_only || d < 0 || d > 2 ||
        snapshot_images[static_cast<std::size_t>(d)].empty()) {
      fail("Zuerst leere Kalibrierbilder aufnehmen");
    }
    manual_camera = d;
    // Each preview starts from this copy, not from the preceding preview.
    manual_edit_copy = camera_calibrations[static_cast<std::size_t>(d)];
    manual_pending_result = nullptr;
    const bool lens = is_true(manual_edit_copy, "geometry_valid") && manual_edit_copy.contains("camera_model") &&
                      manual_edit_copy["camera_model"].is_object();
    return {{"height", height},
            {"lens_preserved", lens},
            {"points", calibration::manual_start_points(manual_edit_copy, width, height)},
            {"raw", (fs::path(calibration_folder) / ("CAM_" + std::to_string(d + 1) + ".png")).string()},
            {"width", width}};
  }
  // Every action other than "begin" needs an open editor, and the index below relies on
  // manual_camera being a real camera.
  if (manual_camera == -1) fail("Manuellen Editor zuerst öffnen");
  const auto k = static_cast<std::size_t>(manual_camera);
  if (action == "cancel") {
    manual_camera = -1;
    manual_pending_result = nullptr;
    return {{"cancelled", true}};
  }
  if (action == "preview") {
    // Dropped first, so that a preview which fails cannot leave an older result ready for commit.
    manual_pending_result = nullptr;
    json result = calibration::manual_four_point_calibration(snapshot_images[k], manual_edit_copy, request.at("points"));
    const std::string path = overlay_path(calibration_folder, "manual-", manual_camera);
    if (!write_image_file(path, calibration::draw_calibration_overlay(snapshot_images[k], result))) {
      fail("CALIBRATION_OVERLAY_SAVE_FAILED");
    }
    result["overlay"] = path;
    manual_pending_result = result;
    return {{"calibration", result}, {"camera", manual_camera}};
  }
  if (action == "commit") {
    // Without a preview the pending result is null, which is_true reads as not accepted. The
    // user's own confirmation is required on top of the accepted geometry.
    if (!is_true(manual_pending_result, "accepted") || !request.value("reviewed", false)) {
      fail("Spinne zuerst prüfen und bestätigen");
    }
    // Kept for the reply, since manual_camera is reset before it is built.
    const int camera = manual_camera;
    camera_calibrations[k] = manual_pending_result;
    manual_pending_result = nullptr;
    manual_camera = -1;
    // calibration_result reports "automatic_safe" only while this flag is set.
    quick_snapshot_taken = false;
    return {{"calibration", camera_calibrations[k]}, {"camera", camera}};
  }
  fail("UNKNOWN_MANUAL_ACTION");
}

json Runtime::calibration_result() {
  if (manual_camera >= 0) fail("Manuelle Änderungen zuerst übernehmen oder verwerfen");
  if (!running || !setup_only) fail("CALIBRATION_PREVIEW_REQUIRED");
  json calibrations = json::array(), models = json::array(), reports = json::array();
  bool manual = false;
  for (const json& record : camera_calibrations) {
    // One camera without an accepted record ends the call; there is no partial result.
    if (!is_true(record, "accepted")) fail("THREE_ACCEPTED_CALIBRATIONS_REQUIRED");
    calibrations.push_back(record.at("board_to_image"));
  }
  for (const json& record : camera_calibrations) {
    models.push_back(record.at("camera_model"));
    // A single hand-made calibration switches the lens pipeline for all three cameras. Comparing
    // as JSON lets a method that is not a string count as unequal instead of throwing.
    manual = manual || record.value("method", json("")) == json("MANUAL_FOUR_POINTS");
    reports.push_back(record);
  }
  return {{"automatic_safe", quick_snapshot_taken && !manual},
          {"calibrations", calibrations},
          {"camera_models", models},
          {"folder", calibration_folder},
          {"lens_pipeline", manual ? "OPENCV_LENS_HOMOGRAPHY_V1" : "OPENCV_PINHOLE_V1"},
          {"reports", reports}};
}

// Opens a stored calibration for editing without opening a camera: the saved reference images take
// the place of the snapshots, and the flags at the end let calibrate and manual_calibration work
// on them.
json Runtime::calibration_edit_saved(const json& request) {
  if (running) fail("SAVED_EDITOR_REQUIRES_SEPARATE_RUNTIME");
  const json& cfg = request.at("config");
  const int w = lenient_int(cfg.at("width"));
  const int h = lenient_int(cfg.at("height"));
  // Also catches the -1 that lenient_int gives for an unreadable size.
  if (w < 160 || w > 4096 || h < 120 || h > 3072) fail("INVALID_SAVED_IMAGE_SIZE");
  width = w;
  height = h;
  calibration_folder = request.at("folder").get<std::string>();
  create_private_folders(calibration_folder);
  const json pipeline = cfg.value("lens_pipeline", json("RAW"));
  for (std::size_t i = 0; i < 3; ++i) {
    const Matrix33 m = matrix33_from_json(cfg.at("calibrations").at(i));
    if (!usable_matrix(m)) fail("INVALID_CALIBRATION");
    const cv::Mat image = read_image_file(cfg.at("references").at(i).get<std::string>(), cv::IMREAD_COLOR);
    if (image.empty() || image.cols != width || image.rows != height) fail("REFERENCE_SIZE_MISMATCH");
    // A RAW configuration need not contain "camera_models"; the list is read only for the other
    // pipelines.
    const json model = pipeline == json("RAW") ? json(nullptr) : cfg.at("camera_models").at(i);
    if (model.is_object()) {
      calibration::CameraModel parsed;
      try {
        parsed = calibration::parse_camera_model(model);
      } catch (const std::exception&) {
        fail("INVALID_CAMERA_MODEL");
      }
      if (parsed.breite != width || parsed.hoehe != height) fail("INVALID_CAMERA_MODEL");
    }
    // Saved under the name that the manual editor's "begin" returns as the raw image.
    const std::string path = (fs::path(calibration_folder) / ("CAM_" + std::to_string(i + 1) + ".png")).string();
    if (!write_image_file(path, image)) fail("CALIBRATION_SAVE_FAILED");
    snapshot_images[i] = image;
    // Accepted from the outset, so cameras the user leaves alone still pass calibration_result.
    camera_calibrations[i] = {{"accepted", true},
                              {"board_to_image", matrix33_to_json(m)},
                              {"camera_model", model},
                              {"geometry_valid", true},
                              {"method", "MANUAL_FOUR_POINTS"}};
  }
  // Set only after all three cameras passed, so a refused configuration does not leave the runtime
  // marked as running.
  saved_calibration_editing = true;
  setup_only = true;
  running = true;
  quick_snapshot_taken = false;
  return {{"scoring", false}, {"status", "SAVED_CALIBRATION_EDITING"}};
}

// Confirms that a saved configuration is exactly what the open set-up holds, then leaves its
// signature for the next start, which may then keep the cameras open.
json Runtime::calibration_prepare_start(const json& c) {
  if (saved_calibration_editing) fail("SAVED_EDIT_REQUIRES_NORMAL_START_CHECK");
  // Any earlier preparation lapses first; a check that fails below leaves nothing prepared.
  prepared_start = json::object();
  prepared_start_deadline = -1.0;
  const json result = calibration_result();
  for (const char* key : {"calibrations", "camera_models", "lens_pipeline"}) {
    if (result.at(key) != c.at(key)) fail(std::string("SAVED_CALIBRATION_MISMATCH: ") + key);
  }
  for (const char* key : {"width", "height", "fps", "devices"}) {
    // A key missing on both sides compares as null with null and passes.
    if (config.value(key, json(nullptr)) != c.value(key, json(nullptr))) fail("SAVED_CAMERAS_MISMATCH");
  }
  const json none = json::array({0, 0, 0});
  if (config.value("camera_rotations", none) != c.value("camera_rotations", none)) {
    fail("SAVED_CAMERA_ROTATION_MISMATCH");
  }
  for (std::size_t g = 0; g < 3; ++g) {
    const json& reference = c.at("references").at(g);
    if (!reference.is_string()) fail("SAVED_REFERENCE_MISMATCH");
    const fs::path expected = fs::path(calibration_folder) / ("CAM_" + std::to_string(g + 1) + ".png");
    // Compares the paths as text after removing parts such as "./"; the disk is not consulted and
    // links are not resolved.
    if (fs::path(reference.get<std::string>()).lexically_normal() != expected.lexically_normal()) {
      fail("SAVED_REFERENCE_MISMATCH");
    }
    const cv::Mat image = read_image_file(reference.get<std::string>(), cv::IMREAD_COLOR);
    const cv::Mat& frozen = snapshot_images[g];
    // Size and type are compared before the norm, which needs matching images. A largest
    // difference of 0 means that every pixel is identical.
    if (image.empty() || image.size() != frozen.size() || image.type() != frozen.type() ||
        cv::norm(image, frozen, cv::NORM_INF) != 0.0) {
      fail("SAVED_REFERENCE_CHANGED");
    }
  }
  prepared_start = config_signature(c);
  // The preparation holds for 120 seconds: made at clock 1000, it serves a start up to 1120.
  prepared_start_deadline = clock() + 120.0;
  return {{"status", "CONFIRMED_CALIBRATION_START_PREPARED"}};
}

json Runtime::calibration_model_check() {
  // A black image holds no board, so a detector that accepts it would be inventing one.
  const cv::Mat black = cv::Mat::zeros(640, 640, CV_8UC3);
  const json detected = calibration::detect_board(board_model, black);
  if (detected.value("accepted", false)) fail("EMPTY_IMAGE_ACCEPTED_AS_BOARD");
  // Without a model file the board's colours give the keypoints; either source is a loaded model
  // for the calibration, and the reply names the one in use.
  return {{"empty_image_rejected", true},
          {"keypoint_source", std::string(board_model.source_name())},
          {"model_loaded", true}};
}

void Runtime::apply_calibration_seed(const json& seed) {
  // Each camera is tried by itself; a broken entry or an unreadable file costs only that camera
  // its seed.
  for (std::size_t i = 0; i < 3; ++i) {
    try {
      const Matrix33 m = matrix33_from_json(seed.at("calibrations").at(i));
      if (!usable_matrix(m)) continue;
      const json model = seed.contains("camera_models") ? seed.at("camera_models").at(i) : json(nullptr);
      // The matrix maps to pixels of the old image size, so at another size it is not taken over
      // directly but checked with the old reference against the current snapshot.
      if (seed.at("width") != json(width) || seed.at("height") != json(height)) {
        const cv::Mat old_image = read_image_file(seed.at("references").at(i).get<std::string>(), cv::IMREAD_COLOR);
        camera_calibrations[i] = check_saved_calibration_seed(
            {{"board_to_image", matrix33_to_json(m)}, {"camera_model", model}}, old_image, snapshot_images[i]);
        continue;
      }
      if (model.is_object()) {
        const calibration::CameraModel parsed = calibration::parse_camera_model(model);
        if (parsed.breite != width || parsed.hoehe != height) continue;
      }
      // Valid geometry but not accepted: enough as a starting point for the click on the 20 or the
      // manual editor, while calibration_result still refuses it.
      camera_calibrations[i] = {{"accepted", false},
                                {"board_to_image", matrix33_to_json(m)},
                                {"camera_model", model},
                                {"geometry_valid", true},
                                {"method", "MANUAL_FOUR_POINTS"}};
    } catch (const std::exception&) {
      // This camera keeps no record and is calibrated anew.
    }
  }
}

std::string fresh_snapshot_folder(const std::string& folder) {
  // Links are not followed, so a dangling link named CAM_1.png counts as a snapshot. A status that
  // cannot be determined also counts, because only "not found" means free.
  const auto holds_snapshot = [](const fs::path& dir) {
    std::error_code ec;
    for (int k = 1; k <= 3; ++k) {
      if (fs::symlink_status(dir / ("CAM_" + std::to_string(k) + ".png"), ec).type() != fs::file_type::not_found) {
        return true;
      }
    }
    return false;
  };
  const fs::path base = fs::path(folder);
  if (!holds_snapshot(base)) return folder;
  // With a trailing separator the last name is empty; "shots/" is cut to "shots" so that the
  // result is "shots-2", not "shots/-2".
  const std::string trimmed = base.has_filename() ? base.string() : base.parent_path().string();
  // Takes the first name that is free or is a real directory without snapshots. The folder is not
  // created here.
  for (int n = 2;; ++n) {
    const std::string candidate = trimmed + "-" + std::to_string(n);
    std::error_code ec;
    if (fs::symlink_status(fs::path(candidate), ec).type() == fs::file_type::not_found ||
        (fs::is_directory(fs::symlink_status(fs::path(candidate), ec)) && !holds_snapshot(fs::path(candidate)))) {
      return candidate;
    }
  }
}

}  // namespace orv::runtime
