#include "service/service.h"

#include "cloud/session_store.h"

#include "camera_profile_reset/camera_profile_reset.h"
#include "core/sqlite.h"
#include "journal/start_check.h"
#include "localization/text.h"
#include "platform/process.h"
#include "platform/thread_name.h"
#include "recognition_inbox/recognition_inbox.h"
#include "remote_control/board_commands.h"
#include "preferences/preferences.h"
#include "service/board_run.h"
#include "service/calibration_commands.h"
#include "service/inbox_replay.h"
#include "service/loop.h"
#include "service/service_state.h"
#include "service/upkeep.h"
#include "transport_recovery/startup.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace orv::service {
namespace {

using core::Error;
using core::Result;
using namespace std::chrono_literals;

// The one-time camera-setup reset runs when the service is the application's (not for the
// service self-test, never in the stdio hosting).
bool runs_camera_setup_reset(const ServiceState& state) {
  if (!state.closing) return false;
  const std::vector<std::string> arguments = platform::process_arguments();
  return std::find(arguments.begin(), arguments.end(), "--verify-service") == arguments.end();
}

core::Status start_cloud_session(ServiceState& state) {
  if (!cloud::session_store::stored(state.data_dir)) return {};
  Result<cloud::CloudSetup> setup = cloud_setup_for(state);
  if (!setup.ok()) return setup.error();
  state.cloud.emplace(spawn_session(state, std::nullopt, std::move(setup).value()));
  return {};
}

// A failure of the steps that read events.sqlite: when SQLite finds the file damaged or missing
// a table or column, the text names the file, what is wrong with it and how the user starts again
// with a new journal (the WAL and shared-memory files go with it, or SQLite would replay them
// into the new one); SQLite's or the check's finding goes to the log. Other failures keep their
// own text.
Error journal_start_error(const ServiceState& state, const Error& error) {
  const std::string path = state.journal_path.string();
  auto logged = [&](std::string text) {
    std::fprintf(stderr, "journal %s: %s\n", path.c_str(), error.full().c_str());
    return Error(std::move(text));
  };
  // The start's own check found what SQLite would have passed over: there throws were lost.
  if (error.text() == journal::kJournalLogDamaged) {
    return logged(localization::compose(
        "Ereignisjournal {}: die Datei events.sqlite-wal daneben ist beschädigt. Die zuletzt gespeicherten Würfe "
        "können verloren sein. Orvane beenden, die Datei, events.sqlite-wal und, falls vorhanden, events.sqlite-shm "
        "in einen anderen Ordner verschieben und Orvane neu starten; dann wird ein neues Journal angelegt.",
        path));
  }
  if (error.text() == journal::kJournalEmpty) {
    return logged(localization::compose(
        "Ereignisjournal {} ist leer: die darin gespeicherten Würfe sind verloren. Orvane beenden, die Datei in "
        "einen anderen Ordner verschieben und Orvane neu starten; dann wird ein neues Journal angelegt.",
        path));
  }
  if (error.text() == journal::kJournalNewer) {
    return logged(localization::compose(
        "Ereignisjournal {} wurde von einer neueren Orvane-Version geschrieben und kann mit dieser Version nicht "
        "gelesen werden. Bitte die neueste Orvane-Version installieren. Oder ohne Update: Orvane beenden, die Datei "
        "und, falls vorhanden, events.sqlite-wal und events.sqlite-shm daneben in einen anderen Ordner verschieben "
        "und Orvane neu starten; dann wird ein neues Journal angelegt. Noch nicht gesendete Würfe bleiben in der "
        "verschobenen Datei.",
        path));
  }
  if (error.text() == journal::kJournalIncomplete || core::sqlite::reports_missing_schema(error)) {
    return logged(localization::compose(
        "Ereignisjournal {} ist unvollständig: ihm fehlen Tabellen oder Spalten, die Orvane braucht. Orvane beenden, "
        "die Datei und, falls vorhanden, events.sqlite-wal und events.sqlite-shm daneben in einen anderen Ordner "
        "verschieben und Orvane neu starten; dann wird ein neues Journal angelegt. Noch nicht gesendete Würfe "
        "bleiben in der verschobenen Datei.",
        path));
  }
  const bool damaged = core::sqlite::reports_damage(error) || error.text() == recognition_inbox::kInboxDamaged ||
                       error.text() == journal::kJournalPagesDamaged;
  if (!damaged) return error;
  return logged(localization::compose(
      "Ereignisjournal {} ist beschädigt. Orvane beenden, die Datei und, falls vorhanden, events.sqlite-wal "
      "und events.sqlite-shm daneben in einen anderen Ordner verschieben und Orvane neu starten; dann wird ein "
      "neues Journal angelegt. Noch nicht gesendete Würfe bleiben in der verschobenen Datei.",
      path));
}

// Start-up up to the loop. A failed step returns its error; release() then frees what the
// earlier steps acquired.
core::Status start_up(ServiceState& state) {
  Result<platform::InstanceLock> lock = acquire_service_lock(state.journal_path);
  if (!lock.ok()) return lock.error();
  state.lock.emplace(std::move(lock).value());

  if (runs_camera_setup_reset(state)) {
    if (state.data_dir.empty()) return Error("Missing data directory");
    Result<Json> reset = camera_profile_reset::run_camera_setup_reset(state.data_dir);
    if (!reset.ok()) return reset.error();
  }
  // Snapshot folders an earlier run left unsaved; nothing of this run exists yet.
  if (!state.data_dir.empty()) (void)preferences::sweep_unsaved_snapshots(state.data_dir);

  if (core::Status prepared = journal::prepare_for_start(state.journal_path, *state.clock); !prepared.ok()) {
    return journal_start_error(state, prepared.error());
  }
  Result<journal::Connection> journal = journal::open(state.journal_path.string(), *state.clock);
  if (!journal.ok()) return journal_start_error(state, journal.error());
  if (core::Status whole = journal::check_pages(*journal); !whole.ok()) return journal_start_error(state, whole.error());
  state.journal.emplace(std::move(journal).value());
  Result<core::sqlite::Database> inbox = recognition_inbox::open(state.journal_path);
  if (!inbox.ok()) return journal_start_error(state, inbox.error());
  state.inbox.emplace(std::move(inbox).value());

  // The packets the previous run left pending become journal events before the restart
  // recovery discards that run's undelivered work.
  Result<Json> report = process_inbox_round(*state.journal, *state.inbox, std::nullopt, &state.set_aside_rows);
  if (!report.ok()) return journal_start_error(state, report.error());
  // Restart recovery, and the diagnostic file when leftover packets produced conflicts.
  Result<transport_recovery::StartupRecovery> recovered =
      transport_recovery::recover_at_startup(*state.journal, state.data_dir, std::move(report).value());
  if (!recovered.ok()) return journal_start_error(state, recovered.error());
  state.journal_recovery = std::move(recovered->report);
  state.quarantined_rows = std::move(recovered->quarantined);
  state.expiry_clock.emplace(*state.clock);

  Result<recognition_pump::RecognitionPump> pump =
      recognition_pump::start(state.library, state.journal_path, *state.clock);
  if (!pump.ok()) return pump.error();
  state.pump.emplace(std::move(pump).value());

  Result<core::sqlite::Database> commands = remote_control::open_commands(state.journal_path);
  if (!commands.ok()) return journal_start_error(state, commands.error());
  state.board_commands.emplace(std::move(commands).value());

  if (state.data_dir.empty()) return Error("Missing data directory");
  if (core::Status cloud = start_cloud_session(state); !cloud.ok()) return cloud;

  Result<std::string> run_id = make_service_run_id();
  if (!run_id.ok()) return run_id.error();
  state.service_run_id = *run_id;
  state.run_id = *run_id;

  // The clock outlives the service run; the review thread only borrows it.
  Result<transport_recovery::ReviewClient> review = transport_recovery::spawn_transport_review_thread(
      state.journal_path.string(), std::shared_ptr<const core::Clock>(std::shared_ptr<void>(), state.clock));
  if (!review.ok()) return review.error();
  state.review.emplace(std::move(review).value());

  if (core::Status sent = emit(state.sink, state.loopback, hello(state.sink.hosting(), state.service_run_id, ::getpid()));
      !sent.ok()) {
    return sent;
  }
  platform::set_thread_name("orv-dienst-journal");
  state.fault_writer.emplace(diagnostics::start_error_log_thread());
  record_quarantined_rows(state);
  record_set_aside_rows(state);

  // The paced jobs that start as due run in the first pass.
  const core::SteadyTime now = state.now();
  state.last_board_state = now - 1s;
  state.last_expiry = now - 60s;
  state.last_review_check = now - 2s;
  state.last_deferred_check = now;
  state.last_frame_check = now;
  return {};
}

// Releases the run's state in its fixed order: the fault writer, the loop's values, the cloud
// session (its thread ends by itself), the pump (its thread is joined), the connections, the
// lock file, and last the request queue.
void release(ServiceState& state) {
  state.journal_fault.reset();
  state.fault_writer.reset();
  state.parked.reset();
  state.in_flight.reset();
  state.cached_status = nullptr;
  state.last_detection = nullptr;
  state.service_config = nullptr;
  state.local_api.reset();
  state.loopback = nullptr;
  state.visit = RecognitionLoopState{};
  state.transport_review = nullptr;
  state.last_game_context.reset();
  state.takeout_resend_context.reset();
  state.given_up_resumed_for.reset();
  state.review.reset();
  state.cloud.reset();
  state.pending_reset.reset();
  state.active_remote.reset();
  state.board_commands.reset();
  state.pump.reset();
  state.journal_recovery = nullptr;
  state.inbox.reset();
  state.expiry_clock.reset();
  state.quarantined_rows.clear();
  state.set_aside_rows.clear();
  state.journal.reset();
  state.lock.reset();
  state.closing.reset();
  state.requests->close();
}

}  // namespace

