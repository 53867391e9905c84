// reviewed_configuration: a rendered board's start configuration made the reviewed calibration
// of account 42 in its profile below the data folder (references copied beside it with their
// digests, the empty-board review confirmed), as a finished set-up leaves it. Returns the path
// of its "native-config.json".
#pragma once

#include "core/files.h"
#include "core/ids.h"
#include "core/json.h"
#include "preferences/preferences.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace orv::testing {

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
