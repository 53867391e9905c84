#include "classic/room_retake.h"

#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "classic/board_projection.h"
#include "classic/room_change.h"

namespace orv::classic {
namespace {

using nlohmann::json;

// Share of the board's cells in which something the room does not explain may have changed: a
// dart that landed with the change, or a hand, holds a few.
constexpr double kExplainedSpread = 0.25;
// Unexplained change over that share of the cells, after a first look that saw the whole picture
// move: the view changed more than a shift can follow.
constexpr double kDisplacedSpread = 0.6;
// Full-size pixels of unexplained change that mark a cell.
constexpr int kCellChange = 60;
// The share of the board's cells a change of the room changes at least.
constexpr double kChangedSpread = 0.3;

const cv::Mat& grow_element() {
  static const cv::Mat element = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(15, 15));
  return element;
}

cv::Mat reduced(const cv::Mat& full, cv::Size size) {
  cv::Mat out;
  cv::resize(full, out, size, 0, 0, cv::INTER_LINEAR);
  return out;
}

// A full-size mask at `size`: set wherever the full-size one has any set pixel.
cv::Mat reduced_mask(const cv::Mat& full, cv::Size size) {
  cv::Mat out;
  cv::resize(full, out, size, 0, 0, cv::INTER_AREA);
  return out > 0;
}

// `base` with `inside` where `where` is set: a new picture.
cv::Mat with(const cv::Mat& base, const cv::Mat& inside, const cv::Mat& where) {
  cv::Mat out = base.clone();
  inside.copyTo(out, where);
  return out;
}

// Where camera i's counted darts are, at full size and grown a little: their new pixels and the
// motion rules' support mask.
cv::Mat counted_darts(const Session& session, std::size_t i, cv::Size size) {
  cv::Mat known = cv::Mat::zeros(size, CV_8UC1);
  for (const ImageTriplet& masks : session.dart_new_masks) {
    if (masks[i].size() == size && masks[i].type() == CV_8UC1) known |= masks[i] > 0;
  }
  const cv::Mat& support = session.engine.motion.known_support_mask[i];
  if (!support.empty()) {
    cv::Mat up;
    cv::resize(support, up, size, 0, 0, cv::INTER_NEAREST);
    known |= up > 0;
  }
  cv::dilate(known, known, grow_element());
  return known;
}

// Whether camera i's motion references stand in another light than its confirmed empty board.
bool light_differs(const Session& session, std::size_t i) {
  const cv::Mat& confirmed = session.reduced_confirmed_empty[i];
  const MotionState& m = session.engine.motion;
  const cv::Mat& reference = m.reduced_reference[i];
  if (confirmed.size() != reference.size() || confirmed.type() != reference.type()) return false;
  const cv::Mat change = change_mask(confirmed, reference, session.cameras[i].calibration, 3, 8.0, motion_border_cut());
  return look_at_room(confirmed, reference, m.reduced_board_mask[i], change).light;
}

// The camera's calibration moved with its picture by `shift` (full pixels).
void move_calibration(Calibration& h, cv::Point2d shift) {
  for (int column = 0; column < 3; ++column) {
    h[static_cast<std::size_t>(column)] += shift.x * h[static_cast<std::size_t>(6 + column)];
    h[static_cast<std::size_t>(3 + column)] += shift.y * h[static_cast<std::size_t>(6 + column)];
  }
}

// The same, and the motion rules' board mask.
void realign(Session& session, std::size_t i, cv::Point2d shift, cv::Size size) {
  move_calibration(session.cameras[i].calibration, shift);
  cv::Mat& board = session.engine.motion.reduced_board_mask[i];
  cv::resize(board_mask(size, session.cameras[i].calibration), board, board.size(), 0, 0, cv::INTER_LINEAR);
}

// What the room's changes of some cameras come to, in the keys of classic_room's reply.
struct RoomNotes {
  bool light = false;
  json realigned = json::object(), guarded = json::array(), guard_shifts = json::object(), displaced = json::array();

