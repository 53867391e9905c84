// The updater: one per signed-in account of the recognition service. It checks the cloud service
// for a newer release, keeps the offer, downloads and verifies the package into the data
// folder's "updates" and prepares its installation; the installer is started from the prepared
// package only (install.h).
//
// Threads: the service thread owns the Updater and calls everything here; checks and downloads
// run on short-lived detached threads (counted by cloud/threads.h) that hold copies of the
// setup and shared references to the state. One busy flag keeps them to one at a time. The
// state's mutex is never held across a network request or a thread start, and no other lock is
// taken while it is held.
#pragma once

#include "cloud/setup.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace orv::updates {

using Json = core::json::Json;

// What the updater needs to know of its surroundings.
struct UpdaterSetup {
  cloud::CloudSetup cloud;             // endpoint, data folder, session key file, clock
  std::string app_version;             // this program's version, three numbers
  std::string public_key;              // raw Ed25519 key the packages' signatures verify with
  std::filesystem::path executable;    // the running program (the installed layout hangs on it)

  // The build's version and key, and the running executable.
  static UpdaterSetup for_cloud(cloud::CloudSetup cloud);
};

struct UpdateState {
  std::string status = "Updates werden nach der Anmeldung geprüft";
  std::string auto_version;
  std::optional<std::filesystem::path> downloaded_path;
  std::optional<core::SteadyTime> last_auto_attempt;
  std::optional<core::SteadyTime> last_check;
  std::optional<Json> offer;
  std::optional<Json> download_record;
  std::uint32_t percent = 0;
  std::uint32_t auto_attempts = 0;
  bool compact_failed = false;
  bool last_check_failed = false;
};

struct SharedUpdateState {
  std::mutex mutex;
  UpdateState state;  // guarded by mutex
};

// Cheap to copy; copies share the state and the busy flag.
struct Updater {
  UpdaterSetup setup;
  std::shared_ptr<SharedUpdateState> shared;
  std::shared_ptr<std::atomic<bool>> busy;

  std::filesystem::path updates_folder() const { return setup.cloud.data_dir / "updates"; }
};

Updater new_state(UpdaterSetup setup);

// {"available", "busy", "downloaded", "notes", "percent", "status", "version"}.
Json status_json(const Updater& updater);

// Starts a check when none ran yet, or 60 s after the last one (10 s after a failed one).
void start_check_if_due(const Updater& updater);
// Starts a check unless a check or download runs.
void spawn_check(const Updater& updater);

// Starts an automatic download for a held offer without a package: at most three per offered
// version, at least 60 s apart. True when a download started.
bool start_download_if_new(const Updater& updater);
// Starts a download of the held offer. Errors: "Update wird bereits bearbeitet", "Kein Update
// ausgewählt".
core::Status spawn_download(const Updater& updater);

// The check and the download as their threads run them (also for tests that drive them
// directly); both expect the busy flag set and clear it at their end.
void run_check(const Updater& updater);
void run_download(const Updater& updater, const Json& offer);

// The progress after `total` of `expected` bytes (expected > 0): percent = total × 100 /
// expected, status "Update wird geladen · <percent> %". The caller holds the state's lock.
void record_progress(UpdateState& state, std::uint64_t total, std::uint64_t expected);

// The DownloadRecord of an offer for "full" or "compact": the offer with "kind" added and, for
// a compact package, "file_size", "file_hash" and "signature" taken from its "compact" member.
Json download_record(const Json& offer, bool compact);

}  // namespace orv::updates
