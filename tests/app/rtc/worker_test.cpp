// The WebRTC worker on its own thread, as the board socket drives it: through its inbox and
// outbox, with the scripted stand-in library rendering pictures, the real H.264 encoder, a
// scripted WebRTC stack (fake_stack.h) and a manual clock for the ages and time-outs.
#include "rtc/spawn.h"

#include "cloud/threads.h"
#include "rtc/fake_stack.h"
#include "rtc/offers.h"
#include "support/standin.h"

#include <gtest/gtest.h>

#include <atomic>

namespace orv::testing {
namespace {

using namespace std::chrono_literals;
using core::json::Json;
using core::json::write_compact;

constexpr int kPictureWidth = 640;
constexpr int kPictureHeight = 360;

Json start_message(const std::string& id, int camera = 0, const std::string& view = "raw", Json fps = nullptr) {
  Json message{{"type", "rtc_start"}, {"sessionId", id}, {"camera", camera}, {"view", view},
               {"iceServers", Json::array()}, {"relayOnly", false}};
  if (!fps.is_null()) message["fps"] = fps;
  return message;
}

Json offer_message(const std::string& id, const std::string& sdp = browser_offer()) {
  return Json{{"type", "rtc_offer"}, {"sessionId", id}, {"sdp", sdp}};
}

Json ice_message(const std::string& id, const std::string& text) {
  return Json{{"type", "rtc_ice"}, {"sessionId", id}, {"candidate", {{"candidate", text}, {"sdpMLineIndex", 0}}}};
}

class RtcWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    library_.emplace(Json{{"i420",
                           {{"width", kPictureWidth}, {"height", kPictureHeight},
                            {"result", kPictureWidth * kPictureHeight * 3 / 2}}}});
    auto worker = rtc::spawn_worker(setup());
    ASSERT_TRUE(worker.ok()) << worker.error().full();
    handle_.emplace(std::move(*worker));
  }
  void TearDown() override {
    handle_.reset();
    EXPECT_TRUE(cloud::wait_for_detached_threads(30s));
  }

  rtc::WorkerSetup setup() {
    return {library_->path(), media_, clock_, [world = world_]() -> core::Result<std::shared_ptr<rtc::Stack>> {
              return std::shared_ptr<rtc::Stack>(std::make_shared<FakeStack>(world));
            }};
  }

  // Offers a message, waiting while the inbox is full (the board socket would refuse it instead).
  void offer(const Json& message) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!handle_->offer(message)) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << message.dump();
      std::this_thread::sleep_for(1ms);
    }
  }

  // The next message the worker queued for the cloud, waiting up to 20 s.
  std::optional<Json> next() {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      if (auto message = handle_->take()) return message;
      std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
  }
  // Everything the worker sent for the messages offered so far: a refused start is offered last
  // and its rtc_stop, which comes after every earlier reply, ends the list (it is not included).
  std::vector<Json> replies() {
    const std::string marker = "sync-" + std::to_string(++syncs_);
    offer(Json{{"type", "rtc_start"}, {"sessionId", marker}});
    std::vector<Json> out;
    while (auto message = next()) {
      if ((*message)["sessionId"] == marker) return out;
      out.push_back(*message);
    }
    ADD_FAILURE() << "the worker did not answer";
    return out;
  }

  std::shared_ptr<FakePeerRecord> peer(std::size_t index) {
    EXPECT_TRUE(world_->wait([&](FakeWorld& w) { return w.peers.size() > index; }));
    return world_->peer(index);
  }
  bool closed(std::size_t index) {
    return world_->with([&](FakeWorld& w) { return w.peers.at(index)->closed; });
  }

  // Publishes a new frame of the camera, captured at `captured` seconds, as the service does
  // (`age` ago on the session's clock). The clock moves on by a millisecond first: the instant of
  // publication tells frames apart.
  void publish(std::size_t camera, double captured, std::optional<Json> camera_model = std::nullopt,
               std::chrono::nanoseconds age = {}) {
    clock_->advance(1ms);
    auto frame = std::make_shared<media::MediaFrame>();
    frame->published_at = clock_->now() - age;
    frame->timestamp = captured;
    frame->frame_number = ++frame_number_;
    frame->width = 1280;
    frame->height = 720;
    frame->board_to_image = {1.2, 0, 640, 0, -1.2, 360, 0, 0, 1};
    frame->camera_model = std::move(camera_model);
    media_->with([&](media::MediaState& s) { s.latest[camera] = frame; });
  }
  // Frame numbers the library was asked to render, in order.
  std::vector<int> rendered() {
    std::vector<int> out;
    for (const Json& call : library_->calls_of("orv_capture_i420_lens")) out.push_back(call["frame"].get<int>());
    return out;
  }
  bool samples_reach(std::size_t peer_index, std::size_t count) {
    return world_->wait([&](FakeWorld& w) { return w.peers.at(peer_index)->samples.size() >= count; });
  }

  // Starts a session, answers its offer and lets it connect; its peer's index.
  std::size_t connected_session(const std::string& id, int camera, const std::string& view, int fps) {
    const std::size_t index = world_->with([](FakeWorld& w) { return w.peers.size(); });
    offer(start_message(id, camera, view, fps));
    offer(offer_message(id));
    auto answer = next();
    EXPECT_TRUE(answer && (*answer)["type"] == "rtc_answer") << (answer ? answer->dump() : "nothing");
    world_->set_state(index, rtc::PeerState::Connected);
    return index;
  }

  std::shared_ptr<core::ManualClock> clock_ = std::make_shared<core::ManualClock>();
  std::shared_ptr<media::SharedMediaState> media_ = std::make_shared<media::SharedMediaState>();
  std::shared_ptr<FakeWorld> world_ = std::make_shared<FakeWorld>();
  std::optional<StandinLibrary> library_;
  std::optional<cloud::WorkerHandle> handle_;
  int syncs_ = 0;
  std::uint32_t frame_number_ = 0;
};

