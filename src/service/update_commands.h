// The service's update commands (update_check, update_download, update_install,
// update_install_cancel), the updater's share of the standing work and the "updates" member of
// the status. The service owns one updater per signed-in account and replaces it when the
// account changes or signs out. Service thread only.
#pragma once

#include "core/error.h"
#include "core/json.h"
#include "recognition_pump/recognition_pump.h"
#include "service/service_state.h"
#include "updates/updater.h"

#include <optional>
#include <string>

namespace orv::service {

// The result of an update command with its gates (remote command, sign-in, loopback-API owner);
// none for any other command.
std::optional<core::Result<Json>> handle_update_command(ServiceState& state, const std::string& command,
                                                        const Json& request);

// Standing work: with a signed-in cloud session, a fresh updater when the account changed, then
// the due check and the automatic download.
void follow_updates(ServiceState& state);

// updates::status_json of the service's updater.
Json update_status(ServiceState& state);

// The install request after the package was verified once more and the runtime stopped; the
// request is dropped when the stop fails.
core::Result<Json> prepare_update_install(const updates::Updater& updater, recognition_pump::RecognitionPump& pump);

}  // namespace orv::service
