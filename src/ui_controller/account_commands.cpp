// The arms that sign in and out, restore a stored session, accept the privacy terms, send a
// data-protection request (on a thread of its own) and delete the local data.
#include "ui_controller/background_thread.h"
#include "localization/text.h"
#include "ui_controller/command_arms.h"
#include "ui_controller/results.h"

#include "cloud/data_protection.h"

namespace orv::ui_controller::arms {
namespace {

// What Logout and WipeLocalData share; `command` is "logout" or "wipe_local". A signed-out
// wipe_local that could not delete everything ends the arm with the service's text of what
// stayed on the PC.
Outcome sign_out(Ctx& c, const WorkerEnv& env, const char* command, const char* done) {
  discard_correction(c);
  c.active_config_text.clear();
  c.shown_calibration.reset();
  c.preview_camera = -1;
  c.last_poll_result = nullptr;
  c.cloud_darts = nullptr;
  c.visit_darts = Json::array();
  c.last_dump_file.reset();
  c.pending_commands.clear();
  c.calibration_busy = false;
  Json reply;
  if (c.service) {
    core::Result<Json> answer = request(c, {{"command", command}});
    if (!answer.ok()) return answer.error();
    reply = std::move(answer).value();
  }
  c.board_running = false;
  c.signed_in = false;
  c.preview_mode = false;
  c.account_id.clear();
  env.post([](WindowView& view) { ui_result::wipe_local_data_or_logout(view); });
  if (const Json& wiped = core::json::member(reply, "wiped"); wiped.is_boolean() && !wiped.get<bool>()) {
    return core::Error(
        core::json::string_or(reply, "error", "Abgemeldet, aber die lokalen Daten wurden nicht vollständig gelöscht"));
  }
  return std::string(done);
}

}  // namespace

Outcome run(command::Login cmd, Ctx& c, const WorkerEnv& env) {
  if (core::Status started = ensure_service(c, env); !started.ok()) return started.error();
  core::Result<Json> reply = request(
      c, {{"command", "login"}, {"username", cmd.username}, {"password", cmd.password}, {"takeover", cmd.takeover}});
  if (!reply.ok()) return reply.error();
  return std::string("Cloud-Anmeldung gestartet");
}

Outcome run(command::RestoreSession, Ctx& c, const WorkerEnv& env) {
  if (core::Status started = ensure_service(c, env); !started.ok()) return started.error();
  core::Result<Json> reply = request(c, {{"command", "restore_session"}});
  if (!reply.ok()) return reply.error();
  return std::string("Sitzung wird geprüft");
}

Outcome run(command::Logout, Ctx& c, const WorkerEnv& env) { return sign_out(c, env, "logout", "Abgemeldet"); }

Outcome run(command::WipeLocalData, Ctx& c, const WorkerEnv& env) {
  return sign_out(c, env, "wipe_local", "Lokale Daten gelöscht und abgemeldet");
}

Outcome run(command::AcceptLegal cmd, Ctx& c, const WorkerEnv& env) {
  c.consent_required = false;
  core::Result<Json> reply =
      request(c, {{"command", "legal_accept"}, {"share_calibration_samples", cmd.share_calibration_samples}});
  if (!reply.ok()) return reply.error();
  env.post([share = cmd.share_calibration_samples](WindowView& view) { ui_result::accept_legal(view, share); });
  return std::string("Datenschutzhinweise bestätigt");
}

std::string data_request_message(const CloudSetupSource& cloud_setup, const std::string& kind) {
  if (!cloud_setup) return "Anfrage fehlgeschlagen: Profilordner fehlt";
  core::Result<cloud::CloudSetup> setup = cloud_setup();
  if (!setup.ok()) return localization::compose("Anfrage fehlgeschlagen: {}", setup.error().full());
  core::Result<std::string> answer = cloud::request_data_protection(*setup, kind);
  if (!answer.ok()) return localization::compose("Anfrage fehlgeschlagen: {}", answer.error().full());
  return std::move(answer).value();
}

Outcome run(command::DataRequest cmd, Ctx&, const WorkerEnv& env) {
  // The thread owns its copies: the kind, the window and where the cloud is.
  core::Status started = start_counted_thread([window = env.window, setup = env.cloud_setup, kind = std::move(cmd.kind)] {
    const std::string message = data_request_message(setup, kind);
    if (window) window->post([message](WindowView& view) { ui_result::data_request(view, message); });
  });
  if (!started.ok()) return core::Error(localization::compose("Anfrage fehlgeschlagen: {}", started.error().full()));
  return std::string("Anfrage wird gesendet");
}

}  // namespace orv::ui_controller::arms
