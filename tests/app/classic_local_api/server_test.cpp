// The loopback API server over real loopback sockets, with a stand-in for the recognition service
// behind its request queue: replies of every kind, the limits and refusals a hostile or broken
// client meets (the server serves on after each), and the event stream.
#include "classic_local_api/local_api.h"
#include "classic_local_api/loopback_client.h"
#include "cloud/threads.h"
#include "core/ids.h"

#include <gtest/gtest.h>

#include <future>

namespace orv::classic_local_api {
namespace {

using testing::EventClient;
using testing::http_exchange;
using testing::HttpReply;
using testing::request_text;
using testing::ServiceDouble;
using namespace std::chrono_literals;

// A real 1 x 1 PNG.
const std::string kPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
const Json kState = {{"numThrows", 0}, {"status", "Stopped"}, {"throws", Json::array()}};

ServiceDouble::Answer answer_for(const Json& request) {
  const std::string command = request.value("command", "");
  const std::string path = request.value("path", "");
  ServiceDouble::Answer answer;
  if (command == "classic_api_check") {
    answer.result = {{"data", kState}, {"type", "state"}};
  } else if (path == "/api/state") {
    answer.result = kState;
  } else if (path == "/api/img/detection/diff") {
    answer.result = {{"content_type", "image/png"}, {"data", kPngBase64}, {"width", 1}, {"height", 1}};
  } else if (path == "/api/img/detection/after") {
    answer.result = {{"content_type", "image/png"}, {"data", ""}};
  } else if (path == "/api/img/detection/before") {
    answer.result = {{"content_type", "image/png"}, {"data", "not base64!"}};
  } else if (path == "/api/img/detection/skeleton") {
    answer.result = {{"content_type", "image/png"}};  // no data: an empty picture
  } else if (path == "/api/state/stats") {
    answer.ok = false;
    answer.error = "IMAGE_NOT_AVAILABLE";
  } else if (command == "start") {
    answer.result = request;  // what the service received
  } else if (command == "restart") {
    answer.raw = true;  // ok without a result
    answer.result = {{"type", "reply"}, {"id", request["id"]}, {"ok", true}};
  } else {
    answer.result = "OK";
  }
  return answer;
}

class LocalApiServerTest : public ::testing::Test {
 protected:
  void start(Timing timing = fast()) {
    auto started = classic_local_api::start(service_.queue(), "42", timing);
    ASSERT_TRUE(started.ok()) << started.error().full();
    server_ = std::move(started).value();
    token_ = server_->connection_info()["bearer_token"];
  }
  void TearDown() override {
    server_.reset();
    EXPECT_TRUE(cloud::wait_for_detached_threads(30s));
  }
  // The product's waits, but a shorter read time-out (the slow client's test waits for it).
  static Timing fast() {
    Timing timing;
    timing.read_timeout = 2s;
    return timing;
  }

