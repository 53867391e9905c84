#include "cloud/hardware_id.h"
#include "cloud/session.h"
#include "cloud/session_store.h"
#include "core/files.h"
#include "cloud_fixture.h"
#include "platform/thread_name.h"

#include <gtest/gtest.h>

namespace orv::cloud {
namespace {

using namespace std::chrono_literals;
using cloud_double::BoardAuth;
using cloud_double::CloudDouble;
using core::json::Json;
namespace fs = std::filesystem;
using cloud_double::BoardAuthPolicy;
using testing::eventually;

// A manual clock that counts how often the session thread read it, so that the test knows when
// the session loop has looked at the time it set.
class CountingClock : public core::ManualClock {
 public:
  core::SteadyTime now() const override {
    if (platform::registered_thread_name(platform::current_thread_id()) == "orv-cloud") ++reads_;
    return ManualClock::now();
  }
  std::uint64_t reads() const { return reads_.load(); }
  // Waits until the clock was read `count` more times.
  bool read_again(std::uint64_t count) const {
    const std::uint64_t from = reads();
    return eventually([&] { return reads() >= from + count; });
  }

 private:
  mutable std::atomic<std::uint64_t> reads_{0};
};

BoardAuthPolicy refused() {
  BoardAuthPolicy policy;
  policy.auth = BoardAuth::Error;
  policy.error_reason = "gesperrt";
  return policy;
}

class CloudSessionLoop : public testing::CloudFixture {
 protected:
  void SetUp() override {
    CloudFixture::SetUp();
    if (HasFatalFailure()) return;  // the double or the sign-in did not come up
    setup_.clock = clock_;
  }
  std::size_t attempts() const { return cloud_->board_messages("auth").size(); }
  // Waits until attempt `n` (from 1) was refused and the loop waits with its clock deadline set.
  bool refused_and_waiting(const CloudSession& session, std::size_t n) {
    return eventually([&] {
             return attempts() == n && session.state()->snapshot().state_text == "Cloud-Freigabe: gesperrt";
           }) &&
           clock_->read_again(3);
  }
  // The loop's delay lies in [low, high]: at low - 1 ms it still waits, at high it connects again.
  void expect_delay_within(const CloudSession& session, std::size_t attempt, std::chrono::milliseconds low,
                           std::chrono::milliseconds high) {
    SCOPED_TRACE(attempt);
    clock_->advance(low - 1ms);
    ASSERT_TRUE(clock_->read_again(2));
    EXPECT_EQ(attempts(), attempt);
    EXPECT_EQ(session.state()->snapshot().state_text, "Cloud-Freigabe: gesperrt");
    clock_->advance(high - low + 1ms);
    EXPECT_TRUE(eventually([&] { return attempts() == attempt + 1; }));
  }

