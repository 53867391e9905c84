// The arms of the update actions: the service checks and downloads; the installation stops the
// worker's board activity and starts the installer from the package the service verified.
#include "ui_controller/command_arms.h"
#include "ui_controller/results.h"

#include "updates/install.h"

namespace orv::ui_controller::arms {

Outcome run(command::CheckForUpdate, Ctx& c, const WorkerEnv&) {
  core::Result<Json> reply = request(c, {{"command", "update_check"}});
  if (!reply.ok()) return reply.error();
  return std::string("Update-Anfrage verarbeitet");
}

Outcome run(command::DownloadUpdate, Ctx& c, const WorkerEnv&) {
  core::Result<Json> reply = request(c, {{"command", "update_download"}});
  if (!reply.ok()) return reply.error();
  return std::string("Update-Anfrage verarbeitet");
}

Outcome run(command::InstallUpdate, Ctx& c, const WorkerEnv& env) {
  core::Result<Json> reply = request(c, {{"command", "update_install"}});
  if (!reply.ok()) return reply.error();
  c.board_running = false;
  c.auto_start_pending = false;
  c.pending_commands.clear();
  c.quick_snapshot_due.reset();
  c.calibrate_all_armed = false;
  if (core::Status started = updates::start_installer(*reply); !started.ok()) {
    (void)request(c, {{"command", "update_install_cancel"}});
    return started.error();
  }
  env.post([](WindowView& view) { ui_result::installer_started(view); });
  return std::string("Update-Anfrage verarbeitet");
}

}  // namespace orv::ui_controller::arms
