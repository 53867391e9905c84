/*
 * Carries out the calibration commands: take empty-board pictures, calibrate a camera, save the
 * accepted result and make a saved calibration active. Snapshot and calibrate return a command to
 * forward with a follow-up that runs on the reply; saving and activating finish here, and saving
 * talks to the runtime directly. The state links them through the list of snapshot folders, the
 * latest folder and the set of folders already offered as samples. That set also protects folders
 * from the clean-up of unsaved pictures.
 */
#include "service/calibration_commands.h"

#include "camera_setup/native_config.h"
#include "cloud/data_protection.h"
#include "cloud/threads.h"
#include "core/files.h"
#include "core/ids.h"
#include "core/version.h"
#include "delivery/envelope.h"
#include "preferences/preferences.h"
#include "preferences/setup_checks.h"
#include "service/reference_guard.h"
#include "service/service_commands.h"
#include "service/upkeep.h"

#include <cstdio>
#include <system_error>
#include <thread>
#include <vector>

namespace orv::service {
namespace {

namespace fs = std::filesystem;
using core::Error;
using core::Result;
using core::json::member;

// A native configuration file read whole and parsed.
Result<Json> read_configuration(const fs::path& path) {
  // The size limit keeps a wrong or huge file from being loaded whole.
  Result<std::string> text = core::read_file(path, camera_setup::kMaxConfigBytes);
  if (!text.ok()) return text.error();
  return core::json::parse(*text);
}

// The saved calibration to seed a new one with: the active configuration, else the geometry
// candidate, when it belongs to the camera setup that runs or its references are confirmed.
// Errors: the preferences'; a file that cannot be read or parsed is no seed.
Result<std::optional<Json>> calibration_seed(const ServiceState& state, const std::string& owner) {
  Result<Json> prefs = preferences::load_preferences(state.data_dir, owner);
  if (!prefs.ok()) return prefs.error();
  const Json& active = member(*prefs, "active_config");
  const Json& candidate = member(*prefs, "geometry_candidate");
  // The active configuration wins whenever its path is text. If its file then proves unreadable,
  // the result is no seed; the candidate is not tried in its place.
  const Json& chosen = active.is_string() ? active : candidate;
  if (!chosen.is_string()) return std::optional<Json>();
  const fs::path file = chosen.get<std::string>();
  Result<Json> content = read_configuration(file);
  if (!content.ok()) return std::optional<Json>();
  // The second test lets a calibration from a different camera setup through when its references,
  // looked up beside the file, are confirmed for the running configuration.
  if (preferences::same_camera_setup(state.service_config, *content) ||
      preferences::references_confirmed(*content, file.parent_path(), state.service_config)) {
    return std::optional<Json>(std::move(content).value());
  }
  return std::optional<Json>();
}

// Starts the one upload of a calibration sample; its outcome is not awaited.
void upload_sample(const ServiceState& state, fs::path folder, Json document) {
  Result<cloud::CloudSetup> setup = cloud_setup_for(state);
  if (!setup.ok()) return;
  // Counted before the thread starts, so there is no moment in which it runs uncounted; the catch
  // below reverses this when no thread could be created.
  cloud::announce_detached_thread();
  try {
    // The thread owns its setup, folder and document, because it may outlive both this call and
    // the service state.
    std::thread([setup = std::move(setup).value(), folder = std::move(folder), document = std::move(document)] {
      cloud::DetachedThreadScope counted;
      (void)cloud::upload_calibration_samples(setup, folder, document);
    }).detach();
  } catch (const std::system_error&) {
    cloud::cancel_detached_thread();
  }
}

// After a calibrate reply: a rejected automatic calibration of the latest snapshot is offered
// once per snapshot folder, when the account shares calibration samples.
void offer_calibration_sample(ServiceState& state, const std::string& owner, bool clicked, const Json& reply) {
  if (clicked) return;
  // Only a literal false counts as a rejection; an accepted calibration ends here.
  if (member(member(reply, "calibration"), "accepted") != Json(false)) return;
  if (!state.last_snapshot_folder) return;
  Result<Json> prefs = preferences::load_preferences(state.data_dir, owner);
  if (!prefs.ok() || !preferences::calibration_sharing_enabled(*prefs)) return;
  // The insert doubles as the once-only test: a folder already in the set reports false. It is
  // entered before the upload starts, so a failed upload is not repeated, and from then on
  // discard_unsaved_snapshots keeps the folder.
  if (!state.shared_sample_folders.insert(*state.last_snapshot_folder).second) return;
  upload_sample(state, *state.last_snapshot_folder, calibration_sample_document(reply, state.service_config, *state.clock));
}

}  // namespace

Json calibration_sample_document(const Json& reply, const Json& service_config, const core::Clock& clock) {
  const Json& calibration = member(reply, "calibration");
  const Json& camera = member(reply, "camera");
  Json camera_number = nullptr;
  // Camera indices count from zero and the document from one: 0 becomes 1, 2 becomes 3. Unsigned
  // is tested first because the integer test is true for unsigned values as well; anything else
  // leaves the number null.
  if (camera.is_number_unsigned()) {
    camera_number = camera.get<std::uint64_t>() + 1;
  } else if (camera.is_number_integer()) {
    camera_number = camera.get<std::int64_t>() + 1;
  }
  return {{"schema", "orvane-calibration-sample-v1"},
          {"app_version", core::kAppVersion},
          {"created_day", delivery::utc_date_text(clock)},
          {"camera", std::move(camera_number)},
          {"reason", member(calibration, "rejection")},
          {"geometry_valid", member(calibration, "geometry_valid")},
          {"orientation_required", member(calibration, "orientation_required")},
          {"width", member(service_config, "width")},
          {"height", member(service_config, "height")},
          {"image_space", "RAW_CAPTURE_PNG"}};
}

// All refusals come before the folder is recorded in the state, so a refused request leaves the
// latest folder and the list untouched. The pictures themselves are taken by the forwarded
// command.
CommandOutcome calibration_snapshot(ServiceState& state, const Json& request, const delivery::CloudState& cloud,
                                    bool quick) {
  Json command = {{"command", quick ? "quick_snapshot" : "calibration_snapshot"}};
  // A quick snapshot takes no seed, even when the request asks for one. A missing seed is no
  // error: the command simply goes out without it.
  if (!quick && core::json::is_true(request, "seed_saved")) {
    Result<std::optional<Json>> seed = calibration_seed(state, cloud.owner);
    if (!seed.ok()) return Result<Json>(seed.error());
    if (*seed) command["seed"] = std::move(**seed);
  }
  if (!core::json::is_true(request, "empty_confirmed")) {
    return Result<Json>(Error(quick ? kQuickSnapshotNotEmpty : kSnapshotNotEmpty));
  }
  if (quick) {
    // The running board's visit may have left darts in it: they must not become the empty board.
    Result<ReferenceCheck> board = check_before_reference(state);
    if (!board.ok()) return Result<Json>(board.error());
    // A moving board is a reply to wait and try again, not an error; the other states that are not
    // clear become a refusal with their own text.
    if (*board == ReferenceCheck::board_moving) return Result<Json>(Json{{"status", "WAIT_BOARD_STILL"}});
    if (*board != ReferenceCheck::board_clear) return Result<Json>(Error(reference_refusal(*board)));
  }
  Result<fs::path> profile = preferences::profile_dir(state.data_dir, cloud.owner);
  if (!profile.ok()) return Result<Json>(profile.error());
  // The random id gives each attempt its own folder, so a repeated snapshot does not overwrite the
  // pictures of an earlier one.
  const fs::path folder = *profile / "calibrations" / ((quick ? "quick-" : "setup-") + core::uuid_v4());
  Result<std::string> folder_text = path_text(folder);
  if (!folder_text.ok()) return Result<Json>(folder_text.error());
  command["folder"] = *folder_text;
  if (quick) command["empty_confirmed"] = true;
  state.last_snapshot_folder = *folder_text;
  // Recorded before the reply is known, so a folder left behind by a failed snapshot is still
  // found by a later clean-up.
  state.snapshot_folders.push_back(*folder_text);
  // Older folders are discarded only after the new pictures were taken; when that fails, the
  // earlier ones stay. The folder name is captured by value because the callback runs after this
  // function has returned.
  return Forward{std::move(command), [folder = *folder_text](ServiceState& s, const Result<Json>& reply) {
                   if (reply.ok()) discard_unsaved_snapshots(s, folder);
                 }};
}

// An empty keep matches no name, so only shared folders are spared. With folders A, B and C, keep
// C and B shared, A is deleted and the list becomes B, C.
void discard_unsaved_snapshots(ServiceState& state, const std::optional<std::string>& keep) {
  std::vector<std::string> kept;
  for (const std::string& name : state.snapshot_folders) {
    if (name == keep || state.shared_sample_folders.count(name) != 0) {
      kept.push_back(name);
      continue;
    }
    // The latest folder must not name one that is about to go, or a later rejected calibration
    // would be offered with missing pictures.
    if (state.last_snapshot_folder == name) state.last_snapshot_folder.reset();
    const fs::path folder(name);
    std::error_code ec;
    // The link itself is examined, not its target, so a symbolic link in place of the folder is
    // skipped. A folder holding native-config.json is a saved calibration: its files stay and it
    // merely leaves the list.
    if (!fs::is_directory(fs::symlink_status(folder, ec)) || fs::exists(folder / "native-config.json", ec)) continue;
    for (const fs::path& stayed : core::remove_what_can_be_removed(folder)) {
      std::fprintf(stderr, "service: unsaved calibration picture not deleted: %s\n", stayed.c_str());
    }
  }
  state.snapshot_folders = std::move(kept);
}

CommandOutcome calibrate(ServiceState&, const Json& request, const delivery::CloudState& cloud) {
  // The mere presence of "x" marks a manual calibration, whatever its value; such a reply is not
  // offered as a sample.
  const bool clicked = request.is_object() && request.contains("x");
  return Forward{forwarded_command("calibrate", request, {"camera", "x", "y", "force"}),
                 [owner = cloud.owner, clicked](ServiceState& s, const Result<Json>& reply) {
                   if (reply.ok()) offer_calibration_sample(s, owner, clicked, *reply);
                 }};
}

// Works in a fixed order: fetch the result, check the consent, write the file, let the runtime
// prepare it, save the camera setup and set the active path last. A failure at an earlier step
// therefore leaves the account's previous active configuration in place.
Result<Json> calibration_save(ServiceState& state, const Json& request, const delivery::CloudState& cloud) {
  Result<Json> result = state.pump->request({{"command", "calibration_result"}});
  if (!result.ok()) {
    // A camera without an accepted calibration: the sentence the user acts on, not the code.
    if (result.error().full() == "THREE_ACCEPTED_CALIBRATIONS_REQUIRED") {
      return Error(core::json::is_true(request, "automatic") ? kQuickNotSafe : kThreeAcceptedRequired);
    }
    return result.error();
  }
  // An automatic save rests on the runtime's own verdict and needs no "reviewed"; a manual one
  // needs the user's review and ignores that verdict.
  if (core::json::is_true(request, "automatic")) {
    if (!core::json::is_true(*result, "automatic_safe")) return Error(kQuickNotSafe);
  } else if (!core::json::is_true(request, "reviewed")) {
    return Error(kOverlaysNotReviewed);
  }
  Result<fs::path> written = camera_setup::write_native_config(state.service_config, *result);
  if (!written.ok()) return written.error();
  Result<std::string> path = path_text(*written);
  if (!path.ok()) return path.error();

  // From here on the calibration exists on disk: a failure says so.
  const auto not_activated = [&](const Error& cause) {
    return Error(std::string(kSavedNotActivated) + ": " + *path + ": " + cause.full());
  };
  // Read back from disk, so the runtime prepares exactly what a later start would load, and an
  // unreadable file shows up now.
  Result<Json> saved = read_configuration(*written);
  if (!saved.ok()) return not_activated(saved.error());
  Result<Json> prepared = state.pump->request({{"command", "calibration_prepare_start"}, {"config", *saved}});
  if (!prepared.ok()) return not_activated(prepared.error());
  // Saved before the path becomes active, since complete_start compares a start's cameras with
  // this stored setup.
  if (core::Status setup = preferences::save_camera_setup(state.data_dir, cloud.owner, state.service_config);
      !setup.ok()) {
    return not_activated(setup.error());
  }
  if (core::Status active = preferences::write_active_config(state.data_dir, cloud.owner, *path); !active.ok()) {
    return not_activated(active.error());
  }
  return Json{{"path", *path}};
}

Result<Json> activate_calibration(ServiceState& state, const Json& request, const delivery::CloudState& cloud) {
  const Json& path_value = member(request, "path");
  if (!path_value.is_string()) return Error(kCalibrationPathMissing);
  const fs::path path = path_value.get<std::string>();
  // The request names a file; only the account's own calibrations may become active.
  Result<fs::path> profile = preferences::profile_dir(state.data_dir, cloud.owner);
  if (!profile.ok()) return profile.error();
  // Tested before the file is opened. A relative path is refused outright, as its meaning would
  // depend on the working directory.
  if (!path.is_absolute() || !core::is_inside(*profile / "calibrations", path)) {
    return Error("CALIBRATION_PATH_OUTSIDE_PROFILE");
  }
  Result<Json> config = read_configuration(path);
  if (!config.ok()) return config.error();
  // complete_start demands the same mark, so a calibration without it would become active only to
  // be refused at the next start.
  if (!core::json::is_text(member(*config, "reference_review"), "CONFIRMED_EMPTY")) {
    return Error(kReferencesNotConfirmed);
  }
  // Stores the path text as the request gave it; the configuration read above serves only for the
  // check.
  if (core::Status active = preferences::write_active_config(state.data_dir, cloud.owner, path_value.get<std::string>());
      !active.ok()) {
    return active.error();
  }
  return Json{{"saved", true}};
}

}  // namespace orv::service
