// Preferences, legal terms and local data of the signed-in account through the service, so that
// only the service thread writes them and a running board is adjusted or stopped in the same
// step: preferences_load, preferences_save (camera setup), engine_options_save (applied live
// while the board runs), workflow_save, legal_accept, reset_all (the configured administrator
// only: preferences and calibrations move into a backup folder) and wipe_local (signs out and
// deletes the account's profile folder). Service thread only.
#pragma once

#include "core/error.h"
#include "core/json.h"
#include "delivery/cloud_state.h"
#include "localization/text.h"
#include "service/service_state.h"

#include <cstddef>

namespace orv::service {

inline constexpr const char* kStopCamerasFirst = "Kameras zuerst stoppen";
inline constexpr const char* kAdministratorOnly = "Nur für den Admin verfügbar";
// wipe_local after the sign-out: what the deletion left behind. The stored session alone,
// followed by ": " and its path:
inline constexpr const char* kWipeLeftSession = "Abgemeldet, aber die gespeicherte Anmeldung blieb auf diesem PC";
// Files of the account's profile (and the session, if it stayed too): their number and the first
// kWipeNamedFiles of them, ", …" after them when more stayed.
inline constexpr localization::TextTemplate<1> kWipeLeftOneFile{"Abgemeldet, aber eine Datei blieb auf diesem PC: {}"};
inline constexpr localization::TextTemplate<2> kWipeLeftFiles{"Abgemeldet, aber {} Dateien blieben auf diesem PC: {}"};
inline constexpr std::size_t kWipeNamedFiles = 3;

core::Result<Json> preferences_load(ServiceState& state, const delivery::CloudState& cloud);
core::Result<Json> preferences_save(ServiceState& state, const Json& request, const delivery::CloudState& cloud);
core::Result<Json> engine_options_save(ServiceState& state, const Json& request, const delivery::CloudState& cloud);
core::Result<Json> workflow_save(ServiceState& state, const Json& request, const delivery::CloudState& cloud);
core::Result<Json> legal_accept(ServiceState& state, const Json& request, const delivery::CloudState& cloud);
core::Result<Json> reset_all(ServiceState& state, const delivery::CloudState& cloud);

// {"wiped": true}. Once the account is signed out, a failure of the deletion is no plain error:
// everything that can be deleted is deleted, and the reply is {"wiped": false, "signed_out":
// true, "remaining": {"session"?, "profile"?: path}, "remaining_files": how many stayed,
// "error": one of the kWipeLeft… texts}. The error also becomes the signed-out status line
// (sign_out_note); the causes go to standard error.
core::Result<Json> wipe_local(ServiceState& state, const delivery::CloudState& cloud);

}  // namespace orv::service
