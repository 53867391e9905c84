// Quit signals: SIGTERM, SIGINT and SIGHUP end the application the way closing its window does.
// The handlers only write one byte to a pipe; the UI thread watches the pipe's read end and
// quits its event loop. Install once, on the main thread, before other threads start.
#pragma once

namespace orv::platform {

// Installs the handlers (once per process) and returns the pipe's read end, or -1 when the pipe
// cannot be made.
int quit_signal_descriptor();

// Reads what the handlers wrote; call when the descriptor is readable.
void drain_quit_signals();

}  // namespace orv::platform
