// The event decision ("classic_detect"): turns the event the motion state machine accepted into
// "EMPTY_RESET" (a takeout), "DART_REMOVED" (a hand pulled a counted dart) or "DART_CANDIDATE"
// (a dart entry, scored or a miss). Runs under the session's mutex; the three camera detections
// run on the library's worker pool and have ended when it returns.
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "classic/session.h"

namespace orv::classic {

nlohmann::json classic_detect(Session& session, const nlohmann::json& command,
                              const std::vector<cv::Mat>& frames);

// Stores the before pictures of the current dart (engine slots and camera records).
void store_before_images(Session& session, const std::array<cv::Mat, 3>& images);

// Undoes the motion side of the current dart: support masks, dart masks and baselines.
void rollback_motion_dart(EngineState& engine);

}  // namespace orv::classic
