// A calibration through the service on the real library and three virtual cameras replaying a
// rendered board: the camera setup, the preview, the empty-board snapshot, the automatic
// calibration of each camera with the click on the 20 (the first, rejected result is offered to
// the cloud as a calibration sample), calibration_save and activate_calibration, and the next
// start, which takes the saved calibration from the account's preferences. The colour search of three cameras is too slow for the threaded set; the
// service's threads on the real library run there in ServiceRealLibrary.
#include "service/command_lines.h"

#include "camera_setup/modes.h"
#include "core/ids.h"
#include "engine/boundary/rendered_board.h"
#include "native/native.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

namespace orv::service {
namespace {

using testing::LibraryCopy;
using testing::LineService;
using testing::RenderedBoard;
using testing::ScopedEnv;
using testing::SignInDouble;
using testing::TempFolder;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace sim = orv::boardsim;

class RealLibraryCalibrationFlow : public ::testing::Test {
 protected:
  Json ask(Json request) {
    request["id"] = ++id_;
    return service_->ask(std::move(request));
  }
  Json result(const Json& request) {
    const Json reply = ask(request);
    EXPECT_EQ(reply["ok"], true) << request << " -> " << reply;
    return reply["result"];
  }

  // No board model beside this copy: the calibration finds the board by its colours.
  LibraryCopy library_{"orv-service-calibration"};
  RenderedBoard board_{34, 30};
  ScopedEnv cameras_{"ORV_VIRTUAL_CAMERAS", board_.dir.c_str()};
  TempFolder data_{"orv-service-calibration"};
  std::unique_ptr<SignInDouble> cloud_ = std::make_unique<SignInDouble>(data_.path() / "cloud");
  std::unique_ptr<LineService> service_;
  int id_ = 0;
};

TEST_F(RealLibraryCalibrationFlow, CalibrateSaveActivateAndTheNextStartUsesIt) {
  // The three virtual cameras, keyed as the camera page keys them.
  Json keys = Json::array();
  {
    auto engine = native::NativeEngine::load(library_.library);
    ASSERT_TRUE(engine.ok()) << engine.error().full();
    auto listed = native::enumerate_cameras(*engine);
    ASSERT_TRUE(listed.ok()) << listed.error().full();
    auto chosen = camera_setup::check_three_cameras(*listed, {1, 2, 3});
    ASSERT_TRUE(chosen.ok()) << *listed;
    for (const Json& record : *chosen) keys.push_back(*camera_setup::device_key(record));
  }
  service_ = std::make_unique<LineService>(library_.library, data_.path() / "events.sqlite", cloud_->setup());
  ASSERT_TRUE(service_->out().next());
  ASSERT_TRUE(testing::sign_in(*service_));
  const fs::path profile = *preferences::profile_dir(data_.path(), "42");

  const Json setup = {{"device_bindings", keys}, {"width", 1280}, {"height", 720}, {"fps", 30}, {"fourcc", "MJPG"}};
  result({{"command", "preferences_save"}, {"config", setup}});
  result({{"command", "legal_accept"}, {"share_calibration_samples", true}});
  EXPECT_EQ(result({{"command", "preview_start"}, {"config", setup}})["status"], "PREVIEW_STARTED");

  // The snapshot waits for quiet frames from all three cameras.
  Json frozen;
  const auto until = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < until) {
    frozen = ask({{"command", "calibration_snapshot"}, {"empty_confirmed", true}});
    if (frozen["ok"] == true) break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(frozen["result"]["status"], "CALIBRATION_FROZEN") << frozen;

  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE("camera " + std::to_string(c + 1));
    const Json found = result({{"command", "calibrate"}, {"camera", c}});
    ASSERT_EQ(found["calibration"]["geometry_valid"], true) << found;
    EXPECT_EQ(found["calibration"]["accepted"], false);
    const cv::Point2d twenty = sim::project(board_.sequence.cameras[static_cast<std::size_t>(c)], {0, 130, 0});
    const Json clicked = result({{"command", "calibrate"}, {"camera", c}, {"x", twenty.x / 1280}, {"y", twenty.y / 720}});
    ASSERT_EQ(clicked["calibration"]["accepted"], true) << clicked;
  }

  const Json saved = result({{"command", "calibration_save"}, {"reviewed", true}});
  const fs::path path = saved["path"].get<std::string>();
  const fs::path folder = path.parent_path();
  EXPECT_EQ(path.filename(), "native-config.json");
  EXPECT_EQ(folder.parent_path(), profile / "calibrations");
  EXPECT_EQ(folder.filename().string().rfind("setup-", 0), 0u) << folder;
  EXPECT_TRUE(fs::exists(folder / "calibration-quality.json"));
  const Json config = Json::parse(TempFolder::read(path));
  EXPECT_EQ(config["reference_review"], "CONFIRMED_EMPTY");
  EXPECT_EQ(config["lens_pipeline"], "OPENCV_PINHOLE_V1");
  EXPECT_EQ(config["device_bindings"], keys);
  for (int k = 0; k < 3; ++k) {
    const fs::path reference = folder / ("CAM_" + std::to_string(k + 1) + ".png");
    EXPECT_EQ(config["references"][k], reference.string());
    EXPECT_EQ(config["reference_sha256"][k], core::sha256_hex(TempFolder::read(reference)));
  }
  Json prefs = *preferences::load_preferences(data_.path(), "42");
  EXPECT_EQ(prefs["active_config"], path.string());
  EXPECT_EQ(prefs["cameras"]["device_bindings"], keys);

  EXPECT_EQ(result({{"command", "activate_calibration"}, {"path", path.string()}}), Json({{"saved", true}}));

  // The next start without a configuration (as the loopback API starts) takes the active one;
  // the runtime upgrades the prepared preview to the board run.
  const Json started = result({{"command", "start"}, {"local_test", true}, {"_api_owner", "42"}});
  EXPECT_EQ(started["status"], "CAPTURE_STARTED") << started;
  const Json status = result({{"command", "status"}});
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["setup_only"], false);
  result({{"command", "stop"}});

  // The first rejected calibration of the snapshot went to the cloud as a sample, once.
  auto& cloud = cloud_->double_server();
  ASSERT_TRUE(cloud.wait_for_requests("/api/board-reports/file", 4, 60s));
  const std::map<std::string, std::string> reports = cloud.reports();
  EXPECT_EQ(reports.size(), 4u);
  for (const auto& [report, bytes] : reports) {
    if (report.size() > 9 && report.substr(report.size() - 9) == "meta.json") {
      const Json meta = Json::parse(bytes);
      EXPECT_EQ(meta["camera"], 1);
      EXPECT_EQ(meta["orientation_required"], true);
      EXPECT_EQ(meta["width"], 1280);
    } else if (report.size() > 9 && report.substr(report.size() - 9) == "CAM_2.png") {
      EXPECT_EQ(bytes, TempFolder::read(folder / "CAM_2.png"));
    }
  }
}

}  // namespace
}  // namespace orv::service
