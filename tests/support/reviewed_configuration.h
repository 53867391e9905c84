// The renderer's start configuration (tools/boardsim) made an account's reviewed calibration in
// its profile folder, as a station that calibrated before keeps it: the references copied beside
// it with their digests, reviewed as empty, the raw lens pipeline.
#pragma once

#include "core/files.h"
#include "core/ids.h"
#include "core/json.h"
#include "preferences/preferences.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace orv::testing {

// Writes "calibrations/rendered/native-config.json" in the account's profile; returns its path.
inline std::filesystem::path reviewed_configuration(core::json::Json config, const std::filesystem::path& data_dir,
                                                    const std::string& account = "42") {
  namespace fs = std::filesystem;
  using Json = core::json::Json;
  const fs::path folder = *preferences::profile_dir(data_dir, account) / "calibrations" / "rendered";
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
