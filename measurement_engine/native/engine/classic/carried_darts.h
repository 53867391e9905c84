// Darts a visit left in the board before the engine started (a stop, a calibration or a crash in
// the middle of the visit), counted as the engine counts its own: their pull is the visit's
// takeout, seen and decided as after any visit. Takes the session's mutex.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <vector>

#include "classic/session.h"

namespace orv::classic {

struct CarriedDarts {
  // The calibration's confirmed empty board, full size, one BGR picture a camera.
  std::array<cv::Mat, 3> empty;
  // Per carried dart, one full-size mask a camera: the board around the dart's place where its
  // point and barrel are (255 inside).
  std::vector<std::array<cv::Mat, 3>> places;
};

// Adds the carried darts to the engine's darts (at most three in all): inside their places the
// empty board becomes the confirmed one (its brightness matched to the board's now), elsewhere it
// stays the engine's, so that what the darts cover is their support and the board without them
// is empty. Darts the engine counted since its start keep their own support. Raises
// "ENGINE_NOT_STARTED" before the engine's start. {"carried": n, "darts": darts counted now}.
nlohmann::json carry_darts(Session& session, const CarriedDarts& carried);

}  // namespace orv::classic
