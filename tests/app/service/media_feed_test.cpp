// The frames the service publishes for the board pictures, from the runtime's "media_frames"
// reply and the running configuration.
#include "service/media_feed.h"

#include <gtest/gtest.h>

namespace orv::service {
namespace {

using namespace std::chrono_literals;
using core::json::Json;

// Everything but the pipeline name is fixed and complete for camera 0, so a test can spoil one key
// and pin a missing frame on it.
Json config(const char* pipeline) {
  // Whole numbers beside 9.5 check that integer and fractional JSON entries both arrive as
  // doubles.
  const Json h = Json::array({Json::array({1, 2, 3}), Json::array({4, 5, 6}), Json::array({7, 8, 9.5})});
  return Json{{"width", 1280},
              {"height", 720},
              {"calibrations", Json::array({h, h, h})},
              {"lens_pipeline", pipeline},
              {"camera_models", Json::array({Json{{"K", Json::array()}, {"dist", Json::array()}}, nullptr,
                                             Json{{"K", 1}}})}};
}

// The index is the camera: camera 1 has no frame, and camera 2 has a whole-number timestamp.
const Json kFrames = Json::array({Json{{"number", 41}, {"timestamp", 7.25}}, nullptr, Json{{"number", 3}, {"timestamp", 8}}});

TEST(MediaFeed, FrameFromReplyAndConfiguration) {
  const core::SteadyTime now(5s);
  const auto frame = media_frame_of(kFrames, config("OPENCV_PINHOLE_V1"), 0, now);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->published_at, now);
  EXPECT_EQ(frame->frame_number, 41u);
  EXPECT_EQ(frame->timestamp, 7.25);
  EXPECT_EQ(frame->width, 1280u);
  EXPECT_EQ(frame->height, 720u);
  // The nested rows are flattened row by row, so [4,5,6] lands at indexes 3 to 5.
  EXPECT_EQ(frame->board_to_image, (std::array<double, 9>{1, 2, 3, 4, 5, 6, 7, 8, 9.5}));
  ASSERT_TRUE(frame->camera_model.has_value());
  EXPECT_EQ(*frame->camera_model, config("")["camera_models"][0]);
}

TEST(MediaFeed, LensModelOnlyForLensPipelines) {
  for (const char* pipeline : {"OPENCV_PINHOLE_V1", "OPENCV_LENS_HOMOGRAPHY_V1", "RAW", "opencv_pinhole_v1"}) {
    // rfind from position 0 can match only at the start, making this a case-sensitive prefix test:
    // "opencv_pinhole_v1" expects a frame without a lens model.
    const bool lens = std::string(pipeline).rfind("OPENCV_", 0) == 0;
    const auto frame = media_frame_of(kFrames, config(pipeline), 0, {});
    ASSERT_TRUE(frame.has_value()) << pipeline;
    EXPECT_EQ(frame->camera_model.has_value(), lens) << pipeline;
  }
  // No frame for a camera the reply names none for; a model object is passed as it is.
  EXPECT_FALSE(media_frame_of(kFrames, config("OPENCV_PINHOLE_V1"), 1, {}).has_value());
  // This model has no "dist" and a plain number as "K", yet it still counts as present.
  EXPECT_TRUE(media_frame_of(kFrames, config("OPENCV_PINHOLE_V1"), 2, {})->camera_model.has_value());
}

TEST(MediaFeed, NoFrameWithoutWhatItNeeds) {
  // RAW needs no lens model, so each case below fails through its one spoiled input.
  Json no_width = config("RAW");
  no_width.erase("width");
  Json bad_matrix = config("RAW");
  // Three bare numbers replace the three rows, only for camera 0, the one asked for.
  bad_matrix["calibrations"][0] = Json::array({1, 2, 3});
  // The timestamp is valid here, so the negative number alone must prevent the frame.
  const Json negative = Json::array({Json{{"number", -1}, {"timestamp", 1.0}}});
  const Json no_time = Json::array({Json{{"number", 1}}});
  EXPECT_FALSE(media_frame_of(kFrames, no_width, 0, {}).has_value());
  EXPECT_FALSE(media_frame_of(kFrames, bad_matrix, 0, {}).has_value());
  EXPECT_FALSE(media_frame_of(negative, config("RAW"), 0, {}).has_value());
  EXPECT_FALSE(media_frame_of(no_time, config("RAW"), 0, {}).has_value());
  // Here the whole reply is null, not one camera's entry, and the call must still return empty.
  EXPECT_FALSE(media_frame_of(Json(nullptr), config("RAW"), 0, {}).has_value());
}

}  // namespace
}  // namespace orv::service
