// References of the motion engine: taking them, forgetting everything learnt about motion, the
// user's explicit reset, and the detection noise of stable frames. All run with the session's
// mutex held.
#pragma once

#include <vector>

#include "classic/session.h"

namespace orv::classic {

// Empties all images of the before, after, diff and skeleton dart slots.
void empty_dart_slots(EngineState& engine);

// Back to the state after construction, except the lens records and state_text.
void reset_motion_state(EngineState& engine);

// Makes the three frames the references; wait 0 keeps the current wait_frames.
void take_references(EngineState& engine, const Session& session, const std::vector<cv::Mat>& frames,
                     std::int32_t wait);

// The frames become the board the user confirmed empty (full size and reduced).
void confirm_empty_board(Session& session, const std::vector<cv::Mat>& frames);

// Whether each camera's frame shows the confirmed empty board as a whole: the median grey
// difference over the board at most a few grey levels, whatever darts or a hand cover. False
// without confirmed pictures of the frames' size.
bool shows_confirmed_board(const Session& session, const std::vector<cv::Mat>& frames);

// New references after a user's reset (full references when none were taken yet).
void apply_reset(EngineState& engine, const Session& session, const std::vector<cv::Mat>& frames);

// Detection-noise samples a camera takes from stable triplets.
constexpr std::int32_t kStableNoiseSamples = 10;

// One detection-noise sample per camera while no dart is on the board.
void sample_stable_noise(EngineState& engine, const Session& session,
                         const std::vector<cv::Mat>& frames);

}  // namespace orv::classic
