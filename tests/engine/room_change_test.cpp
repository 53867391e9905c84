// The room's changes measured between two rendered pictures of one camera, at the size of the
// engine's motion pictures: a light switched on or off, a camera knocked by a pixel or two, and
// what must not count as either (a dart, a hand, the sensor's flicker). What the fit carries into
// the new room must leave no change on the board bigger than what came in front of it.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <string>

#include "boardsim.h"
#include "classic/board_projection.h"
#include "classic/room_change.h"
#include "common/reduced_size.h"

namespace sim = orv::boardsim;
using namespace orv::classic;

namespace {

struct Room {
  const char* name;
  double light;      // the room's light in the second picture
  cv::Point moved;   // the camera's picture moved by this, full pixels
  bool dart;         // a dart lands between the pictures
  bool hand;         // a hand is in front of the board in the second picture
  bool light_seen;   // the fit must say the light changed
  bool moved_seen;   // the fit must say the view moved
};

void PrintTo(const Room& room, std::ostream* out) { *out << room.name; }

class RoomFit : public ::testing::TestWithParam<Room> {
 protected:
  static void SetUpTestSuite() { cameras_ = sim::default_cameras(1280, 720, false, 3); }

  // The reduced picture as the readers make it.
  static cv::Mat reduced(const cv::Mat& full) {
    cv::Mat out;
    cv::resize(full, out, reduced_size(full.size()), 0, 0, cv::INTER_LINEAR);
    return out;
  }

  static cv::Mat render(int c, const sim::Scene& scene, unsigned seed) {
    sim::RenderOptions options;
    options.noise_sigma = 2.0;
    options.flicker = 0.012;
    options.seed = seed;
    options.light = scene.light;
    options.shift = scene.camera_shift[static_cast<std::size_t>(c)];
    return sim::render_view(cameras_[static_cast<std::size_t>(c)], scene, options);
  }

  static Calibration calibration(int c) {
    const cv::Matx33d h = sim::board_to_image(cameras_[static_cast<std::size_t>(c)]);
    Calibration out{};
    for (int i = 0; i < 9; ++i) out[static_cast<std::size_t>(i)] = h(i / 3, i % 3);
    return out;
  }

  static inline std::array<sim::SimCamera, 3> cameras_;
};

// The first look on the reduced pictures lets the room's changes through and stops what comes in
// front of the board; the fit on the full pictures measures the change, and the old picture carried
// into the new room differs from the new one on the board only where something came in front of it.
TEST_P(RoomFit, TellsTheRoomFromWhatComesInFrontOfTheBoard) {
  const Room& room = GetParam();
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE("camera " + std::to_string(c + 1));
    sim::Scene before;
    sim::Scene after;
    after.light = room.light;
    after.camera_shift[static_cast<std::size_t>(c)] = room.moved;
    if (room.dart) after.darts.push_back({{40.0, -60.0}, 8.0, 100.0, 20.0, 0.0, 0});
    if (room.hand) after.hands.push_back({{30.0, -20.0, 70.0}, 100.0});
    const cv::Mat old_picture = render(c, before, 11);
    const cv::Mat new_picture = render(c, after, 12);
    const Calibration cal = calibration(c);
    const cv::Mat board = board_mask(old_picture.size(), cal);
    cv::Mat reduced_board;
    cv::resize(board, reduced_board, reduced_size(board.size()), 0, 0, cv::INTER_LINEAR);
    const cv::Mat on_board = board > 127;

    const bool room_seen = room.light_seen || room.moved_seen;
    const cv::Mat raw = change_mask(reduced(old_picture), reduced(new_picture), cal, 3, 8.0, motion_border_cut());
    // A view moved by less than the reduced pictures' pixels may change nothing there: nothing to look at.
    if (cv::countNonZero(raw & (reduced_board > 127)) > 0 || !room_seen) {
      EXPECT_EQ(look_at_room(reduced(old_picture), reduced(new_picture), reduced_board, raw).any(), room_seen);
    }

    const RoomChange fit = fit_room_change(old_picture, new_picture, board, {});
    EXPECT_EQ(fit.light, room.light_seen) << "gain " << fit.gain;
    EXPECT_EQ(fit.moved, room.moved_seen) << "shift " << fit.shift_at(old_picture.size()) << " response "
                                          << fit.shift_response;
    if (room.light_seen) {
      EXPECT_NEAR(fit.gain, room.light, 0.04);  // the two pictures' flicker differs too
    }
    if (room.moved_seen) {
      const cv::Point2d full = fit.shift_at(old_picture.size());
      EXPECT_NEAR(full.x, room.moved.x, 0.3);
      EXPECT_NEAR(full.y, room.moved.y, 0.3);
    }
    const int before_fit = cv::countNonZero(change_mask(old_picture, new_picture, cal, 5, 32.0, {}) & on_board);
    const int left = cv::countNonZero(change_mask(fit.apply(old_picture), new_picture, cal, 5, 32.0, {}) & on_board);
    // (A light 8 % brighter stays below the change threshold on these pictures: nothing to carry.)
    if (room_seen && before_fit > 0) {
      EXPECT_GT(before_fit, 1000) << "the room's change must show before it is carried";
      EXPECT_LT(left, room.dart ? before_fit / 4 : 150) << "before the fit " << before_fit;
    }
    if (room.dart) {
      EXPECT_GT(left, 200) << "the dart must stay a change";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rendered, RoomFit,
    ::testing::Values(Room{"Light12Brighter", 1.12, {0, 0}, false, false, true, false},
                      Room{"Light12Darker", 0.88, {0, 0}, false, false, true, false},
                      Room{"Light8Brighter", 1.08, {0, 0}, false, false, true, false},
                      Room{"Light8Darker", 0.92, {0, 0}, false, false, true, false},
                      Room{"Light15Brighter", 1.15, {0, 0}, false, false, true, false},
                      Room{"Light15Darker", 0.85, {0, 0}, false, false, true, false},
                      Room{"LightWithADart", 1.12, {0, 0}, true, false, true, false},
                      Room{"Moved1Right", 1.0, {1, 0}, false, false, false, true},
                      Room{"Moved2Right1Down", 1.0, {2, 1}, false, false, false, true},
                      Room{"Moved2Left", 1.0, {-2, 0}, false, false, false, true},
                      Room{"Moved3Up", 1.0, {0, -3}, false, false, false, true},
                      Room{"MovedWithADart", 1.0, {2, 0}, true, false, false, true},
                      Room{"MovedInOtherLight", 0.9, {-2, 1}, false, false, true, true},
                      Room{"OnlyADart", 1.0, {0, 0}, true, false, false, false},
                      Room{"OnlyAHand", 1.0, {0, 0}, false, true, false, false},
                      Room{"NothingButNoise", 1.0, {0, 0}, false, false, false, false}),
    [](const ::testing::TestParamInfo<Room>& info) { return std::string(info.param.name); });

}  // namespace
