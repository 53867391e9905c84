#include "ui_controller/cloud_status_poll.h"

#include "cloud/link_status.h"
#include "localization/text.h"
#include "diagnostics/status_lines.h"
#include "localization/localization.h"
#include "preferences/preferences.h"
#include "transport_recovery/review.h"
#include "ui_controller/capture_review.h"
#include "ui_controller/interrupted_visit.h"
#include "ui_controller/round_cards.h"
#include "ui_controller/status_updates.h"

#include <fmt/format.h>

#include <algorithm>

namespace orv::ui_controller {
namespace {

using core::json::element;
using core::json::is_true;
using core::json::member;
using core::json::string_or;
using core::json::unsigned_or;
using core::json::unsigned_value;


// The question of a visit the board stopped looking at, when the board could not tell whether its
// darts are still in it; empty otherwise.

bool web_game_in_sync(const Json& document) {
  static const char* const kUnsynced[] = {"rejected",          "unassigned",           "board_only",
                                          "waiting_context",   "held_context_changed", "held_game_changed",
                                          "held_reset_unresolved", "held_closed_unresolved"};
  const Json& transport = member(document, "transport");
  if (is_true(member(document, "journal_recovery"), "review_required")) return false;
  if (member(document, "game_connected") != true) return false;
  const Json& pending = member(transport, "pending");
  if (!pending.is_number_integer() || pending.get<std::int64_t>() != 0) return false;
  if (const auto waiting = unsigned_value(member(transport, "waiting_rounds")); waiting && *waiting != 0) return false;
  if (is_true(transport, "round_context_wait")) return false;
  if (const auto held = unsigned_value(member(transport, "held_recent")); held && *held != 0) return false;
  const Json& darts = member(document, "darts");
  if (darts.is_array()) {
    for (const Json& dart : darts) {
      const Json& status = member(dart, "status");
      for (const char* unsynced : kUnsynced) {
        if (status == unsynced) return false;
      }
    }
  }
  return true;
}

// Every dart that waits for the game: on its way, parked, held for the review, given up at a
// restart and waiting for the game-state proof's decision. A status without the count has the
// pending events only.
std::uint64_t waiting_darts(const Json& transport) {
  const Json& darts = member(transport, "waiting_darts");
  if (!darts.is_object()) return unsigned_or(transport, "pending");
  return unsigned_or(darts, "on_the_way") + unsigned_or(darts, "parked") + unsigned_or(darts, "held") +
         unsigned_or(darts, "given_up");
}

// The darts the game does not get for now: parked, held for the review, or given up at a restart
// until the game-state proof decides on them.
std::uint64_t held_darts(const Json& transport) {
  const Json& darts = member(transport, "waiting_darts");
  return unsigned_or(darts, "parked") + unsigned_or(darts, "held") + unsigned_or(darts, "given_up");
}

// Recognised throws the game does not get for now: results that wait in memory for a full disk,
// rounds parked in the journal, darts given up at a restart that wait for the game-state proof,
// or visits with darts that wait for the review (the banner offers to send them).
bool throws_held(const Json& document) {
  if (unsigned_or(document, "unstored_results") > 0) return true;
  const Json& transport = member(document, "transport");
  if (const auto waiting = unsigned_value(member(transport, "waiting_rounds")); waiting && *waiting) return true;
  if (unsigned_or(member(transport, "waiting_darts"), "given_up") > 0) return true;
  const Json& review = member(document, "transport_review");
  const Json& reviews = member(review, "reviews");
  if (!is_true(review, "requires_review") || !reviews.is_array()) return false;
  return std::any_of(reviews.begin(), reviews.end(), [](const Json& row) { return unsigned_or(row, "darts") > 0; });
}

// The throws the journal holds for the accounts that used the station last, counted as the
// connection card counts them.
std::uint64_t waiting_before_sign_in(const Json& document) {
  const Json& darts = member(document, "waiting_before_sign_in");
  return unsigned_or(darts, "on_the_way") + unsigned_or(darts, "parked") + unsigned_or(darts, "held") +
         unsigned_or(darts, "given_up");
}

// The sign-in page's line: the session's state and, while the stored session waits for the
// cloud, in how many seconds it is tried again and the throws that wait in the journal.
std::string sign_in_line(std::string state, const Json& document) {
  const std::optional<std::uint64_t> retry_ms = unsigned_value(member(document, "sign_in_retry_ms"));
  if (!retry_ms) return state;
  const std::uint64_t seconds = std::max<std::uint64_t>(1, *retry_ms / 1000 + (*retry_ms % 1000 != 0));
  const std::uint64_t waiting = waiting_before_sign_in(document);
  if (waiting == 0) return localization::compose("{}\nNeuer Versuch in {} s", state, seconds);
  return localization::compose("{}\nNeuer Versuch in {} s · {}", state, seconds,
                               diagnostics::waiting_throws_text(waiting));
}

std::string correction_text(const Json& corrections) {
  const std::string error = string_or(corrections, "last_error");
  if (error == "CORRECTION_QUEUE_FULL" || error == "CORRECTION_OUTBOX_FULL") {
    return "Korrektur-Warteschlange voll · Internetverbindung prüfen";
  }
  if (error == "CORRECTION_SHARING_OFF") return "Automatisches Teilen ist ausgeschaltet";
  if (error == "CORRECTION_STORAGE_FAILED") return "Korrekturbeleg konnte lokal nicht gespeichert werden";
  if (error == "CORRECTION_UPLOAD_PENDING_RETRY") return "Korrekturbeleg lokal gespeichert · Upload wird erneut versucht";
  return localization::compose("{} Korrekturen empfangen · {} Belege hochgeladen", unsigned_or(corrections, "received"),
                     unsigned_or(corrections, "uploaded"));
}

// Everything that belonged to the account that was signed out.
void drop_account(WorkerState& state, const WorkerEnv& env) {
  WorkerContext& c = state.context;
  discard_correction(c);
  c.active_config_text.clear();
  c.shown_calibration.reset();
  env.post([](WindowView& view) { ui_status::signed_out(view); });
  c.preview_camera = -1;
  c.last_poll_result = nullptr;
  c.cloud_darts = nullptr;
  c.visit_darts = Json::array();
  c.last_dump_file.reset();
  c.account_id.clear();
  c.board_running = false;
  c.preview_mode = false;
  c.auto_start_pending = false;
  c.pending_commands.clear();
  c.quick_snapshot_due.reset();
  c.calibrate_all_armed = false;
  c.quick_calibration_open = false;
  c.calibration_busy = false;
}

}  // namespace

void apply_cloud_status(const Json& d, WorkerState& state, const WorkerEnv& env) {
  WorkerContext& c = state.context;

  // Board runtime and remote board commands.
  if (const Json& runtime = member(d, "board_runtime"); runtime.is_object()) {
    c.board_running = is_true(runtime, "running");
    c.preview_mode = is_true(runtime, "setup_only");
    const auto width = unsigned_value(member(runtime, "width"));
    const auto height = unsigned_value(member(runtime, "height"));
    if (width && height && *width != 0 && *height != 0) {
      c.preview_size = {static_cast<std::uint32_t>(*width / 4), static_cast<std::uint32_t>(*height / 4)};
      c.frame_size = {static_cast<std::uint32_t>(*width), static_cast<std::uint32_t>(*height)};
    }
    const Json& remote = member(d, "remote_control");
    const Json& request_id = member(remote, "requestId");
    const Json& remote_status = member(remote, "status");
    if (request_id.is_string() && request_id.get<std::string>() != state.last_remote_request_id &&
        (remote_status == "completed" || remote_status == "running")) {
      c.auto_start_pending = false;
      state.last_remote_request_id = request_id.get<std::string>();
    }
    if (member(remote, "action") == "calibrate" && remote_status == "completed" && member(d, "active_config").is_string()) {
      c.active_config_path = member(d, "active_config").get<std::string>();
    }
    // The path goes to the window when it changed: posted with every status, it overwrote a
    // calibration file the user had just chosen or typed on the import page within a second.
    std::string changed_path = c.active_config_path != state.posted_config_path ? c.active_config_path : std::string();
    state.posted_config_path = c.active_config_path;
    ui_status::RemoteControl posted{std::move(changed_path), member(d, "board_state"), remote_status == "running",
                                    c.board_running, c.preview_mode};
    env.post([posted = std::move(posted)](WindowView& view) { ui_status::remote_control(view, posted); });
  }

  // Active configuration. None active forgets the last one, so that the same calibration coming
  // back (its cameras saved again) is shown again.
  if (const Json& active = member(d, "active_config");
      active.is_string() && !active.get<std::string>().empty() && active.get<std::string>() != c.active_config_text) {
    c.active_config_text = active.get<std::string>();
    c.pending_commands.push_back(command::LoadSavedCalibrations{});
  } else if (active.is_null()) {
    c.active_config_text.clear();
  }

  // What the diagnostics sample keeps.
  const Json& transport = member(d, "transport");
  state.cloud_facts.connected = is_true(d, "connected");
  state.cloud_facts.server_ms = unsigned_value(member(d, "server_ms"));
  state.cloud_facts.ack_p50_ms = unsigned_value(member(transport, "ack_p50_ms"));
  state.cloud_facts.pending = waiting_darts(transport);

  ui_status::CaptureReview review = capture_review(member(d, "transport_review"), member(d, "review_queued"), member(d, "review_confirming"));
  ui_status::DoubledDart doubled = doubled_dart(member(d, "transport_review"));
  ui_status::DiscardedDart discarded = discarded_dart(member(d, "transport_review"));
  env.post([review = std::move(review), doubled = std::move(doubled), discarded = std::move(discarded)](WindowView& view) {
    ui_status::capture_review(view, review);
    ui_status::doubled_dart(view, doubled);
    ui_status::discarded_dart(view, discarded);
  });
  env.post([question = interrupted_visit_question(member(d, "interrupted_visit")),
            pending = member(d, "interrupted_visit").is_object()](WindowView& view) {
    view.set("interrupted_visit_text", localization::tr(question));
    view.set("visit_decision_pending", pending);
  });

  c.cloud_darts = member(d, "darts");
  // The darts of a visit that goes on from an earlier start: the cards follow when they change,
  // also before the runtime's first detection.
  const Json carried = member(d, "visit_darts").is_array() ? member(d, "visit_darts") : Json::array();
  if (!core::json::strictly_equal(carried, c.visit_darts)) {
    c.visit_darts = carried;
    env.post([round = round_cards(c.last_poll_result, c.visit_darts, c.cloud_darts, c.local_test)](WindowView& view) {
      ui_status::round(view, round);
    });
  }

  const std::array<std::string, 3> timed = card_details(c.last_poll_result, c.visit_darts, c.cloud_darts);
  ui_status::Transport lines_posted{{timed.begin(), timed.end()},
                                    diagnostics::transport_status_line(d), web_game_in_sync(d), throws_held(d),
                                    diagnostics::cloud_timing_line(transport),
                                    diagnostics::media_status_line(member(d, "media")),
                                    // Results in memory are not darts of the journal: no count then.
                                    unsigned_or(d, "unstored_results") > 0 ? 0 : held_darts(transport)};
  env.post([posted = std::move(lines_posted)](WindowView& view) { ui_status::transport(view, posted); });

  const std::array<std::string, 3> statuses = card_statuses(c.last_poll_result, c.visit_darts, c.cloud_darts, c.local_test);
  env.post([statuses](WindowView& view) { ui_status::dart_statuses(view, statuses); });

  const Json& proof = member(d, "miss_proof");
  const std::uint64_t blocked = unsigned_or(proof, "count");
  const std::string proof_line =
      blocked == 0 ? std::string() : localization::compose("Takeout-Guard · {}× gesperrt · {}", blocked, string_or(proof, "last"));
  env.post([proof_line](WindowView& view) { ui_status::miss_proof(view, proof_line); });

  // Account state. The line is one of the cloud link's sentences, whatever text the service sent.
  std::string status_text = cloud::shown_link_state(string_or(d, "state"));
  if (!member(d, "state").is_string()) status_text = string_or(d, "status", "Bitte anmelden");
  const bool authenticated = is_true(d, "authenticated");
  const bool auth_pending = is_true(d, "auth_pending");
  const bool signed_in = authenticated || (auth_pending && state.restoring_session && c.signed_in);
  if (!signed_in) status_text = sign_in_line(std::move(status_text), d);
  if (state.restoring_session && authenticated) {
    c.camera_search_pending = true;
    c.auto_start_check_pending = true;
  }
  std::string owner;
  if (auth_pending && state.restoring_session) {
    owner = c.account_id;
  } else {
    state.restoring_session = false;
    owner = string_or(d, "owner");
  }
  const bool administrator = !env.admin_account_id.empty() && owner == env.admin_account_id;
  const bool account_id_valid = preferences::parse_account_id(owner);
  c.signed_in = signed_in;

  if (signed_in && owner != c.account_id) {
    c.account_id = owner;
    c.camera_search_pending = true;
    c.auto_start_check_pending = true;
  } else if (!signed_in && !c.account_id.empty()) {
    drop_account(state, env);
  }

  // Automatic start.
  if (signed_in && c.auto_start_pending && !c.consent_required && (!c.board_running || c.preview_mode) &&
      !c.camera_search_pending && (c.local_test || state.cloud_facts.connected)) {
    c.auto_start_pending = false;
    c.pending_commands.push_back(command::StartBoard{c.active_config_path, c.local_test});
    env.post([](WindowView& view) { ui_status::auto_start(view); });
  }

  ui_status::AccountState account;
  account.status_text = std::move(status_text);
  account.user_name = string_or(d, "username");
  account.board_id = string_or(d, "board_id");
  account.last_delivery = string_or(d, "last_delivery");
  account.correction_text = correction_text(member(d, "correction_samples"));
  account.updates = member(d, "updates");
  account.signed_in = signed_in;
  account.sign_in_pending = auth_pending;
  account.cloud_connected = state.cloud_facts.connected;
  account.game_connected = is_true(d, "game_connected");
  account.administrator = administrator;
  account.account_id_present = account_id_valid;
  account.takeover_offered = is_true(d, "takeover_available");
  account.session_stored = is_true(d, "session_stored");
  env.post([account = std::move(account)](WindowView& view) { ui_status::account_state(view, account); });
}

}  // namespace orv::ui_controller
