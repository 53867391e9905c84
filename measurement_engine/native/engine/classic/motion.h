// The motion state machine: the engine's per-frame step over a frame triplet ("classic_motion").
// Measures each camera against its motion reference on quarter-size images, classifies the
// triplet, counts darts, runs the waits after a dart or a takeout, follows the quiet board with
// its references and reports. Runs under the session's mutex.
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "classic/session.h"

namespace orv::classic {

constexpr std::size_t kMotionHistoryLimit = 1800;

nlohmann::json classic_motion(Session& session, const nlohmann::json& command,
                              const std::vector<cv::Mat>& images);

}  // namespace orv::classic