TEST_F(RtcWorker, StartOfferAndCandidatesBothWays) {
  Json start = start_message("s-1", 1, "raw", 12);
  start["iceServers"] = Json::array({{{"urls", {"turn:10.0.0.9:3478"}}, {"username", "u"}, {"credential", "c"}}});
  start["relayOnly"] = true;
  offer(start);
  offer(ice_message("s-1", "candidate:1 1 udp 1 10.0.0.1 5000 typ host"));
  offer(ice_message("s-1", "candidate:2 1 udp 1 10.0.0.2 5000 typ host"));
  EXPECT_TRUE(replies().empty()) << "a start and early candidates are not answered";
  const auto record = peer(0);
  EXPECT_TRUE(record->config.relay_only);
  ASSERT_EQ(record->config.ice_servers.size(), 1u);
  EXPECT_EQ(record->config.ice_servers[0].credential, "c");
  EXPECT_TRUE(record->candidates.empty()) << "queued until the offer";
  EXPECT_EQ(media_->with([](const media::MediaState& s) { return s.webrtc_rate; }),
            (std::array<std::uint32_t, 6>{0, 12, 0, 0, 0, 0}));

  offer(offer_message("s-1"));
  auto answer = next();
  ASSERT_TRUE(answer);
  EXPECT_EQ(write_compact(*answer),
            R"({"geometry":null,"sdp":"v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 108\r\na=sendonly\r\n","sessionId":"s-1","type":"rtc_answer"})");
  offer(ice_message("s-1", "candidate:3 1 udp 1 10.0.0.3 5000 typ host"));
  EXPECT_TRUE(replies().empty());
  world_->with([&](FakeWorld&) {
    EXPECT_EQ(record->offers, std::vector<std::string>{browser_offer()});
    std::vector<std::string> texts;
    for (const auto& c : record->candidates) texts.push_back(c.candidate);
    EXPECT_EQ(texts, (std::vector<std::string>{"candidate:1 1 udp 1 10.0.0.1 5000 typ host",
                                               "candidate:2 1 udp 1 10.0.0.2 5000 typ host",
                                               "candidate:3 1 udp 1 10.0.0.3 5000 typ host"}));
    return 0;
  });

  // The stack reports local candidates on its own threads; they reach the cloud as rtc_ice.
  world_->fire_local_candidate(0, rtc::IceCandidateInit{"candidate:9 1 UDP 5 10.0.0.7 4000 typ host", "0", 0, "abc"});
  world_->fire_local_candidate(0, std::nullopt);  // the end of gathering sends nothing
  const auto candidates = replies();
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(write_compact(candidates[0]),
            R"({"candidate":{"candidate":"candidate:9 1 UDP 5 10.0.0.7 4000 typ host","sdpMLineIndex":0,"sdpMid":"0","usernameFragment":"abc"},"sessionId":"s-1","type":"rtc_ice"})");

  offer(start_message("s-2", 2, "warped"));
  offer(offer_message("s-2"));
  auto warped = next();
  ASSERT_TRUE(warped);
  EXPECT_EQ((*warped)["geometry"], media::geometry_json(640, 225.0));
  EXPECT_EQ(media_->with([](const media::MediaState& s) { return s.webrtc_rate; }),
            (std::array<std::uint32_t, 6>{0, 12, 0, 0, 0, 20}));
}

