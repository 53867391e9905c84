/*
 * Passes each command through the sign-in gate to the run overload for its type, and holds the
 * helpers these arms share. An arm reaches the service through request, which fails with an error
 * when there is none; ensure_service starts one and keeps it in the context for the commands that
 * follow.
 */
#include "ui_controller/dispatcher.h"

#include "ui_controller/command_arms.h"

#include <type_traits>

namespace orv::ui_controller {

bool is_quiet(const UiCommand& command) {
  return std::holds_alternative<command::ReviewCapture>(command) ||
         std::holds_alternative<command::AnswerInterruptedVisit>(command) ||
         std::holds_alternative<command::HoldPreviewImage>(command) ||
         std::holds_alternative<command::LoadSavedCalibrations>(command) ||
         std::holds_alternative<command::ShowSavedCalibration>(command) ||
         std::holds_alternative<command::SetPreviewCamera>(command) ||
         std::holds_alternative<command::ExportDiagnostics>(command) ||
         std::holds_alternative<command::SaveDump>(command) ||
         std::holds_alternative<command::OpenRoundReports>(command) ||
         std::holds_alternative<command::ShowDiagnosticsFile>(command);
}

core::Result<std::string> dispatch_ui_command(UiCommand command, WorkerContext& context, const WorkerEnv& env) {
  const bool passes_gate = std::holds_alternative<command::Login>(command) ||
                           std::holds_alternative<command::Logout>(command) ||
                           std::holds_alternative<command::RestoreSession>(command);
  if (!context.signed_in && !passes_gate) return core::Error("Bitte zuerst anmelden");
  // The overload is chosen by the type of the command, so a new command type needs its own run
  // before this compiles.
  return std::visit([&](auto&& arm) { return arms::run(std::move(arm), context, env); }, std::move(command));
}

namespace arms {

core::Result<Json> request(Ctx& c, Json request) {
  if (!c.service) return core::Error(kServiceMissing);
  return c.service->request(std::move(request));
}

core::Status ensure_service(Ctx& c, const WorkerEnv& env) {
  // Calling it again is harmless: a service that exists is kept.
  if (c.service) return {};
  if (!env.start_service) return core::Error(kServiceMissing);
  core::Result<service_client::ServiceClient> started = env.start_service();
  if (!started.ok()) return started.error();
  c.service.emplace(std::move(started).value());
  return {};
}

core::Status stop_cameras(Ctx& c) {
  core::Result<Json> stopped = request(c, {{"command", "stop"}});
  if (!stopped.ok()) return stopped.error();
  // Cleared only after the service has confirmed the stop; after an error the cameras may still be
  // running.
  c.board_running = false;
  c.preview_mode = false;
  return {};
}

std::optional<std::string> reply_error_text(const std::optional<std::string>& given, const Json& reply) {
  // A text given by the caller wins over the one in the reply.
  if (given) return given;
  const Json& error = core::json::member(reply, "error");
  if (error.is_string()) return error.get<std::string>();
  return std::nullopt;
}

std::string json_pretty_text(const Json& value) { return core::json::write_indented(value); }

core::Result<std::string> required_text(const Json& reply, const char* key, const char* error) {
  const Json& value = core::json::member(reply, key);
  // Only the type is checked, so an empty text passes as present.
  if (!value.is_string()) return core::Error(error);
  return value.get<std::string>();
}

}  // namespace arms
}  // namespace orv::ui_controller
