// The loopback API of a running service (line protocol, scripted stand-in runtime, cloud double):
// classic_api_info starts it for the signed-in account, HTTP requests travel through the
// service's queue to the runtime and back, the event stream follows the recognition packets, and
// the server follows the account.
#include "classic_local_api/loopback_client.h"
#include "service/command_lines.h"

#include "core/ids.h"

#include <gtest/gtest.h>

namespace orv::service {
namespace {

using testing::EventClient;
using testing::http_exchange;
using testing::HttpReply;
using testing::request_text;
using testing::ServiceCommands;
using namespace std::chrono_literals;

const Json kState = {{"numThrows", 0}, {"ready_for_next_throw", false}, {"status", "Stopped"}, {"throws", Json::array()}};
const std::string kPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

class LocalApiService : public ServiceCommands {
 protected:
  Json info() {
    const Json reply = ask({{"command", "classic_api_info"}});
    EXPECT_EQ(reply["ok"], true) << reply;
    return reply["result"];
  }
  static std::uint16_t port_of(const Json& info) {
    const std::string base = info["base_url"];
    return static_cast<std::uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
  }
  // True once nothing answers on `port` any more.
  static bool stopped(std::uint16_t port) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      const int fd = testing::connect_loopback(port);
      if (fd < 0) return true;
      ::close(fd);
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
};

TEST_F(LocalApiService, RequestsReachTheRuntimeThroughTheService) {
  start({{"runtime",
          {{"classic_inspect",
            {{{"reply", kState}},
             {{"reply", {{"content_type", "image/png"}, {"data", kPngBase64}, {"width", 1}, {"height", 1}}}},
             {{"reply", {{"error", R"({"error":"IMAGE_NOT_AVAILABLE"})"}}}}}}}}});
  const Json first = info();
  ASSERT_TRUE(first.is_object());
  EXPECT_EQ(first["camera_and_slot_index_base"], 0);
  EXPECT_TRUE(first["base_url"].get<std::string>().starts_with("http://127.0.0.1:"));
  EXPECT_EQ(first["events_url"], first["base_url"].get<std::string>().replace(0, 4, "ws") + "/api/events");
  // The same account gets the same server.
  EXPECT_EQ(info(), first);

  const std::uint16_t port = port_of(first);
  const std::string token = first["bearer_token"];
  const HttpReply state = http_exchange(port, request_text("GET", "/api/state", token));
  EXPECT_EQ(state.status, 200) << state.raw;
  EXPECT_EQ(state.json(), kState);
  const std::vector<Json> inspected = runtime_requests("classic_inspect");
  ASSERT_EQ(inspected.size(), 1u);
  EXPECT_EQ(inspected[0]["path"], "/api/state");
  EXPECT_EQ(inspected[0]["_api_owner"], "42");

  const HttpReply png = http_exchange(port, request_text("GET", "/api/img/detection/diff?camera=1", token));
  EXPECT_EQ(png.status, 200);
  EXPECT_EQ(png.header("content-type"), "image/png");
  EXPECT_TRUE(png.body.starts_with("\x89PNG\r\n\x1a\n"));
  EXPECT_EQ(runtime_requests("classic_inspect").at(1)["camera"], 1);

  const HttpReply missing = http_exchange(port, request_text("GET", "/api/img/detection/before", token));
  EXPECT_EQ(missing.status, 409);
  // The library's code as it gave it, not its error object inside a string (the runtime wraps
  // the session's error once more).
  EXPECT_EQ(missing.json(), Json({{"error", "IMAGE_NOT_AVAILABLE"}})) << missing.body;

  EXPECT_EQ(http_exchange(port, request_text("GET", "/api/state", "")).status, 401);
  EXPECT_EQ(http_exchange(port, request_text("GET", "/api/nowhere", token)).json()["error"], "UNKNOWN_CLASSIC_METHOD_OR_ROUTE");
  // A start without configuration takes the account's active one, and there is none.
  const HttpReply start_board = http_exchange(port, request_text("PUT", "/api/start", token));
  EXPECT_EQ(start_board.status, 409);
  EXPECT_EQ(start_board.json()["error"], "NO_ACTIVE_CALIBRATION");
  const HttpReply stop = http_exchange(port, request_text("PUT", "/api/stop", token));
  EXPECT_EQ(stop.status, 200) << stop.raw;
  EXPECT_EQ(stop.json()["status"], "STOPPED");

  // The service's own client still gets its replies in order.
  EXPECT_EQ(ask({{"command", "status"}, {"id", "mine"}})["id"], "mine");
}

TEST_F(LocalApiService, TheEventStreamFollowsTheRecognitionPackets) {
  const Json ready = {{"type", "state"}, {"data", {{"numThrows", 0}, {"status", "Ready"}, {"throws", Json::array()}}}};
  const Json empty = {{"type", "state"}, {"data", {{"numThrows", 0}, {"status", "Empty"}, {"throws", Json::array()}}}};
  // Motion reports without a result stay the pump's latest idle reply (the service may see one
  // many times); results queue in order, held here until the stream saw the motion.
  const Json idle = {{"status", "MOTION"}, {"motion_state", {{"state", "IDLE"}, {"t", 1.0}}}};
  Json idle_later = idle;
  idle_later["motion_state"]["t"] = 2.0;
  const Json dart = {{"status", "DETECTION"}, {"result", {{"status", "IGNORED_MOTION"}, {"state", ready}}}};
  const Json hand = {{"status", "DETECTION"}, {"hand_confirmed", true}, {"result", {{"status", "TAKEOUT_IN_PROGRESS"}, {"round", 1}}}};
  const Json emptied = {{"status", "DETECTION"}, {"result", {{"status", "EMPTY_RESET"}, {"round", 1}, {"state", empty}}}};
  Json polls = Json::array({{{"reply", idle}}, {{"reply", idle_later}}, {{"reply", dart}, {"gate", "results"}}});
  for (const Json& packet : {hand, hand, emptied}) polls.push_back({{"reply", packet}});
  start({{"runtime", {{"poll", polls}, {"classic_inspect", {{{"reply", kState}}}}}}});

  const Json api = info();
  EventClient stream(port_of(api), api["bearer_token"]);
  ASSERT_TRUE(stream.open()) << stream.head();
  EXPECT_EQ(stream.next(), Json({{"data", kState}, {"type", "state"}}));

  ASSERT_EQ(ask({{"command", "start"}, {"local_test", true}, {"config", start_config()}})["ok"], true);
  Json takeout = ready;
  takeout["data"]["status"] = "Takeout in progress";
  takeout["data"]["event"] = "Takeout started";
  EXPECT_EQ(stream.next(), Json({{"data", {{"state", "IDLE"}}}, {"type", "motion_state"}}));
  standin_->release("results");
  for (const Json& event : {ready, takeout, empty}) EXPECT_EQ(stream.next(), event);

  // Signing out stops the server: the stream closes.
  ASSERT_EQ(ask({{"command", "logout"}})["ok"], true);
  EXPECT_TRUE(stream.closed_by_server());
  EXPECT_TRUE(stopped(port_of(api)));
}

TEST_F(LocalApiService, TheServerFollowsTheSignedInAccount) {
  start();
  const Json anna = info();
  ASSERT_EQ(ask({{"command", "logout"}})["ok"], true);
  EXPECT_TRUE(stopped(port_of(anna)));
  EXPECT_EQ(ask({{"command", "classic_api_info"}})["error"], "Bitte zuerst anmelden");

  cloud_->double_server().add_account({"bert", "passwort", 43, "Bert"});
  ASSERT_EQ(ask({{"command", "login"}, {"username", "bert"}, {"password", "passwort"}})["ok"], true);
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (ask({{"command", "cloud_status"}})["result"]["authenticated"] != true) {
    ASSERT_LT(std::chrono::steady_clock::now(), until);
    std::this_thread::sleep_for(20ms);
  }
  const Json bert = info();
  EXPECT_NE(bert["bearer_token"], anna["bearer_token"]);
  const HttpReply stop = http_exchange(port_of(bert), request_text("PUT", "/api/stop", bert["bearer_token"]));
  EXPECT_EQ(stop.status, 200) << stop.raw;
  EXPECT_EQ(http_exchange(port_of(bert), request_text("PUT", "/api/stop", anna["bearer_token"])).status, 401);
}

}  // namespace
}  // namespace orv::service