TEST_F(RtcWorker, RefusedStartsEndWithNegotiationFailed) {
  Json no_credential = start_message("s-x");
  no_credential["iceServers"] = Json::array({{{"urls", {"stun:10.0.0.9"}}, {"username", ""}}});
  Json stun_only = start_message("s-y");
  stun_only["iceServers"] = Json::array({{{"urls", {"stun:10.0.0.9", "TURN:10.0.0.9"}}, {"username", ""}, {"credential", ""}}});
  stun_only["relayOnly"] = true;
  Json nameless = start_message("");
  nameless.erase("sessionId");
  for (const Json& refused : {nameless, start_message("s-c", 3), no_credential, stun_only}) {
    offer(refused);
    auto stop = next();
    ASSERT_TRUE(stop) << refused.dump();
    EXPECT_EQ(write_compact(*stop), write_compact(rtc::stop_message(rtc::session_key(refused), "native_negotiation_failed")));
  }
  EXPECT_EQ(world_->with([](FakeWorld& w) { return w.peers.size(); }), 0u) << "no connection was built";

  for (const char* id : {"a", "b", "c"}) offer(start_message(id));
  offer(start_message("d"));  // a fourth
  offer(start_message("b"));  // one that runs already
  auto replies_now = replies();
  ASSERT_EQ(replies_now.size(), 2u);
  EXPECT_EQ(replies_now[0]["sessionId"], "d");
  EXPECT_EQ(replies_now[1]["sessionId"], "b");
  EXPECT_EQ(replies_now[1]["reason"], "native_negotiation_failed");
  EXPECT_FALSE(closed(0));
  EXPECT_TRUE(closed(1)) << "the running session of a repeated id ends";
  EXPECT_FALSE(closed(2));
  EXPECT_EQ(world_->with([](FakeWorld& w) { return w.peers.size(); }), 3u);

  // Stops, offers and candidates for sessions that do not exist are ignored.
  offer(Json{{"type", "rtc_stop"}, {"sessionId", "zz"}});
  offer(offer_message("zz", "garbage"));
  offer(ice_message("zz", "garbage"));
  EXPECT_TRUE(replies().empty());
  // A stop of a running session closes it without an answer.
  offer(Json{{"type", "rtc_stop"}, {"sessionId", "a"}});
  EXPECT_TRUE(replies().empty());
  EXPECT_TRUE(closed(0));
  EXPECT_EQ(media_->with([](const media::MediaState& s) { return s.webrtc_rate[0]; }), 20u) << "c still runs";
  offer(Json{{"type", "rtc_stop"}, {"sessionId", "c"}});
  EXPECT_TRUE(replies().empty());
  EXPECT_EQ(media_->with([](const media::MediaState& s) { return s.webrtc_rate[0]; }), 0u);
  EXPECT_EQ(write_compact(media_->with([](const media::MediaState& s) { return s.webrtc_status; })),
            R"({"sessions":0,"transport":"webrtc-h264"})");
}

