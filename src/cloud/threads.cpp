#include "cloud/threads.h"

#include <openssl/crypto.h>

#include <condition_variable>
#include <mutex>

namespace orv::cloud {
namespace {

struct Registry {
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t announced = 0;  // guarded by mutex
};

// Never destroyed: threads may still leave while the process ends.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

void leave() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (r.announced > 0) --r.announced;
  r.idle.notify_all();
}

}  // namespace

void announce_detached_thread() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  ++r.announced;
}

void cancel_detached_thread() { leave(); }

DetachedThreadScope::DetachedThreadScope() = default;
// OpenSSL's per-thread state is otherwise released by a thread-exit handler that runs after
// this scope, under OpenSSL's global locks: a program that stopped waiting here could already be
// tearing those locks down. Released here, before the thread counts as gone.
DetachedThreadScope::~DetachedThreadScope() {
  OPENSSL_thread_stop();
  leave();
}

std::size_t running_detached_threads() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.announced;
}

bool wait_for_detached_threads(std::chrono::milliseconds timeout) {
  Registry& r = registry();
  std::unique_lock<std::mutex> lock(r.mutex);
  return r.idle.wait_for(lock, timeout, [&] { return r.announced == 0; });
}

}  // namespace orv::cloud
