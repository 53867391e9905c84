/*
 * Keeps a mutex-guarded map from kernel thread id to full name beside the short name given to the
 * kernel. Entries stay when a thread ends, so a listing can include finished threads.
 */
#include "platform/thread_name.h"

#include "core/json.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace orv::platform {
namespace {

std::mutex registry_mutex;
std::map<pid_t, std::string>& registry() {
  static auto* names = new std::map<pid_t, std::string>();  // outlives detached threads
  return *names;
}

}  // namespace

pid_t current_thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

void set_thread_name(const std::string& name) {
  // The kernel's limit is 16 bytes with the terminating zero, and pthread_setname_np() refuses a
  // longer name instead of cutting it.
  pthread_setname_np(pthread_self(), core::json::utf8_prefix(name, 15).c_str());
  std::lock_guard<std::mutex> lock(registry_mutex);
  registry()[current_thread_id()] = name;
}

std::string registered_thread_name(pid_t tid) {
  std::lock_guard<std::mutex> lock(registry_mutex);
  auto it = registry().find(tid);
  return it == registry().end() ? std::string() : it->second;
}

std::vector<std::pair<pid_t, std::string>> registered_threads() {
  std::lock_guard<std::mutex> lock(registry_mutex);
  return {registry().begin(), registry().end()};
}

bool set_thread_nice(int value) {
  // On Linux a thread id given with PRIO_PROCESS changes that thread alone.
  return ::setpriority(PRIO_PROCESS, static_cast<id_t>(current_thread_id()), value) == 0;
}

}  // namespace orv::platform
