/*
 * Turns quit signals into bytes on a pipe, so that a poll can wait on its read end, and empties
 * the pipe on request.
 */
#include "platform/quit_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <initializer_list>

namespace orv::platform {
namespace {

int pipe_fds[2] = {-1, -1};

void on_signal(int) {
  // The handler may interrupt code that is about to read errno.
  const int saved = errno;
  const char byte = 1;
  (void)::write(pipe_fds[1], &byte, 1);
  errno = saved;
}

}  // namespace

int quit_signal_descriptor() {
  if (pipe_fds[0] >= 0) return pipe_fds[0];
  // Non-blocking, so a full pipe cannot hang the handler, nor an empty one the drain.
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    pipe_fds[0] = pipe_fds[1] = -1;
    return -1;
  }
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
  return pipe_fds[0];
}

void drain_quit_signals() {
  char buffer[16];
  while (pipe_fds[0] >= 0 && ::read(pipe_fds[0], buffer, sizeof buffer) > 0) {
  }
}

}  // namespace orv::platform
