// Calibration through the service, for the signed-in account: an empty-board snapshot into a
// fresh folder of the profile's "calibrations" (calibration_snapshot, quick_snapshot), the
// calibration of one camera (forwarded; a rejected automatic calibration of a snapshot may be
// offered to the cloud once as a calibration sample, when the account agreed to share them),
// saving the result as the native configuration the next start uses (calibration_save), and
// making a saved calibration the active one (activate_calibration).
//
// Service thread only. The sample upload runs on a short-lived detached cloud thread that gets
// copies of what it needs and touches no service state.
#pragma once

#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"
#include "delivery/cloud_state.h"
#include "service/command_handler.h"
#include "service/service_state.h"

#include <optional>
#include <string>

namespace orv::service {

inline constexpr const char* kSnapshotNotEmpty = "Bitte erst alle Pfeile entfernen und das leere Board bestätigen";
inline constexpr const char* kQuickSnapshotNotEmpty =
    "Schnellkalibrierung bestätigt ein leeres Board. Bitte alle Pfeile entfernen.";
inline constexpr const char* kQuickNotSafe =
    "Schnellkalibrierung benötigt ein bestätigtes Leerbild und drei gültige automatische Kalibrierungen. "
    "Manuelle Änderungen bitte im Einrichtungsassistenten prüfen und speichern.";
inline constexpr const char* kOverlaysNotReviewed = "Bitte die Spinnenüberlagerung aller drei Kameras prüfen";
inline constexpr const char* kThreeAcceptedRequired = "Drei bestätigte Kalibrierungen erforderlich";
inline constexpr const char* kCalibrationPathMissing = "Kalibrierpfad fehlt";
inline constexpr const char* kReferencesNotConfirmed = "Leerbilder zuerst bestätigen";
// A save that wrote the native configuration but could not make it the active calibration;
// followed by the configuration's path and the cause.
inline constexpr const char* kSavedNotActivated = "Kalibrierung gespeichert, aber nicht aktiviert";

// calibration_snapshot (quick false) and quick_snapshot: the runtime command with its folder
// (and seed), or the error.
CommandOutcome calibration_snapshot(ServiceState& state, const Json& request, const delivery::CloudState& cloud,
                                    bool quick);

// The snapshot folders that never became a calibration (no native configuration in them) are
// removed, unless offered as a calibration sample: after the cameras stopped all of them, after a
// new snapshot those before it (the runtime keeps only the latest, so they can no longer be
// saved). Other folders are never touched.
void discard_unsaved_snapshots(ServiceState& state, const std::optional<std::string>& keep = std::nullopt);

// calibrate: forwarded; after an accepted reply the sample offer is considered.
CommandOutcome calibrate(ServiceState& state, const Json& request, const delivery::CloudState& cloud);

// calibration_save: {path}. Once the configuration file is written, a later failure is the
// error kSavedNotActivated + ": " + path + ": " + cause; the files written stay.
core::Result<Json> calibration_save(ServiceState& state, const Json& request, const delivery::CloudState& cloud);

// activate_calibration: {saved: true}. The path must name a file inside the account's
// "calibrations" folder.
core::Result<Json> activate_calibration(ServiceState& state, const Json& request, const delivery::CloudState& cloud);

// The calibration sample document of a calibrate reply.
Json calibration_sample_document(const Json& reply, const Json& service_config, const core::Clock& clock);

}  // namespace orv::service
