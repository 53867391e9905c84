// A calibration's whole life with the real library and three virtual cameras: camera choice and
// modes from the library's own reports, a manual calibration saved as the profile's active
// calibration, its saved view rendered by the runtime, the export into the earlier
// application's "ORVANECALI" file, the import of that file, and the board start with the
// imported calibration once its empty-board images are confirmed.
#include "calibration_view/saved_view.h"
#include "camera_setup/modes.h"
#include "camera_setup/native_config.h"
#include "core/ids.h"
#include "migration/device_keys.h"
#include "migration/import.h"
#include "native/native.h"
#include "preferences/preferences.h"
#include "preferences/setup_checks.h"
#include "support/temp_folder.h"

#include "engine/boundary/rendered_board.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace orv {
namespace {

namespace fs = std::filesystem;
namespace sim = orv::boardsim;
using core::json::Json;
using orv::testing::RenderedBoard;
using orv::testing::TempFolder;

constexpr const char* kAccount = "4711";

// One runtime of the application's binding.
class BoundRuntime {
 public:
  BoundRuntime() : runtime_(native::NativeRuntime::load(ORV_LIBRARY_PATH)) {
    EXPECT_TRUE(runtime_.ok()) << runtime_.error().full();
  }
  core::Result<Json> operator()(const Json& command) { return runtime_->call(command); }
  calibration_view::RuntimeCall call() {
    return [this](const Json& command) { return runtime_->call(command); };
  }

