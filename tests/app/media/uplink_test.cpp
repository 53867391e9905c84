// The media uplink over real TLS sockets: a board socket connection to the cloud double starts
// it at "auth_ok", the web game's stream requests reach the MediaState through the board socket,
// the test publishes frames as the service does, and the scripted stand-in library encodes them.
// Every timer runs on the fixture's manual clock.
#include "media/uplink.h"

#include "cloud/board_fixture.h"
#include "support/standin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

namespace orv::testing {
namespace {

using namespace std::chrono_literals;
using core::json::write_compact;

// Row by row, with the board origin at pixel (640, 360), the middle of a 1280 by 720 frame. The
// uneven entries make a transposed matrix show up in the encode call.
const std::array<double, 9> kHomography{2.0, 0.1, 640.0, -0.1, -2.0, 360.0, 0.0, 0.0, 1.0};
const Json kModel = {{"K", {900.0, 0.0, 640.0, 0.0, 900.0, 360.0, 0.0, 0.0, 1.0}},
                     {"dist", {-0.1, 0.01, 0.0, 0.0, 0.0}}};
constexpr const char* kMediaPath = "/ws/board-media";

// The board socket, the uplink and the test meet in media_: requests write rates and snapshot
// flags there, publish() fills the frame slots, and the uplink reads both and records what it
// sent. Timers need a step of the manual clock, while the 20 s limits are real time and only bound
// a failing test.
class MediaUplinkTest : public BoardSocketFixture {
 protected:
  void SetUp() override {
    BoardSocketFixture::SetUp();
    if (HasFatalFailure()) return;  // the double or the sign-in did not come up
    library_.emplace(Json::object());
    attach(library_->path());
  }

  void attach(const std::filesystem::path& library) {
    // Clears the ports of an earlier call, so a test can attach another library after SetUp. This
    // has to happen before start().
    ports_ = {};
    media::attach_media_ports(ports_, media_, {setup_.endpoint, library, clock_});
  }

  // Starts the board socket and waits until the uplink is streaming.
  void start_streaming() {
    start();
    ASSERT_TRUE(eventually([&] { return connected(); }));
  }
  bool connected() { return media_->with([](const media::MediaState& s) { return s.connected; }); }

  // Sends a request as the web game and returns the board's acknowledgement.
  Json request(const Json& message) {
    // The count taken before sending gives the index of this request's answer, which holds as long
    // as requests go out one at a time.
    const std::size_t before = cloud_->board_messages("ack").size();
    cloud_->socket_send("/ws/board", write_compact(message));
    EXPECT_TRUE(cloud_->wait_for_board_messages("ack", before + 1, 20s)) << message;
    const auto acks = cloud_->board_messages("ack");
    // Null if the answer did not arrive in time; the expectation above has then already failed.
    return acks.size() > before ? acks[before] : Json();
  }

  // Publishes a new frame of the camera, published `age` ago.
  void publish(std::size_t camera, std::chrono::milliseconds age = 0ms) {
    media::MediaFrame frame;
    frame.published_at = clock_->now() - age;
    // Each call makes a new number and timestamp, because publish_frame refuses a repeat. Frame 1
    // has the timestamp 101.0, and tests find a frame's encode call by this number. The count runs
    // across all cameras.
    frame.frame_number = ++frame_numbers_;
    frame.timestamp = 100.0 + frame_numbers_;
    frame.width = 1280;
    frame.height = 720;
    frame.board_to_image = kHomography;
    frame.camera_model = kModel;
    ASSERT_TRUE(media::publish_frame(*media_, camera, std::move(frame)));
  }

  // For pictures of several sources, whose order of arrival the tests leave open.
  std::multiset<std::uint8_t> first_byte_set() {
    const auto bytes = first_bytes();
    return {bytes.begin(), bytes.end()};
  }
  // In the order of arrival, so back() is the newest picture.
  std::vector<std::uint8_t> first_bytes() {
    std::vector<std::uint8_t> out;
    for (const auto& picture : cloud_->media_pictures()) out.push_back(picture.first_byte);
    return out;
  }
  // The stand-in's encode call for a frame number.
  Json encode_call(std::uint32_t frame) {
    for (const Json& call : library_->calls_of("orv_capture_jpeg_lens")) {
      if (call["frame"] == frame) return call;
    }
    // Null means that the library was never asked to encode this frame, which is how tests show
    // that a frame was passed over.
    return nullptr;
  }

