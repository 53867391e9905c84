// ServiceState: the values that live for one run of the recognition service, created by its
// start-up and released by its shutdown in a fixed order (service.cpp). Everything here belongs to
// the service thread "orv-dienst-journal"; the only records shared with other threads are the
// cloud session's, each behind its own mutex, the pump's shared state (inside the pump) and the
// request queue.
#pragma once

#include "classic_local_api/local_api.h"
#include "cloud/session.h"
#include "cloud/setup.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/sqlite.h"
#include "diagnostics/fault_writer.h"
#include "diagnostics/thread_cpu.h"
#include "journal/journal.h"
#include "journal/quarantine.h"
#include "journal/recovery.h"
#include "media/media_state.h"
#include "recognition_inbox/recognition_inbox.h"
#include "recognition_pump/recognition_pump.h"
#include "recognition_pump/replies.h"
#include "service/packet_events.h"
#include "service/protocol.h"
#include "service/reference_guard.h"
#include "service/remote_command.h"
#include "service/remote_reset.h"
#include "service/service_context.h"
#include "service/service_lock.h"
#include "transport_recovery/review_thread.h"
#include "updates/updater.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace orv::service {

struct ServiceState;

// A runtime command (or preview) that the loop sent without waiting. No request is taken up
// while one is out, so replies keep their order; the standing work goes on meanwhile.
struct PumpCall {
  std::optional<recognition_pump::PendingReply<Json>> command;
  std::optional<recognition_pump::PendingReply<Bytes>> image;
  Json reply_id;        // the request's id
  bool replies = true;  // false: the loop's own call, nobody waits for a reply
  // An error of `finish` ends the service instead of becoming a failure reply.
  bool errors_end_service = false;
  // Turns the runtime's reply into the command's result (commands only), updating the state.
  std::function<core::Result<Json>(ServiceState&, core::Result<Json>)> finish;
};

struct ServiceState {
  ServiceState(std::filesystem::path library_path, std::filesystem::path journal_file,
               std::filesystem::path data_folder, std::shared_ptr<RequestQueue> request_queue,
               MessageSink message_sink, std::shared_ptr<std::atomic<bool>> closing_flag,
               const core::Clock& service_clock)
      : library(std::move(library_path)),
        journal_path(std::move(journal_file)),
        data_dir(std::move(data_folder)),
        requests(std::move(request_queue)),
        sink(std::move(message_sink)),
        closing(std::move(closing_flag)),
        clock(&service_clock) {}

  // From the arguments.
  std::filesystem::path library;
  std::filesystem::path journal_path;
  std::filesystem::path data_dir;
  std::shared_ptr<RequestQueue> requests;  // the receiving end and the service's own sending end
  MessageSink sink;
  std::shared_ptr<std::atomic<bool>> closing;  // application thread hosting only
  const core::Clock* clock;
  std::optional<cloud::CloudSetup> cloud_setup;  // none: from the environment

  // Start-up, in order.
  std::optional<platform::InstanceLock> lock;
  std::optional<journal::Connection> journal;
  // Expiry's view of the wall clock, made at start-up (see journal/recovery.h).
  std::optional<journal::ExpiryClock> expiry_clock;
  // Rows start-up recovery quarantined, until their fault records are handed over.
  std::vector<journal::QuarantinedRow> quarantined_rows;
  // Inbox rows set aside (not readable, or no run), until their fault records are handed over.
  std::vector<recognition_inbox::SetAsideRow> set_aside_rows;
  std::optional<core::sqlite::Database> inbox;
  Json journal_recovery = Json::object();
  std::optional<recognition_pump::RecognitionPump> pump;
  std::optional<cloud::CloudSession> cloud;  // the cloud record
  // The board pictures of the latest session (wanted rates, the newest frames the service
  // publishes, statistics): a fresh record for each session spawn_session starts.
  std::shared_ptr<media::SharedMediaState> media = std::make_shared<media::SharedMediaState>();
  std::string update_owner;
  std::optional<updates::Updater> updater;  // created on first use; replaced per account
  std::string update_public_key;             // empty: the build's key
  std::filesystem::path update_executable;   // empty: this process's executable
  Json transport_review = Json::object();
  // The transport ids of the held deliveries the latest review summary names, those the last
  // answered cloud status carried, and when that was (the window asks twice a second). The board
  // socket takes them as named (review_named of the cloud state) once the window has shown them:
  // at the next status it asks for.
  std::set<std::string> review_named;
  std::set<std::string> review_carried;
  std::optional<core::SteadyTime> cloud_status_answered_at;
  // Held visits the user sent while the game's turn was in use, oldest first.
  std::vector<std::string> queued_review_sends;
  // Those of them that wait only for a fresh game-state proof of the turn, which the station
  // knows to be this board's.
  std::set<std::string> review_confirming;
  std::optional<transport_recovery::ReviewClient> review;
  std::string service_run_id;
  std::optional<diagnostics::FaultWriter> fault_writer;
  diagnostics::CpuLoad cpu_load;  // the diagnosis's `load`, taken anew at most every 0.9 s

  // The board run.
  std::string run_id;
  std::uint32_t start_counter = 0;
  bool board_started = false;
  bool local_test = false;
  Json cached_status = {{"status", "STOPPED"}};
  Json service_config = nullptr;
  Json last_detection = nullptr;
  recognition_pump::ReadinessTracker readiness;
  std::uint64_t last_fault_sequence = 0;
  recognition_pump::AutoDumpTrigger auto_dump;
  RecognitionLoopState visit;
  // The last new reference refused because the visit's darts could not be read.
  std::optional<UnreadableReference> unreadable_reference;
  std::optional<ServiceContext> published_context;  // the last one handed to the pump

  // Calibration: the folder of the latest snapshot, the snapshot folders named since the
  // cameras last stopped (removed unless saved or shared), and the snapshot folders already
  // offered as calibration samples (each at most once per service run).
  std::optional<std::string> last_snapshot_folder;
  std::vector<std::string> snapshot_folders;
  std::set<std::string> shared_sample_folders;

  // Remote board commands: the board command table (its own connection) and what runs.
  std::optional<core::sqlite::Database> board_commands;
  std::optional<ActiveRemoteCommand> active_remote;
  std::optional<PendingRemoteReset> pending_reset;

  // The loop.
  ReplyRouter* loopback = &classic_local_api::reply_router();  // where the loopback API's replies go
  // The loopback API server and the account it was started for (classic_api_info).
  std::unique_ptr<classic_local_api::LocalApiServer> local_api;
  std::optional<Json> parked;
  std::optional<PumpCall> in_flight;
  std::optional<std::pair<Json, Json>> last_game_context;
  // The game and turn whose awaited takeout (one the restart gave up) was looked for last.
  std::optional<std::pair<Json, Json>> takeout_resend_context;
  // The game and turn whose given-up darts went again as the same copies where they could.
  std::optional<std::pair<Json, Json>> given_up_resumed_for;
  std::optional<std::string> journal_fault;
  // What a local-data deletion left behind, shown as the signed-out status until a new session.
  std::optional<std::string> sign_out_note;
  std::optional<core::SteadyTime> leftover_retry;
  bool update_install = false;

  // Paced jobs of the standing work: when each last ran.
  core::SteadyTime last_board_state{};
  core::SteadyTime last_deferred_check{};
  core::SteadyTime last_interrupted_check{};
  core::SteadyTime last_review_check{};
  core::SteadyTime last_expiry{};
  core::SteadyTime last_frame_check{};

  core::SteadyTime now() const { return clock->now(); }
};

}  // namespace orv::service
