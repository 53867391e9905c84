// The WebRTC worker behind the board socket, as the session starts it: the cloud double enables
// WebRTC at "auth_ok", the board announces its video, and signalling from the web game reaches a
// real worker on GStreamer's stack (the scripted stand-in library renders). Each failure ends as
// the protocol says, and when the board socket's connection goes the worker ends with it.
#include "cloud/board_fixture.h"
#include "rtc/offers.h"
#include "rtc/spawn.h"
#include "support/standin.h"

#include <gtest/gtest.h>

namespace orv::testing {
namespace {

using namespace std::chrono_literals;
using core::json::write_compact;

// Brings up a signed-in board session with a real WebRTC worker. The tests play the web game by
// sending through the cloud double, then read the board's replies there and the worker's effect in
// the shared media state.
class RtcBoardSignalling : public BoardSocketFixture {
 protected:
  void SetUp() override {
    BoardSocketFixture::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the code below would go on with a half-built fixture.
    if (HasFatalFailure()) return;  // the double or the sign-in did not come up
    cloud_double::BoardAuthPolicy auth;
    auth.webrtc_version = 1;
    // The policy and the port must both be in place before start(): the reply to the sign-in
    // enables WebRTC, and the session needs the port to start the worker.
    cloud_->set_board_auth(auth);
    rtc::attach_webrtc_port(ports_, {library_.path(), media_, clock_, {}});
    start();
    ASSERT_TRUE(cloud_->wait_for_board_messages("rtc_publisher_ready", 1, 20s));
    ASSERT_EQ(cloud::running_detached_threads(), 1u) << "the worker runs";
  }

  void send(const Json& message) { cloud_->socket_send("/ws/board", write_compact(message)); }

  // The board's next message of `type` after the `already` ones, parsed.
  std::optional<Json> board_message(const std::string& type, std::size_t already) {
    // The double keeps all messages it received, so the count is cumulative: with two already
    // seen, this waits for a third and returns index 2. After 20 s without it the result is empty.
    if (!cloud_->wait_for_board_messages(type, already + 1, 20s)) return std::nullopt;
    return cloud_->board_messages(type)[already];
  }

  void start_session(const std::string& id) {
    send({{"type", "rtc_start"}, {"sessionId", id}, {"camera", 1}, {"view", "warped"}, {"fps", 15},
          {"iceServers", Json::array({{{"urls", {"stun:10.77.0.9:3478"}}, {"username", ""}, {"credential", ""}}})}});
  }

  Json webrtc_status() { return media_->with([](const media::MediaState& s) { return s.webrtc_status; }); }

  StandinLibrary library_{Json::object()};
  std::shared_ptr<media::SharedMediaState> media_ = std::make_shared<media::SharedMediaState>();
};

TEST_F(RtcBoardSignalling, AnOfferIsAnsweredAndAStopEndsTheSession) {
  start_session("s-1");
  const std::string candidate = "candidate:1 1 udp 2122260223 10.77.0.1 51000 typ host generation 0";
  // Sent before the offer on purpose: a candidate that arrives early must not disturb the
  // negotiation.
  send({{"type", "rtc_ice"}, {"sessionId", "s-1"}, {"candidate", {{"candidate", candidate}, {"sdpMLineIndex", 0}}}});
  send({{"type", "rtc_offer"}, {"sessionId", "s-1"}, {"sdp", browser_offer()}});
  const auto answer = board_message("rtc_answer", 0);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["sessionId"], "s-1");
  EXPECT_EQ((*answer)["geometry"], media::geometry_json(640, 225.0));
  const auto lines = media_attributes((*answer)["sdp"].get<std::string>());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "a=sendonly"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "a=rtpmap:108 H264/90000"), lines.end());
  // The six rates are the three cameras' raw views followed by their warped views: camera 1 warped
  // is 3 + 1 = 4, and holds the 15 fps asked for.
  EXPECT_EQ(media_->with([](const media::MediaState& s) { return s.webrtc_rate[4]; }), 15u);

  send({{"type", "rtc_stop"}, {"sessionId", "s-1"}});
  // No reply marks the end of a stopped session, so the test polls the rate until it falls back to
  // 0.
  ASSERT_TRUE(eventually([&] { return media_->with([](const media::MediaState& s) { return s.webrtc_rate[4] == 0; }); }));
  EXPECT_EQ(write_compact(webrtc_status()), R"({"sessions":0,"transport":"webrtc-h264"})");
  // Leaves time for an unwanted reply to arrive; checking at once could pass too early.
  settle();
  EXPECT_TRUE(cloud_->board_messages("rtc_stop").empty()) << "a stop from the web game is not answered";
}

