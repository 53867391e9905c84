// The service on the real library, through the in-process client: a signed-in account starts
// the board on three virtual cameras replaying a rendered board, "status" shows it running,
// "dump_save" writes a diagnostic bundle with the engine's evidence, and "stop" stops it.
#include "service/service_harness.h"

#include "classic_local_api/loopback_client.h"

#include "core/ids.h"
#include "engine/boundary/rendered_board.h"
#include "preferences/preferences.h"
#include "service_client/service_client.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace orv::service {
namespace {

using testing::SignInDouble;
using testing::TempFolder;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ServiceRealLibrary, StartStatusAndStopThroughTheClient) {
  TempFolder temp("orv-service-real");
  SignInDouble cloud(temp.path() / "cloud");
  const orv::testing::RenderedBoard board(5, 10);
  const fs::path data = temp.path() / "data";
  auto client = service_client::ServiceClient::start_in(data, ORV_LIBRARY_PATH, core::system_clock(), cloud.setup());
  ASSERT_TRUE(client.ok()) << client.error().full();
  ASSERT_TRUE(client->request({{"command", "login"}, {"username", "anna"}, {"password", "geheim"}}).ok());
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (client->request({{"command", "cloud_status"}}).value_or(Json())["authenticated"] != true) {
    ASSERT_LT(std::chrono::steady_clock::now(), until);
    std::this_thread::sleep_for(20ms);
  }

  // The reviewed empty-board references live in the account's calibration folder.
  const fs::path calibration = *preferences::profile_dir(data, "42") / "calibrations" / "rendered";
  fs::create_directories(calibration);
  Json config = board.config;
  Json references = Json::array(), hashes = Json::array();
  for (std::size_t c = 0; c < 3; ++c) {
    const fs::path copy = calibration / fs::path(config["references"][c].get<std::string>()).filename();
    fs::copy_file(config["references"][c].get<std::string>(), copy);
    references.push_back(copy.string());
    hashes.push_back(core::sha256_hex(file_bytes(copy)));
  }
  config["references"] = references;
  config["reference_sha256"] = hashes;
  config["reference_review"] = "CONFIRMED_EMPTY";
  config["lens_pipeline"] = "RAW";

  auto started = client->request({{"command", "start"}, {"local_test", true}, {"config", config}});
  ASSERT_TRUE(started.ok()) << started.error().full();
  EXPECT_EQ((*started)["status"], "CAPTURE_STARTED") << *started;
  auto status = client->request({{"command", "status"}});
  ASSERT_TRUE(status.ok()) << status.error().full();
  EXPECT_EQ((*status)["running"], true) << *status;
  EXPECT_EQ((*status)["setup_only"], false);

  // A local program reads the engine's state and a picture of it over the loopback API.
  auto api = client->request({{"command", "classic_api_info"}});
  ASSERT_TRUE(api.ok()) << api.error().full();
  const std::string base = (*api)["base_url"];
  const auto port = static_cast<std::uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
  const std::string token = (*api)["bearer_token"];
  const testing::HttpReply state = testing::http_exchange(port, testing::request_text("GET", "/api/state", token));
  EXPECT_EQ(state.status, 200) << state.raw;
  EXPECT_TRUE(state.json().contains("ready_for_next_throw")) << state.body;
  // The engine has the board's mask once its start-up check passed.
  testing::HttpReply mask;
  const auto mask_by = std::chrono::steady_clock::now() + 60s;
  do {
    mask = testing::http_exchange(port, testing::request_text("GET", "/api/img/motion/board-mask?camera=1", token));
    if (mask.status != 409) break;
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < mask_by);
  EXPECT_EQ(mask.status, 200) << mask.body.substr(0, 200);
  EXPECT_EQ(mask.header("content-type"), "image/png");
  EXPECT_TRUE(mask.body.starts_with("\x89PNG\r\n\x1a\n"));
  // A diagnostic bundle of the running station, with the engine's own evidence.
  auto dumped = client->request({{"command", "dump_save"}});
  ASSERT_TRUE(dumped.ok()) << dumped.error().full();
  const fs::path bundle = (*dumped)["path"].get<std::string>();
  EXPECT_EQ(bundle.parent_path(), *preferences::profile_dir(data, "42") / "diagnostics");
  auto read_json = [&](const char* name) { return core::json::parse(file_bytes(bundle / name)).value_or(Json()); };
  EXPECT_EQ(read_json("state.json")["schema"], "orvane-motion-dump-v1");
  EXPECT_EQ(read_json("current-images.json")["cameras"].size(), 3u);
  EXPECT_EQ(read_json("diagnosis.json")["engine_running"], true);
  const Json evidence = read_json("classic-evidence.json");
  EXPECT_EQ(evidence["records"].size(), 50u);
  EXPECT_EQ(evidence["records"][0], Json({{"file", "classic-state.json"}, {"path", "/api/state"}, {"saved", true}}));
  EXPECT_TRUE(read_json("classic-state.json").is_object());
  const Json index = read_json("bundle.json");
  EXPECT_EQ(index["running"], true);
  EXPECT_EQ(index["classic_images"], evidence["images"]);
  EXPECT_EQ((*dumped)["images"], index["historical_images"].get<int>() + index["current_images"].get<int>() +
                                     evidence["images"].get<int>());

  auto stopped = client->request({{"command", "stop"}});
  ASSERT_TRUE(stopped.ok()) << stopped.error().full();
  status = client->request({{"command", "status"}});
  ASSERT_TRUE(status.ok());
  EXPECT_EQ((*status)["running"], false) << *status;
  auto snapshot = client->request({{"command", "poll"}});
  ASSERT_TRUE(snapshot.ok());
  EXPECT_EQ((*snapshot)["status"], "STOPPED");

  // The client's own end waits 2.5 s and then leaves the service to finish by itself; on a slow
  // machine its cloud session and runtime would then outlive the test. So the test ends the
  // service and waits for it, with a generous deadline.
  ASSERT_TRUE(client->request({{"command", "shutdown"}}).ok());
  const auto ended_by = std::chrono::steady_clock::now() + 60s;
  while (client->is_alive() && std::chrono::steady_clock::now() < ended_by) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(client->is_alive());
}

}  // namespace
}  // namespace orv::service