Result<std::string> make_service_run_id() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return Error("system clock before the Unix epoch");
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return std::to_string(::getpid()) + "-" + std::to_string(ns);
}

core::Status run(ServiceArgs args) {
  std::filesystem::path data_dir = args.journal.parent_path();
  ServiceState state(std::move(args.library), std::move(args.journal), std::move(data_dir), std::move(args.requests),
                     std::move(args.sink), std::move(args.closing), *args.clock);
  state.cloud_setup = std::move(args.cloud_setup);
  state.update_public_key = std::move(args.update_public_key);
  state.update_executable = std::move(args.update_executable);

  core::Status outcome = start_up(state);
  if (outcome.ok()) {
    Result<LoopEnd> ended = run_loop(state);
    if (!ended.ok()) {
      outcome = ended.error();
    } else {
      if (Result<Json> stopped = state.pump->request(kStopCommand); !stopped.ok()) outcome = stopped.error();
    }
    // A calibration left without saving leaves no pictures behind.
    discard_unsaved_snapshots(state);
  }
  release(state);
  return outcome;
}

void thread_main(ServiceArgs args) {
  MessageSink sink = args.sink;
  core::Status outcome = run(std::move(args));
  if (!outcome.ok()) sink.send_error(outcome.error());
  sink.close();
}

}  // namespace orv::service
