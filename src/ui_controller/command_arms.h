// The dispatcher's arms, one overload of run() per command, and what they share: the request to
// the service ("Dienst fehlt" without one), the start of the service, the refusal text of a
// reply and the indented JSON text. Internal to the UI controller; worker thread.
#pragma once

#include "core/error.h"
#include "core/json.h"
#include "ui_controller/ui_command.h"
#include "ui_controller/worker_state.h"

#include <optional>
#include <string>

namespace orv::ui_controller::arms {

using Outcome = core::Result<std::string>;
using Ctx = WorkerContext;

inline constexpr const char* kServiceMissing = "Dienst fehlt";

// The reply's result; "Dienst fehlt" without a service client.
core::Result<Json> request(Ctx& c, Json request);
// Starts the service when the slot is empty.
core::Status ensure_service(Ctx& c, const WorkerEnv& env);
// `given` when there is one, else the reply's "error" text, else none.
std::optional<std::string> reply_error_text(const std::optional<std::string>& given, const Json& reply);
// Indented by two blanks per level.
std::string json_pretty_text(const Json& value);
// A required text member of a reply; an error naming the key when it is missing.
core::Result<std::string> required_text(const Json& reply, const char* key, const char* error);

// Board control and capture review.
Outcome run(command::StartBoard c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::StopBoard c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::RestartBoard c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::ResetReference c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::ResetAll c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::SaveStartBehaviour c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::ReviewCapture c, Ctx& ctx, const WorkerEnv& env);

// Account, legal and local data.
Outcome run(command::Login c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::Logout c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::RestoreSession c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::AcceptLegal c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::DataRequest c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::WipeLocalData c, Ctx& ctx, const WorkerEnv& env);

// The message a data-protection request thread posts.
std::string data_request_message(const CloudSetupSource& cloud_setup, const std::string& kind);

// Commands whose arms this build does not have yet.
template <typename Command>
Outcome run(Command, Ctx&, const WorkerEnv&) {
  return core::Error("Befehl noch nicht verfügbar");
}

}  // namespace orv::ui_controller::arms
