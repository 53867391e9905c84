// The recognition service: one run from its arguments to its end. run() takes the lock file
// beside the journal, opens the journal and the recognition inbox, starts the recognition thread
// "orv-erkennung" (and the cloud session when a stored session exists), sends its hello, names
// its thread "orv-dienst-journal", starts the fault writer "orv-fehlerprotokoll", serves
// requests until a shutdown, and releases everything in a fixed order: threads end, connections
// close, then the lock file is released and the request queue closed (so a client's send fails).
//
// Two hostings: on a thread of the application (a reply channel as sink, the client's closing
// flag) or as the whole process speaking lines on standard input and output (stdio_host.h).
// run() belongs to the thread that calls it.
#pragma once

#include "cloud/setup.h"
#include "core/clock.h"
#include "core/error.h"
#include "service/protocol.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>

namespace orv::service {

struct ServiceArgs {
  std::filesystem::path library;  // liborvane_native.so
  std::filesystem::path journal;  // events.sqlite; its folder is the data folder
  // The request queue: the service takes from it, and keeps a sending end of its own. The
  // service closes it when it ends.
  std::shared_ptr<RequestQueue> requests;
  MessageSink sink;
  std::shared_ptr<std::atomic<bool>> closing;  // the client's closing flag (application thread)
  const core::Clock* clock = &core::system_clock();
  // The cloud endpoint and key file for the sessions the service starts; none: from the
  // environment (CloudSetup::for_data_dir).
  std::optional<cloud::CloudSetup> cloud_setup;
  // The key update packages must be signed with; empty: the build's key.
  std::string update_public_key;
  // The installed program the updater installs over; empty: this process's executable.
  std::filesystem::path update_executable;
};

// Nothing when the run ended with an answered shutdown; the error that failed the start-up or
// ended the run otherwise.
core::Status run(ServiceArgs args);

// The body of the thread "orv-dienst-journal" in the application: run(), then an error goes
// into the reply channel (in place of the hello when the start-up failed), then the service's
// end of the reply channel is released.
void thread_main(ServiceArgs args);

// The service run id: the process id, "-", and the wall-clock time in Unix nanoseconds.
core::Result<std::string> make_service_run_id();

}  // namespace orv::service