TEST_F(RtcBoardSignalling, BadOffersAndCandidatesEndTheirSession) {
  struct Case {
    const char* what;
    Json message;  // after the session's start
  };
  const std::vector<Case> cases{
      {"an upper-case version line", {{"type", "rtc_offer"}, {"sessionId", "s"}, {"sdp", "V=0\r\n"}}},
      {"an offer without video", {{"type", "rtc_offer"}, {"sessionId", "s"}, {"sdp", "v=0"}}},
      {"an offer without H.264", {{"type", "rtc_offer"}, {"sessionId", "s"}, {"sdp", browser_offer({{96, "VP8", ""}})}}},
      {"a candidate that is no candidate",
       {{"type", "rtc_ice"}, {"sessionId", "s"}, {"candidate", {{"candidate", std::string(2049, 'x')}}}}},
  };
  // Counts the stops seen over all sessions, since each one uses the same id. The first round
  // passes 0 and waits for one message, the next passes 1 and waits for two.
  std::size_t stops = 0;
  for (const Case& c : cases) {
    start_session("s");
    send(c.message);
    const auto stop = board_message("rtc_stop", stops++);
    ASSERT_TRUE(stop) << c.what;
    EXPECT_EQ(write_compact(*stop), R"({"reason":"native_negotiation_failed","sessionId":"s","type":"rtc_stop"})") << c.what;
  }
  // A candidate the stack cannot read, queued before the offer, ends the session at the offer.
  start_session("s");
  // Well formed but for its type: "nearby" is not an ICE candidate type.
  send({{"type", "rtc_ice"}, {"sessionId", "s"}, {"candidate", {{"candidate", "candidate:1 1 udp 1 10.0.0.1 5000 typ nearby"}, {"sdpMLineIndex", 0}}}});
  send({{"type", "rtc_offer"}, {"sessionId", "s"}, {"sdp", browser_offer()}});
  const auto stop = board_message("rtc_stop", stops++);
  ASSERT_TRUE(stop);
  EXPECT_EQ((*stop)["reason"], "native_negotiation_failed");
  // Covers all five sessions of this test: none of them got as far as an answer.
  EXPECT_TRUE(cloud_->board_messages("rtc_answer").empty());
  EXPECT_EQ(write_compact(webrtc_status()), R"({"sessions":0,"transport":"webrtc-h264"})");
}

TEST_F(RtcBoardSignalling, ASessionThatNeverConnectsEndsAfterTwelveSeconds) {
  start_session("lonely");
  send({{"type", "rtc_offer"}, {"sessionId", "lonely"}, {"sdp", browser_offer()}});
  // The answer shows that the session is running before the clock moves; advancing earlier could
  // shift the start of its time limit.
  ASSERT_TRUE(board_message("rtc_answer", 0));
  // Exactly twelve seconds is still within the limit. The worker gets real time to look at the
  // clock, and only the further millisecond ends the session.
  clock_->advance(12s);
  settle();
  EXPECT_TRUE(cloud_->board_messages("rtc_stop").empty());
  clock_->advance(1ms);
  const auto stop = board_message("rtc_stop", 0);
  ASSERT_TRUE(stop);
  EXPECT_EQ(write_compact(*stop), R"({"reason":"native_connection_failed","sessionId":"lonely","type":"rtc_stop"})");
}

TEST_F(RtcBoardSignalling, TheWorkerEndsWithTheBoardSocketsConnection) {
  start_session("s-1");
  send({{"type", "rtc_offer"}, {"sessionId", "s-1"}, {"sdp", browser_offer()}});
  ASSERT_TRUE(board_message("rtc_answer", 0));
  cloud_->socket_drop("/ws/board");
  EXPECT_NE(end_text(), "<success>");
  // A detached thread cannot be joined, so the test waits for the count of running ones. Only
  // after that are the status and the rates below final.
  EXPECT_TRUE(cloud::wait_for_detached_threads(30s)) << "the worker closed its session and ended";
  EXPECT_EQ(write_compact(webrtc_status()), R"({"sessions":0,"transport":"webrtc-h264"})");
  // A value-initialised array is all zeros: no camera or view may keep a rate once the worker is
  // gone, although no rtc_stop was sent to it.
  EXPECT_EQ(media_->with([](const media::MediaState& s) { return s.webrtc_rate; }), (std::array<std::uint32_t, 6>{}));
}

}  // namespace
}  // namespace orv::testing
