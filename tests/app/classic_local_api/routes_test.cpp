// The loopback API's reading of a request: the head's rules, the route table, the query, and the
// forwarding to the service with its table of waiting replies.
#include "classic_local_api/request_head.h"
#include "classic_local_api/routes.h"
#include "classic_local_api/loopback_client.h"

#include <gtest/gtest.h>

#include <future>

namespace orv::classic_local_api {
namespace {

using testing::ServiceDouble;
using namespace std::chrono_literals;
const std::string kToken = "0b7f3c4e-1d2a-4c5b-8e9f-a0b1c2d3e4f5";

std::string head_of(const std::string& headers) { return "GET /api/state HTTP/1.1\r\n" + headers + "\r\n"; }

TEST(LocalApiHead, HeadersAsTheApiReadsThem) {
  struct Case {
    std::string headers;
    bool authenticated;
    bool websocket;
    std::uint64_t length;
    std::string error;
  };
  const std::string auth = "Authorization: Bearer " + kToken + "\r\n";
  const std::vector<Case> cases = {
      {auth, true, false, 0, ""},
      {"authorization:   Bearer " + kToken + "  \r\n", true, false, 0, ""},  // name in any case, value trimmed
      {"Authorization: bearer " + kToken + "\r\n", false, false, 0, ""},      // the scheme word is case-sensitive
      {"Authorization: Bearer  " + kToken + "\r\n", false, false, 0, ""},
      {"Authorization: Bearer " + kToken + "x\r\n", false, false, 0, ""},
      {"Authorization: Bearer " + kToken.substr(1) + "\r\n", false, false, 0, ""},
      {auth + "Authorization: Bearer wrong\r\n", false, false, 0, ""},  // the last one wins
      {"Authorization: Bearer wrong\r\n" + auth, true, false, 0, ""},
      {auth + "Upgrade: WebSocket\r\n", true, true, 0, ""},
      {auth + "Upgrade: websocket\r\nUpgrade: h2c\r\n", true, false, 0, ""},
      {auth + "Content-Length: +5\r\n", true, false, 5, ""},
      {auth + "Content-Length: 12\r\nContent-Length: 7\r\n", true, false, 7, ""},
      {auth + "Content-Length: 5x\r\n", false, false, 0, "INVALID_CONTENT_LENGTH"},
      {auth + "Content-Length: -1\r\n", false, false, 0, "INVALID_CONTENT_LENGTH"},
      {auth + "Content-Length: \r\n", false, false, 0, "INVALID_CONTENT_LENGTH"},
      {auth + "Content-Length: 99999999999999999999999\r\n", false, false, 0, "INVALID_CONTENT_LENGTH"},
      {"Transfer-Encoding: chunked\r\n", false, false, 0, "TRANSFER_ENCODING_UNSUPPORTED"},
      {auth + "a line without a colon\r\n", true, false, 0, ""},
      // The host must be this machine's loopback: a foreign name is a page that had its name
      // point here (DNS rebinding); it is not authenticated even with the token.
      {auth + "Host: 127.0.0.1:4711\r\n", true, false, 0, ""},
      {auth + "Host: localhost\r\n", true, false, 0, ""},
      {auth + "Host: [::1]:4711\r\n", true, false, 0, ""},
      {auth + "Host: evil.example:4711\r\n", false, false, 0, ""},
      {auth + "Host: 127.0.0.1.evil.example\r\n", false, false, 0, ""},
      {auth + "Host: 10.0.0.1\r\n", false, false, 0, ""},
  };
  for (const Case& c : cases) {
    core::Result<RequestHead> head = parse_head(head_of(c.headers), kToken);
    if (!c.error.empty()) {
      ASSERT_FALSE(head.ok()) << c.headers;
      EXPECT_EQ(head.error().text(), c.error) << c.headers;
      continue;
    }
    ASSERT_TRUE(head.ok()) << c.headers << head.error().text();
    EXPECT_EQ(head->authenticated, c.authenticated) << c.headers;
    EXPECT_EQ(head->websocket, c.websocket) << c.headers;
    EXPECT_EQ(head->content_length, c.length) << c.headers;
    EXPECT_EQ(head->method, "GET");
    EXPECT_EQ(head->target, "/api/state");
  }

  core::Result<RequestHead> spaced = parse_head("  PUT \t /api/start   HTTP/1.0\r\n\r\n", kToken);
  ASSERT_TRUE(spaced.ok());
  EXPECT_EQ(spaced->method, "PUT");
  EXPECT_EQ(spaced->target, "/api/start");
  core::Result<RequestHead> short_line = parse_head("GET\r\n\r\n", kToken);
  ASSERT_TRUE(short_line.ok());
  EXPECT_EQ(short_line->target, "");
  EXPECT_EQ(parse_head("GET /api/\xff HTTP/1.1\r\n\r\n", kToken).error().text(), "HEAD_NOT_UTF8");
}

TEST(LocalApiRoute, EveryRouteOfTheTable) {
  struct Case {
    const char* method;
    const char* target;
    Json expected;
  };
  const std::vector<Case> cases = {
      {"GET", "/api/events", {{"command", "classic_api_check"}}},
      {"GET", "/api/state", {{"command", "classic_inspect"}, {"path", "/api/state"}}},
      {"GET", "/api/state/stats", {{"command", "classic_inspect"}, {"path", "/api/state/stats"}}},
      {"GET", "/api/state/motion", {{"command", "classic_inspect"}, {"path", "/api/state/motion"}}},
      {"GET", "/api/state/motion/history", {{"command", "classic_inspect"}, {"path", "/api/state/motion/history"}}},
      {"GET", "/api/state/detections", {{"command", "classic_inspect"}, {"path", "/api/state/detections"}}},
      {"GET", "/api/config/dynamic", {{"command", "classic_inspect"}, {"path", "/api/config/dynamic"}}},
      {"GET", "/api/img/motion/board-mask", {{"command", "classic_inspect"}, {"path", "/api/img/motion/board-mask"}}},
      {"GET", "/api/img/motion/takeout", {{"command", "classic_inspect"}, {"path", "/api/img/motion/takeout"}}},
      {"GET", "/api/img/detection/before", {{"command", "classic_inspect"}, {"path", "/api/img/detection/before"}}},
      {"GET", "/api/img/detection/after", {{"command", "classic_inspect"}, {"path", "/api/img/detection/after"}}},
      {"GET", "/api/img/detection/diff", {{"command", "classic_inspect"}, {"path", "/api/img/detection/diff"}}},
      {"GET", "/api/img/detection/skeleton", {{"command", "classic_inspect"}, {"path", "/api/img/detection/skeleton"}}},
      {"PUT", "/api/start", {{"command", "start"}}},
      {"PUT", "/api/stop", {{"command", "stop"}}},
      {"POST", "/api/reset", {{"command", "reset_reference"}, {"user_requested", true}}},
      {"POST", "/api/restart", {{"command", "restart"}}},
  };
  for (const Case& c : cases) {
    core::Result<Json> routed = route(c.method, c.target, Json::object());
    ASSERT_TRUE(routed.ok()) << c.target << routed.error().text();
    EXPECT_EQ(*routed, c.expected) << c.method << " " << c.target;
  }
}

TEST(LocalApiRoute, QueriesBodiesAndRefusals) {
  EXPECT_EQ(*route("GET", "/api/img/detection/diff?camera=1&slot=2&support=known", Json::object()),
            Json({{"camera", 1}, {"command", "classic_inspect"}, {"path", "/api/img/detection/diff"}, {"slot", 2},
                  {"support", "known"}}));
  EXPECT_EQ((*route("GET", "/api/state?&&camera=0", Json::object()))["camera"], 0);
  EXPECT_EQ((*route("GET", "/api/state?camera=+2&camera=1", Json::object()))["camera"], 1);  // the last one
  EXPECT_EQ((*route("GET", "/api/state?camera=002", Json::object()))["camera"], 2);
  EXPECT_EQ((*route("PUT", "/api/stop?support=remaining", Json::object()))["support"], "remaining");

  // The body's members pass, under the route's command; a body that is no object is dropped.
  EXPECT_EQ(*route("POST", "/api/restart", {{"command", "stop"}, {"path", "/x"}}),
            Json({{"command", "restart"}, {"path", "/x"}}));
  EXPECT_EQ(*route("PUT", "/api/start", Json::array({1, 2})), Json({{"command", "start"}}));
  EXPECT_EQ(*route("POST", "/api/reset", {{"user_requested", false}, {"camera", 9}}),
            Json({{"camera", 9}, {"command", "reset_reference"}, {"user_requested", true}}));

  struct Refusal {
    const char* method;
    std::string target;
    const char* error;
  };
  const std::vector<Refusal> refusals = {
      {"GET", "/api/state/", "UNKNOWN_CLASSIC_METHOD_OR_ROUTE"},
      {"get", "/api/state", "UNKNOWN_CLASSIC_METHOD_OR_ROUTE"},
      {"POST", "/api/state", "UNKNOWN_CLASSIC_METHOD_OR_ROUTE"},
      {"GET", "/API/STATE", "UNKNOWN_CLASSIC_METHOD_OR_ROUTE"},
      {"GET", "/api/%73tate", "UNKNOWN_CLASSIC_METHOD_OR_ROUTE"},
      {"GET", "http://127.0.0.1/api/state", "UNKNOWN_CLASSIC_METHOD_OR_ROUTE"},
      {"GET", "/nowhere?camera=9", "UNKNOWN_CLASSIC_METHOD_OR_ROUTE"},
      {"GET", "/api/state?" + std::string(2047 - 11, 'a'), "INVALID_QUERY"},  // 2047 bytes: still read
      {"GET", "/api/state?" + std::string(2048 - 11, 'a'), "URI_TOO_LONG"},
      {"GET", "/nowhere" + std::string(2040, 'a'), "URI_TOO_LONG"},
      {"GET", "/api/state?camera", "INVALID_QUERY"},
      {"GET", "/api/state?camera%3D1", "INVALID_QUERY"},
      {"GET", "/api/state?cam=1", "UNKNOWN_QUERY"},
      {"GET", "/api/state?camera=3", "INVALID_CAMERA_OR_SLOT"},
      {"GET", "/api/state?slot=255", "INVALID_CAMERA_OR_SLOT"},
      {"GET", "/api/state?camera=-1", "invalid digit found in string"},
      {"GET", "/api/state?camera=1x", "invalid digit found in string"},
      {"GET", "/api/state?camera=%31", "invalid digit found in string"},
      {"GET", "/api/state?camera=", "cannot parse integer from empty string"},
      {"GET", "/api/state?slot=+", "cannot parse integer from empty string"},
      {"GET", "/api/state?camera=256", "number too large to fit in target type"},
      {"GET", "/api/state?camera=300x", "number too large to fit in target type"},
      {"GET", "/api/state?support=Known", "INVALID_SUPPORT_VIEW"},
      {"GET", "/api/state?support=", "INVALID_SUPPORT_VIEW"},
  };
  for (const Refusal& r : refusals) {
    core::Result<Json> routed = route(r.method, r.target, Json::object());
    ASSERT_FALSE(routed.ok()) << r.target;
    EXPECT_EQ(routed.error().text(), r.error) << r.method << " " << r.target.substr(0, 60);
  }
}

TEST(LocalApiForward, RepliesFindTheirWaiter) {
  ServiceDouble service([](const Json& request) {
    const std::string command = request["command"];
    ServiceDouble::Answer answer;
    if (command == "classic_inspect") answer.result = {{"numThrows", 0}};
    if (command == "stop") {
      answer.ok = false;
      answer.error = "LOCAL_API_SESSION_CHANGED";
    }
    if (command == "restart") {  // neither an error text nor a result
      answer.raw = true;
      answer.result = {{"type", "reply"}, {"id", request["id"]}, {"ok", false}};
    }
    if (command == "start") {
      answer.raw = true;
      answer.result = {{"type", "reply"}, {"id", request["id"]}, {"ok", true}};
    }
    return answer;
  });
  auto forward = [&](const Json& request) {
    return forward_to_service(*service.queue(), "42", request, 30s);
  };
  EXPECT_EQ(*forward({{"command", "classic_inspect"}, {"id", 7}, {"_api_owner", "41"}}), Json({{"numThrows", 0}}));
  EXPECT_EQ(forward({{"command", "stop"}}).error().text(), "LOCAL_API_SESSION_CHANGED");
  EXPECT_EQ(forward({{"command", "restart"}}).error().text(), "LOCAL_API_FAILED");
  EXPECT_EQ(*forward({{"command", "start"}}), nullptr);

  // The service saw the API's id and owner in place of the body's.
  const Json first = service.requests().at(0);
  EXPECT_EQ(first["_api_owner"], "42");
  ASSERT_TRUE(first["id"].is_string());
  EXPECT_TRUE(first["id"].get<std::string>().starts_with("classic-http:"));
  EXPECT_EQ(first["id"].get<std::string>().size(), 13u + 36u);
  EXPECT_EQ(waiting_replies(), 0u);

  // Only waited-for replies are taken.
  Json other = service::success_reply("classic-http:00000000-0000-4000-8000-000000000000", nullptr);
  EXPECT_FALSE(deliver_reply(other));
  Json event = {{"type", "local_event"}, {"id", "classic-http:x"}};
  EXPECT_FALSE(deliver_reply(event));
}

TEST(LocalApiForward, BusyAndLateReplies) {
  // A service that holds every request until the test lets it go.
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  std::atomic<int> seen{0};
  ServiceDouble service([&](const Json&) {
    ++seen;
    released.wait();
    ServiceDouble::Answer answer;
    answer.result = "late";
    return answer;
  });

  // Eight requests wait; the ninth is refused at once, without reaching the service.
  std::vector<std::future<core::Result<Json>>> waiting;
  for (int i = 0; i < 8; ++i) {
    waiting.push_back(std::async(std::launch::async, [&] {
      return forward_to_service(*service.queue(), "42", {{"command", "classic_inspect"}}, 60s);
    }));
  }
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (waiting_replies() < 8 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(waiting_replies(), 8u);
  EXPECT_EQ(forward_to_service(*service.queue(), "42", {{"command", "stop"}}, 60s).error().text(), "LOCAL_API_BUSY");
  go.set_value();
  for (auto& w : waiting) EXPECT_EQ(*w.get(), "late");
  EXPECT_EQ(seen.load(), 8);

  // A reply that comes after its waiter gave up finds nobody and stays with the service.
  std::promise<Json> held;
  std::shared_future<Json> held_id = held.get_future().share();
  std::promise<void> answer_now;
  std::shared_future<void> answer_gate = answer_now.get_future().share();
  std::promise<bool> taken;
  ServiceDouble slow([&](const Json& request) {
    held.set_value(request["id"]);
    answer_gate.wait();
    Json reply = service::success_reply(request["id"], "too late");
    taken.set_value(deliver_reply(reply));
    ServiceDouble::Answer none;
    none.reply = false;
    return none;
  });
  EXPECT_EQ(forward_to_service(*slow.queue(), "42", {{"command", "classic_inspect"}}, 50ms).error().text(),
            "timed out waiting on channel");
  answer_now.set_value();
  EXPECT_FALSE(taken.get_future().get());
  EXPECT_EQ(waiting_replies(), 0u);

  // A queue that does not take the request (closed: the service ended).
  auto closed = std::make_shared<service::RequestQueue>(1);
  closed->close();
  EXPECT_EQ(forward_to_service(*closed, "42", {{"command", "stop"}}, 1s).error().text(), "LOCAL_API_BUSY");
  EXPECT_EQ(waiting_replies(), 0u);
}

}  // namespace
}  // namespace orv::classic_local_api
