// What the UI worker reaches outside itself through functions a caller may replace (tests do):
// the launcher of web addresses and folders, the start of the recognition service, where the
// cloud is, and the operating system's load figures. Free of the service's headers, so Qt code
// may include it.
#pragma once

#include "cloud/setup.h"
#include "core/error.h"
#include "platform/open_external.h"
#include "platform/system_load.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace orv::service_client {
class ServiceClient;
}

namespace orv::ui_controller {

// Opens a web address or a folder in the desktop's default program; never waits for it. An error
// when the program cannot be started; `failed` (may be empty) runs later, on another thread, when
// the program ended without opening it.
using LaunchFailed = platform::OpenFailed;
using Launcher = std::function<core::Status(const std::string& argument, LaunchFailed failed)>;
// Starts the recognition service and returns its client.
using ServiceStarter = std::function<core::Result<service_client::ServiceClient>()>;
using CloudSetupSource = std::function<core::Result<cloud::CloudSetup>()>;

// The operating system's load figures the diagnostics sample reads.
struct LoadReaders {
  std::function<std::optional<std::uint64_t>()> process_cpu = platform::process_cpu_time;
  std::function<std::optional<platform::SystemCpuTimes>()> system_cpu = platform::system_cpu_times;
  std::function<std::optional<double>()> memory_percent = platform::memory_load_percent;
};

}  // namespace orv::ui_controller
