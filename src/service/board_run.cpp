/*
 * Turns a client's start request into a complete, checked configuration and, separately, moves the
 * service state on after a start or stop. Both kinds of start share the camera steps; the full
 * start adds preferences, calibration checks, reference hashes and the evidence session. The
 * completing functions work on a copy of the configuration and return it in a plan without writing
 * to the state, so a refused start leaves no trace there. The plan goes to apply_start, which is
 * what advances the start counter and the run id.
 */
#include "service/board_run.h"

#include "camera_setup/modes.h"
#include "camera_setup/native_config.h"
#include "core/files.h"
#include "localization/text.h"
#include "migration/device_keys.h"
#include "native/native.h"
#include "preferences/administrator.h"
#include "preferences/preferences.h"
#include "preferences/setup_checks.h"
#include "service/interrupted_visit.h"

#include <array>
#include <cstdio>

namespace orv::service {
namespace {

using core::Error;
using core::Result;

// The request's `config` as an object to complete: missing or null gives an empty one.
Result<Json> request_config(const Json& request) {
  // The request type is tested first because find is meant for objects; a request that is no
  // object is treated like one without a config.
  const auto config = request.is_object() ? request.find("config") : request.end();
  if (!request.is_object() || config == request.end() || config->is_null()) return Json::object();
  if (!config->is_object()) return Error("INVALID_CONFIG");
  return *config;
}

// Steps both starts share: the camera format, the camera lock, the devices of stored keys.
Result<Json> complete_cameras(const ServiceState& state, const Json& request) {
  Result<Json> config = request_config(request);
  if (!config.ok()) return config;
  if (core::Status format = camera_setup::check_fourcc(*config); !format.ok()) return format.error();
  (*config)["lock_camera"] = false;
  // Where the runtime writes is the service's choice, never the client's.
  config->erase("report_folder");
  // Runs after the other edits and replaces any "devices" the client sent whenever the
  // configuration carries a list of bindings; without such a list the client's devices stay.
  if (core::Status resolved = resolve_device_bindings(state, *config); !resolved.ok()) return resolved.error();
  return config;
}

}  // namespace

// Reference images must lie in the account's profile folder: a request never makes the service
// read (or the runtime load) a file elsewhere.
core::Status check_reference_paths(const Json& config, const std::filesystem::path& profile) {
  const auto references = config.find("references");
  // Having no reference list is no error here: a preview may run without one.
  if (references == config.end() || !references->is_array()) return {};
  for (const Json& reference : *references) {
    // Entries that are not text are passed over, as they name no file; check_reference_hashes
    // refuses them when digests are present.
    if (!reference.is_string()) continue;
    const std::filesystem::path path(reference.get<std::string>());
    if (!path.is_absolute() || !core::is_inside(profile, path)) return Error("REFERENCE_PATH_OUTSIDE_PROFILE");
  }
  return {};
}

// The references are the images reviewed as empty: each file's SHA-256 in lower-case hex equals
// its stored digest.
core::Status check_reference_hashes(const Json& config) {
  const auto hashes = config.find("reference_sha256");
  // Without a digest list there is nothing to compare and the check passes; once a list is there,
  // it has to match in full.
  if (hashes == config.end() || !hashes->is_array()) return {};
  if (hashes->size() != 3) return Error("REFERENCE_HASHES_INVALID");
  const auto references = config.find("references");
  for (std::size_t i = 0; i < 3; ++i) {
    // Covers a missing list, a list shorter than the digests and an entry that is not text. Two
    // references with three digests fail at i = 2.
    if (references == config.end() || !references->is_array() || i >= references->size() ||
        !(*references)[i].is_string()) {
      return Error("REFERENCE_PATH_MISSING");
    }
    Result<std::string> digest = camera_setup::file_sha256((*references)[i].get<std::string>());
    if (!digest.ok()) {
      // The user learns which camera's picture is missing and what to do; the path and the
      // system's reason go to the log.
      std::fprintf(stderr, "board start: %s\n", digest.error().full().c_str());
      return Error(localization::compose(
          "Das Leerbild von Kamera {} fehlt oder ist nicht lesbar. Bitte unter Einrichten neu kalibrieren oder die "
          "Kalibrierung erneut importieren.",
          i + 1));
    }
    const Json& expected = (*hashes)[i];
    // An exact text comparison: a stored digest in upper-case hex, or one that is not text, counts
    // as a changed picture.
    if (!expected.is_string() || *digest != expected.get<std::string>()) {
      return Error("REFERENCE_CHANGED_AFTER_REVIEW");
    }
  }
  return {};
}

// Both fields must be present and match exactly, including case; a missing review mark or lens
// name gives false, not a default.
bool supported_review_and_lens(const Json& config) {
  static constexpr std::array<std::string_view, 3> kLens = {"RAW", "OPENCV_PINHOLE_V1", "OPENCV_LENS_HOMOGRAPHY_V1"};
  if (core::json::string_or(config, "reference_review") != "CONFIRMED_EMPTY") return false;
  const auto lens = config.find("lens_pipeline");
  if (lens == config.end() || !lens->is_string()) return false;
  for (std::string_view known : kLens) {
    if (*lens == known) return true;
  }
  return false;
}

core::Status resolve_device_bindings(const ServiceState& state, Json& config) {
  const auto bindings = config.find("device_bindings");
  if (bindings == config.end() || !bindings->is_array()) return {};
  // A binding of its own: the pump's runtime stays on the recognition thread.
  Result<native::NativeEngine> engine = native::NativeEngine::load(state.library);
  if (!engine.ok()) return engine.error();
  Result<Json> cameras = native::enumerate_cameras(*engine);
  if (!cameras.ok()) return cameras.error();
  Json devices = Json::array();
  // Devices are collected in the order of the bindings, so devices[i] belongs to bindings[i]. The
  // configuration is written only after the last one resolved; one camera that is not found leaves
  // it as it was.
  for (const Json& binding : *bindings) {
    Result<std::string> device = migration::device_by_index(binding, *cameras);
    if (!device.ok()) return device.error();
    devices.push_back(*device);
  }
  config["devices"] = std::move(devices);
  return {};
}

// Needs neither a web connection nor saved preferences, and does not compare reference digests, so
// a camera can be viewed before a calibration exists. The reference paths are still confined to
// the profile.
Result<StartPlan> complete_preview_start(ServiceState& state, const Json& request, const delivery::CloudState& cloud) {
  Result<Json> config = complete_cameras(state, request);
  if (!config.ok()) return config.error();
  Result<std::filesystem::path> profile = preferences::profile_dir(state.data_dir, cloud.owner);
  if (!profile.ok()) return profile.error();
  if (core::Status inside = check_reference_paths(*config, *profile); !inside.ok()) return inside.error();
  return StartPlan{std::move(config).value(), false, false};
}

// The order of checks matters: the cheap connection test precedes the preferences, and the
// reference paths are confined before any reference file is opened for hashing. Engine settings
// are overwritten here, so values the client sent for them have no effect.
Result<StartPlan> complete_start(ServiceState& state, const Json& request, const delivery::CloudState& cloud) {
  Result<Json> completed = complete_cameras(state, request);
  if (!completed.ok()) return completed.error();
  Json config = std::move(completed).value();

  const bool local_test = core::json::bool_or(request, "local_test", false);
  if (!local_test && !cloud.connected) {
    return Error("Web-Verbindung noch nicht bereit. Bitte einen Moment warten und erneut starten.");
  }
  Result<Json> prefs = preferences::load_preferences(state.data_dir, cloud.owner);
  if (!prefs.ok()) return prefs.error();
  config["surround_enabled"] = true;
  config["dart_3d"] = false;
  const auto settle = prefs->find("settle_ms");
  // Only an integer of zero or more is taken from the preferences: 0 and 350 stay, while -5, 150.5
  // or a text become 200.
  config["settle_ms"] = settle != prefs->end() && settle->is_number_integer() && settle->get<std::int64_t>() >= 0
                            ? *settle
                            : Json(200);
  config["auto_realign"] = core::json::bool_or(*prefs, "auto_realign", true);
  config["plant_mode"] = false;
  // The stored wish alone is not enough: for an owner who is no administrator the value is false
  // whatever the preferences say.
  config["adaptive_threshold"] =
      preferences::is_administrator(cloud.owner) && core::json::bool_or(*prefs, "adaptive_threshold", false);

  const auto cameras = prefs->find("cameras");
  // Null stands for an account that never saved a camera setup; the comparison further down is
  // then skipped, as there is nothing to differ from.
  const Json saved = cameras != prefs->end() ? *cameras : Json(nullptr);
  if (core::Status fits = preferences::check_settings_match_calibration(config, saved); !fits.ok()) {
    return fits.error();
  }
  if (saved.is_object() && !preferences::same_camera_setup(saved, config)) {
    return Error("Kameraeinstellungen geändert. Bitte mit den gespeicherten Einstellungen neu kalibrieren.");
  }
  Result<std::filesystem::path> profile = preferences::profile_dir(state.data_dir, cloud.owner);
  if (!profile.ok()) return profile.error();
  if (core::Status inside = check_reference_paths(config, *profile); !inside.ok()) return inside.error();
  // Must follow the path check, since hashing reads the files the request named.
  if (core::Status unchanged = check_reference_hashes(config); !unchanged.ok()) return unchanged.error();
  if (!supported_review_and_lens(config)) return Error("REFERENCE_OR_LENS_NOT_SUPPORTED");

  // Uses the number the counter will have after apply_start without changing it yet. With service
  // run id "r" and counter 4 this gives "r-5", the same text apply_start then builds as run_id. A
  // start refused afterwards uses up no number, so two starts must not be completed before the
  // first is applied.
  config["evidence_session"] = state.service_run_id + "-" + std::to_string(state.start_counter + 1);
  Result<Json> again = preferences::load_preferences(state.data_dir, cloud.owner);
  if (!again.ok()) return again.error();
  if (preferences::round_reports_enabled(cloud.owner, *again)) {
    // The client's own "report_folder" was erased in complete_cameras, so the key exists only when
    // this account has round reports enabled.
    config["report_folder"] = (*profile / "round-reports").string();
  }
  return StartPlan{std::move(config), true, local_test};
}

void apply_start(ServiceState& state, const StartPlan& plan) {
  state.service_config = plan.config;
  state.board_started = true;
  // A preview counts as a started board but leaves the counter, the run id, the last detection and
  // the visit as the previous run left them.
  if (!plan.board_start) {
    state.cached_status = {{"status", "PREVIEW_ONLY"}};
    return;
  }
  state.last_detection = nullptr;
  RecognitionLoopState& visit = state.visit;
  state.local_test = plan.local_test;
  // Incremented before the run id is built, so that it matches the evidence session in the plan's
  // configuration.
  ++state.start_counter;
  state.run_id = state.service_run_id + "-" + std::to_string(state.start_counter);
  visit.darts.forget_darts();
  // Comes after the old darts are forgotten and the new run id is set. A failed look-up is only
  // logged, because the runtime is already running and the start must stand.
  if (core::Status looked = look_for_interrupted_visit(state); !looked.ok()) {
    std::fprintf(stderr, "service: open visit not looked up: %s\n", looked.error().full().c_str());
  }
  state.cached_status = {{"status", "STARTUP_WAIT_CAMS"}};
}

void mark_board_stopped(ServiceState& state) {
  state.board_started = false;
  // The stopped run's darts stay in the cloud status with their receipts until the next start:
  // the window still shows them, and the game's answers to them may come after the stop.
  state.cached_status = {{"status", "STOPPED"}};
}

}  // namespace orv::service
