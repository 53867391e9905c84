// Sign-in, session restore and the periodic heartbeat of one cloud session.
//
// sign_in runs on the cloud session thread "orv-cloud": it creates the data folder and the
// hardware id, signs in with user name and password (or restores the stored session through a
// heartbeat), stores the token and fills CloudState. spawn_session_check never blocks: it is
// called by the connection loop and the board socket on the same thread, and starts at most one
// heartbeat at a time on a short-lived unnamed thread, 30 s after the previous one started (2 s
// after a failed one). A heartbeat that the cloud refuses (401, 403, 409) removes the stored
// session and sets the stop flag at once; the next spawn_session_check returns its error. The
// heartbeat saves a renewed token while holding the CloudState lock, and remove_session deletes
// the stored session under the same lock, so no token is saved after a refusal. A token (from
// the login, the restore's heartbeat or a renewal) with a byte outside visible ASCII is refused as
// "Anmeldung ohne Sitzungstoken": it would end up in an "Authorization" header.
#pragma once

#include "cloud/cloud_error.h"
#include "cloud/http_client.h"
#include "cloud/setup.h"
#include "core/channel.h"
#include "delivery/cloud_state.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace orv::cloud {

// The credentials of a sign-in. The password is wiped when the request is destroyed and right
// after it was sent.
struct SignInRequest {
  std::string username;
  std::string password;
  bool force_desktop_transfer = false;

  SignInRequest() = default;
  SignInRequest(std::string user, std::string pass, bool takeover)
      : username(std::move(user)), password(std::move(pass)), force_desktop_transfer(takeover) {}
  SignInRequest(const SignInRequest&) = delete;
  SignInRequest& operator=(const SignInRequest&) = delete;
  SignInRequest(SignInRequest&& other) noexcept;
  SignInRequest& operator=(SignInRequest&& other) noexcept;
  ~SignInRequest();
  void wipe_password();
};

// What the threads of one session share; copies are cheap and share state and stop flag.
struct SessionContext {
  CloudSetup setup;
  HttpClient client;
  std::string hardware_id;
  std::shared_ptr<delivery::SharedCloudState> state;
  std::shared_ptr<std::atomic<bool>> stop;
};

// The heartbeat tracker: the current token and the heartbeat that is running.
struct SessionCheck {
  using Outcome = CloudResult<std::string>;
  std::string token;
  std::shared_ptr<core::Channel<Outcome>> pending;  // one slot; closed by the heartbeat thread
  core::SteadyTime last_check_start{};
  core::SteadyTime last_success{};
};

// The hardware id, the account and the token of a successful sign-in.
struct SignedIn {
  std::string hardware_id;
  std::string account_id;
  std::string token;
};

// The session's HTTP client settings: 10 s per request, 1 MiB replies.
HttpOptions session_http_options();

// The sign-in. `request` none restores the stored session. Gives none when the stop flag was
// set before the token could be saved. Errors: see the texts in the implementation's table.
CloudResult<std::optional<SignedIn>> sign_in(std::optional<SignInRequest> request,
                                             const CloudSetup& setup, const HttpClient& client,
                                             delivery::SharedCloudState& state,
                                             const std::atomic<bool>& stop);

// Starts, collects and schedules heartbeats; never blocks. An error ends the session.
CloudStatus spawn_session_check(SessionCheck& check, const SessionContext& session);

// One heartbeat with `token`: the renewed token (or `token` when the reply names none); a renewed
// token that is not visible ASCII is the error "Anmeldung ohne Sitzungstoken" (nothing saved).
CloudResult<std::string> heartbeat(const SessionContext& session, const std::string& token);


// Ends the session after the cloud refused it with `refusal`: clears the flags, says so in the
// status line, sets the stop flag and deletes the stored session, unless the stop flag was
// already set.
core::Status remove_session(const SessionContext& session, const CloudError& refusal);

}  // namespace orv::cloud
