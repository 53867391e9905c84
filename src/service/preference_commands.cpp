/*
 * Answers the commands that read, change or delete one account's stored settings. Each handler
 * takes the owner from the cloud state it is given, leaves the storage work to the preferences
 * code, and returns a JSON reply or an error. A running board is dealt with as the command
 * requires: a new camera setup is refused, a reset or wipe stops the board first, and engine
 * options are saved and then sent to it. Once the wipe has begun signing out, it carries on past
 * failures and lists them in its reply.
 */
#include "service/preference_commands.h"

#include "camera_setup/preview_cache.h"
#include "cloud/session_store.h"
#include "preferences/administrator.h"
#include "preferences/preferences.h"
#include "service/board_run.h"
#include "service/service_commands.h"

#include <cstdio>
#include <vector>

namespace orv::service {
namespace {

namespace fs = std::filesystem;
using core::Error;
using core::Result;
using core::json::member;

// Stops the board when it runs; the service then counts it stopped. Errors: the runtime's.
core::Status stop_board(ServiceState& state) {
  if (state.board_started) {
    Result<Json> stopped = state.pump->request(kStopCommand);
    // When the runtime refuses the stop, the state keeps saying started and the caller gives up
    // before it touches any file.
    if (!stopped.ok()) return stopped.error();
  }
  mark_board_stopped(state);
  return {};
}

}  // namespace

Result<Json> preferences_load(ServiceState& state, const delivery::CloudState& cloud) {
  Result<Json> prefs = preferences::load_preferences(state.data_dir, cloud.owner);
  if (!prefs.ok()) return prefs.error();
  (*prefs)["surround_enabled"] = true;
  Result<fs::path> profile = preferences::profile_dir(state.data_dir, cloud.owner);
  if (!profile.ok()) return profile.error();
  const Json& active = member(*prefs, "active_config");
  const std::optional<std::string> active_text =
      active.is_string() ? std::optional<std::string>(active.get<std::string>()) : std::nullopt;
  // A failed cleanup does not fail the load: the reply then carries cleanup_failed in place of the
  // prune result. Without an active configuration the prune gets nullopt.
  Result<Json> cleaned = camera_setup::prune_preview_cache(*profile, active_text);
  (*prefs)["preview_cache"] = cleaned.ok() ? *cleaned : Json{{"cleanup_failed", true}};
  Result<std::string> root = path_text(*profile);
  if (!root.ok()) return root.error();
  (*prefs)["profile_root"] = *root;
  return prefs;
}

Result<Json> preferences_save(ServiceState& state, const Json& request, const delivery::CloudState& cloud) {
  if (state.board_started) return Error(kStopCamerasFirst);
  if (core::Status saved = preferences::save_camera_setup(state.data_dir, cloud.owner, member(request, "config"));
      !saved.ok()) {
    return saved.error();
  }
  return preferences::load_preferences(state.data_dir, cloud.owner);
}

Result<Json> engine_options_save(ServiceState& state, const Json& request, const delivery::CloudState& cloud) {
  // save_engine_options refuses a surround switch other than true before it writes anything.
  Result<Json> saved = preferences::save_engine_options(state.data_dir, cloud.owner, request);
  if (!saved.ok()) return saved.error();
  const bool live = state.board_started;
  if (live) {
    Json command = *saved;
    // The two keys are taken out of the runtime's command only; service_config and the reply keep
    // them.
    command.erase("record_reports");
    command.erase("lock_camera");
    command["command"] = "options";
    Result<Json> applied = state.pump->request(command);
    // The options are already stored here, so a refusal by the runtime leaves them saved while
    // service_config keeps its former values.
    if (!applied.ok()) return applied.error();
    if (!state.service_config.is_object()) state.service_config = Json::object();
    // Merged key by key, so entries of the config that the saved options do not name survive.
    for (const auto& [key, value] : saved->items()) state.service_config[key] = value;
  }
  return Json{{"saved", true}, {"applied", *saved}, {"applied_live", live}};
}

Result<Json> workflow_save(ServiceState& state, const Json& request, const delivery::CloudState& cloud) {
  // Both switches are passed on each time and a missing one counts as false: a request with only
  // auto_start true also saves local_test as false.
  if (core::Status saved = preferences::save_workflow(state.data_dir, cloud.owner,
                                                      core::json::bool_or(request, "auto_start", false),
                                                      core::json::bool_or(request, "local_test", false));
      !saved.ok()) {
    return saved.error();
  }
  return Json{{"saved", true}};
}

Result<Json> legal_accept(ServiceState& state, const Json& request, const delivery::CloudState& cloud) {
  if (core::Status saved = preferences::accept_legal(
          state.data_dir, cloud.owner, core::json::bool_or(request, "share_calibration_samples", false), *state.clock);
      !saved.ok()) {
    return saved.error();
  }
  return Json{{"saved", true}, {"version", preferences::kLegalVersion}};
}

Result<Json> reset_all(ServiceState& state, const delivery::CloudState& cloud) {
  // Comes before the stop, so a refused caller does not halt a running board.
  if (!preferences::is_administrator(cloud.owner)) return Error(kAdministratorOnly);
  if (core::Status stopped = stop_board(state); !stopped.ok()) return stopped.error();
  Result<fs::path> backup = preferences::backup_before_reset(state.data_dir, cloud.owner, *state.clock);
  if (!backup.ok()) return backup.error();
  Result<std::string> backup_text = path_text(*backup);
  if (!backup_text.ok()) return backup_text.error();
  return Json{{"reset", true}, {"backup", *backup_text}};
}

Result<Json> wipe_local(ServiceState& state, const delivery::CloudState& cloud) {
  // The one failure here that returns a plain error; the account is still signed in then and
  // nothing has been deleted.
  if (core::Status stopped = stop_board(state); !stopped.ok()) return stopped.error();
  // Copied, because the profile steps below need the owner after the cloud record has been
  // released.
  const std::string account = cloud.owner;
  // Signing out: the session's threads see the stop flag, and the cloud record is gone.
  if (state.cloud) {
    state.cloud->release();
    state.cloud.reset();
  }
  // Everything is deleted that can be; what stays is counted and the first few are named.
  Json remaining = Json::object();
  std::vector<fs::path> stayed;
  if (core::Status removed = cloud::session_store::remove(state.data_dir); !removed.ok()) {
    std::fprintf(stderr, "service: stored session not deleted: %s\n", removed.error().full().c_str());
    stayed.push_back(state.data_dir / "session.dpapi");
    remaining["session"] = stayed.back().string();
  }
  // The update state belongs to the account: the loop builds a new one for the next sign-in.
  state.updater.reset();
  state.update_owner.clear();
  // Needed only to name the folder in the reply; if it cannot be worked out, the parent profiles
  // folder is named instead and the deletion is attempted all the same.
  Result<fs::path> profile = preferences::profile_dir(state.data_dir, account);
  Result<std::vector<fs::path>> left = preferences::remove_profile_dir(state.data_dir, account);
  if (!left.ok()) {
    std::fprintf(stderr, "service: profile folder not deleted: %s\n", left.error().full().c_str());
    // The call failed as a whole, so the folder stands for its contents and counts as one entry in
    // remaining_files.
    left = std::vector<fs::path>{profile.ok() ? *profile : state.data_dir / "profiles"};
  }
  if (!left->empty()) {
    std::fprintf(stderr, "service: %zu files of the profile folder not deleted, the first %s\n", left->size(),
                 left->front().c_str());
    remaining["profile"] = profile.ok() ? profile->string() : (state.data_dir / "profiles").string();
    stayed.insert(stayed.end(), left->begin(), left->end());
  }
  if (stayed.empty()) return Json{{"wiped", true}};
  std::string text;
  // Without a profile entry only the session can have stayed, so front() is its path.
  if (!remaining.contains("profile")) {
    text = std::string(kWipeLeftSession) + ": " + stayed.front().string();
  } else {
    std::string named;
    // With five left over, the text names the first three, adds ", …" and gives the count 5. A
    // session that stayed was pushed first and so is named first.
    for (std::size_t i = 0; i < stayed.size() && i < kWipeNamedFiles; ++i) named += (i == 0 ? "" : ", ") + stayed[i].string();
    if (stayed.size() > kWipeNamedFiles) named += ", …";
    text = stayed.size() == 1 ? localization::compose(kWipeLeftOneFile, named)
                              : localization::compose(kWipeLeftFiles, stayed.size(), named);
  }
  state.sign_out_note = text;
  return Json{{"wiped", false},
              {"signed_out", true},
              {"remaining", std::move(remaining)},
              {"remaining_files", stayed.size()},
              {"error", std::move(text)}};
}

}  // namespace orv::service
