// The diagnosis document: the station's recognition, capture, cloud and transport state at one
// moment, in one JSON object (schema 1), built only from what the recognition service already
// holds: the runtime status (the pump's status reply), the active configuration and the cloud
// status (to which the service added `transport`, `journal_recovery` and `media` where it has
// them). It asks nothing of the engine, the cameras or the cloud. The service extends it per
// occasion (diagnostics reply, bundle, dump, analysis) and writers store it as
// "diagnosis.json". Pure apart from reading the clock (and, for a camera's USB ids, sysfs through
// the lookup); never fails. Any thread.
#pragma once

#include "core/clock.h"
#include "core/json.h"
#include "migration/device_keys.h"

#include <string>
#include <string_view>

namespace orv::diagnostics {

inline constexpr const char* kUsbNote =
    "USB-Typ aus Gerätekennung; Bildrate und Fehler werden gemessen. USB-Port-Geschwindigkeit und "
    "Hub-Bandbreite werden nicht ermittelt.";

// {app_version, cameras, capture_requested, captured_at_unix_seconds, cloud, correction_samples,
// darts_detected, engine_reason, engine_running, engine_setup_only, engine_status,
// has_calibration, journal_recovery, media, recognition_health, schema, transport_timing,
// usb_note}. The inputs are only read; a missing member reads as null.
core::json::Json diagnosis_document(const core::json::Json& runtime_status, const core::json::Json& configuration,
                                    const core::json::Json& cloud_status, const core::Clock& clock = core::system_clock(),
                                    const migration::UsbIdLookup& usb_ids = migration::system_usb_ids());

// The engine's free-text reason as a code: only 0-9, A-Z and "_" kept, at most 60 of them.
std::string reason_code(std::string_view reason);

// A deep copy in which every float that JSON cannot hold (NaN, infinities) is null.
core::json::Json finite_copy(const core::json::Json& value);

}  // namespace orv::diagnostics