  std::uint16_t port() const { return server_->port(); }
  HttpReply send(const std::string& text) { return http_exchange(port(), text); }
  HttpReply get(const std::string& target) { return send(request_text("GET", target, token_)); }
  // The server still answers a plain request.
  void expect_serving() {
    const HttpReply reply = get("/api/state");
    EXPECT_EQ(reply.status, 200) << reply.raw;
    EXPECT_EQ(reply.json(), kState);
  }
  // Waits until no connection thread runs.
  bool idle() {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (server_->active_connections() != 0) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  ServiceDouble service_{answer_for};
  std::unique_ptr<LocalApiServer> server_;
  std::string token_;
};

TEST_F(LocalApiServerTest, ConnectionInfoAndRepliesOfEveryKind) {
  start();
  const Json info = server_->connection_info();
  const std::string base = "http://127.0.0.1:" + std::to_string(port());
  EXPECT_EQ(core::json::write_compact(info),
            "{\"base_url\":\"" + base + "\",\"bearer_token\":\"" + token_ +
                "\",\"camera_and_slot_index_base\":0,\"events_url\":\"ws://127.0.0.1:" + std::to_string(port()) +
                "/api/events\"}");
  ASSERT_EQ(token_.size(), 36u);
  EXPECT_EQ(token_[14], '4');
  EXPECT_EQ(server_->owner(), "42");

  const HttpReply state = get("/api/state");
  EXPECT_EQ(state.head,
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                std::to_string(state.body.size()) + "\r\nCache-Control: no-store\r\nConnection: close");
  EXPECT_EQ(state.body, core::json::write_compact(kState));

  // Every request reached the service with the API's id and owner.
  const Json forwarded = service_.requests().back();
  EXPECT_EQ(forwarded["command"], "classic_inspect");
  EXPECT_EQ(forwarded["_api_owner"], "42");
  EXPECT_TRUE(forwarded["id"].get<std::string>().starts_with("classic-http:"));

  const HttpReply png = get("/api/img/detection/diff?camera=1&slot=2&support=known");
  EXPECT_EQ(png.status, 200);
  EXPECT_EQ(png.header("content-type"), "image/png");
  EXPECT_EQ(png.body, *core::base64_decode(kPngBase64));
  EXPECT_TRUE(png.body.starts_with("\x89PNG\r\n\x1a\n"));
  const Json inspected = service_.requests().back();
  EXPECT_EQ(inspected["camera"], 1);
  EXPECT_EQ(inspected["slot"], 2);
  EXPECT_EQ(inspected["support"], "known");

  for (const char* empty : {"/api/img/detection/after", "/api/img/detection/skeleton"}) {
    const HttpReply picture = get(empty);
    EXPECT_EQ(picture.status, 200) << empty;
    EXPECT_EQ(picture.header("content-type"), "image/png") << empty;
    EXPECT_EQ(picture.header("content-length"), "0") << empty;
  }
  EXPECT_FALSE(get("/api/img/detection/before").replied);  // undecodable picture data

  // ok without a result: the body is null.
  const HttpReply restarted = send(request_text("POST", "/api/restart", token_));
  EXPECT_EQ(restarted.status, 200);
  EXPECT_EQ(restarted.body, "null");

  // Refusals of the router (404) and of the service (409), with their texts.
  struct Case {
    std::string target;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"/api/state/", 404, "UNKNOWN_CLASSIC_METHOD_OR_ROUTE"},
      {"/api/state?camera=3", 404, "INVALID_CAMERA_OR_SLOT"},
      {"/api/state?camera=-1", 404, "invalid digit found in string"},
      {"/api/state?camera=", 404, "cannot parse integer from empty string"},
      {"/api/state?slot=999", 404, "number too large to fit in target type"},
      {"/api/state?x=1", 404, "UNKNOWN_QUERY"},
      {"/api/state?camera", 404, "INVALID_QUERY"},
      {"/api/state?support=all", 404, "INVALID_SUPPORT_VIEW"},
      {"/api/state?" + std::string(2040, 'a'), 404, "URI_TOO_LONG"},
      {"/api/state/stats", 409, "IMAGE_NOT_AVAILABLE"},
  };
  const std::size_t asked = service_.requests().size();
  for (const Case& c : cases) {
    const HttpReply reply = get(c.target);
    EXPECT_EQ(reply.status, c.status) << c.target.substr(0, 40);
    EXPECT_TRUE(reply.head.starts_with("HTTP/1.1 " + std::to_string(c.status) + " Error\r\n")) << reply.head;
    EXPECT_EQ(reply.header("content-type"), "application/json");
    EXPECT_EQ(reply.json(), Json({{"error", c.error}})) << c.target.substr(0, 40);
  }
  EXPECT_EQ(service_.requests().size(), asked + 1);  // only the last one reached the service
}

TEST_F(LocalApiServerTest, BodiesAndTheirLengths) {
  start();
  // The body's members reach the service under the route's command.
  const HttpReply started = send(request_text("PUT", "/api/start", token_, R"({"command":"stop","config":{"a":1}})"));
  EXPECT_EQ(started.status, 200) << started.raw;
  EXPECT_EQ(started.json()["command"], "start");
  EXPECT_EQ(started.json()["config"], Json({{"a", 1}}));
  // "+5" is 5; an empty body and a body that is no object count as {}.
  const HttpReply plus = send("PUT /api/start HTTP/1.1\r\nAuthorization: Bearer " + token_ +
                              "\r\nContent-Length: +5\r\n\r\n\"abc\"");
  EXPECT_EQ(plus.status, 200) << plus.raw;
  EXPECT_EQ(plus.json()["command"], "start");
  EXPECT_FALSE(plus.json().contains("abc"));
  const HttpReply zero = send("PUT /api/start HTTP/1.1\r\nAuthorization: Bearer " + token_ + "\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(zero.json(), Json({{"command", "start"}, {"_api_owner", "42"}, {"id", zero.json()["id"]}}));

  // A body of exactly 1 MiB is read.
  const std::string big = "{\"pad\":\"" + std::string(kMaxBodyBytes - 10, 'x') + "\"}";
  ASSERT_EQ(big.size(), kMaxBodyBytes);
  const HttpReply full = send(request_text("PUT", "/api/start", token_, big));
  EXPECT_EQ(full.status, 200);
  EXPECT_EQ(full.json()["pad"].get<std::string>().size(), kMaxBodyBytes - 10);
}

// The adversarial table: each request is refused as the API says, and the server serves on.
TEST_F(LocalApiServerTest, HostileAndBrokenRequests) {
  start();
  const std::string auth = "Authorization: Bearer " + token_ + "\r\n";
  const std::string exact401 =
      "HTTP/1.1 401 Error\r\nContent-Type: application/json\r\nContent-Length: 35\r\nCache-Control: no-store\r\n"
      "Connection: close\r\n\r\n{\"error\":\"LOCAL_API_AUTH_REQUIRED\"}";
  // A head of exactly 16384 bytes with its empty line.
  const auto head_of_size = [&](std::size_t size) {
    std::string head = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + "X-Pad: ";
    head += std::string(size - head.size() - 4, 'p');
    head += "\r\n\r\n";
    return head;
  };
  struct Case {
    const char* what;
    std::string request;
    std::string expected;  // the whole answer; empty: closed without a reply
  };
  const std::vector<Case> cases = {
      {"no token", "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", exact401},
      {"wrong token", "GET /api/state HTTP/1.1\r\nAuthorization: Bearer 00000000-0000-4000-8000-000000000000\r\n\r\n",
       exact401},
      {"lower-case scheme", "GET /api/state HTTP/1.1\r\nAuthorization: bearer " + token_ + "\r\n\r\n", exact401},
      {"right token, then a wrong one", "GET /api/state HTTP/1.1\r\n" + auth + "Authorization: Bearer x\r\n\r\n",
       exact401},
      {"basic credentials", "GET /api/state HTTP/1.1\r\nAuthorization: Basic dXNlcjpwYXNz\r\n\r\n", exact401},
      // A page in a browser: no token; its preflight for the Authorization header fails too
      // (no Access-Control-Allow-* header is ever sent), and so does a WebSocket it opens.
      {"browser page", "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:1\r\nOrigin: https://evil.example\r\n"
                       "Sec-Fetch-Mode: cors\r\n\r\n", exact401},
      {"browser preflight", "OPTIONS /api/stop HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://evil.example\r\n"
                            "Access-Control-Request-Method: PUT\r\nAccess-Control-Request-Headers: authorization\r\n\r\n",
       exact401},
      {"browser form post", "POST /api/reset HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: null\r\nContent-Type: "
                            "application/x-www-form-urlencoded\r\nContent-Length: 3\r\n\r\na=b", exact401},
      {"browser websocket", "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://evil.example\r\n"
                            "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n", exact401},
      // A page whose host name was pointed at this machine (DNS rebinding), even with the token.
      {"foreign host", "GET /api/state HTTP/1.1\r\nHost: evil.example:80\r\n" + auth + "\r\n", exact401},
      {"no token, 2 MiB body", "PUT /api/start HTTP/1.1\r\nContent-Length: 2097152\r\n\r\n" + std::string(2097152, '{'),
       exact401},
      {"no token, transfer-encoding", "PUT /api/start HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", ""},
      {"transfer-encoding", "PUT /api/start HTTP/1.1\r\n" + auth + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
       ""},
      {"head of 16385 bytes", head_of_size(kMaxHeadBytes + 1), ""},
      {"head without end", std::string(kMaxHeadBytes + 100, 'G'), ""},
      {"body over 1 MiB", "PUT /api/start HTTP/1.1\r\n" + auth + "Content-Length: 1048577\r\n\r\n{}", ""},
      {"content-length 5x", "PUT /api/start HTTP/1.1\r\n" + auth + "Content-Length: 5x\r\n\r\n{}", ""},
      {"body not JSON", "PUT /api/start HTTP/1.1\r\n" + auth + "Content-Length: 4\r\n\r\n{{{{", ""},
      {"body cut short", "PUT /api/start HTTP/1.1\r\n" + auth + "Content-Length: 10\r\n\r\n{}", ""},
      {"head not UTF-8", "GET /api/state\xff HTTP/1.1\r\n" + auth + "\r\n", ""},
      {"events without upgrade", "GET /api/events HTTP/1.1\r\n" + auth + "\r\n", ""},
      {"events, a failed handshake", "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth +
                                         "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 8\r\n"
                                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n", ""},
  };
  for (const Case& c : cases) {
    const HttpReply reply = send(c.request);
    if (c.expected.empty()) {
      EXPECT_FALSE(reply.replied) << c.what << ": " << reply.raw.substr(0, 200);
    } else {
      EXPECT_EQ(reply.raw, c.expected) << c.what;
    }
    expect_serving();
  }
  // The head of exactly 16384 bytes is read.
  const HttpReply exact = send(head_of_size(kMaxHeadBytes));
  EXPECT_EQ(exact.status, 200) << exact.raw.substr(0, 200);
  // The stream route without an upgrade asked the service first.
  bool checked = false;
  for (const Json& request : service_.requests()) checked = checked || request["command"] == "classic_api_check";
  EXPECT_TRUE(checked);

  // A client that connects and resets at once.
  for (int i = 0; i < 3; ++i) {
    const int fd = testing::connect_loopback(port());
    linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
  }
  expect_serving();
  EXPECT_TRUE(idle());
}

// A client that sends its head a byte at a time, never finishing it within the read time-out, is
// cut off; others are served meanwhile.
TEST_F(LocalApiServerTest, ASlowClientIsCutOffAtTheReadTimeOut) {
  Timing timing;
  timing.read_timeout = 300ms;
  start(timing);
  const int fd = testing::connect_loopback(port());
  ASSERT_GE(fd, 0);
  const std::string head = "GET /api/state HTTP/1.1\r\nAuthorization: Bearer " + token_ + "\r\nX-Slow: " +
                           std::string(1000, 's');
  std::size_t sent = 0;
  bool cut = false;
  for (; sent < head.size() && !cut; ++sent) {
    if (!testing::send_bytes(fd, head.substr(sent, 1))) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      char byte;
      cut = ::recv(fd, &byte, 1, 0) <= 0;  // closed, with nothing to read
    }
    if (sent == 2) expect_serving();
  }
  ::close(fd);
  // Each byte came well within the time-out of a single read; the whole head did not.
  EXPECT_LT(sent, head.size());
  expect_serving();
}

TEST_F(LocalApiServerTest, TheNinthConnectionIsBusy) {
  start();
  std::vector<std::unique_ptr<EventClient>> streams;
  for (int i = 0; i < 8; ++i) {
    streams.push_back(std::make_unique<EventClient>(port(), token_));
    ASSERT_TRUE(streams.back()->open()) << streams.back()->head();
    ASSERT_EQ(streams.back()->next(), Json({{"data", kState}, {"type", "state"}}));
  }
  EXPECT_EQ(server_->active_connections(), 8u);
  const HttpReply busy = get("/api/state");
  EXPECT_EQ(busy.raw,
            "HTTP/1.1 503 Error\r\nContent-Type: application/json\r\nContent-Length: 26\r\nCache-Control: no-store\r\n"
            "Connection: close\r\n\r\n{\"error\":\"LOCAL_API_BUSY\"}");
  // Once a stream closes, the next connection is served.
  streams.front()->send_close();
  EXPECT_TRUE(streams.front()->closed_by_server());
  streams.erase(streams.begin());
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (server_->active_connections() > 7 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
  expect_serving();
}

TEST_F(LocalApiServerTest, TheStreamSendsTheStateFirstThenChangedEvents) {
  start();
  const Json dart = {{"type", "state"}, {"data", {{"numThrows", 1}, {"status", "Dart"}, {"event", "Dart"}}}};
  // With no stream open, packets change nothing.
  server_->publish_events({{"result", {{"state", dart}}}});

  EventClient stream(port(), token_);
  ASSERT_TRUE(stream.open()) << stream.head();
  EXPECT_TRUE(stream.head().find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=") != std::string::npos)
      << stream.head();
  EXPECT_EQ(stream.next(), Json({{"data", kState}, {"type", "state"}}));
  // The subscription was in place before the handshake.

  const Json motion = {{"moving", true}, {"t", 1.5}, {"references", {1, 2}}};
  Json motion_later = motion;
  motion_later["t"] = 2.5;
  motion_later["references"] = Json::array();
  const std::vector<Json> packets = {
      {{"result", {{"state", dart}}}},  // after a stream opened, the state is new
      {{"result", {{"state", dart}}}},  // the same again: nothing
      {{"motion_state", motion}, {"status", "WAIT_NEW_FRAMES"}},
      {{"motion_state", motion_later}},                          // only t and references differ
      {{"result", {{"motion_state", "HAND"}, {"status", "X"}}}},  // from the result, not an object
      {{"hand_confirmed", true}, {"result", {{"status", "TAKEOUT_IN_PROGRESS"}}}},  // built takeout event
      {{"hand_confirmed", true}},                                                  // the same takeout
      {{"hand_confirmed", true}, {"result", {{"state", dart}}}},  // a state change is still sent
      {{"result", {{"status", "EMPTY_RESET"}}}},                 // the takeout ends
      {{"hand_confirmed", true}},                                 // another takeout
  };
  for (const Json& packet : packets) server_->publish_events(packet);
  server_->broadcast({{"type", "end"}});

  Json takeout = dart;
  takeout["data"]["status"] = "Takeout in progress";
  takeout["data"]["event"] = "Takeout started";
  const std::vector<Json> expected = {
      dart,
      {{"data", {{"moving", true}}}, {"type", "motion_state"}},
      {{"data", "HAND"}, {"type", "motion_state"}},
      takeout,
      dart,
      takeout,
      {{"type", "end"}},
  };
  for (const Json& event : expected) EXPECT_EQ(stream.next(), event);

  // The client's pings and messages are answered or passed over; its close ends the stream.
  stream.send_ping();
  stream.send_text("hello");
  server_->broadcast({{"type", "after"}});
  EXPECT_EQ(stream.next(), Json({{"type", "after"}}));
  stream.send_close();
  EXPECT_TRUE(stream.closed_by_server());
  EXPECT_TRUE(idle());
}

TEST_F(LocalApiServerTest, TakeoutEventWithoutAnEarlierState) {
  start();
  EventClient stream(port(), token_);
  ASSERT_TRUE(stream.open());
  ASSERT_TRUE(stream.next());
  server_->publish_events({{"hand_confirmed", true}});
  // A state that announces the takeout itself sets the flag: no built event follows.
  const Json announced = {{"type", "state"}, {"data", {{"event", "Takeout started"}, {"numThrows", 2}}}};
  server_->publish_events({{"result", {{"status", "EMPTY_RESET"}}}});
  server_->publish_events({{"state", announced}});
  server_->publish_events({{"hand_confirmed", true}});
  server_->broadcast({{"type", "end"}});
  EXPECT_EQ(stream.next(), Json({{"data", {{"event", "Takeout started"}, {"numThrows", 0}, {"status", "Takeout in progress"},
                                           {"throws", Json::array()}}},
                                 {"type", "state"}}));
  EXPECT_EQ(stream.next(), announced);
  EXPECT_EQ(stream.next(), Json({{"type", "end"}}));
}

// A stream whose client stops reading is dropped once 64 events wait for it; the other stream
// receives every event.
TEST_F(LocalApiServerTest, ASubscriberThatStopsReadingIsDropped) {
  Timing timing = fast();
  timing.write_timeout = 120s;  // the stalled stream waits on its socket, not on a time-out
  timing.stream_read_wait = 1ms;  // the reading stream turns back to its events sooner
  start(timing);
  EventClient stalled(port(), token_, 4096);
  EventClient reader(port(), token_);
  ASSERT_TRUE(stalled.open());
  ASSERT_TRUE(reader.open());
  ASSERT_TRUE(stalled.next());
  ASSERT_TRUE(reader.next());
  // The stalled client reads nothing more from here on.
  constexpr int kEvents = 300;
  const std::string pad(65'536, 'e');
  for (int i = 0; i < kEvents; ++i) {
    server_->broadcast({{"type", "state"}, {"data", {{"n", i}, {"pad", pad}}}});
    std::optional<Json> got = reader.next();
    ASSERT_TRUE(got);
    ASSERT_EQ((*got)["data"]["n"], i);
  }
  // What the stalled client gets now: a run of events from where it stopped, then a close.
  int received = 0;
  int next_n = 0;
  while (std::optional<Json> message = stalled.next()) {
    EXPECT_EQ((*message)["data"]["n"], next_n);
    next_n = (*message)["data"]["n"].get<int>() + 1;
    ++received;
  }
  EXPECT_GE(received, static_cast<int>(kStreamQueue));
  EXPECT_LT(received, kEvents);
  EXPECT_TRUE(stalled.closed_by_server());
}

TEST_F(LocalApiServerTest, AStopClosesStreamsAndTheListener) {
  start();
  EventClient first(port(), token_);
  EventClient second(port(), token_);
  ASSERT_TRUE(first.open());
  ASSERT_TRUE(second.open());
  ASSERT_TRUE(first.next());
  ASSERT_TRUE(second.next());
  const std::uint16_t old_port = port();
  server_.reset();
  EXPECT_TRUE(first.closed_by_server());
  EXPECT_TRUE(second.closed_by_server());
  // The listener ends and its port no longer answers.
  const auto until = std::chrono::steady_clock::now() + 30s;
  int fd;
  while ((fd = testing::connect_loopback(old_port)) >= 0 && std::chrono::steady_clock::now() < until) {
    ::close(fd);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_LT(fd, 0);
}

TEST_F(LocalApiServerTest, EachServerHasItsOwnPortAndToken) {
  start();
  auto other = classic_local_api::start(service_.queue(), "43");
  ASSERT_TRUE(other.ok());
  EXPECT_NE((*other)->port(), port());
  const std::string other_token = (*other)->connection_info()["bearer_token"];
  EXPECT_NE(other_token, token_);
  EXPECT_EQ(http_exchange((*other)->port(), request_text("GET", "/api/state", token_)).status, 401);
  EXPECT_EQ(http_exchange((*other)->port(), request_text("GET", "/api/state", other_token)).status, 200);
  EXPECT_EQ(service_.requests().back()["_api_owner"], "43");
}

}  // namespace
}  // namespace orv::classic_local_api