 private:
  core::Result<native::NativeRuntime> runtime_;
};

Json must(core::Result<Json> result) {
  EXPECT_TRUE(result.ok()) << result.error().full();
  return result.ok() ? *result : Json();
}

cv::Point2d apply(const cv::Matx33d& h, cv::Point2d p) {
  const cv::Vec3d q = h * cv::Vec3d(p.x, p.y, 1.0);
  return {q[0] / q[2], q[1] / q[2]};
}

// Where the editor's four wires cross the outer double wire, in board millimetres.
cv::Point2d crossing(int i) {
  const double a = (90.0 * i - 81.0) * CV_PI / 180.0;
  return {170.0 * std::cos(a), 170.0 * std::sin(a)};
}

class CalibrationRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("ORV_VIRTUAL_CAMERAS", board.dir.c_str(), 1); }
  void TearDown() override { ::unsetenv("ORV_VIRTUAL_CAMERAS"); }

  fs::path profile() const { return *preferences::profile_dir(data.path(), kAccount); }

  // Preview, snapshot and a four-point calibration of each camera, as the user does it.
  Json calibrate(BoundRuntime& runtime, const Json& preview, const fs::path& folder) {
    EXPECT_EQ(must(runtime({{"command", "preview_start"}, {"config", preview}}))["status"], "PREVIEW_STARTED");
    core::Result<Json> frozen = core::Error("no snapshot");
    for (int i = 0; i < 400 && !frozen.ok(); ++i) {
      (void)runtime({{"command", "poll"}});
      frozen = runtime({{"command", "calibration_snapshot"}, {"folder", folder.string()}});
      if (!frozen.ok()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(frozen.ok()) << frozen.error().full();
    for (int c = 0; c < 3; ++c) {
      const cv::Matx33d truth = sim::board_to_image(board.sequence.cameras[static_cast<std::size_t>(c)]);
      must(runtime({{"command", "manual_calibration"}, {"action", "begin"}, {"camera", c}}));
      Json points = Json::array();
      for (int i = 0; i < 4; ++i) {
        const cv::Point2d p = apply(truth, crossing(i));
        points.push_back({p.x / 1280.0, p.y / 720.0});
      }
      must(runtime({{"command", "manual_calibration"}, {"action", "preview"}, {"points", points}}));
      must(runtime({{"command", "manual_calibration"}, {"action", "commit"}, {"reviewed", true}}));
    }
    return must(runtime({{"command", "calibration_result"}}));
  }

  RenderedBoard board{29, 30};
  TempFolder data;
};

TEST_F(CalibrationRoundTrip, ExportImportAndStart) {
  // The three virtual cameras, chosen and keyed as the camera page does it.
  auto engine = native::NativeEngine::load(ORV_LIBRARY_PATH);
  ASSERT_TRUE(engine.ok()) << engine.error().full();
  const Json cameras = must(native::enumerate_cameras(*engine));
  ASSERT_EQ(cameras["devices"].size(), 3u) << cameras;
  auto chosen = camera_setup::check_three_cameras(cameras, {1, 2, 3});
  ASSERT_TRUE(chosen.ok());
  Json keys = Json::array(), devices = Json::array();
  std::vector<Json> reports;
  for (const Json& record : *chosen) {
    keys.push_back(*camera_setup::device_key(record));
    devices.push_back(*migration::device_by_index(keys.back(), cameras));
    reports.push_back(must(native::camera_modes(*engine, record["dshow_index"].get<std::uint32_t>())));
  }
  EXPECT_EQ(keys[0], "path=" + (board.dir / "cam1.avi").string());
  EXPECT_EQ(devices[1], "1|" + (board.dir / "cam2.avi").string());
  const camera_setup::ThreeCameraModes modes = camera_setup::modes_for_three_cameras(reports);
  EXPECT_FALSE(modes.unconfirmed);
  const camera_setup::ModeList offered =
      camera_setup::selectable_modes(camera_setup::preferred_resolution_modes(modes.modes, Json::object()));
  ASSERT_EQ(offered.size(), 3u);
  const std::size_t picked = camera_setup::pick_mode_by_fps(
      offered, camera_setup::mode_indices_for_resolution(offered, 1280, 720), 30);
  const Json mode = offered[picked];
  EXPECT_EQ(mode, Json({{"width", 1280}, {"height", 720}, {"fps", 30}, {"fourcc", "MJPG"}}));

  Json setup = {{"device_bindings", keys}, {"width", mode["width"]}, {"height", mode["height"]},
                {"fps", mode["fps"]}, {"fourcc", mode["fourcc"]}};
  ASSERT_TRUE(preferences::save_camera_setup(data.path(), kAccount, setup).ok());

  // A calibration of the running preview becomes the profile's active calibration.
  Json base = setup;
  base["devices"] = devices;
  const fs::path run = profile() / "calibrations" / "run-1";
  Json result;
  {
    BoundRuntime runtime;
    result = calibrate(runtime, base, run);
    ASSERT_EQ(result["reports"].size(), 3u) << result;
    must(runtime({{"command", "stop"}}));
  }
  auto written = camera_setup::write_native_config(base, result);
  ASSERT_TRUE(written.ok()) << written.error().full();
  ASSERT_TRUE(preferences::write_active_config(data.path(), kAccount, written->string()).ok());
  const Json prefs = *preferences::load_preferences(data.path(), kAccount);
  EXPECT_EQ(prefs["active_config"], written->string());
  const Json native = Json::parse(TempFolder::read(*written));
  EXPECT_TRUE(preferences::references_confirmed(native, run, prefs["cameras"]));

  // Its saved view, rendered by a runtime of its own.
  auto listed = camera_setup::list_calibrations(profile(), prefs["active_config"].get<std::string>());
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  {
    BoundRuntime viewer;
    const Json shown = must(calibration_view::load_saved_calibration_view(listed->front(), profile(), viewer.call()));
    EXPECT_EQ(shown["complete"], true) << shown;
    for (const Json& camera : shown["cameras"]) {
      EXPECT_EQ(camera["method"], "Manuell ausgerichtet");
      EXPECT_EQ(camera["lens"], "Ohne Linsenprofil") << "four points keep no lens model";
      const cv::Mat overlay = cv::imread(camera["overlay"].get<std::string>());
      EXPECT_EQ(overlay.cols, 1280);
      EXPECT_EQ(overlay.rows, 720);
    }
  }

  // The calibration in the earlier application's file format; the second camera keyed by its
  // index and name, the third by its path in other letter case.
  Json earlier_cameras = Json::object();
  for (int k = 1; k <= 3; ++k) {
    const std::string png = TempFolder::read(run / ("CAM_" + std::to_string(k) + ".png"));
    earlier_cameras["CAM_" + std::to_string(k)] = {
        {"image_size", {1280, 720}},
        {"image_png_base64", core::base64_encode(png)},
        {"image_sha256", core::sha256_hex(png)},
        {"calibration", {{"board_to_image", result["calibrations"][k - 1]}}}};
  }
  std::string third_key = keys[2];
  for (char& ch : third_key) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  third_key.replace(0, 5, "path=");
  const Json earlier = {
      {"format", "ORVANECALI"},
      {"version", 1},
      {"preferences", {{"camera_mode", "1280x720@30"}}},
      {"calibration",
       {{"lens_fingerprint", "RAW"},
        {"devices", {keys[0], "1 | " + cameras["devices"][1]["name"].get<std::string>(), third_key}},
        {"cameras", earlier_cameras}}}};
  const fs::path file = data.write("export/board.orvanecali.json", "\xEF\xBB\xBF" + earlier.dump(2));

  auto imported = migration::import_profile(file, profile() / "calibrations", cameras);
  ASSERT_TRUE(imported.ok()) << imported.error().full();
  Json config = Json::parse(TempFolder::read(*imported));
  EXPECT_EQ(config["devices"], Json({"0", "1", "2"}));
  EXPECT_EQ(config["reference_review"], "REVIEW_REQUIRED");
  EXPECT_EQ(config["source_sha256"], core::sha256_hex(TempFolder::read(file)));
  EXPECT_EQ(config["calibrations"], result["calibrations"]);
  for (int k = 1; k <= 3; ++k) {
    const std::string name = "CAM_" + std::to_string(k) + ".png";
    EXPECT_EQ(TempFolder::read(imported->parent_path() / name), TempFolder::read(run / name)) << name;
  }

  // The import is listed beside the active calibration and not made active.
  listed = camera_setup::list_calibrations(profile(), prefs["active_config"].get<std::string>());
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ(listed->at(0).path, fs::canonical(*written));
  EXPECT_EQ(listed->at(1).path, fs::canonical(*imported));
  EXPECT_FALSE(listed->at(1).active);
  {
    BoundRuntime viewer;
    const Json shown = must(calibration_view::load_saved_calibration_view(listed->at(1), profile(), viewer.call()));
    EXPECT_EQ(shown["complete"], true) << shown;
    EXPECT_EQ(shown["reviewed"], false);
    EXPECT_EQ(shown["cameras"][0]["method"], "Importierte Kalibrierung");
    EXPECT_EQ(shown["cameras"][0]["raw"], (imported->parent_path() / "CAM_1.png").string());
    EXPECT_EQ(shown["cameras"][2]["verified"], true);
    // Only this view's overlays stay in the cache.
    EXPECT_EQ(std::distance(fs::directory_iterator(profile() / "cache" / "calibration-view"), fs::directory_iterator()), 3);
    // Not yet confirmed: it cannot be opened for correction.
    auto refused = calibration_view::start_saved_calibration_edit(
        {listed->at(1).path, listed->at(1).date, listed->at(1).modified, true}, profile(), viewer.call());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "Gespeicherte Leerbilder fehlen");
  }

  // Newer calibrations come and become active; the import that awaits its review stays.
  for (int n = 2; n <= 5; ++n) {
    const fs::path newer = profile() / "calibrations" / ("run-" + std::to_string(n));
    fs::create_directories(newer);
    for (const char* name : {"CAM_1.png", "CAM_2.png", "CAM_3.png"}) fs::copy_file(run / name, newer / name);
    Json again = result;
    again["folder"] = newer.string();
    auto saved = camera_setup::write_native_config(base, again);
    ASSERT_TRUE(saved.ok());
    ASSERT_TRUE(preferences::write_active_config(data.path(), kAccount, saved->string()).ok());
  }
  EXPECT_FALSE(fs::exists(run)) << "the oldest calibration was pruned";
  EXPECT_TRUE(fs::exists(*imported));

  // The imported keys name the same cameras in other words: until the setup is saved with them,
  // the calibration does not fit the saved cameras.
  Json start = config;
  EXPECT_EQ(preferences::check_settings_match_calibration(start, prefs["cameras"]).error().text(),
            "Kameraeinstellungen passen nicht zur Kalibrierung");
  setup["device_bindings"] = config["device_bindings"];
  ASSERT_TRUE(preferences::save_camera_setup(data.path(), kAccount, setup).ok());
  const Json cameras_now = (*preferences::load_preferences(data.path(), kAccount))["cameras"];

  // The user confirms the imported images; the board starts with that calibration.
  config["reference_review"] = "CONFIRMED_EMPTY";
  data.write(*imported, core::json::write_indented(config));
  EXPECT_TRUE(preferences::references_confirmed(config, imported->parent_path(), cameras_now));
  ASSERT_TRUE(preferences::write_active_config(data.path(), kAccount, imported->string()).ok());
  start = config;
  ASSERT_TRUE(preferences::check_settings_match_calibration(start, cameras_now).ok());
  EXPECT_EQ(start["fourcc"], "MJPG");
  for (std::size_t slot = 0; slot < 3; ++slot) {
    auto text = migration::device_by_index(start["device_bindings"][slot], cameras);
    ASSERT_TRUE(text.ok()) << text.error().full();
    start["devices"][slot] = *text;
    start["references"][slot] = camera_setup::resolve_reference(imported->parent_path(),
                                                                start["references"][slot].get<std::string>()).string();
  }
  {
    BoundRuntime runtime;
    const Json started = must(runtime({{"command", "start"}, {"config", start}}));
    EXPECT_EQ(started["status"], "CAPTURE_STARTED") << started;
    must(runtime({{"command", "stop"}}));
  }
}

}  // namespace
}  // namespace orv
