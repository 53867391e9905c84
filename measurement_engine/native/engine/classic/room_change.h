// Changes of the room around the board that are no dart and no hand: the light (a lamp switched
// on or off, a camera's exposure) and a camera's view (the camera knocked by a pixel or two).
// Both change a camera's whole board at once: the light in proportion to its brightness, the
// view by moving every wire and number alike. `room_change_plausible` is the first look on the
// reduced motion pictures, cheap enough for the first frame of every change; `fit_room_change`
// measures the change between two full pictures, and `RoomChange::apply` carries any picture of
// that camera (any size) into the new room, so that what the engine keeps of darts stays where
// the board changed under them.
//
// Plain functions of their arguments; any thread.
#pragma once

#include <opencv2/core.hpp>

namespace orv::classic {

struct RoomChange {
  // The new picture against the old one, in pixels of the pictures it was measured on.
  cv::Point2d shift{0.0, 0.0};
  double shift_response = 0.0;  // the phase correlation's peak (0..1)
  // The brightness of the new picture over the old one: over the whole board (median) and per
  // place (CV_32F at the measured size, smooth: a lamp may light one side more).
  double gain = 1.0;
  cv::Mat gain_map;
  bool light = false;  // the light changed over the whole board
  bool moved = false;  // the whole picture moved
  cv::Size measured{0, 0};  // the size of the pictures it was measured on

  bool any() const { return light || moved; }
  // The shift in pixels of a picture of `size`.
  cv::Point2d shift_at(cv::Size size) const;
  // The picture (BGR or grey, any size: the shift and the gain map are scaled to it) as it looks
  // in the new room: moved by the shift, then times the gain.
  cv::Mat apply(const cv::Mat& picture) const;
  // A mask (one channel, 0 or 255, any size) moved by the shift; the light changes no mask.
  cv::Mat apply_to_mask(const cv::Mat& mask) const;
};

// Gains of the whole board that count as a change of the light (below: sensor flicker).
constexpr double kLightGainStep = 0.035;
// A shift of the whole picture that counts as a moved view, in pixels of the full picture.
constexpr double kViewShiftStep = 0.5;

// The first look at a change from `reference` to `current` (the reduced motion pictures of one
// camera, BGR; `change`: the motion mask between them): `light` when the light changed over the
// whole board (`board`: the reduced board mask, nonzero on the board) and the change is spread
// over it, `moved` when the whole picture moved and moving it back leaves at most half of the
// change; neither (`any()` false) for a dart or a hand, which change one place of the board, on
// a frame that flickers. Its gain map and shift are rough: `fit_room_change` measures them.
RoomChange look_at_room(const cv::Mat& reference, const cv::Mat& current, const cv::Mat& board,
                        const cv::Mat& change);

// The room's change from `before` to `after` (full pictures of one camera, BGR), measured at half
// size over the board (`board`: the full board mask), leaving `ignored` out of the light's
// measure (the darts' places; may be empty).
RoomChange fit_room_change(const cv::Mat& before, const cv::Mat& after, const cv::Mat& board, const cv::Mat& ignored);

// The share of the board's cells (an 8 x 6 grid over the board's bounding box, cells that hold
// some board) in which `change` has at least `pixels` set pixels on the board: a dart or a hand
// changes a few, the room all of them.
double change_spread(const cv::Mat& change, const cv::Mat& board, int pixels);

}  // namespace orv::classic
