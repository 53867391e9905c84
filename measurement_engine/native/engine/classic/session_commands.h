// The session commands that set a classic session up and fill its image slots: "arm",
// "classic_start", "classic_stable" and "classic_after". Each takes the session (locked by the
// router), the parsed command and the command's images (views of caller memory) and returns its
// reply or throws the failure code.
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "classic/session.h"

namespace orv::classic {

nlohmann::json arm(Session& session, const nlohmann::json& command, const std::vector<cv::Mat>& images);
nlohmann::json classic_start(Session& session, const nlohmann::json& command,
                             const std::vector<cv::Mat>& images);
nlohmann::json classic_stable(Session& session, const std::vector<cv::Mat>& images);
nlohmann::json store_after_images(Session& session, const std::vector<cv::Mat>& images);

// The full-size masks whose memory each camera's worker keeps at hand for a round's decisions (a
// decision makes about twenty and keeps a few of them for the round: the third needs about thirty).
inline constexpr int kRoundMasks = 32;
// Where pictures come from the picture pool, one decision's are enough: later decisions find
// what the decisions before them freed (the first decision after a start, with nothing pooled,
// mapped 11–17 a camera on the road), and the rest of what the pool holds for the start is left
// to the camera frames.
inline constexpr int kDecisionMasks = 17;

// Has each camera's worker touch the memory of kRoundMasks masks (kDecisionMasks where pictures
// are pooled) of the camera's picture size and free it again, so that the first decisions make
// theirs without page faults: the picture pool holds what is freed for a while after this
// (hold_pictures), and the allocator is kept from giving its own memory back (see
// keep_picture_memory). Nothing for cameras without pictures; a pool that cannot start is left
// to the next detection.
void warm_decision_memory(const Session& session);

// Makes the image (copied) the camera's reference and current picture, with an all-zero mask.
void take_pictures(CameraRecord& camera, const cv::Mat& image);

// Fills one lens record from a camera model (absent or null: raw images).
void read_classic_lens(LensRecord& lens, const nlohmann::json* model, cv::Size size, bool use);

// The command's "fps" (30 when absent) and "stable_frames" (3 when absent) as whole numbers
// (a fractional value is cut). A value that is not a number raises the JSON library's type
// error; one outside 32 bits "INVALID_LEGACY_054156_PARAMETERS", as the parameter profile
// refuses any frame rate or cap below 1.
std::int32_t command_fps(const nlohmann::json& command);
std::int32_t command_stable_frames(const nlohmann::json& command);

// Nine numbers in one array, or three arrays of three numbers; a 3x3 CV_64F copy.
cv::Mat matrix33_from_any_json(const nlohmann::json& value);

}  // namespace orv::classic
