// GStreamer's peer connection answering offers as Chromium writes them, on this machine without a
// network peer (so without connectivity): the answer, candidates and closing.
#include "rtc/gst_stack.h"

#include "rtc/offers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>

namespace orv::testing {
namespace {

class RtcGstPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto stack = rtc::gstreamer_stack();
    ASSERT_TRUE(stack.ok()) << stack.error().text();
    stack_ = *stack;
  }

  std::unique_ptr<rtc::PeerConnection> peer(rtc::PeerConfig config = {}) {
    rtc::PeerEvents events;
    events.local_candidate = [this](std::optional<rtc::IceCandidateInit> candidate) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (candidate) candidates_.push_back(*candidate);
    };
    auto created = stack_->create_peer(config, std::move(events));
    EXPECT_TRUE(created.ok()) << (created.ok() ? "" : created.error().text());
    return created.ok() ? std::move(*created) : nullptr;
  }

  // A negotiation step's reply, which GStreamer gives on its own thread (or at once); an
  // unanswered step fails the test after 20 s.
  template <typename Value, typename Start>
  static Value reply_of(Start start) {
    auto promise = std::make_shared<std::promise<Value>>();
    start([promise](Value value) { promise->set_value(std::move(value)); });
    auto future = promise->get_future();
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the stack did not answer";
      return Value(core::Error("no answer"));
    }
    return future.get();
  }
  static core::Status set_offer(rtc::PeerConnection& c, const std::string& sdp) {
    return reply_of<core::Status>([&](auto done) { c.set_remote_offer(sdp, done); });
  }
  static core::Result<std::string> answer_of(rtc::PeerConnection& c) {
    return reply_of<core::Result<std::string>>([&](auto done) { c.create_answer(done); });
  }
  static core::Status set_answer(rtc::PeerConnection& c, const std::string& sdp) {
    return reply_of<core::Status>([&](auto done) { c.set_local_answer(sdp, done); });
  }

  static bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  std::shared_ptr<rtc::Stack> stack_;
  std::mutex mutex_;
  std::vector<rtc::IceCandidateInit> candidates_;
};

TEST_F(RtcGstPeer, AnswersWithTheOfferedH264FormatSendOnly) {
  auto connection = peer();
  ASSERT_TRUE(connection);
  EXPECT_EQ(connection->state(), rtc::PeerState::New);
  EXPECT_FALSE(connection->has_remote_description());
  ASSERT_TRUE(set_offer(*connection, browser_offer()).ok());
  EXPECT_TRUE(connection->has_remote_description());
  auto answer = answer_of(*connection);
  ASSERT_TRUE(answer.ok()) << answer.error().text();
  const auto lines = media_attributes(*answer);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "m=video 9 UDP/TLS/RTP/SAVPF 108");
  EXPECT_TRUE(has(lines, "a=rtpmap:108 H264/90000"));
  EXPECT_TRUE(has(lines, "a=fmtp:108 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f"));
  EXPECT_TRUE(has(lines, "a=rtcp-fb:108 nack pli"));
  EXPECT_TRUE(has(lines, "a=sendonly"));
  ASSERT_TRUE(set_answer(*connection, *answer).ok());
  connection->close();
  EXPECT_EQ(connection->state(), rtc::PeerState::Closed);
  connection->close();  // twice is harmless
  EXPECT_FALSE(connection->write_sample(std::vector<std::uint8_t>{0, 0, 0, 1, 0x65}, std::chrono::milliseconds(50)));
}

TEST_F(RtcGstPeer, OffersWithoutUsableH264AreRefused) {
  struct Case {
    const char* what;
    std::string sdp;
  };
  const std::vector<Case> cases{
      {"the bare version line", "v=0"},
      {"VP8 only", browser_offer({{96, "VP8", ""}})},
      {"H.264 without packetization mode 1",
       browser_offer({{104, "H264", "packetization-mode=0;profile-level-id=42e01f"}})},
      {"text that is no SDP", "v=0\r\nthis is not sdp\r\n"},
  };
  for (const Case& c : cases) {
    auto connection = peer();
    ASSERT_TRUE(connection);
    EXPECT_FALSE(set_offer(*connection, c.sdp).ok()) << c.what;
    EXPECT_FALSE(connection->has_remote_description()) << c.what;
  }
}

TEST_F(RtcGstPeer, ASecondOfferIsRefused) {
  auto connection = peer();
  ASSERT_TRUE(connection);
  ASSERT_TRUE(set_offer(*connection, browser_offer()).ok());
  EXPECT_EQ(set_offer(*connection, browser_offer()).error().text(), "RTC_RENEGOTIATION_UNSUPPORTED");
}

TEST_F(RtcGstPeer, RemoteCandidatesAreCheckedBeforeTheStackSeesThem) {
  auto connection = peer();
  ASSERT_TRUE(connection);
  const std::string good = "candidate:842163049 1 udp 1677729535 10.77.0.1 54321 typ srflx raddr 0.0.0.0 rport 0 "
                           "generation 0 ufrag Kc2a network-cost 999";
  EXPECT_FALSE(connection->add_ice_candidate({good, "0", 0, std::nullopt}).ok()) << "before the offer";
  ASSERT_TRUE(set_offer(*connection, browser_offer()).ok());
  struct Case {
    rtc::IceCandidateInit candidate;
    bool accepted;
  };
  const std::vector<Case> cases{
      {{good, "0", 0, "Kc2a"}, true},
      {{good, "0", std::nullopt, std::nullopt}, true},
      {{good.substr(10), std::nullopt, 0, std::nullopt}, true},
      {{"", std::nullopt, std::nullopt, std::nullopt}, true},  // the end of the viewer's candidates
      {{good, "1", std::nullopt, std::nullopt}, false},
      {{good, std::nullopt, 1, std::nullopt}, false},
      {{good, std::nullopt, std::nullopt, std::nullopt}, false},
      {{"candidate:1 1 udp 1 10.0.0.1 70000 typ host", std::nullopt, 0, std::nullopt}, false},
      {{"candidate:1 1 sctp 1 10.0.0.1 5000 typ host", std::nullopt, 0, std::nullopt}, false},
      {{"candidate:1 1 udp 1 10.0.0.1 5000 typ nearby", std::nullopt, 0, std::nullopt}, false},
      {{"candidate:1 1 udp 1 10.0.0.1 5000 typ host raddr", std::nullopt, 0, std::nullopt}, false},
      {{"candidate:1 1 udp 1 10.0.0.1;rm 5000 typ host", std::nullopt, 0, std::nullopt}, false},
      {{"garbage", std::nullopt, 0, std::nullopt}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(connection->add_ice_candidate(c.candidate).ok(), c.accepted) << c.candidate.candidate;
  }
}

TEST_F(RtcGstPeer, IceServersAndRelayPolicyAreTaken) {
  rtc::PeerConfig relayed;
  relayed.ice_servers = {{{"stun:10.77.0.9:3478", "turn:10.77.0.9:3478?transport=udp"}, "user", "secret"}};
  relayed.relay_only = true;
  auto connection = peer(relayed);
  ASSERT_TRUE(connection);
  EXPECT_TRUE(set_offer(*connection, browser_offer()).ok());

  rtc::PeerConfig broken;
  broken.ice_servers = {{{"turn:host/../x"}, "u", "c"}};
  EXPECT_EQ(stack_->create_peer(broken, {}).error().text(), "RTC_ICE_URL_INVALID: turn:host/../x");
}

}  // namespace
}  // namespace orv::testing
