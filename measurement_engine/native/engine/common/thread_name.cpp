#include "common/thread_name.h"

#include "common/json_out.h"

#include <map>
#include <mutex>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace orv::runtime {
namespace {

// Built at load: threads still starting while the process exits may name themselves.
std::mutex registry_mutex;
std::map<pid_t, std::string> names;  // guarded by registry_mutex

std::map<pid_t, std::string>& registry() { return names; }

// The kernel keeps 15 bytes; never split a UTF-8 sequence.
std::string kernel_name(const std::string& name) { return orv::json::utf8_prefix(name, 15); }

}  // namespace

pid_t current_thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

void set_thread_name(const std::string& name) {
  pthread_setname_np(pthread_self(), kernel_name(name).c_str());
  std::lock_guard<std::mutex> lock(registry_mutex);
  registry()[current_thread_id()] = name;
}

std::string registered_thread_name(pid_t tid) {
  std::lock_guard<std::mutex> lock(registry_mutex);
  auto it = registry().find(tid);
  return it == registry().end() ? std::string() : it->second;
}

}  // namespace orv::runtime
