/*
 * Keeps one account's session with the cloud alive from a detached thread. The thread runs
 * run_session, which signs in or restores the stored session, opens the journal and then
 * alternates between board-socket connections and growing waits until the stop flag or an error
 * ends it. An error goes on to record_session_failure, which turns it into the status line that
 * cloud_status_json reports. Thread and CloudSession share the state and the stop flag: release()
 * sets the flag under the state's lock, and status lines are written here only after testing the
 * flag under that same lock, so a stopped session keeps its last line.
 */
#include "cloud/session.h"

#include "localization/text.h"
#include "cloud/link_status.h"
#include "cloud/session_store.h"
#include "delivery/binding.h"
#include "cloud/threads.h"
#include "core/ids.h"
#include "platform/thread_name.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>

namespace orv::cloud {

CloudSession::CloudSession(Shared shared, std::shared_ptr<std::atomic<bool>> ended,
                           std::shared_ptr<const core::Clock> clock)
    : shared_(std::move(shared)), ended_(std::move(ended)), clock_(std::move(clock)) {}

// The session held so far is stopped before its pointers are replaced; otherwise its thread would
// run on with no handle left to stop it. Without the self-test an assignment to itself would stop
// the live session.
CloudSession& CloudSession::operator=(CloudSession&& other) noexcept {
  if (this != &other) {
    release();
    shared_ = std::move(other.shared_);
    ended_ = std::move(other.ended_);
    clock_ = std::move(other.clock_);
  }
  return *this;
}

CloudSession::~CloudSession() { release(); }

void CloudSession::release() {
  // A moved-from session has null pointers, so its destructor must leave here and not touch the
  // session that now belongs to another object.
  if (!shared_.state || !shared_.stop) return;
  shared_.state->with([&](delivery::CloudState& s) {
    // Set inside the lock: a thread that finds the flag clear under the lock can finish its update
    // before the stop takes effect, and a later one sees the stop. Repeating the release changes
    // nothing more.
    shared_.stop->store(true);
    s.connected = false;
    s.authenticated = false;
  });
}

std::chrono::milliseconds reconnect_delay(std::uint32_t n, std::uint64_t random) {
  const std::uint64_t base = 1000ULL << std::min<std::uint32_t>(n, 5);
  // The result spreads from 3/4 to 5/4 of the base, so that many stations do not reconnect in
  // step. n = 0 gives 750 to 1250 ms and n = 2 gives 3000 to 5000 ms. From n = 5 the base stays at
  // 32000, which gives 24000 to 40000 and is cut to at most 30000.
  const std::uint64_t delay = base * 3 / 4 + random % (base / 2 + 1);
  return std::chrono::milliseconds(std::min<std::uint64_t>(delay, 30'000));
}

namespace {

std::uint64_t random_u64() {
  // The byte order does not matter, as the value only feeds the modulo in reconnect_delay.
  const std::string bytes = core::random_bytes(sizeof(std::uint64_t));
  std::uint64_t value = 0;
  std::memcpy(&value, bytes.data(), sizeof(value));
  return value;
}

// Waits until the clock reached `until`, in sleeps of at most 100 ms, or until the stop flag.
void wait_until(const core::Clock& clock, core::SteadyTime until, const std::atomic<bool>& stop) {
  constexpr auto kStep = std::chrono::milliseconds(100);
  while (!stop.load()) {
    // The clock is read again after each sleep, because the given clock decides when the wait
    // ends, not the sum of the sleeps. With 250 ms left on a clock that runs in real time the
    // sleeps are about 100, 100 and 50 ms, and the flag is tested between them.
    const auto left = until - clock.now();
    if (left <= core::SteadyTime::duration::zero()) return;
    std::this_thread::sleep_for(std::min<core::SteadyTime::duration>(kStep, left));
  }
}

// A restore the cloud did not answer: no reply, an unreadable one, a busy or failing server. The
// stored session may still be good. A refusal and a fault of the station's own are final.
bool unanswered(const CloudError& error) {
  if (const auto& http = error.http()) return http->status == 429 || http->status >= 500;
  // These two texts must stay equal to the ones post_json builds. If one is reworded there alone,
  // a short outage during a restore counts as final and ends the session.
  return error.text() == "Server nicht erreichbar" || error.text() == "Antwort des Servers unverständlich";
}

// Restores the stored session. While the cloud gives no answer, the restore is tried again after
// the connection loop's delays: the status line says why the last try failed and the state when
// the next one is due. Gives none when the stop flag ended the wait.
CloudResult<std::optional<SignedIn>> restore_until_answered(const CloudSetup& setup, const HttpClient& client,
                                                            delivery::SharedCloudState& state,
                                                            const std::atomic<bool>& stop) {
  const core::Clock& clock = *setup.clock;
  std::uint32_t attempt = 0;
  while (true) {
    auto restored = sign_in(std::nullopt, setup, client, state, stop);
    // Success, a stop during the sign-in and a final error all leave here; only an unanswered try
    // goes on to the wait.
    if (restored.ok() || !unanswered(restored.error())) return restored;
    const auto delay = reconnect_delay(attempt, random_u64());
    // Held at the maximum, since wrapping to 0 would bring the short first delays back.
    if (attempt < std::numeric_limits<std::uint32_t>::max()) ++attempt;
    const core::SteadyTime due = clock.now() + delay;
    const bool waits = state.with([&](delivery::CloudState& s) {
      // A session stopped meanwhile ends as a failed one (record_session_failure keeps its line).
      if (stop.load()) return false;
      s.auth_pending = false;
      s.state_text = localization::compose("Anmeldung: {}", refusal_text(restored.error(), RefusalAt::kSession));
      s.sign_in_retry_at = due;
      return true;
    });
    // The error goes back to the caller although the session was stopped; record_session_failure
    // then clears the flags only.
    if (!waits) return restored;
    std::fprintf(stderr, "cloud: restore not answered, next try in %lld ms: %s\n",
                 static_cast<long long>(delay.count()), restored.error().error().full().c_str());
    wait_until(clock, due, stop);
    state.with([&](delivery::CloudState& s) {
      // Cleared even after a stop, so that the status does not announce a try that will not come.
      s.sign_in_retry_at.reset();
      if (stop.load()) return;
      s.auth_pending = true;
      s.state_text = "Sitzung wird geprüft …";
    });
    if (stop.load()) return std::optional<SignedIn>();
  }
}

}  // namespace

CloudStatus run_session(std::optional<SignInRequest> request, const CloudSetup& setup,
                        const CloudSession::Shared& shared, const SessionOptions& options) {
  const auto& state = shared.state;
  const auto& stop = shared.stop;
  HttpClient client(setup.endpoint, session_http_options());
  // Only a restore is repeated. A sign-in with a request gets one try, and its error goes straight
  // back to the caller.
  auto signed_in = request ? sign_in(std::move(request), setup, client, *state, *stop)
                           : restore_until_answered(setup, client, *state, *stop);
  if (!signed_in.ok()) return signed_in.error();
  if (!signed_in->has_value()) return {};  // stopped during the sign-in
  const SignedIn& who = **signed_in;

  const core::Clock& clock = *setup.clock;
  // Opened only after the sign-in, so a refused account never touches the journal. A journal that
  // does not open ends the session with the cloud still signed in.
  auto journal = journal::open(options.journal_file.string(), clock);
  if (!journal.ok()) return CloudError(journal.error());

  SessionContext session{setup, client, who.hardware_id, state, stop};
  // Made once, outside the loop: every connection of this session carries the same id, and `check`
  // and `unanswered` likewise keep their contents from one connection to the next.
  const std::string transport_session = core::uuid_v4();
  SessionCheck check;
  UnansweredEvents unanswered;
  check.token = who.token;
  check.last_check_start = clock.now();
  // The sign-in just done counts as the first successful check, so both times start equal.
  check.last_success = check.last_check_start;
  std::uint32_t attempt = 0;

  while (!stop->load()) {
    const core::SteadyTime attempt_start = clock.now();
    // Runs before each connection attempt. An error here ends the whole session, unlike a lost
    // connection, which only leads to the next wait.
    if (auto checked = spawn_session_check(check, session); !checked.ok()) return checked;
    // A stopped session keeps its status line: the cloud's refusal says why it ended.
    state->with([&](delivery::CloudState& s) {
      s.connected = false;
      if (!stop->load()) s.state_text = "Cloud wird verbunden …";
    });
    BoardSocketContext connection{check,    transport_session, session,       *shared.commands, *shared.board_state,
                                  *journal, who.account_id,     options.ports, *shared.delivery, unanswered};
    // Blocks this thread for as long as the connection lives.
    const CloudStatus ended = run_board_socket(connection);
    // The line names the reason; the transport's own words go to the log.
    if (!ended.ok()) std::fprintf(stderr, "cloud: connection ended: %s\n", ended.error().error().full().c_str());
    state->with([&](delivery::CloudState& s) {
      s.connected = false;
      if (!ended.ok() && !stop->load()) s.state_text = ended_connection_text(ended.error());
    });
    if (stop->load()) break;
    const auto lasted = std::chrono::duration_cast<std::chrono::seconds>(clock.now() - attempt_start);
    // An attempt that lasted a full minute starts the back-off anew, so the next wait is 750 to
    // 1250 ms. The cast drops fractions: 59.9 s counts as 59 and leaves the counter growing.
    if (lasted.count() >= 60) attempt = 0;
    const auto delay = reconnect_delay(attempt, random_u64());
    if (attempt < std::numeric_limits<std::uint32_t>::max()) ++attempt;
    wait_until(clock, clock.now() + delay, *stop);
  }
  return {};
}

namespace {

// Milliseconds until the stored session is tried again (on the session's own clock), or null.
Json retry_in_ms(const delivery::CloudState& s, core::SteadyTime now) {
  if (!s.sign_in_retry_at) return nullptr;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*s.sign_in_retry_at - now).count();
  // A try that is already due shows 0, which keeps it apart from null, where no try waits.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(left, 0));
}

}  // namespace

Json cloud_status_json(const CloudSession& session) { return cloud_status_json(session, session.clock().now()); }

Json cloud_status_json(const CloudSession& session, core::SteadyTime now) {
  // The state's fields are read under one lock, so they belong to the same moment. The companion's
  // status function also runs inside this lock and must not take it again.
  return session.state()->with([&](const delivery::CloudState& s) {
    return Json{{"authenticated", s.authenticated},
                {"auth_pending", s.auth_pending},
                {"board_id", s.board_id},
                {"connected", s.connected},
                {"correction_samples", session.correction_status() ? session.correction_status()() : Json::object()},
                {"game_connected", s.connected && delivery::context_fresh(s, now)},
                {"last_delivery", s.last_delivery},
                {"owner", s.owner},
                {"server_ms", s.server_ms ? Json(*s.server_ms) : Json()},
                {"sign_in_retry_ms", retry_in_ms(s, session.clock().now())},
                {"state", s.state_text},
                {"takeover_available", s.takeover_available && !s.authenticated},
                {"username", s.username}};
  });
}

void record_session_failure(const CloudError& error, const CloudSetup& setup,
                            delivery::SharedCloudState& state, const std::atomic<bool>& stop, RefusalAt at) {
  state.with([&](delivery::CloudState& s) {
    s.connected = false;
    s.authenticated = false;
    s.auth_pending = false;
    // A session stopped before (released, or refused at a heartbeat, which said why) keeps its
    // status line.
    if (stop.load()) return;
    std::fprintf(stderr, "cloud: sign-in %s: %s\n", error.http() ? "refused" : "failed", error.error().full().c_str());
    s.state_text = localization::compose("Anmeldung: {}", refusal_text(error, at));
    const auto& http = error.http();
    // Both the status and this phrase in the server's message are needed. Any other 409 keeps the
    // refusal text set above, yet still loses its stored session below.
    if (http && http->status == 409 && http->message.find("anderen Board-PC") != std::string::npos) {
      s.takeover_available = true;
      s.state_text = takeover_notice();
    }
    // These statuses are the cloud's verdict on the session, so a restore would only be refused
    // again. After a 500 or a transport failure the file stays for a later start.
    if (!stop.load() && (error.is_http(401) || error.is_http(403) || error.is_http(409))) {
      (void)session_store::remove(setup.data_dir);
    }
  });
}

CloudSession spawn_cloud_session_thread(std::optional<SignInRequest> request, CloudSetup setup,
                                        SessionOptions options) {
  CloudSession::Shared shared;
  shared.correction_status = options.corrections.status;
  // Must come before the thread body is built, which moves `options` away. The companion gets the
  // same state and stop flag as the thread, so one release reaches both.
  if (options.corrections.start) options.corrections.start(setup, shared.state, shared.stop);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  // Decided while `request` is still intact: a moved-from optional would still report a value, but
  // only by accident of its type's rules.
  const RefusalAt at = request ? RefusalAt::kSignIn : RefusalAt::kSession;
  // The body owns copies of the setup and the shared pointers, so the detached thread can outlive
  // the CloudSession returned here.
  auto body = [request = std::move(request), setup, options = std::move(options), shared, ended, at]() mutable {
    DetachedThreadScope counted;
    platform::set_thread_name("orv-cloud");
    const CloudStatus result = run_session(std::move(request), setup, shared, options);
    if (!result.ok()) record_session_failure(result.error(), setup, *shared.state, *shared.stop, at);
    // Stored last, so whoever sees thread_ended() finds the failure already recorded.
    ended->store(true);
  };
  // Announced before the thread exists, so a program end in between still knows of it; a failed
  // start takes the announcement back.
  announce_detached_thread();
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    cancel_detached_thread();
    record_session_failure(CloudError(core::Error("Cloud-Thread konnte nicht starten", core::Error(e.what()))),
                           setup, *shared.state, *shared.stop);
    // No thread will set the flag in this case. The caller still gets a normal CloudSession whose
    // state carries the failure.
    ended->store(true);
  }
  return CloudSession(std::move(shared), std::move(ended), setup.clock);
}

}  // namespace orv::cloud
