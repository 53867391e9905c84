/*
 * Signs a session in with credentials or with the stored token, then keeps it alive with
 * heartbeats that run on short-lived threads. Both ways of signing in end in one tail, which saves
 * the token and fills the shared state under the state mutex. After that the token lives in the
 * tracker: a heartbeat thread gets a copy, sends its outcome through a channel, and a later poll
 * puts the returned token back. The stop flag is tested under the same mutex before a save or a
 * removal, so whichever comes first decides whether the session file may still change.
 */
#include "cloud/sign_in.h"

#include "cloud/hardware_id.h"
#include "cloud/requests.h"
#include "cloud/session_store.h"
#include "cloud/threads.h"
#include "core/files.h"
#include "localization/text.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <thread>

namespace orv::cloud {

using core::json::Json;

SignInRequest::SignInRequest(SignInRequest&& other) noexcept
    : username(std::move(other.username)),
      password(std::move(other.password)),
      force_desktop_transfer(other.force_desktop_transfer) {
  other.wipe_password();
}

SignInRequest& SignInRequest::operator=(SignInRequest&& other) noexcept {
  // Without this test a self-move would wipe the password it is meant to keep.
  if (this != &other) {
    // The old password is overwritten first, because the assignment below may release or reuse its
    // buffer without clearing it.
    wipe_password();
    username = std::move(other.username);
    password = std::move(other.password);
    force_desktop_transfer = other.force_desktop_transfer;
    other.wipe_password();
  }
  return *this;
}

SignInRequest::~SignInRequest() { wipe_password(); }

void SignInRequest::wipe_password() {
  // Overwrite before clear(): clear() sets the length to zero but leaves the characters in the
  // buffer, and afterwards size() would no longer cover them. OPENSSL_cleanse is used because a
  // plain memset on a dying buffer may be optimized away.
  OPENSSL_cleanse(password.data(), password.size());
  password.clear();
}

HttpOptions session_http_options() {
  HttpOptions options;
  options.timeout = std::chrono::seconds(10);
  options.max_body = 1'048'576;
  return options;
}

namespace {

// Whole milliseconds since `since`, rounded down: 1.9 ms gives 1. A negative span gives 0, as the
// cast to unsigned would turn it into a huge number.
std::uint64_t elapsed_ms(const core::Clock& clock, core::SteadyTime since) {
  const auto d = clock.now() - since;
  if (d.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// A token becomes the "Authorization" header of later requests: only visible ASCII (0x21 to
// 0x7E) is taken, so no byte of it can end the header or the request.
bool usable_token(std::string_view token) {
  return std::all_of(token.begin(), token.end(), [](char c) { return c >= 0x21 && c <= 0x7E; });
}

constexpr const char* kNoToken = "Anmeldung ohne Sitzungstoken";

Json heartbeat_body(const std::string& hardware_id) {
  return Json{{"app_version", kAppVersion}, {"client_type", kClientType}, {"hardware_id", hardware_id}};
}

// The statuses that end a session. Other failures, such as a timeout or a 500, leave the stored
// session alone and lead to another attempt.
bool refused(const CloudError& error) {
  return error.is_http(401) || error.is_http(403) || error.is_http(409);
}

}  // namespace

// Blocks for the HTTP request and locks the state mutex itself, so the caller must not hold it. An
// empty optional is not a failure: it means the stop flag won and nothing was saved.
CloudResult<std::optional<SignedIn>> sign_in(std::optional<SignInRequest> request,
                                             const CloudSetup& setup, const HttpClient& client,
                                             delivery::SharedCloudState& state,
                                             const std::atomic<bool>& stop) {
  // The folder has to exist before the hardware id and, later, the session file are written into
  // it.
  if (auto folder = core::create_folder(setup.data_dir); !folder.ok()) return CloudError(folder.error());
  auto hardware_id = load_or_create_hardware_id(setup.data_dir);
  if (!hardware_id.ok()) return CloudError(hardware_id.error());
  const core::SteadyTime started = setup.clock->now();

  Json reply;
  std::string token;
  if (!request) {
    auto stored = session_store::load(setup.data_dir, setup.key_file);
    if (!stored.ok()) return CloudError(stored.error());
    if (!stored->has_value()) return CloudError(core::Error("Bitte mit deinem Orvane-Konto anmelden"));
    std::string& stored_token = **stored;
    auto answer = post_json(client, "/api/heartbeat", heartbeat_body(*hardware_id), stored_token);
    if (!answer.ok()) {
      // Early returns wipe the token by hand, since std::string does not clear its memory when it
      // is destroyed.
      OPENSSL_cleanse(stored_token.data(), stored_token.size());
      return answer.error();
    }
    reply = std::move(*answer);
    const auto renewed = reply.find("session_token");
    const bool given = renewed != reply.end() && renewed->is_string();
    if (given && !usable_token(renewed->get_ref<const std::string&>())) {
      OPENSSL_cleanse(stored_token.data(), stored_token.size());
      auto& text = renewed->get_ref<std::string&>();
      OPENSSL_cleanse(text.data(), text.size());
      return CloudError(core::Error(kNoToken));
    }
    // A heartbeat reply need not carry a new token; without a string in "session_token" the stored
    // one stays in use. The copy has to be made before the stored one is wiped below.
    token = given ? renewed->get<std::string>() : stored_token;
    OPENSSL_cleanse(stored_token.data(), stored_token.size());
  } else {
    Json body{{"app_version", kAppVersion},
              {"client_type", kClientType},
              {"force_desktop_transfer", request->force_desktop_transfer},
              {"hardware_id", *hardware_id},
              {"password", request->password},
              {"username", request->username}};
    // The body now holds its own copy of the password, so the request's copy is not needed while
    // the call runs.
    request->wipe_password();
    auto answer = post_json(client, "/api/login", body, std::nullopt);
    // Wiped before the answer is examined, so a failed login clears it as well.
    auto& sent_password = body["password"].get_ref<std::string&>();
    OPENSSL_cleanse(sent_password.data(), sent_password.size());
    if (!answer.ok()) return answer.error();
    reply = std::move(*answer);
    const auto given = reply.find("token");
    if (given == reply.end() || !given->is_string() || given->get_ref<const std::string&>().empty() ||
        !usable_token(given->get_ref<const std::string&>())) {
      if (given != reply.end() && given->is_string()) {
        auto& text = given->get_ref<std::string&>();
        OPENSSL_cleanse(text.data(), text.size());
      }
      return CloudError(core::Error(kNoToken));
    }
    token = given->get<std::string>();
  }
  // The reply object holds the token too.
  auto wipe_reply_token = [&] {
    for (const char* key : {"token", "session_token"}) {
      auto it = reply.find(key);
      if (it != reply.end() && it->is_string()) {
        auto& text = it->get_ref<std::string&>();
        OPENSSL_cleanse(text.data(), text.size());
      }
    }
  };
  // Must stay ahead of the lock_guard below: with() locks the same non-recursive mutex, and
  // calling it with the lock held would deadlock.
  state.with([&](delivery::CloudState& s) { s.server_ms = elapsed_ms(*setup.clock, started); });

  // Copied out of the reply, because the account id and the user name are read from it further
  // down.
  const Json user = reply.contains("user") ? reply["user"] : Json();
  wipe_reply_token();
  const auto account = user_id_text(user);
  if (!account) {
    OPENSSL_cleanse(token.data(), token.size());
    return CloudError(core::Error("Benutzerkennung fehlt"));
  }
  // Held from the stop test to the last field. remove_session sets the flag and deletes the file
  // under this mutex, so it runs either before the test, and nothing is saved, or after the save,
  // and the new file is deleted.
  std::lock_guard<std::mutex> lock(state.mutex());
  if (stop.load()) {
    OPENSSL_cleanse(token.data(), token.size());
    return std::optional<SignedIn>();
  }
  // Saving comes before the fields are filled, so a failed save does not leave the state marked as
  // authenticated.
  if (auto saved = session_store::save(setup.data_dir, setup.key_file, token); !saved.ok()) {
    OPENSSL_cleanse(token.data(), token.size());
    return CloudError(saved.error());
  }
  delivery::CloudState& s = state.locked();
  s.owner = *account;
  s.board_id = *hardware_id;
  s.username = core::json::string_or(user, "username");
  s.authenticated = true;
  s.auth_pending = false;
  return std::optional<SignedIn>(SignedIn{*hardware_id, *account, std::move(token)});
}

// Locks the state mutex itself, so it must not be called with the mutex held. When the stop flag
// is already set it returns success without touching the file or the status text.
core::Status remove_session(const SessionContext& session, const CloudError& refusal) {
  std::lock_guard<std::mutex> lock(session.state->mutex());
  if (session.stop->load()) return {};
  delivery::CloudState& s = session.state->locked();
  s.connected = false;
  s.authenticated = false;
  // Whoever notices the stop flag first, the status line keeps this text.
  std::fprintf(stderr, "cloud: session refused: %s\n", refusal.error().full().c_str());
  s.state_text = localization::compose("Von der Cloud abgemeldet: {}", refusal_text(refusal, RefusalAt::kSession));
  // Set before the file is deleted: the session ends even when the deletion fails, and that
  // failure is still returned to the caller.
  session.stop->store(true);
  return session_store::remove(session.setup.data_dir);
}

// Runs on the heartbeat thread and takes the state mutex several times, never during the request
// itself, so a slow server does not block other users of the state.
CloudResult<std::string> heartbeat(const SessionContext& session, const std::string& token) {
  const core::Clock& clock = *session.setup.clock;
  const core::SteadyTime started = clock.now();
  auto answer = post_json(session.client, "/api/heartbeat", heartbeat_body(session.hardware_id), token);
  if (!answer.ok()) {
    if (refused(answer.error())) {
      // A failed removal takes the place of the refusal as the returned error; the refusal is
      // already in the status text by then.
      if (auto removed = remove_session(session, answer.error()); !removed.ok()) return CloudError(removed.error());
    }
    return answer.error();
  }
  Json& reply = *answer;
  session.state->with([&](delivery::CloudState& s) { s.server_ms = elapsed_ms(clock, started); });
  std::string renewed = token;
  const auto given = reply.find("session_token");
  if (given != reply.end() && given->is_string()) {
    auto& text = given->get_ref<std::string&>();
    const bool usable = usable_token(text);
    // Copy first, wipe second: `text` is the string inside the reply, and wiping it earlier would
    // leave zero bytes in `renewed`.
    if (usable) renewed = text;
    OPENSSL_cleanse(text.data(), text.size());
    if (!usable) {
      OPENSSL_cleanse(renewed.data(), renewed.size());
      return CloudError(core::Error(kNoToken));  // the session keeps its token; retried in 2 s
    }
  }
  std::lock_guard<std::mutex> lock(session.state->mutex());
  // With the stop flag set the token is still returned but not written, so a session file that was
  // just removed does not come back. Without a renewal the old token is saved again.
  if (!session.stop->load()) {
    if (auto saved = session_store::save(session.setup.data_dir, session.setup.key_file, renewed);
        !saved.ok()) {
      OPENSSL_cleanse(renewed.data(), renewed.size());
      return CloudError(saved.error());
    }
  }
  return renewed;
}

namespace {

// Takes its arguments by value: the thread is detached and may outlive the tracker and the context
// it was started from.
void session_check_thread(SessionContext session, std::string token,
                          std::shared_ptr<core::Channel<SessionCheck::Outcome>> result) {
  // Declared first and therefore destroyed last of the locals: the channel is closed and the
  // outcome destroyed before the thread stops being counted.
  DetachedThreadScope counted;
  // Closing tells the collector that no result is coming, also when one was sent before.
  struct CloseOnExit {
    core::Channel<SessionCheck::Outcome>& channel;
    ~CloseOnExit() { channel.close(); }
  } close_on_exit{*result};
  auto outcome = heartbeat(session, token);
  OPENSSL_cleanse(token.data(), token.size());
  result->try_send(std::move(outcome));
}

}  // namespace

// First collects a finished heartbeat, then decides whether the next one is due; one call can do
// both. `check` has no lock of its own, so calls for one tracker must come from one thread.
CloudStatus spawn_session_check(SessionCheck& check, const SessionContext& session) {
  const core::Clock& clock = *session.setup.clock;
  if (check.pending) {
    auto [outcome, ended] = check.pending->poll_for(std::chrono::milliseconds(0));
    // No outcome and not ended means the request is still running. Ended without an outcome means
    // the thread left without delivering one, which is reported as an error below.
    if (!outcome && !ended) return {};  // still running
    check.pending.reset();
    if (!outcome) return CloudError(core::Error("Sitzungsprüfung unterbrochen"));
    if (outcome->ok()) {
      OPENSSL_cleanse(check.token.data(), check.token.size());
      check.token = std::move(outcome->value());
      // last_check_start stays as it is, so the 30 s run from the start of the heartbeat, not from
      // its end.
      check.last_success = clock.now();
    } else if (session.stop->load()) {
      // The heartbeat failed and the session is stopping, for example because remove_session ran
      // on its thread. The heartbeat's own error is returned, so the caller learns the cause.
      std::lock_guard<std::mutex> lock(session.state->mutex());
      delivery::CloudState& s = session.state->locked();
      s.connected = false;
      s.authenticated = false;
      session.stop->store(true);
      return outcome->error();
    } else {
      // Pretends that the last start was 28 s ago, which leaves 2 s of the 30. A failure collected
      // at second 100 is stored as 72, and the next heartbeat may start at 102.
      check.last_check_start = clock.now() - std::chrono::seconds(28);
    }
  }
  // Whole seconds, rounded down: 29.9 s counts as 29 and does not start a heartbeat yet. Computed
  // after the block above so that a shifted start time takes effect.
  const auto since = std::chrono::duration_cast<std::chrono::seconds>(clock.now() - check.last_check_start);
  if (!check.pending && since.count() >= 30 && !session.stop->load()) {
    check.last_check_start = clock.now();
    auto channel = std::make_shared<core::Channel<SessionCheck::Outcome>>(1);
    announce_detached_thread();
    try {
      std::thread(session_check_thread, session, check.token, channel).detach();
      // Set once the thread exists. If the std::thread constructor throws, nothing is pending, and
      // a later call does not wait for a channel that has no sender.
      check.pending = std::move(channel);
    } catch (const std::system_error&) {
      cancel_detached_thread();
      // No thread now: try again as after a failed heartbeat.
      check.last_check_start = clock.now() - std::chrono::seconds(28);
    }
  }
  return {};
}

}  // namespace orv::cloud
