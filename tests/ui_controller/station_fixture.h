// Fixtures of the real-time station tests: a renderer's board configuration made the signed-in
// account's reviewed calibration, as a saved and confirmed calibration lies in its profile.
#pragma once

#include "core/files.h"
#include "core/ids.h"
#include "core/json.h"
#include "preferences/preferences.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace orv::testing {

// Copies the configuration's references into the profile of account "42" (the sign-in double's
// account) under calibrations/rendered, with their digests and the review that confirmed them
// empty; returns the written native-config.json.
inline std::filesystem::path reviewed_configuration(core::json::Json config, const std::filesystem::path& data_dir) {
  namespace fs = std::filesystem;
  using core::json::Json;
  const fs::path folder = *preferences::profile_dir(data_dir, "42") / "calibrations" / "rendered";
  fs::create_directories(folder);
  Json references = Json::array(), digests = Json::array();
  for (const Json& reference : config["references"]) {
    const fs::path copy = folder / fs::path(reference.get<std::string>()).filename();
    fs::copy_file(reference.get<std::string>(), copy, fs::copy_options::overwrite_existing);
    references.push_back(copy.string());
    digests.push_back(core::sha256_hex(*core::read_file(copy, 64u << 20)));
  }
  config["references"] = references;
  config["reference_sha256"] = digests;
  config["reference_review"] = "CONFIRMED_EMPTY";
  config["lens_pipeline"] = "RAW";
  config.erase("report_folder");
  const fs::path file = folder / "native-config.json";
  EXPECT_TRUE(core::write_file_atomic(file, core::json::write_compact(config)).ok());
  return file;
}

}  // namespace orv::testing
