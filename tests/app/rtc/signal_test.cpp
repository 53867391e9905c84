// The signalling readers and writers, the pacing rules and the text forms of ICE servers, offers
// and candidates that GStreamer's stack uses, as plain values.
#include "rtc/pacing.h"
#include "rtc/sdp_text.h"
#include "rtc/signal.h"
#include "cloud/webrtc_worker.h"

#include "rtc/offers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orv::testing {
namespace {

using core::json::Json;
using core::json::write_compact;

Json start(Json changes = Json::object()) {
  Json message{{"type", "rtc_start"}, {"sessionId", "s-1"}, {"camera", 0}, {"view", "raw"},
               {"iceServers", Json::array()}};
  for (auto& [key, value] : changes.items()) {
    if (value.is_null()) {
      message.erase(key);
    } else {
      message[key] = value;
    }
  }
  return message;
}

TEST(RtcSignalReaders, StartFieldsAcceptOnlyWellFormedStarts) {
  struct Case {
    const char* what;
    Json changes;
    bool accepted;
  };
  const Json eight = Json::array({Json::object(), Json::object(), Json::object(), Json::object(), Json::object(),
                                  Json::object(), Json::object(), Json::object()});
  Json nine = eight;
  nine.push_back(Json::object());
  const std::vector<Case> cases{
      {"plain start", Json::object(), true},
      {"64-byte id", {{"sessionId", std::string(30, 'a') + std::string(30, 'Z') + "0-9-"}}, true},
      {"empty id", {{"sessionId", ""}}, false},
      {"65-byte id", {{"sessionId", std::string(65, 'a')}}, false},
      {"underscore", {{"sessionId", "a_b"}}, false},
      {"space", {{"sessionId", "a b"}}, false},
      {"non-ASCII letter", {{"sessionId", "caf\u00e9"}}, false},
      {"id not a text", {{"sessionId", 5}}, false},
      {"camera 2", {{"camera", 2}}, true},
      {"camera 3", {{"camera", 3}}, false},
      {"camera -1", {{"camera", -1}}, false},
      {"camera 1.0", {{"camera", 1.0}}, false},
      {"camera \"1\"", {{"camera", "1"}}, false},
      {"view warped", {{"view", "warped"}}, true},
      {"view Warped", {{"view", "Warped"}}, false},
      {"view RAW", {{"view", "RAW"}}, false},
      {"eight ICE servers", {{"iceServers", eight}}, true},
      {"nine ICE servers", {{"iceServers", nine}}, false},
      {"no ICE servers", {{"iceServers", nullptr}}, false},
      {"ICE servers an object", {{"iceServers", Json::object()}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(rtc::start_fields(start(c.changes)), c.accepted) << c.what;
}

TEST(RtcSignalReaders, StartValuesFollowTheMessage) {
  const std::vector<std::pair<Json, std::uint32_t>> fps{
      {nullptr, 20}, {0, 5}, {3, 5}, {5, 5}, {12, 12}, {24, 24}, {30, 24}, {7.5, 20}, {-3, 20}, {"15", 20}};
  for (const auto& [given, expected] : fps) {
    EXPECT_EQ(rtc::start_fps(start({{"fps", given}})), expected) << given.dump();
  }
  EXPECT_EQ(rtc::start_source(start({{"camera", 2}, {"view", "warped"}})), 5u);
  EXPECT_EQ(rtc::start_source(start({{"camera", 0}, {"view", "raw"}})), 0u);
  EXPECT_EQ(rtc::start_source(start({{"camera", 1}, {"view", "raw"}})), 1u);
  EXPECT_TRUE(rtc::start_relay_only(start({{"relayOnly", true}})));
  for (const Json& other : {Json("true"), Json(1), Json(false)}) {
    EXPECT_FALSE(rtc::start_relay_only(start({{"relayOnly", other}}))) << other.dump();
  }
  EXPECT_EQ(rtc::session_key(Json{{"sessionId", "abc"}}), "abc");
  EXPECT_EQ(rtc::session_key(Json{{"sessionId", 7}}), "");
  EXPECT_EQ(rtc::session_key(Json{{"type", "rtc_stop"}}), "");
}

TEST(RtcSignalReaders, OfferTextMustLookLikeSdp) {
  EXPECT_TRUE(rtc::offer_sdp_acceptable("v=0"));
  EXPECT_TRUE(rtc::offer_sdp_acceptable("v=0" + std::string(65536 - 3, 'x')));
  EXPECT_FALSE(rtc::offer_sdp_acceptable("v=0" + std::string(65537 - 3, 'x')));
  EXPECT_FALSE(rtc::offer_sdp_acceptable("V=0\r\n"));
  EXPECT_FALSE(rtc::offer_sdp_acceptable("\r\nv=0"));
  EXPECT_FALSE(rtc::offer_sdp_acceptable("v="));
  EXPECT_FALSE(rtc::offer_sdp_acceptable(Json(12)));
  EXPECT_FALSE(rtc::offer_sdp_acceptable(Json()));
}

TEST(RtcSignalReaders, CandidatesAreReadMemberByMember) {
  auto full = rtc::candidate_from_json(
      Json{{"candidate", "candidate:1 1 UDP 1 10.0.0.1 5000 typ host"}, {"sdpMid", "0"}, {"sdpMLineIndex", 65535},
           {"usernameFragment", "u"}, {"extra", 1}});
  ASSERT_TRUE(full.ok()) << full.error().text();
  EXPECT_EQ(full->sdp_mline_index, 65535);
  EXPECT_EQ(full->sdp_mid, "0");
  EXPECT_EQ(write_compact(rtc::candidate_to_json(*full)),
            R"({"candidate":"candidate:1 1 UDP 1 10.0.0.1 5000 typ host","sdpMLineIndex":65535,"sdpMid":"0","usernameFragment":"u"})");

  auto bare = rtc::candidate_from_json(Json{{"candidate", "c"}, {"sdpMid", nullptr}});
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(write_compact(rtc::candidate_to_json(*bare)),
            R"({"candidate":"c","sdpMLineIndex":null,"sdpMid":null,"usernameFragment":null})");

  for (const Json& index : {Json(65536), Json(-1), Json(0.5), Json("0")}) {
    EXPECT_FALSE(rtc::candidate_from_json(Json{{"candidate", "c"}, {"sdpMLineIndex", index}}).ok()) << index.dump();
  }
  EXPECT_FALSE(rtc::candidate_from_json(Json{{"sdpMid", "0"}}).ok());
  EXPECT_FALSE(rtc::candidate_from_json(Json{{"candidate", 3}}).ok());
  EXPECT_FALSE(rtc::candidate_from_json(Json{{"candidate", "c"}, {"sdpMid", 0}}).ok());
  EXPECT_FALSE(rtc::candidate_from_json(Json("c")).ok());
}

TEST(RtcSignalReaders, IceServersNeedEveryMember) {
  auto stun = rtc::ice_server_list(Json::array({{{"urls", {"stun:10.1.0.1:3478"}}, {"username", ""}, {"credential", ""}}}));
  ASSERT_TRUE(stun.ok());
  EXPECT_EQ(stun->at(0).urls, std::vector<std::string>{"stun:10.1.0.1:3478"});

  EXPECT_EQ(rtc::ice_server_list(Json()).error().text(), "invalid type: expected a sequence");
  EXPECT_FALSE(rtc::ice_server_list(Json::array({{{"urls", "stun:a"}, {"username", ""}, {"credential", ""}}})).ok());
  EXPECT_FALSE(rtc::ice_server_list(Json::array({{{"urls", {"stun:a"}}, {"username", ""}}})).ok());
  EXPECT_FALSE(rtc::ice_server_list(Json::array({{{"urls", {"stun:a"}}, {"username", 1}, {"credential", ""}}})).ok());

  auto servers = [](std::vector<std::string> urls) { return std::vector<rtc::IceServer>{{std::move(urls), "", ""}}; };
  EXPECT_FALSE(rtc::relay_configured(servers({"stun:a", "stuns:b"})));
  EXPECT_FALSE(rtc::relay_configured(servers({"TURN:a"})));
  EXPECT_TRUE(rtc::relay_configured(servers({"stun:a", "turns:b"})));
  EXPECT_TRUE(rtc::relay_configured(servers({"turn:"})));
  EXPECT_FALSE(rtc::relay_configured({}));
}

TEST(RtcSignalReaders, AnswersCarryTheBoardViewOnlyForWarpedSources) {
  const Json raw = rtc::answer_message("s-1", "v=0", 2);
  EXPECT_EQ(write_compact(raw), R"({"geometry":null,"sdp":"v=0","sessionId":"s-1","type":"rtc_answer"})");
  const Json warped = rtc::answer_message("s-2", "v=0", 3);
  EXPECT_EQ(write_compact(warped["geometry"]),
            R"({"axes":"BULL_ORIGIN_X_RIGHT_Y_UP_MM","boardToImage":[1.4222222222222223,0,320.0,0,-1.4222222222222223,320.0,0,0,1],)"
            R"("doubleRadiusMm":170,"extentRadiusMm":225.0,"height":640,"outerRadiusMm":225,"outerRadiusSource":"NOMINAL",)"
            R"("pixelCoordinates":"PIXEL_INDEX_CENTERS","revision":"warped-640-225","version":1,"view":"warped","width":640})");
  EXPECT_EQ(write_compact(rtc::stop_message("", "native_negotiation_failed")),
            R"({"reason":"native_negotiation_failed","sessionId":"","type":"rtc_stop"})");
  EXPECT_TRUE(cloud::is_signal_message(Json{{"type", "rtc_ice"}}));
  EXPECT_FALSE(cloud::is_signal_message(Json{{"type", "rtc_answer"}}));
}

// Sends of a source fed by a camera at `camera_fps` for `seconds`, asked for `fps`; each frame
// arrives `jitter(i)` seconds late on the capture clock.
template <typename Jitter>
int paced_sends(double camera_fps, std::uint32_t fps, double seconds, Jitter jitter) {
  rtc::SourcePacing pacing;
  const double interval = rtc::frame_interval(fps, 1, 0.0);
  int sent = 0;
  for (int i = 0; i < static_cast<int>(camera_fps * seconds); ++i) {
    const double captured = 100.0 + i / camera_fps + jitter(i);
    if (!pacing.due(captured, interval)) continue;
    pacing.advance(captured, interval);
    ++sent;
  }
  return sent;
}

TEST(RtcPacing, KeepsTheRateAskedForOnTheCamerasClock) {
  const auto steady = [](int) { return 0.0; };
  // Capture times wobble by up to 8 ms either way, as a reader's do.
  const auto wobbly = [](int i) { return 0.008 * std::sin(i * 2.3); };
  struct Case {
    double camera_fps;
    std::uint32_t fps;
    int expected;  // over 10 s
  };
  for (const Case& c : std::vector<Case>{{30, 20, 200}, {30, 10, 100}, {30, 15, 150}, {30, 24, 240}, {30, 5, 50},
                                         {25, 20, 200}, {20, 20, 200}, {60, 12, 120}}) {
    for (const auto& [name, jitter] : {std::pair<const char*, std::function<double(int)>>{"steady", steady},
                                       {"wobbly", wobbly}}) {
      const int sent = paced_sends(c.camera_fps, c.fps, 10.0, jitter);
      EXPECT_NEAR(sent, c.expected, 2) << c.camera_fps << " fps camera asked for " << c.fps << " (" << name << ")";
    }
  }
  // A camera slower than the rate asked for sends every frame.
  EXPECT_EQ(paced_sends(15, 24, 10.0, steady), 150);
}

TEST(RtcPacing, StartsAgainAfterAStallWithoutABurst) {
  rtc::SourcePacing pacing;
  const double interval = rtc::frame_interval(10, 1, 0.0);
  ASSERT_TRUE(pacing.due(50.0, interval));
  pacing.advance(50.0, interval);
  EXPECT_FALSE(pacing.due(50.05, interval));
  // Three seconds without frames: the next one is due, and the grid restarts from it.
  ASSERT_TRUE(pacing.due(53.0, interval));
  pacing.advance(53.0, interval);
  EXPECT_DOUBLE_EQ(*pacing.next_due(), 53.1);
  EXPECT_FALSE(pacing.due(53.0333, interval));
}

TEST(RtcPacing, IntervalAndSampleDurations) {
  EXPECT_DOUBLE_EQ(rtc::frame_interval(20, 1, 0.0), 0.05);
  // Three sources each taking 40 ms per picture: 0.48 s.
  EXPECT_DOUBLE_EQ(rtc::frame_interval(20, 3, 40.0), 0.48);
  EXPECT_DOUBLE_EQ(rtc::frame_interval(5, 6, 1000.0), 2.0);
  EXPECT_DOUBLE_EQ(rtc::sample_seconds(10.5, 0.0, 20), 0.05);
  EXPECT_DOUBLE_EQ(rtc::sample_seconds(10.5, 10.4, 20), 0.1 + (10.5 - 10.4 - 0.1));
  EXPECT_DOUBLE_EQ(rtc::sample_seconds(10.5, 10.5, 20), 1.0 / 120.0);
  EXPECT_DOUBLE_EQ(rtc::sample_seconds(20.0, 10.5, 20), 2.0);
}

TEST(RtcGstForms, IceServersBecomeWebrtcbinUris) {
  auto uris = rtc::gstreamer_ice_uris({{{"stun:10.1.0.1:3478", "stun:second.example:19302"}, "", ""},
                                       {{"turn:turn.example?transport=udp", "turns:[fd00::1]:443?transport=tcp"},
                                        "board user", "p@ss:w/rd"}});
  ASSERT_TRUE(uris.ok()) << uris.error().text();
  EXPECT_EQ(uris->stun, "stun://10.1.0.1:3478");
  ASSERT_EQ(uris->turn.size(), 2u);
  EXPECT_EQ(uris->turn[0], "turn://board%20user:p%40ss%3Aw%2Frd@turn.example:3478?transport=udp");
  EXPECT_EQ(uris->turn[1], "turns://board%20user:p%40ss%3Aw%2Frd@[fd00::1]:443?transport=tcp");

  for (const char* bad : {"http://a", "turn:evil@host", "turn:host/path", "stun:host:0", "stun:host:99999",
                          "turn:host?transport=sctp", "stun:host?transport=udp", "turn:", "stun:[zz]:1", "stunhost"}) {
    EXPECT_FALSE(rtc::gstreamer_ice_uris({{{bad}, "u", "c"}}).ok()) << bad;
  }
  auto none = rtc::gstreamer_ice_uris({});
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->stun.has_value());
}

TEST(RtcGstForms, CandidateSyntax) {
  for (const char* good : {"candidate:1 1 udp 2122260223 10.77.0.1 51000 typ host",
                           "candidate:842163049 1 UDP 1677729535 192.0.2.7 54321 typ srflx raddr 0.0.0.0 rport 0",
                           "candidate:3 1 TCP 1010827519 10.77.0.2 9 typ host tcptype active",
                           "4 2 udp 1 fd00::1 5000 typ relay",
                           "candidate:a+/B 1 udp 1 host-1.local 5000 typ host generation 0"}) {
    EXPECT_TRUE(rtc::ice_candidate_syntax(good)) << good;
  }
  for (const char* bad : {"", "candidate:", "candidate:1 1 udp 1 10.0.0.1 5000 typ", "candidate:1 0 udp 1 10.0.0.1 5000 typ host",
                          "candidate:1 1 udp 4294967296 10.0.0.1 5000 typ host", "candidate:1 1 udp 1 10.0.0.1 -1 typ host",
                          "candidate:1 1 udp 1 10.0.0.1 5000 type host", "candidate:1 1 udp 1 10.0.0.1 5000 typ host raddr",
                          "candidate:1 1 udp 1 10.0.0.1\n 5000 typ host", "candidate:x_y 1 udp 1 10.0.0.1 5000 typ host"}) {
    EXPECT_FALSE(rtc::ice_candidate_syntax(bad)) << bad;
  }
}

TEST(RtcGstForms, OfferedPayloadTypePrefersConstrainedBaseline) {
  EXPECT_EQ(rtc::offered_h264_payload_type(browser_offer()), 108);
  EXPECT_EQ(rtc::offered_h264_payload_type(browser_offer({{96, "VP8", ""},
                                                          {102, "H264", "packetization-mode=1;profile-level-id=42001f"},
                                                          {116, "H264", "packetization-mode=1;profile-level-id=4d001f"}})),
            102);
  EXPECT_FALSE(rtc::offered_h264_payload_type(browser_offer({{96, "VP8", ""},
                                                             {104, "H264", "packetization-mode=0;profile-level-id=42e01f"},
                                                             {116, "H264", "packetization-mode=1;profile-level-id=4d001f"}}))
                   .has_value());
  EXPECT_FALSE(rtc::offered_h264_payload_type("v=0").has_value());
  EXPECT_FALSE(rtc::offered_h264_payload_type(browser_offer({{96, "VP8", ""}})).has_value());
}

}  // namespace
}  // namespace orv::testing
