// "classic_room": the full pictures decide for each camera whose room changed (the motion step
// saw its whole board change and then hold still, classic/motion.h): a change of the light or of
// the camera's view takes that camera's board anew in the new room (its motion references, the
// round's empty board, the confirmed empty board and the pictures before the next dart, the darts
// counted so far kept where they are); a knocked camera is re-aligned (its calibration moved with
// its picture) or only named, as "auto_realign" says; a camera moved beyond what a re-alignment
// can follow is left out of watching and scoring until the board is calibrated anew. A change the
// room does not explain is handed back to the motion rules as what it is. Runs under the
// session's mutex.
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "classic/session.h"

namespace orv::classic {

// The command's images: the three full pictures of the motion step that asked for it (the
// cameras' own motion images of them, when the library hands them in, in the session's
// `motion_images`). Optional key "auto_realign" (boolean; the session's last value when absent).
// The reply: {"status": "ROOM_FOLLOWED" or "ROOM_UNCHANGED", "cameras": [per camera decided],
// and what happened in the window's words: "light_adapted" (darts were counted) or
// "tone_tolerant" (the board was empty), "camera_realigned" {"CAM_n": {"kind": "SHIFT", "dx",
// "dy"}}, "camera_guard_warning" {"auto_realign": false, "cameras", "shift_px"}, "reason"
// "CAMERA_DISPLACEMENT_EXCEEDS_AUTO_LIMIT" with "displaced_cameras"}.
nlohmann::json classic_room(Session& session, const nlohmann::json& command, const std::vector<cv::Mat>& images);

// At the engine's start (`images`: the three full pictures it starts on): the board as the user
// confirmed it, carried into the room the cameras show now where the room explains the change
// since (the light, or a camera's view: re-aligned as `auto_realign` says, or displaced beyond a
// re-alignment), so that a start on those pictures still can, and a later hand or dart is told
// from the board as confirmed. Darts or a hand in the pictures are what the room does not explain,
// and stay out of the confirmed board. What it did, in the keys of classic_room's reply (no
// "status"; an empty object when nothing changed).
nlohmann::json carry_confirmed_board(Session& session, const std::vector<cv::Mat>& images);

// A knock the re-alignment follows, in pixels of the full picture; beyond it the camera is
// displaced.
inline constexpr double kMaxRealignPx = 12.0;

}  // namespace orv::classic
