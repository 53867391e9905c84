// One cloud session of a signed-in account: the thread "orv-cloud" signs in (sign_in.h) and then
// runs the connection loop: before each connection attempt it drives the heartbeat, runs one
// board-socket connection (board_socket.h), shows how it ended and waits a growing, randomised
// delay. The recognition
// service starts a session (spawn_cloud_session_thread) and keeps the returned CloudSession;
// destroying or releasing it sets the stop flag and clears `connected` and `authenticated`. The
// session's threads are never joined: they hold shared references to everything they use and
// end by themselves (within about 100 ms of the stop, or when a running request ends); the
// program waits for them with wait_for_detached_threads (threads.h) before it ends.
#pragma once

#include "board_status/board_state.h"
#include "cloud/board_socket.h"
#include "cloud/sign_in.h"
#include "remote_control/remote_commands.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace orv::cloud {

// Work that lives beside a session's connection loop (the correction samples' queue and thread,
// correction_samples/outbox.h), handed in by the service.
struct SessionCompanion {
  // Called once as the session starts, before its thread, with the setup, the session's state
  // and its stop flag.
  std::function<void(const CloudSetup&, const std::shared_ptr<delivery::SharedCloudState>&,
                     const std::shared_ptr<std::atomic<bool>>&)>
      start;
  // The "correction_samples" member of the session's status (an empty object when not given).
  std::function<Json()> status;
};

// What a session needs besides the cloud setup: the journal file whose events the board socket
// delivers (the session opens its own connection to it after the sign-in), the board socket's
// neighbours, which the service hands in as hooks (the media uplink's start, the stream
// requests, the correction requests and the game-state proof fetch among them), and the
// correction samples' work beside the session.
struct SessionOptions {
  std::filesystem::path journal_file;
  BoardSocketPorts ports;
  SessionCompanion corrections;
};

// Delay after a connection attempt: base = 1 s × 2^min(n, 5); 3/4 of the base plus `random`
// modulo (base/2 + 1) milliseconds, at most 30 s.
std::chrono::milliseconds reconnect_delay(std::uint32_t n, std::uint64_t random);

class CloudSession {
 public:
  // The records one session shares between its threads and the service.
  struct Shared {
    std::shared_ptr<delivery::SharedCloudState> state = std::make_shared<delivery::SharedCloudState>();
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<remote_control::SharedRemoteCommandState> commands =
        std::make_shared<remote_control::SharedRemoteCommandState>();
    std::shared_ptr<board_status::SharedBoardState> board_state =
        std::make_shared<board_status::SharedBoardState>();
    std::shared_ptr<DeliveryBell> delivery = std::make_shared<DeliveryBell>();
    // The correction queue's status (SessionCompanion::status).
    std::function<Json()> correction_status;
  };

  CloudSession(Shared shared, std::shared_ptr<std::atomic<bool>> ended,
               std::shared_ptr<const core::Clock> clock);
  CloudSession(CloudSession&&) noexcept = default;
  CloudSession& operator=(CloudSession&&) noexcept;
  CloudSession(const CloudSession&) = delete;
  CloudSession& operator=(const CloudSession&) = delete;
  ~CloudSession();

  // Sets the stop flag and clears `connected` and `authenticated` under the state's lock.
  void release();

  const std::shared_ptr<delivery::SharedCloudState>& state() const { return shared_.state; }
  // The remote commands the board socket queued, and where the service publishes their results.
  const std::shared_ptr<remote_control::SharedRemoteCommandState>& commands() const { return shared_.commands; }
  // Rung by the service after it recorded events for the cloud.
  const std::shared_ptr<DeliveryBell>& delivery() const { return shared_.delivery; }
  // The board state the board socket publishes; the service replaces it.
  const std::shared_ptr<board_status::SharedBoardState>& board_state() const { return shared_.board_state; }
  // The correction requests of the web game and the correction thread's counters (empty: none).
  const std::function<Json()>& correction_status() const { return shared_.correction_status; }
  const core::Clock& clock() const { return *clock_; }
  // True once the session thread has finished.
  bool thread_ended() const { return ended_ && ended_->load(); }

 private:
  Shared shared_;
  std::shared_ptr<std::atomic<bool>> ended_;
  std::shared_ptr<const core::Clock> clock_;
};

// Starts the session thread. Without a request the stored session is restored.
CloudSession spawn_cloud_session_thread(std::optional<SignInRequest> request, CloudSetup setup,
                                        SessionOptions options);

// The sign-in and the connection loop. A restore of the stored session that the cloud does not
// answer (no reply, an unreadable one, HTTP 429 or 5xx) is tried again after the connection
// loop's delays until it is answered or the stop flag is set; meanwhile the state is neither
// pending nor signed in, its line says why the last try failed and `sign_in_retry_at` when the
// next one is due. Then it opens the journal, then runs one board-socket connection
// after another with the back-off between them (waited on the setup's clock, in steps of at most
// 100 ms, left early when the stop flag is set). Returns when the stop flag ends it, or the error
// that ended it (sign-in, journal, refused heartbeat). The session thread shows the error.
CloudStatus run_session(std::optional<SignInRequest> request, const CloudSetup& setup,
                        const CloudSession::Shared& shared, const SessionOptions& options);

// The cloud part of the service's status: authenticated, auth_pending, board_id, connected,
// correction_samples (the correction queue's status), game_connected (a fresh context naming a
// game and turn), last_delivery, owner, server_ms (null before the first reply),
// sign_in_retry_ms (the time until the stored session is tried again, on the session's clock;
// null while no try waits), state, takeover_available (only while not signed in), username.
// Freshness is judged at `now`, by default the session clock's.
Json cloud_status_json(const CloudSession& session, core::SteadyTime now);
Json cloud_status_json(const CloudSession& session);

// What the session thread does with the error that ended run_session: the failed state, the
// take-over offer for a 409 naming another board PC, and the removal of the stored session for
// 401, 403 and 409. A session that had been stopped only loses its flags: its status line and
// stored session stay as the stop left them. `at` says whether a sign-in with a password or the
// stored session was refused; the status line says so in the program's own words.
void record_session_failure(const CloudError& error, const CloudSetup& setup,
                            delivery::SharedCloudState& state, const std::atomic<bool>& stop,
                            RefusalAt at = RefusalAt::kSignIn);

}  // namespace orv::cloud
