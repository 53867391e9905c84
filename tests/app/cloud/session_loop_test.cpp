#include "cloud/session.h"
#include "cloud_fixture.h"
#include "platform/thread_name.h"

#include <gtest/gtest.h>

namespace orv::cloud {
namespace {

using namespace std::chrono_literals;
using cloud_double::BoardAuth;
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

}  // namespace
}  // namespace orv::cloud