TEST_F(RtcWorker, SignalsTheSessionCannotTakeEndIt) {
  struct Case {
    const char* what;
    std::vector<Json> messages;  // after the start of "s"
    bool answered;
  };
  std::vector<Json> limit;
  for (int i = 0; i < 161; ++i) limit.push_back(ice_message("s", "candidate:" + std::to_string(i) + " 1 udp 1 10.0.0.1 5000 typ host"));
  world_->with([](FakeWorld& w) { return w.refuse_candidate = "candidate:bad 1 udp 1 10.0.0.1 5000 typ host"; });
  const std::vector<Case> cases{
      {"an upper-case version line", {offer_message("s", "V=0\r\n")}, false},
      {"a blank line first", {offer_message("s", "\r\nv=0")}, false},
      {"an offer of 65,537 bytes", {offer_message("s", "v=0" + std::string(65534, ' '))}, false},
      {"an offer the stack refuses", {offer_message("s", "v=0")}, false},
      {"a candidate of 2,049 bytes", {ice_message("s", std::string(2049, 'c'))}, false},
      {"a candidate that is no text", {Json{{"type", "rtc_ice"}, {"sessionId", "s"}, {"candidate", {{"candidate", 5}}}}}, false},
      {"a candidate index out of range", {Json{{"type", "rtc_ice"}, {"sessionId", "s"}, {"candidate", {{"candidate", "c"}, {"sdpMLineIndex", 65536}}}}}, false},
      {"161 candidates before the offer", limit, false},
      {"a queued candidate the stack refuses", {ice_message("s", "candidate:bad 1 udp 1 10.0.0.1 5000 typ host"), offer_message("s")}, false},
  };
  std::size_t peers = 0;
  for (const Case& c : cases) {
    offer(start_message("s"));
    for (const Json& message : c.messages) offer(message);
    const auto out = replies();
    ASSERT_FALSE(out.empty()) << c.what;
    EXPECT_EQ(write_compact(out.back()), R"({"reason":"native_negotiation_failed","sessionId":"s","type":"rtc_stop"})") << c.what;
    EXPECT_EQ(out.size(), 1u) << c.what << ": no answer before the stop";
    EXPECT_TRUE(closed(peers)) << c.what;
    ++peers;
  }

  // 160 queued candidates and a 2,048-byte one after the offer are all taken.
  offer(start_message("s"));
  for (int i = 0; i < 160; ++i) offer(ice_message("s", "candidate:" + std::to_string(i) + " 1 udp 1 10.0.0.1 5000 typ host"));
  offer(offer_message("s"));
  offer(ice_message("s", std::string(2048, 'c')));
  const auto out = replies();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["type"], "rtc_answer");
  EXPECT_EQ(world_->with([&](FakeWorld& w) { return w.peers.at(peers)->candidates.size(); }), 161u);
}

// Regression: each negotiation step waited on the worker's thread for the stack (up to 10 s), and
// every other session stalled meanwhile. While the stack has not answered one viewer's offer, the
// connected viewer still gets its pictures and other messages are handled; the answer goes out
// once the stack replies, and a reply for a session that ended meanwhile is dropped.
TEST_F(RtcWorker, AViewerWhoseOfferTheStackIsSlowToAnswerHoldsNoOtherSession) {
  const std::size_t watching = connected_session("watching", 0, "raw", 20);
  world_->with([](FakeWorld& w) { return w.hold_replies = true; });
  offer(start_message("slow", 1));
  offer(offer_message("slow"));
  ASSERT_TRUE(world_->wait([](FakeWorld& w) { return w.held_replies.size() == 1; }));
  publish(0, 10.0);
  ASSERT_TRUE(samples_reach(watching, 1));
  publish(0, 12.0);
  ASSERT_TRUE(samples_reach(watching, 2));
  offer(start_message("gone", 2));
  offer(offer_message("gone"));
  ASSERT_TRUE(world_->wait([](FakeWorld& w) { return w.held_replies.size() == 2; }));
  offer(Json{{"type", "rtc_stop"}, {"sessionId", "gone"}});
  EXPECT_TRUE(replies().empty()) << "no answer while the stack has not replied";
  EXPECT_TRUE(closed(2));

  world_->release_replies();
  auto answer = next();
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["type"], "rtc_answer");
  EXPECT_EQ((*answer)["sessionId"], "slow");
  EXPECT_TRUE(replies().empty()) << "nothing for the session that ended";
  world_->set_state(1, rtc::PeerState::Connected);
  publish(1, 20.0);
  ASSERT_TRUE(samples_reach(1, 1));
  publish(0, 14.0);
  ASSERT_TRUE(samples_reach(watching, 3));
}

TEST_F(RtcWorker, SessionsThatDoNotConnectWithinTwelveSecondsEnd) {
  offer(start_message("slow"));
  offer(start_message("broken"));
  EXPECT_TRUE(replies().empty());
  world_->set_state(1, rtc::PeerState::Failed);
  auto stop = next();
  ASSERT_TRUE(stop);
  EXPECT_EQ(write_compact(*stop), R"({"reason":"native_connection_failed","sessionId":"broken","type":"rtc_stop"})");
  EXPECT_TRUE(closed(1));

  clock_->advance(12s);  // exactly twelve seconds still pass
  EXPECT_TRUE(replies().empty());
  world_->set_state(0, rtc::PeerState::Connecting);
  EXPECT_TRUE(replies().empty());
  EXPECT_FALSE(closed(0));
  clock_->advance(1ns);
  stop = next();
  ASSERT_TRUE(stop);
  EXPECT_EQ(write_compact(*stop), R"({"reason":"native_connection_failed","sessionId":"slow","type":"rtc_stop"})");
  EXPECT_TRUE(closed(0));
}

