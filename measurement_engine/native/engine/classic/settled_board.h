// "classic_settled": a board the engine did not watch come to rest (while a quick calibration was
// open on the running board, the engine not stepping), handed in after the engine's start in the
// order the boards came to rest. Each one is decided against the board before it as the motion
// rules would have decided it: a dart more is a dart (its decision, numbered after the darts
// before it), the counted darts gone is the visit's takeout, no change is nothing. Runs under the
// session's mutex.
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "classic/session.h"

namespace orv::classic {

// Images: the three full pictures of the board at rest; keys "times" (their capture times) and
// "fps". The reply: the dart's decision ("DART_CANDIDATE"), the takeout's ("EMPTY_RESET", with
// "ended_round", the round of the visit it ended), or
// {"status": "SETTLED_UNCHANGED" | "SETTLED_UNREADABLE" (a hand or more in front of the board) |
// "SETTLED_ROUND_FULL" (three darts counted already)}.
nlohmann::json classic_settled(Session& session, const nlohmann::json& command, const std::vector<cv::Mat>& images);

}  // namespace orv::classic