  std::shared_ptr<CountingClock> clock_ = std::make_shared<CountingClock>();
};

TEST_F(CloudSessionLoop, ReconnectsAfterTheBackOffDelaysOfTheTable) {
  cloud_->set_board_auth(refused());
  CloudSession session = spawn_cloud_session_thread(SignInRequest("anna", "geheim", false), setup_, options());
  const std::vector<std::pair<int, int>> ranges = {{750, 1250},   {1500, 2500},   {3000, 5000}, {6000, 10000},
                                                   {12000, 20000}, {24000, 30000}, {24000, 30000}};
  for (std::size_t n = 0; n < ranges.size(); ++n) {
    ASSERT_TRUE(refused_and_waiting(session, n + 1));
    expect_delay_within(session, n + 1, std::chrono::milliseconds(ranges[n].first),
                        std::chrono::milliseconds(ranges[n].second));
  }

  // A connection that lasted 60 s starts the table again.
  ASSERT_TRUE(refused_and_waiting(session, 8));
  cloud_->set_board_auth(BoardAuthPolicy{});
  clock_->advance(30s);
  ASSERT_TRUE(eventually([&] { return session.state()->snapshot().connected; }));
  cloud_->set_board_auth(refused());
  cloud_->set_game_context({}, /*answer=*/false);
  clock_->advance(60s);
  ASSERT_TRUE(eventually([&] { return session.state()->snapshot().state_text == "Cloud antwortet nicht"; }));
  ASSERT_TRUE(clock_->read_again(3));
  clock_->advance(749ms);
  ASSERT_TRUE(clock_->read_again(2));
  EXPECT_EQ(attempts(), 9u);
  clock_->advance(501ms);
  ASSERT_TRUE(eventually([&] { return attempts() == 10; }));

  // The stop flag ends the wait at once, however long it still is; the status line stays.
  ASSERT_TRUE(refused_and_waiting(session, 10));
  session.release();
  ASSERT_TRUE(eventually([&] { return session.thread_ended(); }, 2s));
  const delivery::CloudState s = session.state()->snapshot();
  EXPECT_EQ(s.state_text, "Cloud-Freigabe: gesperrt");
  EXPECT_FALSE(s.authenticated);
  EXPECT_EQ(attempts(), 10u);
}

TEST_F(CloudSessionLoop, AnUnreadableJournalEndsTheSession) {
  cloud::SessionOptions broken = options();
  broken.journal_file = tmp_.path() / "no-such-folder" / "events.sqlite";
  CloudSession session = spawn_cloud_session_thread(SignInRequest("anna", "geheim", false), setup_, broken);
  ASSERT_TRUE(eventually([&] { return session.thread_ended(); }));
  const delivery::CloudState s = session.state()->snapshot();
  EXPECT_EQ(s.state_text.rfind("Anmeldung: ", 0), 0u) << s.state_text;
  EXPECT_FALSE(s.authenticated);
  EXPECT_EQ(attempts(), 0u);
}

// A stored session of this board PC that the cloud double holds (its token).
class StoredSessionLoop : public CloudSessionLoop {
 protected:
  void SetUp() override {
    CloudSessionLoop::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(core::create_folder(setup_.data_dir).ok());
    auto hardware = load_or_create_hardware_id(setup_.data_dir);
    ASSERT_TRUE(hardware.ok()) << hardware.error().full();
    hardware_id_ = *hardware;
    token_ = cloud_->open_session("anna", hardware_id_);
    ASSERT_TRUE(session_store::save(setup_.data_dir, setup_.key_file, token_).ok());
  }
  // Waits until a restore failed with `line` and the next one waits for its time, other than
  // `before`; gives that time.
  std::optional<core::SteadyTime> waiting_again(const CloudSession& session, const std::string& line,
                                                std::optional<core::SteadyTime> before) {
    delivery::CloudState s;
    const bool waits = eventually([&] {
      s = session.state()->snapshot();
      return s.sign_in_retry_at && s.sign_in_retry_at != before;
    });
    EXPECT_TRUE(waits);
    EXPECT_TRUE(clock_->read_again(2));
    EXPECT_EQ(s.state_text, line);
    EXPECT_FALSE(s.auth_pending);
    EXPECT_FALSE(s.authenticated);
    EXPECT_FALSE(session.thread_ended());
    return waits ? s.sign_in_retry_at : std::nullopt;
  }

  std::string hardware_id_;
  std::string token_;
};

// The cloud is out when the station restores its stored session: the restore is tried again
// after the connection loop's delays (on the test's clock), the status says when, and once the
// cloud is back the stored session signs in by itself and the board socket connects.
TEST_F(StoredSessionLoop, ARestoreTheCloudDoesNotAnswerIsTriedAgainUntilItSignsIn) {
  cloud_double::Options back;
  back.folder = tmp_.path() / "ca";
  back.port = cloud_->port();
  back.keep_ca = true;
  cloud_.reset();  // the cloud is out

  CloudSession session = spawn_cloud_session_thread(std::nullopt, setup_, options());
  std::optional<core::SteadyTime> due;
  const std::vector<std::pair<int, int>> ranges = {{750, 1250}, {1500, 2500}, {3000, 5000}};
  for (std::size_t n = 0; n < ranges.size(); ++n) {
    SCOPED_TRACE(n);
    due = waiting_again(session, "Anmeldung: Server nicht erreichbar", due);
    ASSERT_TRUE(due);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*due - clock_->now());
    EXPECT_GE(left.count(), ranges[n].first);
    EXPECT_LE(left.count(), ranges[n].second);
    const Json status = cloud_status_json(session);
    EXPECT_EQ(status["sign_in_retry_ms"], left.count());
    EXPECT_EQ(status["auth_pending"], false);
    EXPECT_EQ(status["authenticated"], false);
    // Until its time the restore waits.
    clock_->advance(left - 1ms);
    ASSERT_TRUE(clock_->read_again(2));
    EXPECT_EQ(session.state()->snapshot().sign_in_retry_at, due);
    if (n + 1 < ranges.size()) clock_->advance(1ms);
  }

