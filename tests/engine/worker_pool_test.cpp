#include "classic/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "common/thread_name.h"

namespace {

using orv::classic::CameraWorkerPool;
using orv::classic::run_camera_workers;
using orv::classic::ThreadLauncher;

// Generous: only reached when the code under test is broken.
constexpr auto kHang = std::chrono::seconds(30);

// Counts down to zero once; waits are bounded by kHang and report whether zero was reached.
class Latch {
 public:
  explicit Latch(int count) : count_(count) {}
  void count_down() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ > 0 && --count_ == 0) zero_.notify_all();
  }
  bool wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    return zero_.wait_for(lock, kHang, [this] { return count_ == 0; });
  }
  template <class Duration>
  bool wait_for(Duration limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return zero_.wait_for(lock, limit, [this] { return count_ == 0; });
  }
  bool arrive_and_wait() {
    count_down();
    return wait();
  }

 private:
  std::mutex mutex_;
  std::condition_variable zero_;
  int count_;
};

// Threads started through a pool's launcher; shared with the threads, which may outlive a test.
struct ThreadCensus {
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  int alive = 0;
  int fail_at = -1;  // launch number that fails with EAGAIN

  static ThreadLauncher launcher(const std::shared_ptr<ThreadCensus>& census) {
    return [census](std::function<void()> body) {
      std::lock_guard<std::mutex> lock(census->mutex);
      if (census->started == census->fail_at) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      ++census->started;
      ++census->alive;
      return std::thread([census, body = std::move(body)] {
        body();
        std::lock_guard<std::mutex> inner(census->mutex);
        --census->alive;
        census->changed.notify_all();
      });
    };
  }
  int alive_now() {
    std::lock_guard<std::mutex> lock(mutex);
    return alive;
  }
  bool wait_until_none_alive() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kHang, [this] { return alive == 0; });
  }
};

std::string failure_text(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no exception>";
}

// Keeps worker `worker` running a task that waits for `release`, with a second task queued in
// its slot, so that the slot counts as busy.
struct OccupiedWorker {
  std::future<void> running;
  std::future<void> queued;
};
OccupiedWorker occupy(CameraWorkerPool& pool, int worker, Latch& taken, Latch& release) {
  std::packaged_task<void()> first([&taken, &release] {
    taken.count_down();
    release.wait();
  });
  std::packaged_task<void()> second([] {});
  OccupiedWorker busy{first.get_future(), second.get_future()};
  EXPECT_TRUE(pool.try_post(worker, std::move(first)));
  EXPECT_TRUE(taken.wait());  // the worker took it: the slot is empty again
  EXPECT_TRUE(pool.try_post(worker, std::move(second)));
  return busy;
}

TEST(CameraWorkerPool, ProcessPoolRunsTheThreeCamerasAtOnceOnThreeNamedThreads) {
  struct Seen {
    pid_t thread = 0;
    std::string name;
    bool met_the_others = false;
  };
  std::array<pid_t, 3> first_threads{};
  for (int round = 0; round < 2; ++round) {
    Latch all_three(3);
    const auto seen = run_camera_workers([&all_three](int) {
      Seen s;
      s.met_the_others = all_three.arrive_and_wait();  // only possible when all run at once
      s.thread = orv::runtime::current_thread_id();
      s.name = orv::runtime::registered_thread_name(s.thread);
      return s;
    });
    std::set<pid_t> distinct;
    for (int camera = 0; camera < 3; ++camera) {
      SCOPED_TRACE(camera);
      EXPECT_TRUE(seen[camera].met_the_others);
      EXPECT_NE(seen[camera].thread, orv::runtime::current_thread_id());
      EXPECT_EQ(seen[camera].name, "orv-dartsuche-" + std::to_string(camera + 1));
      distinct.insert(seen[camera].thread);
      if (round == 0) first_threads[camera] = seen[camera].thread;
      EXPECT_EQ(seen[camera].thread, first_threads[camera]);  // later runs start no thread
    }
    EXPECT_EQ(distinct.size(), 3u);
  }
  EXPECT_EQ(orv::classic::camera_worker_pool(), orv::classic::camera_worker_pool());
}