TEST_F(RtcWorker, EveryConnectedViewerOfASourceGetsEachAccessUnit) {
  const std::size_t slow = connected_session("ten", 0, "raw", 10);
  const std::size_t fast = connected_session("twenty", 0, "raw", 20);
  const std::size_t board = connected_session("board", 0, "warped", 5);

  // Frames two seconds apart are always due, however long encoding takes here.
  publish(0, 100.0);
  ASSERT_TRUE(samples_reach(slow, 1) && samples_reach(fast, 1) && samples_reach(board, 1));
  publish(0, 102.0);
  ASSERT_TRUE(samples_reach(fast, 2));
  ASSERT_TRUE(samples_reach(slow, 2));
  world_->with([&](FakeWorld& w) {
    const auto& a = *w.peers[slow];
    const auto& b = *w.peers[fast];
    EXPECT_EQ(a.samples, b.samples) << "one encoding for all viewers of the source";
    // Each new viewer asks for a key frame; one request is served per picture.
    EXPECT_TRUE(is_key_unit(a.samples[0]));
    EXPECT_TRUE(is_key_unit(a.samples[1]));
    EXPECT_TRUE(is_key_unit(w.peers[board]->samples[0]));
    // The first sample lasts one interval of the source's fastest viewer, the next the capture gap.
    EXPECT_EQ(a.durations[0], 50ms);
    EXPECT_EQ(a.durations[1], 2s);
    return 0;
  });
  publish(0, 104.0);
  ASSERT_TRUE(samples_reach(fast, 3));
  EXPECT_FALSE(is_key_unit(world_->peer(fast)->samples[2]));

  // The viewer asks for a key frame (on the stack's thread): the next picture is one.
  world_->fire_picture_loss(fast);
  publish(0, 106.0);
  ASSERT_TRUE(samples_reach(fast, 4));
  EXPECT_TRUE(is_key_unit(world_->peer(fast)->samples[3]));
  publish(0, 108.0);
  ASSERT_TRUE(samples_reach(fast, 5));
  EXPECT_FALSE(is_key_unit(world_->peer(fast)->samples[4]));
  EXPECT_EQ(world_->samples(slow), 5u);

  const Json status = media_->with([](const media::MediaState& s) { return s.webrtc_status; });
  EXPECT_EQ(status["sessions"], 3);
  EXPECT_EQ(status["active_sources"], 2);
  EXPECT_EQ(status["encoder"], "OpenH264");
  EXPECT_EQ(status["encoder_threads"], 1);
  EXPECT_EQ(status["source_size"], 640);
  EXPECT_TRUE(status["last_encode_ms"].is_number_float());
  EXPECT_EQ(status["uses_existing_capture"], true);
}

TEST_F(RtcWorker, AViewerJoiningARunningSourceStartsWithAKeyFrame) {
  const std::size_t first = connected_session("first", 0, "raw", 20);
  publish(0, 50.0);
  ASSERT_TRUE(samples_reach(first, 1));
  offer(start_message("second", 0, "raw", 20));
  offer(offer_message("second"));
  ASSERT_TRUE(next());  // its answer
  // While the second viewer connects the source goes on without a key frame for it.
  publish(0, 52.0);
  ASSERT_TRUE(samples_reach(first, 2));
  EXPECT_FALSE(is_key_unit(world_->peer(first)->samples[1]));
  world_->set_state(1, rtc::PeerState::Connected);
  publish(0, 54.0);
  ASSERT_TRUE(samples_reach(1, 1));
  ASSERT_TRUE(samples_reach(first, 3));
  EXPECT_TRUE(is_key_unit(world_->peer(1)->samples[0])) << "its first picture is a key frame";
  EXPECT_EQ(world_->peer(1)->samples[0], world_->peer(first)->samples[2]);
}

TEST_F(RtcWorker, OnlyFreshNewFramesAreRendered) {
  const std::size_t viewer = connected_session("v", 1, "raw", 20);
  publish(1, 200.0);
  ASSERT_TRUE(samples_reach(viewer, 1));
  clock_->advance(500ms);  // the frame sent is now half a second old: it stays sent
  publish(1, 202.0, std::nullopt, 500ms);  // exactly half a second old: still fresh
  ASSERT_TRUE(samples_reach(viewer, 2));
  publish(1, 204.0, std::nullopt, 500ms + 1ns);  // too old
  publish(1, 206.0);
  ASSERT_TRUE(samples_reach(viewer, 3));
  EXPECT_EQ(rendered(), (std::vector<int>{1, 2, 4})) << "frame 3 was too old, and none was rendered twice";
}