  // The cloud comes back with the sessions it held.
  auto started = cloud_double::CloudDouble::start(back);
  ASSERT_TRUE(started.ok()) << started.error().full();
  cloud_ = std::move(*started);
  cloud_->add_account({"anna", "geheim", 42, "Anna"});
  cloud_->keep_session(token_, "anna", hardware_id_);
  clock_->advance(1ms);
  ASSERT_TRUE(eventually([&] { return session.state()->snapshot().authenticated; }));
  ASSERT_TRUE(eventually([&] { return session.state()->snapshot().connected; }));
  const delivery::CloudState s = session.state()->snapshot();
  EXPECT_EQ(s.owner, "42");
  EXPECT_FALSE(s.sign_in_retry_at);
  EXPECT_EQ(cloud_status_json(session)["sign_in_retry_ms"], Json());
  ASSERT_EQ(cloud_->requests_to("/api/heartbeat").size(), 1u);
  EXPECT_EQ(cloud_->requests_to("/api/heartbeat").front().header("authorization"), "Bearer " + token_);
  session.release();
}

// Which answers to a restore are tried again: none at all, one that cannot be read, a busy or
// failing server; a refusal ends the session (and removes the stored one for 401), as does a
// stop during the wait, which keeps the line and the stored session.
TEST_F(StoredSessionLoop, OnlyARestoreTheCloudDidNotAnswerIsTriedAgain) {
  cloud_double::Reply page;
  page.status = 502;
  page.content_type = "text/html";
  page.body = "<html>Bad Gateway</html>";
  const struct Case {
    cloud_double::Reply reply;
    std::string line;
    bool tried_again;
  } cases[] = {
      {page, "Anmeldung: Antwort des Servers unverständlich", true},
      {CloudDouble::json_reply(503, Json{{"error", "Wartung"}}),
       "Anmeldung: Server nicht verfügbar · bitte später erneut versuchen", true},
      {CloudDouble::json_reply(429, Json{{"error", "Langsam"}}),
       "Anmeldung: Zu viele Versuche · bitte später erneut versuchen", true},
      {CloudDouble::json_reply(418, Json{{"error", "Teekanne"}}), "Anmeldung: Anfrage vom Server abgelehnt (HTTP 418)",
       false},
      {CloudDouble::json_reply(401, Json{{"error", "abgelaufen"}}), "Anmeldung: Sitzung abgelaufen · bitte neu anmelden",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_TRUE(session_store::save(setup_.data_dir, setup_.key_file, token_).ok());
    const std::size_t asked = cloud_->requests_to("/api/heartbeat").size();
    cloud_->script("/api/heartbeat", c.reply);
    CloudSession session = spawn_cloud_session_thread(std::nullopt, setup_, options());
    if (!c.tried_again) {
      ASSERT_TRUE(eventually([&] { return session.thread_ended(); }));
      const delivery::CloudState s = session.state()->snapshot();
      EXPECT_EQ(s.state_text, c.line);
      EXPECT_FALSE(s.sign_in_retry_at);
      EXPECT_EQ(fs::exists(setup_.data_dir / "session.dpapi"), c.reply.status != 401);
      continue;
    }
    ASSERT_TRUE(waiting_again(session, c.line, std::nullopt));
    EXPECT_EQ(cloud_->requests_to("/api/heartbeat").size(), asked + 1);
    session.release();
    ASSERT_TRUE(eventually([&] { return session.thread_ended(); }, 2s));
    const delivery::CloudState s = session.state()->snapshot();
    EXPECT_EQ(s.state_text, c.line);
    EXPECT_FALSE(s.sign_in_retry_at);
    EXPECT_FALSE(s.auth_pending);
    EXPECT_TRUE(fs::exists(setup_.data_dir / "session.dpapi"));
    EXPECT_EQ(cloud_->requests_to("/api/heartbeat").size(), asked + 1);
  }
}

}  // namespace
}  // namespace orv::cloud
