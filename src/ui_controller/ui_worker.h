// The UI worker: the thread "orv-ui-arbeit" beside the window, the window's only way to the
// station. It starts the recognition service through its client, takes the window's commands one
// at a time (after its own follow-up commands), polls the service on fixed schedules (cloud
// status twice a second, diagnostics once a second while signed in, the recognition every 33 ms
// and the camera pictures while the board runs), restores a lost service and restarts the board
// for a silent camera, and posts everything the window shows through the WindowPort. It ends
// when no sender of the command channel is left (queued commands still run first) or when the
// window no longer takes posts; the service is then shut down. This header stays free of the
// service's headers (Qt code includes it).
#pragma once

#include "cloud/setup.h"
#include "core/clock.h"
#include "ui_controller/ui_command.h"
#include "ui_controller/window_port.h"
#include "ui_controller/worker_hooks.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace orv::ui_controller {

struct WorkerOptions {
  // liborvane_native.so; none: beside the executable.
  std::optional<std::filesystem::path> library;
  // The data folder; none: the platform's (ORVANE_NATIVE_DATA_DIR or the user's data folder).
  std::optional<std::filesystem::path> data_dir;
  // The monotonic clock of every interval and deadline; must outlive the worker.
  const core::Clock* clock = &core::system_clock();
  // Where the cloud is for the service's sessions and the data requests; none: from the
  // environment.
  std::optional<cloud::CloudSetup> cloud_setup;
  // Opens web addresses and folders; none: xdg-open.
  Launcher launch;
  // Starts the service; none: the in-process service on the data folder with the library.
  ServiceStarter start_service;
  // The administrator's account id; none: ORVANE_ADMIN_ACCOUNT_ID.
  std::optional<std::string> admin_account_id;
  // The operating system's load figures; the default reads /proc.
  LoadReaders load;
};

// The thread body. Names the thread, runs the worker until it ends.
void run_ui_worker(std::shared_ptr<WindowPort> window, std::shared_ptr<UiCommandChannel> commands,
                   WorkerOptions options = {});

}  // namespace orv::ui_controller
