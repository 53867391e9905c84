// Session: the classic detection engine as one object. It keeps the three cameras' armed
// pictures and calibrations, the darts of the current round, the last legacy state and the
// engine state (motion references, masks, lens maps, noise, dart image slots). Commands run
// with `mutex` held (see session_router.h); everything a command keeps is a deep copy, never a
// view of the caller's buffers.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "classic/engine_types.h"
#include "classic/motion_classifier.h"
#include "common/json_history.h"
#include "common/matrix_json.h"

namespace orv::classic {

using ImageTriplet = std::array<cv::Mat, 3>;
using DartImageSet = std::array<ImageTriplet, 3>;  // first to third dart of a round

inline const char* const camera_names[3] = {"CAM_1", "CAM_2", "CAM_3"};

// The library's execution-backend identifier, also reported in "engine_flags".
inline constexpr const char* kExecutionBackend = "CPP_WINDOWS_OPENCV_4.12_CLASSIC_054156";

struct CameraRecord {
  cv::Mat frame;         // reference picture
  cv::Mat current;       // latest picture taken over
  cv::Mat gray;          // gray of frame
  cv::Mat current_gray;  // gray of current
  cv::Mat mask;          // all zero after arm and reset
  cv::Mat spare;         // never filled
  orv::runtime::Matrix33 calibration{};  // board mm to image pixels
};

struct LensRecord {
  bool enabled = false;
  cv::Mat K;
  cv::Mat dist;  // n x 1
  cv::Mat KNew;
  cv::Mat map_x;
  cv::Mat map_y;
};

struct MotionState {
  ImageTriplet reduced_reference;
  ImageTriplet reduced_empty_reference;
  ImageTriplet known_support_mask;
  ImageTriplet reduced_board_mask;
  std::array<std::int32_t, 3> previous_board_pixels{};
  std::array<std::int32_t, 3> previous_background_pixels{};
  std::array<double, 3> last_times{-1.0, -1.0, -1.0};
  std::array<double, 3> accepted_times{-1.0, -1.0, -1.0};
  std::array<bool, 3> motion_present{};
  std::array<cv::Rect2d, 3> motion_rect{};
  std::array<cv::Size, 3> motion_image_size{};
  std::int32_t wait_frames = 0;
  bool emit = false;
  bool removal_in_progress = false;
  nlohmann::json motion_report = nlohmann::json::object();
  nlohmann::json reset_report = nlohmann::json::object();
};

struct EngineState {
  MotionState motion;
  MotionClassifier classifier;
  std::array<LensRecord, 3> lenses;
  std::array<CameraNoise, 3> noise;
  std::int32_t startup_frames = 0;
  std::uint64_t stable_generation = 0;
  std::uint64_t empty_generation = 0;
  std::uint64_t dart_mask_generation = 0;
  std::string state_text = "STARTUP_WAIT";  // "STARTUP_WAIT", "DART_WAIT" or "TAKEOUT_WAIT"
  std::int32_t motion_darts = 0;
  bool reference_reset_pending = false;
  bool dart_counters_pending = false;
  bool references_taken = false;
  std::int32_t bouncer_frames = -1;
  std::int32_t darts_before_event = 0;
  bool transient_bouncer = false;
  ImageTriplet known_support_before_event;
  std::array<std::int32_t, 6> takeout_baselines_before_event{};
  std::array<std::vector<cv::Mat>, 3> dart_masks;
  ImageTriplet reduced_current;
  ImageTriplet remaining_support_mask;
  ImageTriplet before_images;
  ImageTriplet round_empty_images;
  // known_pixels, known_background_pixels, remaining_pixels, remaining_background_pixels (x3).
  std::array<std::int32_t, 12> takeout_baselines{};
  orv::runtime::JsonHistory motion_history;
  DartImageSet before;
  DartImageSet after;
  DartImageSet diff;
  DartImageSet skeleton;
};

// The room around the board as the engine follows one camera in it (classic/room_change.h): a
// change of the light or of the camera's view is neither a dart nor a hand.
struct RoomWatch {
  // Its picture's change may be the room's: neither a dart nor a hand until the full pictures
  // have decided (`still_again`: its picture holds still, so they may decide now).
  bool changing = false;
  bool still_again = false;
  bool light_seen = false;  // what the first look saw
  bool moved_seen = false;
  cv::Mat last;             // its reduced picture of the last step while changing
  // Board pixels of a change found to be no room change: looked at again only once it has grown
  // well beyond; -1 while there is none.
  std::int32_t looked_at = -1;
  // Moved beyond what a re-alignment can follow: neither watched nor scored until the board is
  // calibrated anew.
  bool displaced = false;
};

// The session's own part: everything "arm" replaces with a fresh one.
struct SessionPart {
  std::array<CameraRecord, 3> cameras;
  nlohmann::json entries = nlohmann::json::array();
  nlohmann::json state;  // null until a legacy state was kept
  std::vector<ImageTriplet> dart_new_masks;
  std::int32_t round = 1;
  std::int32_t event_counter = 0;
  double last_event_time = -1.0;
  std::array<double, 3> last_event_times{-1.0, -1.0, -1.0};
  bool armed = false;
  bool recovery = false;
  bool takeout = false;
  bool unresolved = false;
  bool allow_resume = true;
  // The board as the user confirmed it empty (the pictures "arm" brings, "confirm_empty"'s, a
  // reset's of a still board, or the board taken anew after the room changed): full size and
  // reduced alike. A change against the references that is no change against these is something
  // the references hold, not something in front of the board now.
  ImageTriplet confirmed_empty;
  ImageTriplet reduced_confirmed_empty;
  std::array<RoomWatch, 3> room;
  // A knocked camera is re-aligned at once (true), or only named (false): the start's and the
  // options' "auto_realign".
  bool auto_realign = true;
};

struct Session : SessionPart {
  EngineState engine;
  std::string reply;
  std::mutex mutex;
  // During one in-process command only: the quarter-size motion images of the command's three
  // frames as the cameras published them. References taken from those frames use them as their
  // reduced references, so that they match the motion images later frames bring (a camera may
  // decode its quarter-size image straight from the JPEG packet). Empty otherwise.
  std::array<cv::Mat, 3> motion_images;

  // The engine flags object of replies.
  nlohmann::json recovery_json() const;
  // The three board-to-image matrices as rows of floating numbers.
  nlohmann::json calibrations_json() const;
};

// Gray of a colour image; any other image is returned as it is (not copied).
cv::Mat to_gray(const cv::Mat& image);

// The command's "times": the capture times of the three frames (the JSON library's errors for a
// missing key, a value that is not an array, fewer than three elements or a non-number).
std::array<double, 3> frame_times(const nlohmann::json& command);

}  // namespace orv::classic
