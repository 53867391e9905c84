// Stream and snapshot requests, the board-view geometry, frame slots and the media status.
#include "media/media_state.h"

#include <gtest/gtest.h>

#include <array>

namespace orv::media {
namespace {

using namespace std::chrono_literals;

// Takes the rates out as a copy, so a test compares all six sources at once and sees a rate that
// changed where it should not.
std::array<std::uint32_t, kSourceCount> rates(const SharedMediaState& media) {
  return media.with([](const MediaState& s) { return s.uplink_rate; });
}

// For messages that must be stream requests. A refused one fails the test here and yields a null
// Json, so the caller's field checks still run instead of reading an empty optional.
Json ask(SharedMediaState& media, const Json& message) {
  auto reply = handle_stream_request(media, message);
  EXPECT_TRUE(reply.has_value()) << message;
  return reply.value_or(Json());
}

TEST(MediaGeometry, WebRtcViewAndUplinkViews) {
  // The scale is pixels over twice the extent: 640 / (2 * 225) = 1.4222. The y factor is negative
  // because board y points up while image rows count down, so the board point (0, 225) lands on
  // row 0 and the origin on 320.
  const Json rtc = geometry_json(640, 225.0);
  EXPECT_EQ(core::json::write_compact(rtc),
            R"({"axes":"BULL_ORIGIN_X_RIGHT_Y_UP_MM","boardToImage":[1.4222222222222223,0,320.0,0,-1.4222222222222223,320.0,0,0,1],)"
            R"("doubleRadiusMm":170,"extentRadiusMm":225.0,"height":640,"outerRadiusMm":225,"outerRadiusSource":"NOMINAL",)"
            R"("pixelCoordinates":"PIXEL_INDEX_CENTERS","revision":"warped-640-225","version":1,"view":"warped","width":640})");
  EXPECT_EQ(geometry_json(960, 255.0)["revision"], "warped-960-255");
  // 960 / (2 * 300) = 1.6.
  EXPECT_EQ(geometry_json(960, 300.0)["boardToImage"][0], 1.6);
  // A whole extent is written without decimals, as in 255 above, while a fractional one keeps them
  // and so gets a revision of its own.
  EXPECT_EQ(geometry_json(960, 225.5)["revision"], "warped-960-225.5");
}

// Sources 0 to 2 are the raw views of the three cameras and 3 to 5 their warped views, so camera 1
// warped is source 4.
TEST(MediaStreamRequests, RatesCamerasAndKinds) {
  struct Case {
    Json request;
    std::size_t source;  // the source the request names
    std::uint32_t fps;   // the acknowledged rate
    const char* view;
  };
  // A rate is limited to 5 to 30, so 40 becomes 30 and 3 becomes 5. A missing, fractional or
  // negative rate falls back to 20 instead of being limited. A camId of 7 becomes camera 2, while
  // -1 and the string "2" become camera 0. start_media_stream is warped unless the view is exactly
  // "raw" in lower case.
  const Case cases[] = {
      {{{"type", "start_stream"}, {"camId", 1}, {"fps", 40}}, 1, 30, "raw"},
      {{{"type", "start_stream"}, {"camId", 1}, {"fps", 3}}, 1, 5, "raw"},
      {{{"type", "start_stream"}, {"camId", 1}}, 1, 20, "raw"},
      {{{"type", "start_stream"}, {"camId", 1}, {"fps", 12.5}}, 1, 20, "raw"},
      {{{"type", "start_stream"}, {"camId", 1}, {"fps", -4}}, 1, 20, "raw"},
      {{{"type", "start_stream"}, {"camId", 7}, {"fps", 10}}, 2, 10, "raw"},
      {{{"type", "start_stream"}, {"camId", -1}, {"fps", 10}}, 0, 10, "raw"},
      {{{"type", "start_stream"}, {"camId", "2"}, {"fps", 10}}, 0, 10, "raw"},
      {{{"type", "start_warped_stream"}, {"camId", 2}, {"fps", 10}}, 5, 10, "warped"},
      {{{"type", "start_media_stream"}, {"camId", 1}, {"fps", 10}}, 4, 10, "warped"},
      {{{"type", "start_media_stream"}, {"camId", 1}, {"view", "raw"}}, 1, 20, "raw"},
      {{{"type", "start_media_stream"}, {"camId", 1}, {"view", "RAW"}}, 4, 20, "warped"},
  };
  for (const Case& c : cases) {
    // A fresh state for each case, because a rate left by an earlier request would break the
    // comparison with a single nonzero entry.
    SharedMediaState media;
    const Json ack = ask(media, c.request);
    EXPECT_EQ(ack["type"], "ack");
    EXPECT_EQ(ack["command"], c.request["type"]);
    EXPECT_EQ(ack["camId"], camera_of(c.source)) << c.request;
    EXPECT_EQ(ack["fps"], c.fps) << c.request;
    EXPECT_EQ(ack["view"], c.view) << c.request;
    EXPECT_EQ(ack["effectiveFps"], nullptr);
    EXPECT_EQ(ack["adaptive"], true);
    EXPECT_EQ(ack["shared"], true);
    EXPECT_EQ(ack["source"], "original");
    EXPECT_EQ(ack["jpegQuality"], 88);
    // All other sources must stay 0, which shows that the request started nothing besides the
    // source it names.
    std::array<std::uint32_t, kSourceCount> expected{};
    expected[c.source] = c.fps;
    EXPECT_EQ(rates(media), expected) << c.request;
  }
}

// start_stream and start_warped_stream replace the running stream of their own kind, while
// start_media_stream adds its source beside the others.
TEST(MediaStreamRequests, OneCameraPerKindUnlessMediaStream) {
  SharedMediaState media;
  ask(media, {{"type", "start_stream"}, {"camId", 2}, {"fps", 40}});
  const Json ack = ask(media, {{"type", "start_stream"}, {"camId", 0}, {"fps", 40}});
  EXPECT_EQ(ack["fps"], 30);
  EXPECT_EQ(ack["view"], "raw");
  EXPECT_EQ(ack["geometry"], nullptr);
  // Camera 2 was streaming raw before, and the start of camera 0 set its rate back to 0.
  EXPECT_EQ(rates(media), (std::array<std::uint32_t, 6>{30, 0, 0, 0, 0, 0}));

  SharedMediaState both;
  ask(both, {{"type", "start_stream"}, {"camId", 2}, {"fps", 40}});
  EXPECT_EQ(rates(both), (std::array<std::uint32_t, 6>{0, 0, 30, 0, 0, 0}));
  ask(both, {{"type", "start_media_stream"}, {"camId", 1}, {"view", "raw"}, {"fps", 15}});
  ask(both, {{"type", "start_warped_stream"}, {"camId", 2}, {"fps", 12}});
  // The media start left raw camera 2 running, and the warped start did not touch the raw sources.
  EXPECT_EQ(rates(both), (std::array<std::uint32_t, 6>{0, 15, 30, 0, 0, 12}));
  // A plain stop clears its whole kind, a media stop only its own source.
  const Json stopped = ask(both, {{"type", "stop_stream"}, {"camId", 0}, {"fps", 9}});
  // The acknowledgement of a stop still carries the requested rate, although the stream's own rate
  // is now 0.
  EXPECT_EQ(stopped["fps"], 9);
  EXPECT_EQ(rates(both), (std::array<std::uint32_t, 6>{0, 0, 0, 0, 0, 12}));
  ask(both, {{"type", "start_media_stream"}, {"camId", 0}, {"fps", 8}});
  ask(both, {{"type", "stop_media_stream"}, {"camId", 2}});
  // The media stop names no view, so it means the warped source 5 of camera 2. Source 3, started
  // just before, runs on.
  EXPECT_EQ(rates(both), (std::array<std::uint32_t, 6>{0, 0, 0, 8, 0, 0}));
}

// The profile is kept per camera, not per source, and decides the extent of the warped view: 300
// mm with surround-v1, 255 mm without.
TEST(MediaStreamRequests, SurroundProfileChoosesTheExtent) {
  SharedMediaState media;
  const Json surround = ask(media, {{"type", "start_warped_stream"}, {"camId", 1}, {"profile", "surround-v1"}});
  EXPECT_EQ(surround["profile"], "surround-v1");
  EXPECT_EQ(surround["geometry"], geometry_json(960, 300.0));
  EXPECT_EQ(surround["geometry"]["extentRadiusMm"], 300.0);
  EXPECT_EQ(surround["geometry"]["revision"], "warped-960-300");
  EXPECT_TRUE(media.with([](const MediaState& s) { return s.surround[1]; }));

  const Json legacy = ask(media, {{"type", "start_warped_stream"}, {"camId", 0}});
  EXPECT_EQ(legacy["profile"], "legacy");
  EXPECT_EQ(legacy["geometry"]["revision"], "warped-960-255");
  // The start for camera 0 replaced the warped stream of camera 1, and the surround flag of camera
  // 1 had to go with it.
  EXPECT_EQ(media.with([](const MediaState& s) { return s.surround; }), (std::array<bool, 3>{false, false, false}));

  ask(media, {{"type", "start_media_stream"}, {"camId", 2}, {"profile", "surround-v1"}});
  // The request names surround-v1, yet a stop answers with the legacy profile and no geometry, and
  // it clears the camera's flag.
  const Json stop = ask(media, {{"type", "stop_media_stream"}, {"camId", 2}, {"profile", "surround-v1"}});
  EXPECT_EQ(stop["geometry"], nullptr);
  EXPECT_EQ(stop["profile"], "legacy");
  EXPECT_FALSE(media.with([](const MediaState& s) { return s.surround[2]; }));
}

TEST(MediaStreamRequests, SnapshotsAndOtherMessages) {
  SharedMediaState media;
  EXPECT_EQ(ask(media, {{"type", "get_frame"}, {"camId", 2}}), Json({{"command", "get_frame"}, {"type", "ack"}}));
  ask(media, {{"type", "get_warped_frame"}, {"camId", 0}});
  // Snapshot requests add up: the raw flag of camera 2 is still set after the warped one of camera
  // 0, which is source 3.
  EXPECT_EQ(media.with([](const MediaState& s) { return s.snapshot; }),
            (std::array<bool, 6>{false, false, true, true, false, false}));
  ask(media, {{"type", "snapshot_warped_all"}});
  // The request for all warped views sets sources 3 to 5 and leaves the raw flag as it was.
  EXPECT_EQ(media.with([](const MediaState& s) { return s.snapshot; }),
            (std::array<bool, 6>{false, false, true, true, true, true}));
  // An unknown type, a type that is no string, a missing type, an array and a bare string all give
  // an empty result, so the caller can tell that the message is not a stream request.
  for (const Json& other : {Json{{"type", "get_state"}}, Json{{"type", 5}}, Json{{"camId", 1}}, Json::array(), Json("start_stream")}) {
    EXPECT_FALSE(handle_stream_request(media, other).has_value()) << other;
  }
  // Snapshots are not streams, so no rate has changed.
  EXPECT_EQ(rates(media), (std::array<std::uint32_t, 6>{}));
}

// A frame counts as the same when number and timestamp match; published_at takes no part in that.
TEST(MediaFrames, ASlotChangesOnlyForANewFrame) {
  SharedMediaState media;
  MediaFrame frame;
  frame.frame_number = 7;
  frame.timestamp = 12.5;
  frame.published_at = core::SteadyTime(1s);
  EXPECT_TRUE(publish_frame(media, 1, frame));
  MediaFrame same = frame;
  same.published_at = core::SteadyTime(2s);
  EXPECT_FALSE(publish_frame(media, 1, same));
  // The refused repeat did not refresh the publishing time, so an old picture cannot pass for a
  // new one.
  EXPECT_EQ(media.with([](const MediaState& s) { return s.latest[1]->published_at; }), core::SteadyTime(1s));
  MediaFrame later = same;
  // The frame number stays 7, so a changed timestamp alone is enough to make the frame new.
  later.timestamp = 12.6;
  EXPECT_TRUE(publish_frame(media, 1, later));
  EXPECT_EQ(media.with([](const MediaState& s) { return s.latest[1]->published_at; }), core::SteadyTime(2s));
  // There are slots for cameras 0 to 2 only, and an index beyond them is refused without being
  // written.
  EXPECT_FALSE(publish_frame(media, 3, later));
}

TEST(MediaStatus, SixStreamsWithAgesAndRates) {
  SharedMediaState media;
  const core::SteadyTime now(100s);
  const Json idle = status_json(media, now);
  EXPECT_EQ(idle["transport"], "cloud-jpeg");
  EXPECT_EQ(idle["connected"], false);
  EXPECT_EQ(idle["webrtc"], nullptr);
  ASSERT_EQ(idle["streams"].size(), 6u);
  for (std::size_t s = 0; s < 6; ++s) {
    const Json& stream = idle["streams"][s];
    // The status counts cameras from 1 whereas requests count camId from 0: stream 4 is camera 4 %
    // 3 + 1 = 2, warped.
    EXPECT_EQ(stream["camera"], s % 3 + 1);
    EXPECT_EQ(stream["view"], s < 3 ? "raw" : "warped");
    EXPECT_EQ(stream["last_frame_age_ms"], nullptr);
    EXPECT_EQ(stream["frames"], 0);
    EXPECT_EQ(stream["actual_fps"], 0.0);
  }

  media.with([&](MediaState& s) {
    s.connected = true;
    s.uplink_rate[4] = 12;
    s.stats[4].frames_sent = 3;
    s.stats[4].bytes_sent = 4000;
    s.stats[4].encode_ms = 8.5;
    s.stats[4].send_ms = 1.25;
    s.stats[4].actual_fps = 11.5;
    // One millisecond short of the 2 s after which a rate reads 0, so 11.5 must still be reported.
    // Stream 1 below sits exactly on the limit.
    s.stats[4].last_sent = now - 1999ms;
    s.stats[1].actual_fps = 9.0;
    s.stats[1].last_sent = now - 2s;
  });
  const Json busy = status_json(media, now);
  EXPECT_EQ(busy["connected"], true);
  const Json& warped = busy["streams"][4];
  EXPECT_EQ(warped["requested_fps"], 12);
  EXPECT_EQ(warped["actual_fps"], 11.5);
  EXPECT_EQ(warped["encode_ms"], 8.5);
  EXPECT_EQ(warped["send_ms"], 1.25);
  EXPECT_EQ(warped["frames"], 3);
  EXPECT_EQ(warped["bytes"], 4000);
  EXPECT_EQ(warped["last_frame_age_ms"], 1999);
  // Nothing sent for 2 s: the rate reads 0.
  EXPECT_EQ(busy["streams"][1]["actual_fps"], 0.0);
  EXPECT_EQ(busy["streams"][1]["last_frame_age_ms"], 2000);
}

}  // namespace
}  // namespace orv::media
