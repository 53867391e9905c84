// CameraWorkerPool: three worker threads that run the three camera detections of an event in
// parallel, camera i on worker i. run_camera_workers is the way work reaches a pool.
//
// Ownership: a pool owns its three threads and shares the worker slots with them, so a thread
// that outlives a bounded stop touches only memory it co-owns, never the pool or globals. The
// process-wide pool (camera_worker_pool) is created on first use and stopped at process exit.
//
// Threads: any thread may call run / run_camera_workers; calls on one pool are served one
// after the other (its dispatch lock). A call returns or throws only after every task it
// handed out has finished, so a task may refer to the caller's data. A task must not call run
// on its own pool nor drop the last reference to it.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace orv::classic {

// Starts a thread running `body`; throws std::system_error when it cannot.
using ThreadLauncher = std::function<std::thread(std::function<void()> body)>;

class CameraWorkerPool {
 public:
  static constexpr std::chrono::milliseconds kDefaultStopBound{2000};

  // Starts the threads "orv-dartsuche-1" to "-3" through `launcher` (std::thread when empty).
  // If one cannot be started, the ones already running are stopped and std::system_error is
  // thrown with the launcher's error code and the text "CAMERA_WORKER_START_FAILED".
  explicit CameraWorkerPool(std::chrono::milliseconds stop_bound = kDefaultStopBound,
                            ThreadLauncher launcher = {});
  // Stops the workers; a worker still busy after `stop_bound` is detached and ends on its own
  // once its task returns.
  ~CameraWorkerPool();
  CameraWorkerPool(const CameraWorkerPool&) = delete;
  CameraWorkerPool& operator=(const CameraWorkerPool&) = delete;

  // Runs camera_task(0), (1), (2) on workers 0, 1, 2 at once and waits for all three. Throws
  // "CAMERA_WORKER_ALREADY_BUSY" when a worker's slot still holds a task (after waiting for
  // the tasks already handed out), else the exception of the last camera whose task threw.
  void run(const std::function<void(int camera)>& camera_task);

  // Puts `task` into worker `worker`'s slot (0..2) unless the slot still holds a task; false
  // leaves `task` untouched.
  bool try_post(int worker, std::packaged_task<void()>&& task);

  struct Shared;  // worker slots, co-owned by the threads

 private:
  void stop_threads() noexcept;

  std::shared_ptr<Shared> shared_;
  std::array<std::thread, 3> threads_;
  std::chrono::milliseconds stop_bound_;
  std::mutex dispatch_mutex_;  // held by run for its whole duration
};

// The process-wide pool, created on the first call; after a failed creation the next call
// tries again. Any thread may call it.
std::shared_ptr<CameraWorkerPool> camera_worker_pool();

// The three camera results, index i from camera_task(i), computed on `pool`. Result needs only
// to be move-constructible. Failures as CameraWorkerPool::run; results are then discarded.
template <class CameraTask, class Result = std::invoke_result_t<CameraTask&, int>>
std::array<Result, 3> run_camera_workers(CameraWorkerPool& pool, CameraTask&& camera_task) {
  std::array<std::optional<Result>, 3> results;
  pool.run([&](int camera) {
    results[static_cast<std::size_t>(camera)].emplace(camera_task(camera));
  });
  return {{std::move(*results[0]), std::move(*results[1]), std::move(*results[2])}};
}

// The same on the process-wide pool.
template <class CameraTask, class Result = std::invoke_result_t<CameraTask&, int>>
std::array<Result, 3> run_camera_workers(CameraTask&& camera_task) {
  const std::shared_ptr<CameraWorkerPool> pool = camera_worker_pool();
  return run_camera_workers(*pool, std::forward<CameraTask>(camera_task));
}

}  // namespace orv::classic
