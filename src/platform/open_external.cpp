/*
 * Starts xdg-open and reports failure along two routes: a bad target or a failed start comes back
 * as the return value, while a bad exit arrives later through the callback, from a detached thread
 * that reaps the child.
 */
#include "platform/open_external.h"

#include "core/files.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include <cstdio>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace orv::platform {

core::Status open_with_desktop(const std::string& target, OpenFailed failed) {
  // xdg-open would read a leading "-" as one of its options.
  if (target.empty() || target[0] == '-') return core::Error("xdg-open: ungültiges Ziel");
  std::string program = "xdg-open";
  std::string argument = target;
  std::vector<char*> argv = {program.data(), argument.data(), nullptr};

  posix_spawnattr_t attr;
  if (int rc = posix_spawnattr_init(&attr); rc != 0) return core::Error(core::errno_text(rc));
  sigset_t none;
  // The child would otherwise inherit the signals this thread blocks; with an empty mask they
  // reach it as usual.
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return core::Error("xdg-open: " + core::errno_text(rc));
  try {
    std::thread([pid, target, failed = std::move(failed)] {
      int status = 0;
      pid_t ended = 0;
      while ((ended = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
      }
      // When waitpid fails, status holds nothing usable, so the thread ends silently, as it does
      // for exit status 0. Exit status 3 gives "xdg-open endete mit Status 3".
      if (ended != pid || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) return;
      const std::string why = WIFEXITED(status) ? fmt::format("xdg-open endete mit Status {}", WEXITSTATUS(status))
                                                : fmt::format("xdg-open wurde mit Signal {} beendet", WTERMSIG(status));
      std::fprintf(stderr, "open %s: %s\n", target.c_str(), why.c_str());
      // The caller may have returned long before, so whatever the callback captured must still be
      // alive here.
      if (failed) failed(core::Error(why));
    }).detach();
  } catch (const std::system_error&) {
    // Not collected: the child stays a zombie until this process ends, and a failure goes unseen.
  }
  return {};
}

}  // namespace orv::platform
