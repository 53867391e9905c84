#include "cloud/session.h"

#include "cloud/session_store.h"
#include "cloud/threads.h"
#include "core/ids.h"
#include "platform/thread_name.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <thread>

namespace orv::cloud {

CloudSession::CloudSession(std::shared_ptr<SharedCloudState> state,
                           std::shared_ptr<std::atomic<bool>> stop,
                           std::shared_ptr<std::atomic<bool>> ended)
    : state_(std::move(state)), stop_(std::move(stop)), ended_(std::move(ended)) {}

CloudSession& CloudSession::operator=(CloudSession&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    stop_ = std::move(other.stop_);
    ended_ = std::move(other.ended_);
  }
  return *this;
}

CloudSession::~CloudSession() { release(); }

void CloudSession::release() {
  if (!state_ || !stop_) return;
  state_->with([&](CloudState& s) {
    stop_->store(true);
    s.connected = false;
    s.authenticated = false;
  });
}

std::chrono::milliseconds reconnect_delay(std::uint32_t n, std::uint64_t random) {
  const std::uint64_t base = 1000ULL << std::min<std::uint32_t>(n, 5);
  const std::uint64_t delay = base * 3 / 4 + random % (base / 2 + 1);
  return std::chrono::milliseconds(std::min<std::uint64_t>(delay, 30'000));
}

CloudStatus heartbeat_only_connection(ConnectionContext& connection) {
  while (!connection.session.stop->load()) {
    if (auto checked = spawn_session_check(connection.check, connection.session); !checked.ok()) {
      return checked;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

namespace {

std::uint64_t random_u64() {
  const std::string bytes = core::random_bytes(sizeof(std::uint64_t));
  std::uint64_t value = 0;
  std::memcpy(&value, bytes.data(), sizeof(value));
  return value;
}

}  // namespace

CloudStatus run_session(std::optional<SignInRequest> request, const CloudSetup& setup,
                        const std::shared_ptr<SharedCloudState>& state,
                        const std::shared_ptr<std::atomic<bool>>& stop,
                        const ConnectionRunner& connect) {
  HttpClient client(setup.endpoint, session_http_options());
  auto signed_in = sign_in(std::move(request), setup, client, *state, *stop);
  if (!signed_in.ok()) return signed_in.error();
  if (!signed_in->has_value()) return {};  // stopped during the sign-in
  const SignedIn& who = **signed_in;

  SessionContext session{setup, client, who.hardware_id, state, stop};
  const std::string transport_session = core::uuid_v4();
  const core::Clock& clock = *setup.clock;
  SessionCheck check;
  check.token = who.token;
  check.last_check_start = clock.now();
  check.last_success = check.last_check_start;
  std::uint32_t attempt = 0;
  const ConnectionRunner& run_connection = connect ? connect : ConnectionRunner(heartbeat_only_connection);

  while (!stop->load()) {
    const core::SteadyTime attempt_start = clock.now();
    if (auto checked = spawn_session_check(check, session); !checked.ok()) return checked;
    state->with([](CloudState& s) {
      s.connected = false;
      s.state_text = "Cloud wird verbunden …";
    });
    ConnectionContext connection{check, transport_session, session, who};
    const CloudStatus ended = run_connection(connection);
    state->with([&](CloudState& s) {
      s.connected = false;
      if (!ended.ok()) s.state_text = ended.error().text();
    });
    if (stop->load()) break;
    const auto lasted = std::chrono::duration_cast<std::chrono::seconds>(clock.now() - attempt_start);
    if (lasted.count() >= 60) attempt = 0;
    const auto delay = reconnect_delay(attempt, random_u64());
    if (attempt < std::numeric_limits<std::uint32_t>::max()) ++attempt;
    for (auto waited = std::chrono::milliseconds(0); waited < delay && !stop->load();
         waited += std::chrono::milliseconds(100)) {
      std::this_thread::sleep_for(std::min(std::chrono::milliseconds(100), delay - waited));
    }
  }
  return {};
}

void record_session_failure(const CloudError& error, const CloudSetup& setup,
                            SharedCloudState& state, const std::atomic<bool>& stop) {
  state.with([&](CloudState& s) {
    s.connected = false;
    s.authenticated = false;
    s.auth_pending = false;
    s.state_text = "Anmeldung: " + error.text();
    const auto& http = error.http();
    if (http && http->status == 409 && http->message.find("anderen Board-PC") != std::string::npos) {
      s.takeover_available = true;
      s.state_text =
          "Orvane ist noch auf einem anderen Board-PC oder Gerät angemeldet. Du kannst die "
          "Sitzung dort beenden und dich hier anmelden.";
    }
    if (!stop.load() && (error.is_http(401) || error.is_http(403) || error.is_http(409))) {
      (void)session_store::remove(setup.data_dir);
    }
  });
}

CloudSession spawn_cloud_session_thread(std::optional<SignInRequest> request, CloudSetup setup,
                                        ConnectionRunner connect) {
  auto state = std::make_shared<SharedCloudState>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto body = [request = std::move(request), setup,
               connect = std::move(connect), state, stop, ended]() mutable {
    DetachedThreadScope counted;
    platform::set_thread_name("orv-cloud");
    const CloudStatus result = run_session(std::move(request), setup, state, stop, connect);
    if (!result.ok()) record_session_failure(result.error(), setup, *state, *stop);
    ended->store(true);
  };
  announce_detached_thread();
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    cancel_detached_thread();
    record_session_failure(CloudError(core::Error("Cloud-Thread konnte nicht starten", core::Error(e.what()))),
                           setup, *state, *stop);
    ended->store(true);
  }
  return CloudSession(state, stop, ended);
}

}  // namespace orv::cloud
