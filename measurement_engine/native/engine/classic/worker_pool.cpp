#include "classic/worker_pool.h"

#include <condition_variable>
#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>

#include "common/thread_name.h"

namespace orv::classic {
namespace {

// One worker's slot and its thread's loop.
struct CameraWorker {
  std::mutex mutex;
  std::condition_variable wakeup;         // a task was posted or a stop requested
  std::condition_variable exited_signal;  // the loop has ended
  std::packaged_task<void()> task;        // guarded by mutex; empty while idle or running
  bool stop = false;                      // guarded by mutex
  bool exited = false;                    // guarded by mutex

  // Takes and runs tasks until a stop is requested and the slot is empty.
  void run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wakeup.wait(lock, [this] { return task.valid() || stop; });
      if (!task.valid()) break;
      std::packaged_task<void()> current = std::move(task);
      lock.unlock();
      current();  // a throw lands in the task's future
      current = {};
      lock.lock();
    }
    exited = true;
    lock.unlock();
    exited_signal.notify_all();
  }
};

}  // namespace

struct CameraWorkerPool::Shared {
  std::array<CameraWorker, 3> workers;
};

namespace {

void camera_worker_thread_proc(const std::shared_ptr<CameraWorkerPool::Shared>& shared,
                               int index) {
  try {
    orv::runtime::set_thread_name("orv-dartsuche-" + std::to_string(index + 1));
  } catch (...) {
    // The name is for diagnostics only; the worker runs without it.
  }
  shared->workers[static_cast<std::size_t>(index)].run();
}

}  // namespace

CameraWorkerPool::CameraWorkerPool(std::chrono::milliseconds stop_bound, ThreadLauncher launcher)
    : shared_(std::make_shared<Shared>()), stop_bound_(stop_bound) {
  if (!launcher) {
    launcher = [](std::function<void()> body) { return std::thread(std::move(body)); };
  }
  try {
    for (int i = 0; i < 3; ++i) {
      // The thread keeps its own reference to the slots.
      threads_[static_cast<std::size_t>(i)] =
          launcher([shared = shared_, i] { camera_worker_thread_proc(shared, i); });
    }
  } catch (const std::system_error& e) {
    stop_threads();
    throw std::system_error(e.code(), "CAMERA_WORKER_START_FAILED");
  } catch (...) {
    stop_threads();
    throw;
  }
}

CameraWorkerPool::~CameraWorkerPool() { stop_threads(); }

void CameraWorkerPool::stop_threads() noexcept {
  for (CameraWorker& w : shared_->workers) {
    {
      std::lock_guard<std::mutex> lock(w.mutex);
      w.stop = true;
    }
    w.wakeup.notify_all();
  }
  const auto deadline = std::chrono::steady_clock::now() + stop_bound_;
  for (std::size_t i = 0; i < threads_.size(); ++i) {
    std::thread& thread = threads_[i];
    if (!thread.joinable()) continue;
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();  // never wait for ourselves
      continue;
    }
    CameraWorker& w = shared_->workers[i];
    bool exited = false;
    {
      std::unique_lock<std::mutex> lock(w.mutex);
      exited = w.exited_signal.wait_until(lock, deadline, [&w] { return w.exited; });
    }
    if (exited) {
      thread.join();
    } else {
      thread.detach();  // it co-owns the slots and ends after its task
    }
  }
}

bool CameraWorkerPool::try_post(int worker, std::packaged_task<void()>&& task) {
  CameraWorker& w = shared_->workers.at(static_cast<std::size_t>(worker));
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    if (w.task.valid()) return false;
    w.task = std::move(task);
  }
  w.wakeup.notify_one();
  return true;
}

void CameraWorkerPool::run(const std::function<void(int camera)>& camera_task) {
  std::lock_guard<std::mutex> dispatch(dispatch_mutex_);
  // Task i fills failures[i] before its future is ready; the caller keeps the only reference
  // to a failure, so the exception also ends on this thread.
  std::array<std::exception_ptr, 3> failures;
  std::array<std::future<void>, 3> done;
  std::size_t posted = 0;
  std::exception_ptr dispatch_failure;
  try {
    for (int i = 0; i < 3; ++i) {
      std::packaged_task<void()> task([&camera_task, &failures, i] {
        try {
          camera_task(i);
        } catch (...) {
          failures[static_cast<std::size_t>(i)] = std::current_exception();
        }
      });
      done[posted] = task.get_future();
      if (!try_post(i, std::move(task))) throw std::runtime_error("CAMERA_WORKER_ALREADY_BUSY");
      ++posted;
    }
  } catch (...) {
    dispatch_failure = std::current_exception();
  }
  // Every task handed out refers to this frame: wait for all of them, even after a failure.
  for (std::size_t i = 0; i < posted; ++i) done[i].wait();
  if (dispatch_failure) std::rethrow_exception(dispatch_failure);
  for (std::size_t i = failures.size(); i-- > 0;) {  // the last failing camera wins
    if (failures[i]) std::rethrow_exception(failures[i]);
  }
}

std::shared_ptr<CameraWorkerPool> camera_worker_pool() {
  static std::mutex creation;
  static std::shared_ptr<CameraWorkerPool> pool;
  std::lock_guard<std::mutex> lock(creation);
  if (!pool) pool = std::make_shared<CameraWorkerPool>();
  return pool;
}

}  // namespace orv::classic