TEST_F(RtcWorker, ARenderingFailureEndsOnlyTheViewersOfItsSource) {
  const std::size_t raw = connected_session("raw", 1, "raw", 20);
  const std::size_t warped = connected_session("warped", 1, "warped", 20);
  const std::size_t other = connected_session("other", 2, "warped", 20);
  publish(1, 300.0, Json{{"K", "broken"}, {"dist", {0, 0, 0, 0, 0}}});
  publish(2, 300.0);
  auto stop = next();
  ASSERT_TRUE(stop);
  EXPECT_EQ(write_compact(*stop), R"({"reason":"native_encode_failed","sessionId":"warped","type":"rtc_stop"})");
  EXPECT_TRUE(samples_reach(raw, 1));
  EXPECT_TRUE(samples_reach(other, 1));
  EXPECT_TRUE(closed(warped));
  EXPECT_FALSE(closed(raw));
  EXPECT_EQ(media_->with([](const media::MediaState& s) { return s.webrtc_rate; }),
            (std::array<std::uint32_t, 6>{0, 20, 0, 0, 0, 20}));
}

TEST_F(RtcWorker, ReleasingTheHandleClosesEverythingWithoutStops) {
  connected_session("a", 0, "raw", 20);
  connected_session("b", 0, "warped", 20);
  publish(0, 10.0);
  ASSERT_TRUE(samples_reach(1, 1));
  EXPECT_EQ(media_->with([](const media::MediaState& s) { return s.webrtc_status["sessions"]; }), 2);
  handle_.reset();
  // The status is idle at once, whatever the worker is doing.
  EXPECT_EQ(write_compact(media_->with([](const media::MediaState& s) { return s.webrtc_status; })),
            R"({"sessions":0,"transport":"webrtc-h264"})");
  EXPECT_EQ(media_->with([](const media::MediaState& s) { return s.webrtc_rate; }), (std::array<std::uint32_t, 6>{}));
  EXPECT_TRUE(cloud::wait_for_detached_threads(30s));
  EXPECT_TRUE(closed(0) && closed(1));
}

TEST_F(RtcWorker, ABusyWorkerRefusesOffersBeyondItsInbox) {
  world_->with([](FakeWorld& w) { return w.hold_creation = true; });
  offer(start_message("held"));
  ASSERT_TRUE(world_->wait([](FakeWorld& w) { return w.creating == 1; })) << "the worker is inside the start";
  for (std::size_t i = 0; i < cloud::kInboxCapacity; ++i) {
    ASSERT_TRUE(handle_->offer(Json{{"type", "rtc_stop"}, {"sessionId", "x"}})) << i;
  }
  EXPECT_FALSE(handle_->offer(start_message("late"))) << "the 65th message waiting";
  world_->with([](FakeWorld& w) { return w.hold_creation = false; });
  EXPECT_TRUE(replies().empty());
  EXPECT_EQ(world_->with([](FakeWorld& w) { return w.peers.size(); }), 1u);
}

TEST(RtcWorkerStart, FailuresComeBackAsTheWorkersOwnText) {
  auto media = std::make_shared<media::SharedMediaState>();
  auto missing = rtc::spawn_worker({"/nonexistent/liborvane_native.so", media, nullptr, {}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "Native DLL: /nonexistent/liborvane_native.so");

  StandinLibrary library(Json::object());
  auto no_stack = rtc::spawn_worker({library.path(), media, nullptr, []() -> core::Result<std::shared_ptr<rtc::Stack>> {
                                       return core::Error("RTC_GSTREAMER_ELEMENT_MISSING: webrtcbin");
                                     }});
  ASSERT_FALSE(no_stack.ok());
  EXPECT_EQ(no_stack.error().text(), "RTC_GSTREAMER_ELEMENT_MISSING: webrtcbin");
  EXPECT_TRUE(cloud::wait_for_detached_threads(30s));
  EXPECT_TRUE(media->with([](const media::MediaState& s) { return s.webrtc_status.is_null(); }));
}

}  // namespace
}  // namespace orv::testing
