// CloudSetup: what every cloud request of the board PC needs to know: the endpoint, the data
// folder (hardware id, stored session), the key file of the stored session and the monotonic
// clock for ages and intervals. A plain value; copies share the clock.
#pragma once

#include "cloud/endpoint.h"
#include "core/clock.h"
#include "core/error.h"

#include <filesystem>
#include <memory>

namespace orv::cloud {

struct CloudSetup {
  CloudEndpoint endpoint;
  std::filesystem::path data_dir;
  std::filesystem::path key_file;
  std::shared_ptr<const core::Clock> clock;

  // The endpoint from the build and the environment, the default key file, the system clock.
  static core::Result<CloudSetup> for_data_dir(std::filesystem::path data_dir);
};

}  // namespace orv::cloud
