// Read-only inspection of a classic session ("classic_inspect"): the board state, the motion
// report with reference fingerprints, the motion history, the entries, the derived parameters
// and the engine's images as Base64 PNG. Runs under the session's mutex; changes nothing.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <string>

#include "classic/session.h"

namespace orv::classic {

nlohmann::json classic_inspect(const Session& session, const nlohmann::json& command);

// 64-bit FNV-1a over the image's used bytes, row by row, as a decimal text.
std::string image_fingerprint(const cv::Mat& image);

// PNG with default settings, in padded standard Base64; throws "IMAGE_ENCODE_FAILED".
std::string png_base64(const cv::Mat& image);

// The derived parameters of the three cameras for the given frame rate and stable-frame cap.
nlohmann::json dynamic_config_json(const Session& session, std::int32_t fps, std::int32_t cap);

}  // namespace orv::classic
