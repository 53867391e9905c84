// One cloud session of a signed-in account: the thread "orv-cloud" signs in (sign_in.h) and then
// runs the connection loop: before each connection attempt it drives the heartbeat, runs one
// connection, shows how it ended and waits a growing, randomised delay. The recognition
// service starts a session (spawn_cloud_session_thread) and keeps the returned CloudSession;
// destroying or releasing it sets the stop flag and clears `connected` and `authenticated`. The
// session's threads are never joined: they hold shared references to everything they use and
// end by themselves (within about 100 ms of the stop, or when a running request ends); the
// program waits for them with wait_for_detached_threads (threads.h) before it ends.
#pragma once

#include "cloud/sign_in.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace orv::cloud {

// What one connection attempt gets. `check` must be driven (spawn_session_check) regularly;
// its error ends the connection.
struct ConnectionContext {
  SessionCheck& check;
  const std::string& transport_session;  // one random UUID per session
  const SessionContext& session;
  const SignedIn& signed_in;
};

// Runs one connection until the stop flag (success) or a failure (its error).
using ConnectionRunner = std::function<CloudStatus(ConnectionContext&)>;

// The connection while the board has no socket of its own: keeps the heartbeat going every
// 20 ms until the stop flag or the heartbeat's error.
CloudStatus heartbeat_only_connection(ConnectionContext& connection);

// Delay after a connection attempt: base = 1 s × 2^min(n, 5); 3/4 of the base plus `random`
// modulo (base/2 + 1) milliseconds, at most 30 s.
std::chrono::milliseconds reconnect_delay(std::uint32_t n, std::uint64_t random);

class CloudSession {
 public:
  CloudSession(std::shared_ptr<SharedCloudState> state, std::shared_ptr<std::atomic<bool>> stop,
               std::shared_ptr<std::atomic<bool>> ended);
  CloudSession(CloudSession&&) noexcept = default;
  CloudSession& operator=(CloudSession&&) noexcept;
  CloudSession(const CloudSession&) = delete;
  CloudSession& operator=(const CloudSession&) = delete;
  ~CloudSession();

  // Sets the stop flag and clears `connected` and `authenticated` under the state's lock.
  void release();

  const std::shared_ptr<SharedCloudState>& state() const { return state_; }
  // True once the session thread has finished.
  bool thread_ended() const { return ended_ && ended_->load(); }

 private:
  std::shared_ptr<SharedCloudState> state_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<std::atomic<bool>> ended_;
};

// Starts the session thread. Without a request the stored session is restored. `connect` runs
// each connection (heartbeat_only_connection when empty).
CloudSession spawn_cloud_session_thread(std::optional<SignInRequest> request, CloudSetup setup,
                                        ConnectionRunner connect = {});

// The sign-in and the connection loop; returns when the stop flag ends it, or the error that
// ended it. The session thread shows the error (see session.cpp).
CloudStatus run_session(std::optional<SignInRequest> request, const CloudSetup& setup,
                        const std::shared_ptr<SharedCloudState>& state,
                        const std::shared_ptr<std::atomic<bool>>& stop,
                        const ConnectionRunner& connect);

// What the session thread does with the error that ended run_session: the failed state, the
// take-over offer for a 409 naming another board PC, and the removal of the stored session for
// 401, 403 and 409 unless the session had been stopped.
void record_session_failure(const CloudError& error, const CloudSetup& setup,
                            SharedCloudState& state, const std::atomic<bool>& stop);

}  // namespace orv::cloud