  // Optional because it is created in SetUp, after the base fixture has come up.
  std::optional<StandinLibrary> library_;
  std::shared_ptr<media::SharedMediaState> media_ = std::make_shared<media::SharedMediaState>();
  std::uint32_t frame_numbers_ = 0;
};

TEST_F(MediaUplinkTest, AuthenticatesWithTheBoardSocketsGrant) {
  start_streaming();
  ASSERT_EQ(cloud_->media_auths().size(), 1u);
  Json auth = cloud_->media_auths()[0];
  const Json grant = auth["transportGrant"];
  ASSERT_TRUE(grant.is_string());
  // rfind with position 0 matches only at the start, so this checks the prefix.
  EXPECT_EQ(grant.get<std::string>().rfind("grant-", 0), 0u);
  // With the grant taken out, the rest must equal the board socket's own message field by field.
  auth.erase("transportGrant");
  const auto board_auths = cloud_->board_messages("auth");
  ASSERT_EQ(board_auths.size(), 1u);
  EXPECT_EQ(auth, board_auths[0]);
  EXPECT_EQ(auth["token"], signed_in_.token);
  EXPECT_EQ(auth["transportSession"], transport_session_);
}

// The first byte is the camera for a raw picture and 16 plus the camera for a warped one: raw
// camera 2 gives 2, warped camera 1 gives 17.
TEST_F(MediaUplinkTest, StreamsRawAndWarpedPicturesWithTheirFirstBytes) {
  start_streaming();
  const Json raw = request({{"type", "start_stream"}, {"camId", 2}, {"fps", 40}});
  EXPECT_EQ(raw["fps"], 30);
  EXPECT_EQ(raw["view"], "raw");
  EXPECT_EQ(raw["geometry"], nullptr);
  const Json warped = request({{"type", "start_warped_stream"}, {"camId", 1}, {"fps", 10}, {"profile", "surround-v1"}});
  EXPECT_EQ(warped["geometry"]["revision"], "warped-960-300");

  publish(2);  // frame 1
  publish(1);  // frame 2
  ASSERT_TRUE(cloud_->wait_for_media_pictures(2, 20s));
  EXPECT_EQ(first_byte_set(), (std::multiset<std::uint8_t>{2, 17}));
  for (const auto& picture : cloud_->media_pictures()) {
    EXPECT_TRUE(picture.authenticated);
    ASSERT_EQ(picture.jpeg.size(), 1000u);
    EXPECT_EQ(static_cast<unsigned char>(picture.jpeg[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(picture.jpeg[1]), 0xD8);
  }
  const Json raw_call = encode_call(1);
  EXPECT_EQ(raw_call["camera"], 2);
  EXPECT_EQ(raw_call["width"], 1280);
  EXPECT_EQ(raw_call["height"], 720);
  EXPECT_EQ(raw_call["time"], 101.0);
  // A raw picture is encoded without homography and lens model, although the published frame
  // carries both.
  EXPECT_TRUE(raw_call["board_to_image"].is_null());
  EXPECT_TRUE(raw_call["K"].is_null());
  const Json warped_call = encode_call(2);
  EXPECT_EQ(warped_call["camera"], 1);
  EXPECT_EQ(warped_call["board_to_image"], Json(kHomography));
  EXPECT_EQ(warped_call["K"], kModel["K"]);
  EXPECT_EQ(warped_call["dist"], kModel["dist"]);
  // The surround-v1 profile of the request reaches the library as the radius.
  EXPECT_EQ(warped_call["radius"], 300.0);

  // The uplink counts a picture once its send returned, which can be after the double has it.
  const auto counted = [&](int raw_frames, int warped_frames) {
    Json status;
    const auto until = std::chrono::steady_clock::now() + 20s;
    // Polls in real time because the count is raised on the uplink's thread. On a timeout the last
    // status is returned, so the caller's expectations show which value was wrong.
    do {
      status = media::status_json(*media_, clock_->now());
      if (status["streams"][2]["frames"] == raw_frames && status["streams"][4]["frames"] == warped_frames) break;
      std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < until);
    return status;
  };
  counted(1, 1);  // both first pictures dated before the clock moves on

  // A new frame goes out once its source's interval (1/30 s) has passed on the clock.
  publish(2);  // frame 3
  // 40 ms is more than the 33.3 ms between two pictures at 30 per second. The manual clock stands
  // still otherwise, and frame 3 would never become due.
  clock_->advance(40ms);
  ASSERT_TRUE(cloud_->wait_for_media_pictures(3, 20s));
  EXPECT_EQ(first_bytes().back(), 2);
  EXPECT_FALSE(encode_call(3).is_null());

  const Json status = counted(2, 1);
  EXPECT_EQ(status["connected"], true);
  EXPECT_EQ(status["streams"][2]["requested_fps"], 30);
  EXPECT_EQ(status["streams"][2]["frames"], 2);
  // Two pictures of 1000 bytes each.
  EXPECT_EQ(status["streams"][2]["bytes"], 2000);
  EXPECT_EQ(status["streams"][4]["requested_fps"], 10);
  EXPECT_EQ(status["streams"][4]["frames"], 1);
  // The warped picture was sent before the clock moved, so its age is exactly the 40 ms step.
  // Camera 1 got no newer frame and its count stays at 1.
  EXPECT_EQ(status["streams"][4]["last_frame_age_ms"], 40);
  EXPECT_EQ(status["streams"][0]["last_frame_age_ms"], nullptr);
}

TEST_F(MediaUplinkTest, SnapshotOfAllWarpedViewsWaitsForFreshFrames) {
  start_streaming();
  EXPECT_EQ(request({{"type", "snapshot_warped_all"}}), Json({{"command", "snapshot_warped_all"}, {"type", "ack"}}));
  publish(0);
  publish(2);
  publish(1, 600ms);  // too old to be encoded
  ASSERT_TRUE(cloud_->wait_for_media_pictures(2, 20s));
  // A flag is cleared once its picture is out, which may be shortly after the picture arrived,
  // hence the waiting. Source 4 keeps its flag, since camera 1 had only the old frame.
  ASSERT_TRUE(eventually([&] {
    return media_->with([](const media::MediaState& s) { return s.snapshot; }) ==
           std::array<bool, 6>{false, false, false, false, true, false};
  }));
  EXPECT_EQ(first_byte_set(), (std::multiset<std::uint8_t>{16, 18}));
  // The old frame was not even handed to the library.
  EXPECT_TRUE(encode_call(3).is_null());
  // Without a profile the warped view has the legacy extent of 255 mm.
  EXPECT_EQ(encode_call(1)["radius"], 255.0);

  // No new request is needed: the flag still set from before is served by the first fresh frame.
  publish(1);
  ASSERT_TRUE(cloud_->wait_for_media_pictures(3, 20s));
  EXPECT_EQ(first_bytes().back(), 17);
  ASSERT_TRUE(eventually([&] { return !media_->with([](const media::MediaState& s) { return s.snapshot[4]; }); }));
}

TEST_F(MediaUplinkTest, AClosedMediaSocketReconnectsAtOnceAndStreamsOn) {
  start_streaming();
  request({{"type", "start_stream"}, {"camId", 0}});
  publish(0);
  ASSERT_TRUE(cloud_->wait_for_media_pictures(1, 20s));
  // An orderly close, unlike the socket_drop of the next test, which has to wait before its retry.
  cloud_->socket_close(kMediaPath);
  // No clock step: the reconnect does not wait.
  ASSERT_TRUE(cloud_->wait_for_media_auths(2, 20s));
  ASSERT_TRUE(eventually([&] { return cloud_->socket_count(kMediaPath) == 1 && connected(); }));
  // Without a given rate the stream runs at 20 per second, so 100 ms is well past its interval of
  // 50 ms. The stream is not requested again, because its rate outlives the connection.
  clock_->advance(100ms);
  publish(0);
  ASSERT_TRUE(cloud_->wait_for_media_pictures(2, 20s));
  const auto pictures = cloud_->media_pictures();
  EXPECT_NE(pictures[0].connection, pictures[1].connection);
  EXPECT_EQ(pictures[1].first_byte, 0);
}

TEST_F(MediaUplinkTest, ADroppedMediaSocketIsRetriedAfterOneAndAHalfSeconds) {
  start_streaming();
  cloud_->socket_drop(kMediaPath);
  // The loss has to be noticed before the clock moves; otherwise the step could pass before the
  // wait for the retry begins.
  ASSERT_TRUE(eventually([&] { return !connected(); }));
  clock_->advance(1400ms);
  // The 300 ms are real time, enough for a retry that came too early to show itself. The 100 ms
  // that follow complete the 1.5 s.
  EXPECT_FALSE(cloud_->wait_for_media_auths(2, 300ms));
  clock_->advance(100ms);
  ASSERT_TRUE(cloud_->wait_for_media_auths(2, 20s));
  ASSERT_TRUE(eventually([&] { return connected(); }));
}

TEST_F(MediaUplinkTest, StoppingClearsTheRecordButKeepsTheStatistics) {
  start_streaming();
  request({{"type", "start_warped_stream"}, {"camId", 0}, {"profile", "surround-v1"}});
  // Camera 1 never gets a frame, so this flag is still set when the stop comes and the clearing
  // has something to clear. The warped start does the same for rate and surround flag.
  request({{"type", "get_frame"}, {"camId", 1}});
  publish(0);
  ASSERT_TRUE(cloud_->wait_for_media_pictures(1, 20s));
  stop_->store(true);
  EXPECT_TRUE(ended().ok());
  // The uplink thread counts the picture after its send returned; it has ended once it is gone.
  EXPECT_TRUE(cloud_->wait_for_sockets(kMediaPath, 0, 20s));
  // The state is examined only after the uplink's thread is gone, so nothing can write to it any
  // more.
  EXPECT_TRUE(cloud::wait_for_detached_threads(20s));
  media_->with([](const media::MediaState& s) {
    EXPECT_EQ(s.uplink_rate, (std::array<std::uint32_t, 6>{}));
    EXPECT_EQ(s.snapshot, (std::array<bool, 6>{}));
    EXPECT_EQ(s.surround, (std::array<bool, 3>{}));
    EXPECT_FALSE(s.connected);
    for (const auto& frame : s.latest) EXPECT_EQ(frame, nullptr);
    // The record of what was sent survives: one warped picture of camera 0, which is source 3.
    EXPECT_EQ(s.stats[3].frames_sent, 1u);
  });
}

TEST_F(MediaUplinkTest, ALibraryThatDoesNotLoadNeverConnects) {
  // Replaces the library attached in SetUp, which is possible because the board socket has not
  // started yet.
  attach(tmp_.path() / "missing" / "liborvane_native.so");
  start();
  // The uplink ends by itself here, without a stop and without a step of the clock.
  EXPECT_TRUE(cloud::wait_for_detached_threads(20s));
  EXPECT_TRUE(cloud_->media_auths().empty());
  EXPECT_FALSE(connected());
}

class MediaGrantTest : public MediaUplinkTest, public ::testing::WithParamInterface<cloud_double::MediaAuth> {};

// Without a valid "auth_ok" the attempt ends after 10 s and the next follows 1.5 s later.
TEST_P(MediaGrantTest, WithoutAuthOkTheNextAttemptFollowsAfterTheGrantWait) {
  // Set before start(), so that the very first authentication gets this answer.
  cloud_->set_media_auth(GetParam());
  start();
  ASSERT_TRUE(cloud_->wait_for_media_auths(1, 20s));
  clock_->advance(9s);
  // After 9 s the socket must still be open. Zero open sockets is the awaited state, so the wait
  // has to fail here and succeed after one more second.
  EXPECT_FALSE(cloud_->wait_for_sockets(kMediaPath, 0, 300ms));
  clock_->advance(1s);
  ASSERT_TRUE(cloud_->wait_for_sockets(kMediaPath, 0, 20s));
  EXPECT_FALSE(connected());
  clock_->advance(1400ms);
  EXPECT_FALSE(cloud_->wait_for_media_auths(2, 300ms));
  clock_->advance(100ms);
  ASSERT_TRUE(cloud_->wait_for_media_auths(2, 20s));
  EXPECT_FALSE(connected());
}

// An answer with the wrong version or a null grant is treated like no answer at all: the attempt
// runs to its full 10 s.
INSTANTIATE_TEST_SUITE_P(Answers, MediaGrantTest,
                         ::testing::Values(cloud_double::MediaAuth::Silence, cloud_double::MediaAuth::WrongVersion,
                                           cloud_double::MediaAuth::NullGrant));

TEST(MediaUplinkToken, ReplacesTheTokenOfTheNextAuth) {
  auto media = std::make_shared<media::SharedMediaState>();
  auto auth = std::make_shared<media::UplinkAuth>();
  auth->message = {{"type", "auth"}, {"token", "a"}};
  media::MediaUplink uplink(media, auth);
  // Works without a connection or a library. The message is shared with the test, which sees the
  // token replaced in place and the type kept.
  uplink.update_token("b");
  EXPECT_EQ(auth->message, Json({{"type", "auth"}, {"token", "b"}}));
  uplink.stop();
  EXPECT_TRUE(uplink.stop_flag()->load());
}

}  // namespace
}  // namespace orv::testing