  void moved(const Session& session, std::size_t i, cv::Point2d shift, bool too_far) {
    if (too_far) {
      displaced.push_back(camera_names[i]);
    } else if (session.auto_realign) {
      realigned[camera_names[i]] = {{"kind", "SHIFT"}, {"dx", shift.x}, {"dy", shift.y}};
    } else {
      guarded.push_back(camera_names[i]);
      guard_shifts[camera_names[i]] = {shift.x, shift.y};
    }
  }
  void write(json& reply, bool darts_counted) const {
    if (light) reply[darts_counted ? "light_adapted" : "tone_tolerant"] = true;
    if (!realigned.empty()) reply["camera_realigned"] = realigned;
    if (!guarded.empty()) {
      reply["camera_guard_warning"] = {{"auto_realign", false}, {"cameras", guarded}, {"shift_px", guard_shifts}};
    }
    if (!displaced.empty()) {
      reply["reason"] = "CAMERA_DISPLACEMENT_EXCEEDS_AUTO_LIMIT";
      reply["displaced_cameras"] = displaced;
    }
  }
};

// Camera i's board taken anew in the new room: its current picture wherever nothing of the board's
// past is needed, and the old pictures carried into the new room by `fit` where the counted darts
// are (for the empty boards) and where something came in front of the board with the change (for
// every picture, so that it stays a change).
void take_anew(Session& session, std::size_t i, const RoomChange& fit, const cv::Mat& current,
               const cv::Mat& carried_confirmed, const cv::Mat& in_front, const cv::Mat& counted) {
  EngineState& e = session.engine;
  MotionState& m = e.motion;
  const cv::Mat places = counted | in_front;
  const cv::Mat& old_round = e.round_empty_images[i].size() == current.size() ? e.round_empty_images[i]
                                                                             : session.confirmed_empty[i];
  const cv::Mat carried_round = fit.apply(old_round);

  const cv::Mat before = with(current, carried_confirmed, in_front);
  const cv::Mat round_empty = with(current, carried_round, places);
  e.before_images[i] = before;
  if (session.entries.size() < 3) e.before[session.entries.size()][i] = before;
  e.round_empty_images[i] = round_empty;
  session.confirmed_empty[i] = with(current, carried_confirmed, places);
  CameraRecord& camera = session.cameras[i];
  camera.frame = round_empty;
  camera.gray = to_gray(round_empty);
  camera.current = before;
  camera.current_gray = to_gray(before);
  for (ImageTriplet& masks : session.dart_new_masks) masks[i] = fit.apply_to_mask(masks[i]);

  const cv::Size size = m.reduced_reference[i].size();
  const cv::Mat& given = session.motion_images[i];
  const cv::Mat motion = given.size() == size && given.type() == current.type() ? given.clone() : reduced(current, size);
  const cv::Mat front_small = reduced_mask(in_front, size), places_small = reduced_mask(places, size);
  m.reduced_reference[i] = with(motion, reduced(carried_confirmed, size), front_small);
  m.reduced_empty_reference[i] = with(motion, reduced(carried_round, size), places_small);
  session.reduced_confirmed_empty[i] = with(motion, reduced(carried_confirmed, size), places_small);
  for (cv::Mat* mask : {&m.known_support_mask[i], &e.remaining_support_mask[i], &e.known_support_before_event[i],
                        &m.reduced_board_mask[i]}) {
    *mask = fit.apply_to_mask(*mask);
  }
  for (cv::Mat& dart : e.dart_masks[i]) dart = fit.apply_to_mask(dart);
  e.noise[i].last_stable_frame.release();
  m.previous_board_pixels[i] = m.previous_background_pixels[i] = 0;
}

}  // namespace

