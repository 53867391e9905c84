// The service records while the cloud thread delivers and acknowledges, each on its own
// connection to one file: no event may be lost, delivered twice or refused as busy.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "journal/delivery.h"
#include "journal/recording.h"
#include "journal_fixture.h"

namespace orv::journal::testing {
namespace {

class JournalConcurrency : public JournalFile {
 protected:
  // Thousands of commits: in memory-backed files where the system has them, so that the run
  // tests the two connections' locking rather than the disk's fsync. The soak command points
  // ORV_JOURNAL_SOAK_DIR at a disk folder instead.
  fs::path base_folder() override {
    if (const char* dir = std::getenv("ORV_JOURNAL_SOAK_DIR")) return dir;
    std::error_code ec;
    if (fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
    return JournalFile::base_folder();
  }

  // Both threads stop at the first error and report it here.
  void fail(const std::string& who, const core::Error& error) {
    std::lock_guard lock(mutex_);
    if (first_error_.empty()) first_error_ = who + ": " + error.full();
    stop_ = true;
  }
  std::mutex mutex_;
  std::string first_error_;  // guarded by mutex_
  std::atomic<bool> stop_{false};
};

TEST_F(JournalConcurrency, RecorderAndDelivererLoseAndDoubleNothing) {
  const char* soak = std::getenv("ORV_JOURNAL_SOAK_EVENTS");
  const int kThrows = soak != nullptr ? std::max(3, std::atoi(soak)) : 10'000;
  constexpr int kLocalEvery = 10;  // a local event beside every tenth throw
  std::atomic<bool> recording{true};
  std::vector<std::string> delivered;  // owned by the deliverer until it is joined
  std::int64_t not_pending_when_sent = 0;

  std::thread recorder([&] {
    auto connection = open(path_, clock_);
    if (!connection.ok()) return fail("recorder open", connection.error());
    for (int i = 0; i < kThrows && !stop_; ++i) {
      RecordRequest request;
      request.events.push_back(
          throw_event("run:" + std::to_string(i / 3) + ":" + std::to_string(i % 3)));
      if (i % kLocalEvery == 0) request.events.push_back(local_event("l" + std::to_string(i)));
      auto recorded = record(*connection, request);
      if (!recorded.ok()) return fail("recorder", recorded.error());
      if (!*recorded) return fail("recorder", core::Error("a new throw was not stored"));
    }
    recording = false;
  });

  std::thread deliverer([&] {
    auto connection = open(path_, clock_);
    if (!connection.ok()) return fail("deliverer open", connection.error());
    // Well inside the test's time-out, so that a stuck delivery says so; a soak run takes longer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(soak != nullptr ? 5 : 3);
    while (!stop_ && static_cast<int>(delivered.size()) < kThrows) {
      if (std::chrono::steady_clock::now() > deadline) {
        return fail("deliverer", core::Error("not all throws delivered in time"));
      }
      auto batch = next_pending_batch(*connection, kOwner, kBoard);
      if (!batch.ok()) return fail("deliverer batch", batch.error());
      if (batch->empty()) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      for (const Event& e : *batch) {
        auto sent = mark_sent(*connection, e);
        if (!sent.ok()) return fail("deliverer mark_sent", sent.error());
        if (!*sent) ++not_pending_when_sent;
        auto acked = apply_ack(*connection, e, receipt::kApplied, std::nullopt);
        if (!acked.ok()) return fail("deliverer apply_ack", acked.error());
        if (!*acked)
          return fail("deliverer", core::Error("acknowledgement of " + e.dart_id + " not applied"));
        delivered.push_back(e.dart_id);
      }
    }
  });
  recorder.join();
  deliverer.join();
  ASSERT_EQ(first_error_, "");
  EXPECT_FALSE(recording);

  EXPECT_EQ(not_pending_when_sent, 0);
  ASSERT_EQ(delivered.size(), static_cast<std::size_t>(kThrows));
  const std::set<std::string> distinct(delivered.begin(), delivered.end());
  EXPECT_EQ(distinct.size(), delivered.size()) << "a throw was delivered twice";
  // Delivered in recording order.
  EXPECT_EQ(delivered.front(), "run:0:0");
  EXPECT_EQ(delivered.back(),
            "run:" + std::to_string((kThrows - 1) / 3) + ":" + std::to_string((kThrows - 1) % 3));

  const int locals = (kThrows + kLocalEvery - 1) / kLocalEvery;
  EXPECT_EQ(count("SELECT count(*) FROM events"), kThrows + locals);
  EXPECT_EQ(count("SELECT count(*) FROM events WHERE receipt='applied'"), kThrows);
  EXPECT_EQ(count("SELECT count(*) FROM events WHERE receipt='local'"), locals);
  EXPECT_EQ(count("SELECT count(*) FROM delivery_times"), kThrows + locals);
  EXPECT_EQ(count("SELECT count(*) FROM delivery_times WHERE attempts=1 AND ack_ms IS NOT NULL"),
            kThrows);
  EXPECT_EQ(count("SELECT count(*) FROM transport_ack_details"), kThrows);
  EXPECT_EQ(text("PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace orv::journal::testing
