// Where the board model file lies: the folder "models" beside the library's own file, file name
// "orv_board.orvm". Re-entrant; keeps no state.
#pragma once

#include <string>

namespace orv::calibration {

// UTF-8 path of the board model file; throws "MODEL_DIRECTORY_UNAVAILABLE" when the library's
// own file cannot be found.
std::string board_model_path();

}  // namespace orv::calibration
