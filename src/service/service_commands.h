// The commands the service carries out itself rather than forwarding them as they are:
// calibration (calibration_commands.h), preferences and local data (preference_commands.h),
// diagnostics and the loopback API (diagnostic_commands.h). Every one needs a signed-in account;
// the table says which are accepted while a remote board command runs and which are refused
// while an update installation is being prepared. Service thread only.
#pragma once

#include "core/error.h"
#include "core/json.h"
#include "delivery/cloud_state.h"
#include "service/command_handler.h"
#include "service/service_state.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace orv::service {

struct ServiceCommandSpec {
  std::string_view name;
  bool remote;        // accepted while a remote board command runs
  bool update_gated;  // refused while an update installation is being prepared
};

// None for a command the service forwards or does not know.
const ServiceCommandSpec* find_service_command(std::string_view command);

// Carries the command out for the signed-in account of `cloud` (the gates have passed).
CommandOutcome run_service_command(ServiceState& state, const std::string& command, const Json& request,
                                   const delivery::CloudState& cloud);

// A path as the text a reply carries; "path contains invalid UTF-8 characters" otherwise.
core::Result<std::string> path_text(const std::filesystem::path& path);

// The error of a command whose facility this build does not have yet.
core::Error missing_facility(std::string_view facility);

}  // namespace orv::service
