// Preferences, legal terms and local data of the signed-in account through the service, so that
// only the service thread writes them and a running board is adjusted or stopped in the same
// step: preferences_load, preferences_save (camera setup), engine_options_save (applied live
// while the board runs), workflow_save, legal_accept, reset_all (the configured administrator
// only: preferences and calibrations move into a backup folder) and wipe_local (signs out and
// deletes the account's profile folder). Service thread only.
#pragma once

#include "core/error.h"
#include "core/json.h"
#include "journal/transport/cloud_state.h"
#include "service/service_state.h"

namespace orv::service {

inline constexpr const char* kStopCamerasFirst = "Kameras zuerst stoppen";
inline constexpr const char* kAdministratorOnly = "Nur für den Admin verfügbar";
// wipe_local after the sign-out: what the deletion left behind, followed by ": " and its paths.
inline constexpr const char* kWipeLeftSession = "Abgemeldet, aber die gespeicherte Anmeldung blieb auf diesem PC";
inline constexpr const char* kWipeLeftProfile =
    "Abgemeldet, aber Einstellungen und Kalibrierungen blieben auf diesem PC";
inline constexpr const char* kWipeLeftBoth =
    "Abgemeldet, aber die gespeicherte Anmeldung, Einstellungen und Kalibrierungen blieben auf diesem PC";

core::Result<Json> preferences_load(ServiceState& state, const cloud::CloudState& cloud);
core::Result<Json> preferences_save(ServiceState& state, const Json& request, const cloud::CloudState& cloud);
core::Result<Json> engine_options_save(ServiceState& state, const Json& request, const cloud::CloudState& cloud);
core::Result<Json> workflow_save(ServiceState& state, const Json& request, const cloud::CloudState& cloud);
core::Result<Json> legal_accept(ServiceState& state, const Json& request, const cloud::CloudState& cloud);
core::Result<Json> reset_all(ServiceState& state, const cloud::CloudState& cloud);

// {"wiped": true}. Once the account is signed out, a failure of the deletion is no plain error:
// each part is deleted even when the other fails, and the reply is {"wiped": false,
// "signed_out": true, "remaining": {"session"?, "profile"?: path}, "error": one of kWipeLeft…
// + ": " + the paths}. The error also becomes the signed-out status line (sign_out_note); the
// causes go to standard error.
core::Result<Json> wipe_local(ServiceState& state, const cloud::CloudState& cloud);

}  // namespace orv::service
