#include "service/command_handler.h"

#include "core/files.h"
#include "preferences/preferences.h"
#include "service/board_run.h"
#include "service/calibration_commands.h"
#include "service/reference_guard.h"
#include "service/service_commands.h"
#include "service/remote_work.h"
#include "service/review_command.h"
#include "service/update_commands.h"

#include <array>

namespace orv::service {
namespace {

using core::Error;
using core::Result;

constexpr std::size_t kMaxConfigBytes = 16u << 20;

// What completes a command before it is forwarded.
enum class Completion { None, PreviewStart, Start };

struct CommandSpec {
  std::string_view name;
  bool sign_in;  // needs a signed-in account
  bool remote;   // allowed while a remote board command runs
  Completion completion;
  std::initializer_list<const char*> keys;  // request keys the runtime reads
};

// The runtime commands the service forwards. Commands the service carries out itself come
// before the update gate (see handle_command); every name missing here is unknown.
const std::array<CommandSpec, 8> kForwarded = {{
    {"status", false, true, Completion::None, {}},
    {"start", true, false, Completion::Start, {"config"}},
    {"stop", false, false, Completion::None, {}},
    {"restart", true, false, Completion::None, {}},
    {"surround", false, false, Completion::None, {"enabled"}},
    {"preview_start", true, false, Completion::PreviewStart, {"config"}},
    {"reset_reference", true, false, Completion::None, {"user_requested"}},
    {"manual_calibration", true, false, Completion::None, {"action", "camera", "points", "reviewed"}},
}};

const CommandSpec* find_forwarded(std::string_view command) {
  for (const CommandSpec& spec : kForwarded) {
    if (spec.name == command) return &spec;
  }
  return nullptr;
}

// The native configuration the account's preferences name as active. Errors: the preferences',
// NO_ACTIVE_CALIBRATION, the file's, the JSON reader's.
Result<Json> active_configuration(const ServiceState& state, const std::string& owner) {
  Result<Json> prefs = preferences::load_preferences(state.data_dir, owner);
  if (!prefs.ok()) return prefs.error();
  const Json& active = core::json::member(*prefs, "active_config");
  if (!active.is_string()) return Error("NO_ACTIVE_CALIBRATION");
  Result<std::string> text = core::read_file(active.get<std::string>(), kMaxConfigBytes);
  if (!text.ok()) return text.error();
  return core::json::parse(*text);
}

// The state updates after the runtime answered a forwarded command.
void after_reply(ServiceState& state, const std::string& command, const Result<Json>& reply) {
  if (command == "restart") {
    state.board_started = reply.ok();
    return;
  }
  if (!reply.ok()) return;
  if (command == "stop") {
    mark_board_stopped(state);
    discard_unsaved_snapshots(state);
  }
}

}  // namespace

bool is_read_only_command(std::string_view command) {
  static constexpr std::array<std::string_view, 16> kReadOnly = {
      "status",          "preview",         "snapshot",         "dump_save",
      "diagnostics",     "cloud_status",    "update_check",     "round_reports",
      "update_download", "classic_inspect", "analysis_export",  "preferences_load",
      "classic_api_info", "transport_review", "classic_api_check", "diagnostics_export"};
  for (std::string_view name : kReadOnly) {
    if (name == command) return true;
  }
  return false;
}

Json forwarded_command(const std::string& command, const Json& request, std::initializer_list<const char*> keys) {
  Json out = {{"command", command}};
  if (!request.is_object()) return out;
  for (const char* key : keys) {
    if (auto found = request.find(key); found != request.end()) out[key] = *found;
  }
  return out;
}

delivery::CloudState cloud_snapshot(const ServiceState& state) {
  if (!state.cloud || !state.cloud->state()) {
    delivery::CloudState none;
    none.auth_pending = false;
    return none;
  }
  return state.cloud->state()->snapshot();
}

CommandOutcome handle_command(ServiceState& state, const std::string& command, const Json& request) {
  if (std::optional<Result<Json>> done = handle_update_command(state, command, request)) return std::move(*done);
  const CommandSpec* spec = find_forwarded(command);
  const ServiceCommandSpec* own = spec == nullptr ? find_service_command(command) : nullptr;
  const bool sign_in = spec != nullptr ? spec->sign_in : own != nullptr;

  if (state.active_remote && !allowed_during_remote_command(command)) return Result<Json>(Error(kRemoteControlBusy));
  const delivery::CloudState cloud = cloud_snapshot(state);
  if (sign_in && !cloud.authenticated) return Result<Json>(Error(kSignInFirst));

  // A request of the loopback API acts for the account it was started for, and no other.
  if (request.is_object()) {
    if (auto owner = request.find("_api_owner"); owner != request.end()) {
      if (!cloud.authenticated || !owner->is_string() || owner->get_ref<const std::string&>() != cloud.owner) {
        return Result<Json>(Error("LOCAL_API_SESSION_CHANGED"));
      }
    }
  }

  // The loopback API starts the board with the account's active calibration.
  Json completed_request;
  const Json* effective = &request;
  if (command == "start" && request.is_object() && request.contains("_api_owner") &&
      core::json::member(request, "config").is_null()) {
    Result<Json> config = active_configuration(state, cloud.owner);
    if (!config.ok()) return Result<Json>(config.error());
    completed_request = request;
    completed_request["config"] = std::move(config).value();
    effective = &completed_request;
  }

  // Commands the service carries out itself (preferences, updates, diagnostics, review
  // decisions, the loopback API) are dispatched here, before the update gate.
  if (command == "transport_review") return transport_review_command(state, request, cloud);
  if (own != nullptr && !own->update_gated) return run_service_command(state, command, *effective, cloud);

  if (state.update_install) return Result<Json>(Error(kUpdatePreparing));
  if (own != nullptr) return run_service_command(state, command, *effective, cloud);
  if (spec == nullptr) return Result<Json>(Error(kUnknownCommand));

  if (command == "reset_reference") {
    if (state.visit.interrupted && state.visit.interrupted->ask_user) return Result<Json>(Error(kAnswerBeforeReset));
    // The running board's visit may have left darts in it: they must not become the empty board.
    Result<ReferenceCheck> board = check_before_reference(state);
    if (!board.ok()) return Result<Json>(board.error());
    if (*board != ReferenceCheck::board_clear) return Result<Json>(Error(reference_refusal(*board)));
  }
  Json runtime_command = forwarded_command(command, *effective, spec->keys);
  switch (spec->completion) {
    case Completion::None:
      break;
    case Completion::PreviewStart:
    case Completion::Start: {
      Result<StartPlan> plan = spec->completion == Completion::Start ? complete_start(state, *effective, cloud)
                                                                     : complete_preview_start(state, *effective, cloud);
      if (!plan.ok()) return Result<Json>(plan.error());
      runtime_command["config"] = plan->config;
      return Forward{std::move(runtime_command),
                     [plan = std::move(plan).value()](ServiceState& s, const Result<Json>& reply) {
                       if (reply.ok()) apply_start(s, plan);
                     }};
    }
  }
  return Forward{std::move(runtime_command), [command](ServiceState& s, const Result<Json>& reply) {
                   after_reply(s, command, reply);
                 }};
}

}  // namespace orv::service
