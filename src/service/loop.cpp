/*
 * Runs the service loop as single passes: each publishes the service context, settles the pump
 * call that is out or takes a request, and normally ends with the standing work. Commands handled
 * here reply at once or send a runtime command, whose PumpCall stays in in_flight until its reply
 * comes. A request that changes something while the started board's pump is busy waits in parked
 * and runs in a later pass. A failed command usually becomes an error reply, while an error
 * returned as a Status leaves run_pass and ends run_loop.
 */
#include "service/loop.h"

#include "board_status/board_state.h"
#include "cloud/session_store.h"
#include "cloud/setup.h"
#include "journal/queries.h"
#include "journal/recovery.h"
#include "preferences/preferences.h"
#include "service/board_run.h"
#include "service/command_handler.h"
#include "service/interrupted_visit.h"
#include "service/review_command.h"
#include "service/cloud_status.h"
#include "service/darts_view.h"
#include "service/service_context.h"
#include "service/update_commands.h"
#include "service/upkeep.h"

#include <thread>

namespace orv::service {
namespace {

using core::Error;
using core::Result;
using namespace std::chrono_literals;

// These waits also set the pace of the passes, because the standing work comes after the wait.
constexpr auto kStoppedWait = 100ms;
constexpr auto kBusyWait = 2ms;
constexpr auto kRunningWait = 5ms;
// Refuses a second changing request while one is parked, since there is only one place to park.
constexpr const char* kParkedBusy = "RUNTIME_BUSY: vorheriger Boardbefehl wartet auf die laufende Auswertung";
constexpr const char* kStopFirst = "Bitte zuerst das Board stoppen und abmelden";

// How long a pass waits for a request; none: take no request in this pass.
std::optional<std::chrono::milliseconds> request_wait(ServiceState& state) {
  if (!state.board_started) return kStoppedWait;
  if (state.pump->has_queued_results()) return std::nullopt;  // drain the results first
  return state.pump->busy() ? kBusyWait : kRunningWait;
}

// A failed command becomes a failure reply under the same id and the loop goes on; the returned
// Status tells only whether the reply could be emitted.
core::Status reply(ServiceState& state, const Json& id, Result<Json> result) {
  Json document = result.ok() ? success_reply(id, std::move(result).value()) : failure_reply(id, result.error().text());
  return emit(state.sink, state.loopback, std::move(document));
}

// ---- the pump call that is out

core::Status finish_call(ServiceState& state, PumpCall call, Result<Json> runtime_reply) {
  // The finish step sees failures too and may replace the runtime's answer. With
  // errors_end_service set, a failure is returned before any reply is sent, so the requester gets
  // none.
  Result<Json> result = call.finish ? call.finish(state, std::move(runtime_reply)) : std::move(runtime_reply);
  if (!result.ok() && call.errors_end_service) return result.error();
  if (!call.replies) return {};
  return reply(state, call.reply_id, std::move(result));
}

// Settles the call that is out when its reply came within `wait` (or its deadline passed).
core::Status settle_call(ServiceState& state, std::chrono::milliseconds wait) {
  // Precondition: in_flight holds a call, with either an image or a command pending. If nothing
  // came within the wait, the call stays out and the Status is ok, so a later pass tries again.
  PumpCall& call = *state.in_flight;
  if (call.image) {
    std::optional<Result<Bytes>> image = call.image->take(wait);
    if (!image) return {};
    PumpCall done = std::move(call);
    // Moving the call out does not empty the optional. Without the reset the following passes
    // would still see a call that is out and take no request.
    state.in_flight.reset();
    if (!image->ok()) return reply(state, done.reply_id, image->error());
    // Read into a local first: as arguments of one call, taking the size and moving the bytes
    // would have no fixed order.
    const std::size_t length = (*image)->size();
    return emit(state.sink, state.loopback, preview_reply(done.reply_id, length), std::move(*image).value());
  }
  std::optional<Result<Json>> answer = call.command->take(wait);
  if (!answer) return {};
  PumpCall done = std::move(call);
  state.in_flight.reset();
  return finish_call(state, std::move(done), std::move(*answer));
}

// Sends a runtime command without waiting; its reply is settled by a later pass (or at once when
// the pump answers from its shared state).
core::Status send_call(ServiceState& state, const Json& command, PumpCall call) {
  Result<recognition_pump::PendingReply<Json>> pending = state.pump->submit(command);
  // A command the pump refuses goes through the same finish step as one that fails later, so a
  // hook such as the logout's handles both.
  if (!pending.ok()) return finish_call(state, std::move(call), pending.error());
  call.command = std::move(pending).value();
  state.in_flight = std::move(call);
  return settle_call(state, 0ms);
}

// ---- loop-level commands

core::Status login(ServiceState& state, const Json& id, const Json& request) {
  const delivery::CloudState cloud = cloud_snapshot(state);
  // A session that is neither authenticated nor pending does not block a login; it is replaced
  // below. A started board blocks it even without a session.
  if ((state.cloud && (cloud.authenticated || cloud.auth_pending)) || state.board_started) {
    return reply(state, id, Error(kStopFirst));
  }
  Result<cloud::CloudSetup> setup = cloud_setup_for(state);
  if (!setup.ok()) return reply(state, id, setup.error());
  cloud::SignInRequest credentials(core::json::string_or(request, "username"),
                                   core::json::string_or(request, "password"),
                                   core::json::bool_or(request, "takeover", false));
  // The new session starts before the old one is released.
  cloud::CloudSession session = spawn_session(state, std::move(credentials), std::move(setup).value());
  state.cloud.reset();
  state.cloud.emplace(std::move(session));
  return reply(state, id, Json::object());
}

core::Status restore_session(ServiceState& state, const Json& id) {
  // With the board started nothing is touched. Otherwise the old session goes first, and a failed
  // setup leaves the service without one. The reply is an empty object in each case, so the
  // outcome has to be read from the status.
  if (!state.board_started) {
    state.cloud.reset();
    if (Result<cloud::CloudSetup> setup = cloud_setup_for(state); setup.ok()) {
      state.cloud.emplace(spawn_session(state, std::nullopt, std::move(setup).value()));
    }
  }
  return reply(state, id, Json::object());
}

core::Status logout(ServiceState& state, const Json& id) {
  PumpCall call;
  call.reply_id = id;
  call.errors_end_service = true;
  // Runs once the stop was answered. A failed stop leaves the session, the stored sign-in and the
  // updater as they were. An error of the stop or of the removal ends the service through
  // errors_end_service.
  call.finish = [](ServiceState& s, Result<Json> stopped) -> Result<Json> {
    if (!stopped.ok()) return stopped.error();
    s.board_started = false;
    s.cloud.reset();
    if (core::Status removed = cloud::session_store::remove(s.data_dir); !removed.ok()) return removed.error();
    s.update_owner.clear();
    s.updater.reset();
    s.cached_status = {{"status", "STOPPED"}};
    return Json::object();
  };
  return send_call(state, kStopCommand, std::move(call));
}

core::Status preview(ServiceState& state, const Json& id, const Json& request) {
  const Json& camera_value = core::json::member(request, "camera");
  const std::optional<std::uint64_t> camera = core::json::unsigned_value(camera_value);
  const std::uint64_t width = core::json::unsigned_value(core::json::member(request, "width")).value_or(0);
  const std::uint64_t height = core::json::unsigned_value(core::json::member(request, "height")).value_or(0);
  const bool full = core::json::member(request, "full") == true;
  const bool scaled = core::json::member(request, "scaled") == true;
  const bool board = core::json::member(request, "board") == true;

  if (!cloud_snapshot(state).authenticated) return reply(state, id, Error(kSignInFirst));
  // The limits depend on the flags: a plain 1280x960 is refused because 1280 is over 1024, while
  // the same size with scaled set passes.
  const std::uint64_t max_width = full ? 4096 : scaled ? 1280 : 1024;
  const std::uint64_t max_height = full ? 3072 : scaled ? 960 : 768;
  // Cameras are numbered 0 to 2, a missing size has become 0, and a board picture must be square.
  // Checking before the casts to 32 bits refuses a huge value instead of cutting it down to one
  // that looks valid.
  if (!camera || *camera > 2 || width == 0 || height == 0 || width > max_width || height > max_height ||
      (board && width != height)) {
    return reply(state, id, Error("INVALID_PREVIEW_SIZE"));
  }
  using recognition_pump::PreviewKind;
  // With several flags set, board wins over scaled and scaled over full.
  const PreviewKind kind = board ? PreviewKind::Board : scaled ? PreviewKind::Scaled : full ? PreviewKind::Full
                                                                                          : PreviewKind::Plain;
  Result<recognition_pump::PendingReply<Bytes>> pending =
      state.pump->submit_preview(static_cast<std::uint32_t>(*camera), static_cast<std::uint32_t>(width),
                                 static_cast<std::uint32_t>(height), static_cast<std::uint8_t>(kind));
  if (!pending.ok()) return reply(state, id, pending.error());
  PumpCall call;
  call.reply_id = id;
  call.image = std::move(pending).value();
  state.in_flight = std::move(call);
  return settle_call(state, 0ms);
}

// A fresh runtime status (answered from the pump's shared state, never waiting).
Result<Json> runtime_status(ServiceState& state) { return state.pump->request(kStatusCommand); }

core::Status snapshot(ServiceState& state, const Json& id) {
  // Works on a copy, so the cached status stays unchanged. Only the board state is derived from
  // the pump's current status; the other members are as old as the cache.
  Json document = state.cached_status.is_object() ? state.cached_status : Json::object();
  state.pump->read_status([&](const Json& status) {
    document["board_state"] = board_status::derive_board_state(status, state.local_test).board_state;
  });
  return reply(state, id, std::move(document));
}

// The cloud part of the status: the session's status document, or the signed-out one.
Json cloud_part(const ServiceState& state) {
  if (!state.cloud) {
    return {{"auth_pending", false},
            {"authenticated", false},
            {"connected", false},
            {"status", state.sign_out_note.value_or("Bitte anmelden")}};
  }
  return cloud_status_document(*state.cloud, state.now());
}

// The darts that wait in the journal for the accounts that used the station last, while nobody
// is signed in: they go to the game only once their account is.
Result<Json> waiting_before_sign_in(journal::Connection& journal) {
  Result<std::vector<journal::Account>> accounts = journal::latest_accounts(journal);
  if (!accounts.ok()) return accounts.error();
  journal::WaitingDarts sum;
  // The accounts are added up: 2 darts on the way for one and 1 for another give 3.
  for (const journal::Account& account : *accounts) {
    Result<journal::WaitingDarts> darts =
        journal::waiting_darts(journal, account.owner, account.board, journal.now_ms() - journal::kExpiryMaxAgeMs);
    // One account that cannot be read fails the whole sum, so no number that is too small is
    // shown.
    if (!darts.ok()) return darts.error();
    sum.on_the_way += darts->on_the_way;
    sum.parked += darts->parked;
    sum.held += darts->held;
    sum.given_up += darts->given_up;
  }
  return sum.to_json();
}

// Gathers the status from the session, the pump, the journal and the review. A failed read of the
// runtime status or the journal is returned rather than replied, so it ends the loop; preferences
// that fail to load only leave active_config null.
core::Status cloud_status(ServiceState& state, const Json& id) {
  Json document = cloud_part(state);
  Result<Json> status = runtime_status(state);
  if (!status.ok()) return status.error();
  const delivery::CloudState cloud = cloud_snapshot(state);

  Json active_config = nullptr;
  if (state.cloud) {
    if (Result<Json> prefs = preferences::load_preferences(state.data_dir, cloud.owner); prefs.ok()) {
      active_config = core::json::member(*prefs, "active_config");
    }
  }
  document["active_config"] = std::move(active_config);
  Json runtime = Json::object();
  for (const char* key : {"height", "running", "setup_only", "width"}) runtime[key] = core::json::member(*status, key);
  document["board_runtime"] = std::move(runtime);
  document["board_state"] = board_status::derive_board_state(*status, state.local_test).board_state;

  const Json& owner = core::json::member(document, "owner");
  Result<Json> darts = darts_view(*state.journal, state.last_detection, state.run_id, state.visit, state.local_test, owner);
  if (!darts.ok()) return darts.error();
  document["darts"] = std::move(darts).value();
  Result<Json> carried = carried_darts(*state.journal, state.visit, cloud.owner, cloud.board_id);
  if (!carried.ok()) return carried.error();
  document["visit_darts"] = std::move(carried).value();
  document["journal_recovery"] = state.journal_recovery;
  document["media"] = state.cloud ? media::status_json(*state.media, state.now()) : Json(nullptr);
  document["miss_proof"] = {{"count", state.readiness.blocked_throws}, {"last", state.readiness.notice}};
  document["remote_control"] =
      state.cloud ? state.cloud->commands()->with([](auto& shared) { return shared.latest_result; }) : Json(nullptr);
  Result<journal::TransportStats> transport = journal::transport_stats(
      *state.journal, core::json::text_or(owner), core::json::string_or(document, "board_id"));
  if (!transport.ok()) return transport.error();
  document["transport"] = transport->to_json();
  // An empty owner means that nobody is signed in; the member is added only then.
  if (core::json::text_or(owner).empty()) {
    Result<Json> waiting = waiting_before_sign_in(*state.journal);
    if (!waiting.ok()) return waiting.error();
    document["waiting_before_sign_in"] = std::move(waiting).value();
  }
  document["transport_review"] = state.transport_review;
  document["interrupted_visit"] = interrupted_visit_json(state);
  document["review_queued"] = state.queued_review_sends;
  document["review_confirming"] = state.review_confirming;
  // Recognised results that wait in memory for the journal's disk: held back from the game.
  const Json& fault = core::json::member(core::json::member(*status, "recognition_health"), "fault");
  // A count left over in a fault that is no longer active reads as 0.
  document["unstored_results"] =
      core::json::is_true(fault, "active") ? core::json::unsigned_or(fault, "unstored_results") : 0;
  document["updates"] = update_status(state);
  // The sign-in page offers to check the stored session again only while there is one.
  document["session_stored"] = cloud::session_store::stored(state.data_dir);
  core::Status sent = reply(state, id, std::move(document));
  // What the status before this one carried of the review the window has shown since.
  if (sent.ok()) {
    // Done only after the status went out. The set carried by the previous answer is published
    // first and then replaced by this answer's: what status 1 carried is published when status 2
    // has been sent.
    state.cloud_status_answered_at = state.now();
    publish_review_named(state, state.review_carried);
    // A summary set aside (a decision, an error) carries no row: nothing of it is shown.
    const Json& rows = core::json::member(state.transport_review, "reviews");
    state.review_carried = rows.is_array() && !rows.empty() ? state.review_named : std::set<std::string>();
  }
  return sent;
}

// ---- one request

// Executes a request; true when it was an answered shutdown.
Result<bool> execute(ServiceState& state, const std::string& command, const Json& request) {
  const Json id = request_id(request);
  if (command == "shutdown") {
    // Answered before returning true, because no later pass could send the reply.
    if (core::Status sent = emit(state.sink, state.loopback, shutdown_reply(id)); !sent.ok()) return sent.error();
    return true;
  }
  core::Status sent;
  if (command == "login") {
    sent = login(state, id, request);
  } else if (command == "logout") {
    sent = logout(state, id);
  } else if (command == "restore_session") {
    sent = restore_session(state, id);
  } else if (command == "preview") {
    sent = preview(state, id, request);
  } else if (command == "snapshot") {
    sent = snapshot(state, id);
  } else if (command == "cloud_status") {
    sent = cloud_status(state, id);
  } else {
    // The handler either has the result already or names a runtime command to forward. For a
    // forwarded one the after hook sees the answer, errors included, before the reply goes out.
    CommandOutcome outcome = handle_command(state, command, request);
    if (auto* done = std::get_if<Result<Json>>(&outcome)) {
      sent = reply(state, id, std::move(*done));
    } else {
      Forward forward = std::get<Forward>(std::move(outcome));
      PumpCall call;
      call.reply_id = id;
      call.finish = [after = std::move(forward.after)](ServiceState& s, Result<Json> answer) {
        if (after) after(s, answer);
        return answer;
      };
      sent = send_call(state, forward.runtime_command, std::move(call));
    }
  }
  if (!sent.ok()) return sent.error();
  return false;
}

Result<std::int64_t> wall_ms(const ServiceState& state) {
  // A negative time is refused because run_pass compares it as unsigned: -1 would become the
  // largest 64-bit number and expire every request with a deadline.
  const std::int64_t ms = state.clock->wall_ms();
  if (ms < 0) return Error("system clock before the Unix epoch");
  return ms;
}

}  // namespace

void publish_service_context(ServiceState& state) {
  const RecognitionLoopState& v = state.visit;
  const VisitView view{state.run_id, state.local_test, v.binding.binding_missing, v.binding.visit_context,
                       v.open_takeout, v.physical_round, v.physical_run};
  const cloud::CloudSession* cloud = state.cloud ? &*state.cloud : nullptr;
  ServiceContext context = service_context(view, cloud, state.now());
  // Handed over (as JSON) only when it changed: the loop publishes it twice in every pass.
  if (state.published_context && state.published_context->same_as(context)) return;
  // The JSON is built before the context is moved into published_context, which the next call
  // compares with.
  state.pump->set_service_context(context.to_json());
  state.published_context = std::move(context);
}

Result<std::optional<LoopEnd>> run_pass(ServiceState& state) {
  publish_service_context(state);

  const bool closing = state.closing && state.closing->load();
  bool shutdown_pending = false;
  std::optional<Json> current;
  // Holding the polls lets the pump come to rest, which the shutdown below waits for.
  if (closing) state.pump->set_poll_hold(true);
  if (state.in_flight) {
    shutdown_pending = closing;
    // While results are queued request_wait gives none, which here means settling without a wait:
    // 0 ms.
    const auto wait = closing ? kBusyWait : request_wait(state).value_or(0ms);
    if (core::Status settled = settle_call(state, wait); !settled.ok()) return settled.error();
  } else if (closing) {
    if (state.board_started && state.pump->busy()) {
      shutdown_pending = true;  // waits for the pump
    } else {
      // A request still parked gets no reply: the service stops.
      state.parked.reset();
      // The closing flag builds its own shutdown request. It has no deadline, so it cannot expire,
      // and it takes the same path as a received one.
      current = Json{{"command", "shutdown"}, {"id", 0}};
    }
  } else if (state.parked) {
    // While the pump is busy, newcomers are fetched without waiting: read-only ones run, others
    // are refused below. Once it is idle the parked request comes first, ahead of the queue.
    if (state.board_started && state.pump->busy()) {
      current = state.requests->try_receive();
    } else {
      current = std::move(state.parked);
      // A moved-from optional still counts as filled. Without the reset the request would be
      // refused below as if another one were parked.
      state.parked.reset();
    }
  } else if (std::optional<std::chrono::milliseconds> wait = request_wait(state)) {
    auto polled = state.requests->poll_for(*wait);
    if (polled.ended) return std::optional<LoopEnd>(LoopEnd::QueueClosed);
    current = std::move(polled.item);
  }

  Result<std::int64_t> now_ms = wall_ms(state);
  if (!now_ms.ok()) return now_ms.error();

  if (current) {
    const Json& deadline = core::json::member(*current, "_client_deadline_ms");
    const std::optional<std::uint64_t> due = core::json::unsigned_value(deadline);
    // A deadline equal to the current time has passed: due at 5000, a request still runs at 4999
    // and expires at 5000. Without a readable deadline it never expires. A parked request comes
    // through here again, so it can expire while it waits.
    if (due && static_cast<std::uint64_t>(*now_ms) >= *due) {
      if (core::Status sent = reply(state, request_id(*current), Error("IPC_REQUEST_EXPIRED")); !sent.ok()) {
        return sent.error();
      }
    } else {
      const std::string command = request_command(*current);
      bool run_now = true;
      // Read-only commands skip the parking and run even while the pump is busy. The others need a
      // pump at rest when the board is started.
      if (!is_read_only_command(command)) {
        if (state.parked && command == "shutdown") {
          // A shutdown is never refused (at the end of the standard input nobody would send
          // another): it takes the parked request's place, which is refused instead.
          const Json parked_id = request_id(*state.parked);
          state.parked.reset();
          if (core::Status sent = reply(state, parked_id, Error(kParkedBusy)); !sent.ok()) return sent.error();
        }
        if (state.parked) {
          core::Status sent = reply(state, request_id(*current), Error(kParkedBusy));
          if (!sent.ok()) return sent.error();
          return std::optional<LoopEnd>();  // no standing work in this pass
        }
        // The hold comes before the check, so that new polls do not keep the pump busy while the
        // request waits.
        state.pump->set_poll_hold(true);
        if (state.board_started && state.pump->busy()) {
          state.parked = std::move(current);
          run_now = false;
        }
      }
      if (run_now) {
        Result<bool> executed = execute(state, command, *current);
        if (!executed.ok()) return executed.error();
        if (*executed) return std::optional<LoopEnd>(LoopEnd::Shutdown);
      }
    }
  }

  // Also reached after a request was parked or had expired. shutdown_pending is true while the
  // closing flag is set but a call or the busy pump still holds the shutdown back.
  if (core::Status worked = standing_work(state, shutdown_pending); !worked.ok()) return worked.error();
  // With a request parked the queue is read without waiting, so this pause keeps the passes from
  // spinning until the pump is idle.
  if (state.parked && state.pump->busy()) std::this_thread::sleep_for(kBusyWait);
  return std::optional<LoopEnd>();
}

Result<LoopEnd> run_loop(ServiceState& state) {
  while (true) {
    Result<std::optional<LoopEnd>> pass = run_pass(state);
    if (!pass.ok()) return pass.error();
    // An empty optional means another pass; a filled one carries the reason for the end.
    if (*pass) return **pass;
  }
}

}  // namespace orv::service
