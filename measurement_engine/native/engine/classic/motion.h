// The motion state machine: the engine's per-frame step over a frame triplet ("classic_motion").
// Measures each camera against its motion reference on quarter-size images, classifies the
// triplet, counts darts, runs the waits after a dart or a takeout, follows the quiet board with
// its references and reports. Runs under the session's mutex.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <vector>

#include "classic/session.h"

namespace orv::classic {

constexpr std::size_t kMotionHistoryLimit = 1800;

nlohmann::json classic_motion(Session& session, const nlohmann::json& command,
                              const std::vector<cv::Mat>& images);

// Counts a dart that the engine did not see land (the board came to rest with it while the engine
// was not stepping; `reduced`: the reduced pictures of that board, `times` their capture times):
// the motion state as after a dart's own steps, its change against the references as the place of
// the event, ready for its decision (classic_detect with "DART" and these times).
void count_unseen_dart(Session& session, const std::vector<cv::Mat>& reduced, const std::array<double, 3>& times,
                       std::int32_t fps);

}  // namespace orv::classic