TEST(CameraWorkerPool, StartsThreeThreadsOnceAndReturnsResultsInCameraOrder) {
  const auto census = std::make_shared<ThreadCensus>();
  {
    CameraWorkerPool pool(CameraWorkerPool::kDefaultStopBound, ThreadCensus::launcher(census));
    EXPECT_EQ(census->alive_now(), 3);
    for (int run = 0; run < 3; ++run) {
      const auto results = run_camera_workers(pool, [run](int camera) { return 10 * run + camera; });
      EXPECT_EQ(results, (std::array<int, 3>{10 * run, 10 * run + 1, 10 * run + 2}));
    }
    EXPECT_EQ(census->started, 3);
  }
  EXPECT_EQ(census->alive_now(), 0);  // an idle pool joins its threads
}

TEST(CameraWorkerPool, ResultsOnlyNeedToBeMovable) {
  CameraWorkerPool pool;
  const auto results =
      run_camera_workers(pool, [](int camera) { return std::make_unique<int>(camera + 7); });
  for (int camera = 0; camera < 3; ++camera) EXPECT_EQ(*results[camera], camera + 7);
}

// Which cameras throw, and what reaches the caller: the last failing camera's exception, only
// after every task has finished.
struct FailureCase {
  const char* name;
  std::array<bool, 3> throws;
  const char* expected;
};

class CameraTaskFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(CameraTaskFailures, ReachTheCallerAfterAllThreeTasks) {
  const FailureCase& c = GetParam();
  CameraWorkerPool pool;
  Latch all_started(3);
  std::atomic<int> finished{0};
  const std::string text = failure_text([&] {
    run_camera_workers(pool, [&](int camera) {
      all_started.arrive_and_wait();
      if (c.throws[camera]) {
        finished.fetch_add(1);
        throw std::runtime_error(camera == 1 ? "Projection at infinity"
                                             : "CAM_" + std::to_string(camera + 1) + "_FAILED");
      }
      for (int i = 0; i < 1000; ++i) std::this_thread::yield();  // finish after the throwers
      finished.fetch_add(1);
      return camera;
    });
  });
  EXPECT_EQ(text, c.expected);
  EXPECT_EQ(finished.load(), 3);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CameraTaskFailures,
    ::testing::Values(FailureCase{"middle_camera", {false, true, false}, "Projection at infinity"},
                      FailureCase{"first_and_third", {true, false, true}, "CAM_3_FAILED"},
                      FailureCase{"first_and_second", {true, true, false}, "Projection at infinity"},
                      FailureCase{"all_three", {true, true, true}, "CAM_3_FAILED"},
                      FailureCase{"first_only", {true, false, false}, "CAM_1_FAILED"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CameraWorkerPool, CarriesExceptionsOfAnyType) {
  CameraWorkerPool pool;
  EXPECT_THROW(run_camera_workers(pool,
                                  [](int camera) {
                                    if (camera == 0) throw 42;
                                    return camera;
                                  }),
               int);
  // The pool still works afterwards.
  EXPECT_EQ(run_camera_workers(pool, [](int camera) { return camera; }),
            (std::array<int, 3>{0, 1, 2}));
}

TEST(CameraWorkerPool, BusyFirstWorkerHandsOutNothing) {
  Latch taken(1);
  Latch release(1);
  CameraWorkerPool pool;
  OccupiedWorker busy = occupy(pool, 0, taken, release);
  std::atomic<int> calls{0};
  EXPECT_EQ(failure_text([&] { pool.run([&](int) { calls.fetch_add(1); }); }),
            "CAMERA_WORKER_ALREADY_BUSY");
  EXPECT_EQ(calls.load(), 0);
  release.count_down();
  EXPECT_EQ(busy.queued.wait_for(kHang), std::future_status::ready);
}

// Regression: after CAMERA_WORKER_ALREADY_BUSY on worker 3, the tasks already handed to
// workers 1 and 2 kept running with a reference to the caller's data after the call returned.
TEST(CameraWorkerPool, BusyLaterWorkerWaitsForTheTasksAlreadyHandedOut) {
  // The tasks hold on until the call has returned, or for kHold at most: a call that returns
  // without waiting for them finds them unfinished, whatever the timing.
  constexpr auto kHold = std::chrono::milliseconds(250);
  Latch taken(1);
  Latch release(1);
  Latch call_returned(1);
  std::atomic<int> finished{0};
  std::atomic<int> ran_after_return{0};
  CameraWorkerPool pool;
  OccupiedWorker busy = occupy(pool, 2, taken, release);
  {
    const std::vector<int> caller_data = {5, 6};  // what the tasks refer to
    const std::string text = failure_text([&] {
      pool.run([&](int camera) {
        if (call_returned.wait_for(kHold)) {
          ran_after_return.fetch_add(1);  // caller_data may be gone
          return;
        }
        if (caller_data.at(static_cast<std::size_t>(camera)) == camera + 5) finished.fetch_add(1);
      });
    });
    const int finished_at_return = finished.load();
    call_returned.count_down();
    EXPECT_EQ(text, "CAMERA_WORKER_ALREADY_BUSY");
    EXPECT_EQ(finished_at_return, 2);
  }
  release.count_down();
  ASSERT_EQ(busy.queued.wait_for(kHang), std::future_status::ready);

  // The freed worker takes the next call, which runs after any task left over.
  EXPECT_EQ(run_camera_workers(pool, [](int camera) { return camera * 2; }),
            (std::array<int, 3>{0, 2, 4}));
  EXPECT_EQ(ran_after_return.load(), 0);
}

TEST(CameraWorkerPool, ConcurrentCallersAreServedOneAfterTheOther) {
  CameraWorkerPool pool;
  std::array<std::atomic<int>, 2> running{};
  std::atomic<int> overlaps{0};
  std::array<std::string, 2> failures;
  std::array<std::array<int, 3>, 2> results{};
  auto caller = [&](int who) {
    try {
      for (int round = 0; round < 20; ++round) {
        Latch together(3);
        results[who] = run_camera_workers(pool, [&, who](int camera) {
          running[who].fetch_add(1);
          together.arrive_and_wait();
          if (running[1 - who].load() != 0) overlaps.fetch_add(1);
          running[who].fetch_sub(1);
          return 100 * who + camera;
        });
      }
    } catch (const std::exception& e) {
      failures[who] = e.what();
    }
  };
  std::thread a(caller, 0);
  std::thread b(caller, 1);
  a.join();
  b.join();
  EXPECT_EQ(failures[0], "");
  EXPECT_EQ(failures[1], "");
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(results[0], (std::array<int, 3>{0, 1, 2}));
  EXPECT_EQ(results[1], (std::array<int, 3>{100, 101, 102}));
}

// A thread that cannot be started is an error for the caller; the ones already started are
// stopped and joined (a joinable std::thread left behind would terminate the process).
class ThreadStartFailure : public ::testing::TestWithParam<int> {};

TEST_P(ThreadStartFailure, IsAnErrorAndLeavesNoThread) {
  const auto census = std::make_shared<ThreadCensus>();
  census->fail_at = GetParam();
  try {
    CameraWorkerPool pool(CameraWorkerPool::kDefaultStopBound, ThreadCensus::launcher(census));
    ADD_FAILURE() << "pool started";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::resource_unavailable_try_again);
    EXPECT_NE(std::string(e.what()).find("CAMERA_WORKER_START_FAILED"), std::string::npos);
  }
  EXPECT_EQ(census->started, GetParam());
  EXPECT_EQ(census->alive_now(), 0);
}

INSTANTIATE_TEST_SUITE_P(Launch, ThreadStartFailure, ::testing::Values(0, 1, 2));

// A worker still busy when the pool goes is left to finish on its own; it touches only what it
// co-owns (a sanitizer build reports any use of the destroyed pool).
TEST(CameraWorkerPool, StopIsBoundedAndABusyWorkerFinishesAlone) {
  const auto census = std::make_shared<ThreadCensus>();
  auto taken = std::make_shared<Latch>(1);
  auto release = std::make_shared<Latch>(1);
  auto pool = std::make_unique<CameraWorkerPool>(std::chrono::milliseconds(1),
                                                 ThreadCensus::launcher(census));
  std::packaged_task<void()> blocker([taken, release] {
    taken->count_down();
    release->wait();
  });
  std::future<void> done = blocker.get_future();
  ASSERT_TRUE(pool->try_post(1, std::move(blocker)));
  ASSERT_TRUE(taken->wait());
  pool.reset();  // returns although worker 2 is still in its task
  EXPECT_GE(census->alive_now(), 1);
  release->count_down();
  EXPECT_EQ(done.wait_for(kHang), std::future_status::ready);
  EXPECT_TRUE(census->wait_until_none_alive());
}

}  // namespace