json classic_room(Session& session, const json& command, const std::vector<cv::Mat>& images) {
  EngineState& e = session.engine;
  if (!session.armed || !e.references_taken || images.size() != 3) {
    throw std::runtime_error("CLASSIC_ROOM_REQUIRES_STARTED_THREE_CAMERAS");
  }
  if (const auto it = command.find("auto_realign"); it != command.end() && it->is_boolean()) {
    session.auto_realign = it->get<bool>();
  }
  json cameras = json::array();
  RoomNotes notes;
  bool followed = false;
  for (std::size_t i = 0; i < 3; ++i) {
    RoomWatch& room = session.room[i];
    if (!room.changing || !room.still_again) continue;
    room.changing = room.still_again = false;
    room.last.release();
    const cv::Mat& current = images[i];
    const cv::Mat& confirmed = session.confirmed_empty[i];
    if (current.empty() || current.type() != CV_8UC3 || confirmed.size() != current.size() ||
        confirmed.type() != current.type() || e.motion.reduced_reference[i].empty()) {
      room.looked_at = std::numeric_limits<std::int32_t>::max() / 4;
      continue;
    }
    const Calibration& calibration = session.cameras[i].calibration;
    const cv::Mat board = board_mask(current.size(), calibration);
    const cv::Mat counted = counted_darts(session, i, current.size());
    const RoomChange fit = fit_room_change(confirmed, current, board, counted);
    const cv::Mat carried_confirmed = fit.apply(confirmed);
    cv::Mat in_front = change_mask(carried_confirmed, current, calibration, 5, 32.0, BorderCut{}) & (board > 127) & ~counted;
    const double spread = change_spread(in_front, board, kCellChange);
    const cv::Point2d shift = fit.shift_at(current.size());
    json record = {{"camera", camera_names[i]},     {"light", fit.light},
                   {"gain", fit.gain},              {"shift_px", {shift.x, shift.y}},
                   {"moved", fit.moved},            {"unexplained_spread", spread},
                   {"unexplained_pixels", cv::countNonZero(in_front)},
                   {"first_look", {{"light", room.light_seen}, {"moved", room.moved_seen}}}};
    const bool too_far = std::hypot(shift.x, shift.y) > kMaxRealignPx ||
                         (spread >= kDisplacedSpread && room.moved_seen);
    // No change of the room against the confirmed board: the room's only when the motion
    // references stood in another light than the board as confirmed (the light went back).
    const bool went_back = room.light_seen && light_differs(session, i);
    if ((spread > kExplainedSpread && !too_far) || (!fit.any() && !went_back)) {
      // Not the room: what changed is in front of the board, and the motion rules take it as it is.
      room.looked_at = std::numeric_limits<std::int32_t>::max() / 4;
      record["followed"] = false;
      cameras.push_back(record);
      continue;
    }
    cv::dilate(in_front, in_front, grow_element());
    take_anew(session, i, fit, current, carried_confirmed, too_far ? cv::Mat::zeros(current.size(), CV_8UC1) : in_front,
              counted);
    room.looked_at = -1;
    followed = true;
    record["followed"] = true;
    if (too_far) room.displaced = true;
    if (too_far || fit.moved) notes.moved(session, i, shift, too_far);
    if (!too_far && fit.moved && session.auto_realign) realign(session, i, shift, current.size());
    notes.light = notes.light || fit.light || went_back;
    cameras.push_back(record);
  }
  json reply = {{"status", followed ? "ROOM_FOLLOWED" : "ROOM_UNCHANGED"}, {"cameras", cameras}};
  if (!followed) return reply;
  // The darts of a change taken anew are counted again: a camera whose dart was the room's has none.
  e.dart_counters_pending = true;
  e.bouncer_frames = -1;
  ++e.stable_generation;
  ++e.empty_generation;
  ++e.dart_mask_generation;
  notes.write(reply, !session.entries.empty() || e.motion_darts > 0);
  return reply;
}

json carry_confirmed_board(Session& session, const std::vector<cv::Mat>& images) {
  RoomNotes notes;
  json cameras = json::array();
  for (std::size_t i = 0; i < 3 && i < images.size(); ++i) {
    const cv::Mat& current = images[i];
    cv::Mat& confirmed = session.confirmed_empty[i];
    if (session.room[i].displaced || current.empty() || confirmed.size() != current.size() ||
        confirmed.type() != current.type()) {
      continue;
    }
    const Calibration& calibration = session.cameras[i].calibration;
    const cv::Mat board = board_mask(current.size(), calibration);
    // Only a change over the whole board is looked at: a frame's flicker is none, nor a dart.
    const cv::Mat changed = change_mask(confirmed, current, calibration, 5, 32.0, BorderCut{}) & (board > 127);
    if (change_spread(changed, board, kCellChange) < kChangedSpread) continue;
    const RoomChange fit = fit_room_change(confirmed, current, board, {});
    if (!fit.any()) continue;
    const cv::Mat carried = fit.apply(confirmed);
    const cv::Mat in_front = change_mask(carried, current, calibration, 5, 32.0, BorderCut{}) & (board > 127);
    const double spread = change_spread(in_front, board, kCellChange);
    const cv::Point2d shift = fit.shift_at(current.size());
    const bool too_far = std::hypot(shift.x, shift.y) > kMaxRealignPx;
    if (spread > kExplainedSpread && !too_far) continue;
    confirmed = carried;
    cv::resize(carried, session.reduced_confirmed_empty[i], session.reduced_confirmed_empty[i].size(), 0, 0,
               cv::INTER_LINEAR);
    if (too_far) session.room[i].displaced = true;
    if (too_far || fit.moved) notes.moved(session, i, shift, too_far);
    if (!too_far && fit.moved && session.auto_realign) move_calibration(session.cameras[i].calibration, shift);
    notes.light = notes.light || fit.light;
    cameras.push_back({{"camera", camera_names[i]}, {"light", fit.light}, {"gain", fit.gain},
                       {"shift_px", {shift.x, shift.y}}, {"moved", fit.moved}, {"unexplained_spread", spread}});
  }
  json reply = json::object();
  if (cameras.empty()) return reply;
  reply["cameras"] = cameras;
  notes.write(reply, false);
  return reply;
}

}  // namespace orv::classic
