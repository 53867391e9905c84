// The start configuration of a runtime whose three fed cameras show a rendered sequence.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>

#include "boardsim.h"
#include "engine/test_support.h"

namespace orv::testing {

// The sequence's first frame of each camera written into `folder` as its empty-board reference
// ("empty-1.png" …), and the renderer's board-to-image matrices as the calibrations, for the
// fed devices at width × height and 30 fps. Call through ASSERT_NO_FATAL_FAILURE.
inline void rendered_start_config(const boardsim::Sequence& sequence, const std::filesystem::path& folder, int width,
                                  int height, nlohmann::json& config) {
  nlohmann::json references = nlohmann::json::array(), calibrations = nlohmann::json::array();
  for (int c = 0; c < 3; ++c) {
    const std::filesystem::path reference = folder / ("empty-" + std::to_string(c + 1) + ".png");
    ASSERT_TRUE(cv::imwrite(reference.string(), boardsim::render_frame(sequence, 0, c)));
    references.push_back(reference.string());
    calibrations.push_back(matrix_json(boardsim::board_to_image(sequence.cameras[static_cast<std::size_t>(c)])));
  }
  config = {{"devices", {"fed-1", "fed-2", "fed-3"}},
            {"width", width},
            {"height", height},
            {"fps", 30},
            {"references", references},
            {"calibrations", calibrations}};
}

}  // namespace orv::testing
