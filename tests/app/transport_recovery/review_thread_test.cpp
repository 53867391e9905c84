#include "transport_recovery/review_thread.h"

#include <thread>

#include "platform/thread_name.h"
#include "transport_recovery/review_fixture.h"

namespace orv::transport_recovery {
namespace {

using namespace std::chrono_literals;

// Waits (generously) until `done` holds.
template <typename F>
bool eventually(F done) {
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class TransportReviewThread : public testing::ReviewJournal {
 protected:
  std::shared_ptr<const core::Clock> shared_clock() {
    return std::shared_ptr<const core::Clock>(std::shared_ptr<void>(), &clock_);
  }
  ReviewClient spawn(const std::string& path) {
    auto client = spawn_transport_review_thread(path, shared_clock());
    EXPECT_TRUE(client.ok());
    return std::move(client).value();
  }
  // The next answer the client hands over; none when the one that came was dropped.
  std::optional<ReviewAnswer> next_answer(ReviewClient& client) {
    std::optional<ReviewAnswer> answer;
    EXPECT_TRUE(eventually([&] {
      answer = client.take_review_answer();
      return answer.has_value() || !client.in_flight();
    }));
    return answer;
  }
};

TEST_F(TransportReviewThread, OneRequestInFlightAndStaleAnswersAreDropped) {
  held(dart("run-1:1:1"));
  ReviewClient client = spawn(path_);
  EXPECT_FALSE(client.take_review_answer());

  ASSERT_TRUE(client.send_state_copy(state(), "run-1"));
  EXPECT_TRUE(client.in_flight());
  EXPECT_FALSE(client.send_state_copy(state(), "run-1"));  // one at a time
  auto answer = next_answer(client);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->sequence, 0u);
  EXPECT_EQ(answer->run, "run-1");
  EXPECT_EQ(answer->state.owner, testing::kOwner);
  ASSERT_TRUE(answer->summary.ok()) << answer->summary.error().text();
  EXPECT_TRUE((*answer->summary)["requires_review"].get<bool>());
  EXPECT_EQ((*answer->summary)["reviews"][0]["reason"], "READY_TO_REBIND");

  bool named = false;
  for (const auto& [tid, name] : platform::registered_threads()) {
    if (name == "orv-transport-review") named = true;
  }
  EXPECT_TRUE(named);

  // A decision raises the number while a request is out: its answer is dropped, and the next
  // request goes out because the dropped answer ended the flight.
  ASSERT_TRUE(client.send_state_copy(state(), "run-1"));
  client.raise_request_number();
  EXPECT_FALSE(next_answer(client));
  EXPECT_FALSE(client.in_flight());
  exec("UPDATE events SET receipt='discarded_by_user'");
  ASSERT_TRUE(client.send_state_copy(state(), "run-1"));
  answer = next_answer(client);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->sequence, 1u);
  EXPECT_FALSE((*answer->summary)["requires_review"].get<bool>());
  EXPECT_EQ((*answer->summary)["reviews"], Json::array());
  EXPECT_EQ((*answer->summary)["counters"]["held_context_changed_open"], 0);
}

TEST_F(TransportReviewThread, AnswersCarryTheOpenErrorUntilTheJournalOpens) {
  const std::string later = (dir_ / "later.sqlite").string();
  ReviewClient client = spawn(later);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(client.send_state_copy(state(), "run-1"));
    auto answer = next_answer(client);
    ASSERT_TRUE(answer);
    ASSERT_FALSE(answer->summary.ok());
    EXPECT_EQ(answer->summary.error().text(), "unable to open database file");
  }
  auto created = journal::open(later, clock_);
  ASSERT_TRUE(created.ok());
  ASSERT_TRUE(client.send_state_copy(state(), "run-1"));
  auto answer = next_answer(client);
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->summary.ok()) << answer->summary.error().text();
  EXPECT_FALSE((*answer->summary)["requires_review"].get<bool>());
}

TEST_F(TransportReviewThread, SummariesWhileTheServiceWrites) {
  // The thread reads on its own read-only connection while this thread keeps recording and
  // deciding on the journal's; every answer is a summary, none a busy error.
  ReviewClient client = spawn(path_);
  int answers = 0;
  for (int visit = 1; visit <= 40; ++visit) {
    held(dart("run-1:" + std::to_string(visit) + ":1"));
    if (client.send_state_copy(state(), "run-1")) continue;
    if (auto answer = client.take_review_answer()) {
      ASSERT_TRUE(answer->summary.ok()) << answer->summary.error().text();
      ++answers;
    }
  }
  auto last = next_answer(client);
  if (last) ++answers;
  EXPECT_GT(answers, 0);
}

}  // namespace
}  // namespace orv::transport_recovery
