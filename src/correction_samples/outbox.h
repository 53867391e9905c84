// The correction outbox of the signed-in account ("correction-outbox" in its profile folder) and
// the correction thread that works it. A request taken from the queue becomes a job file
// ("<key>.json", the CorrectionRequest with its created day); a job's staging folder ("<key>/")
// holds its evidence package until it is uploaded; "completed.json" lists the keys of finished
// jobs (at most 512, oldest first). The key is the SHA-256 of the correction id, so nothing the
// cloud sends names a path; links planted in the outbox are neither followed nor deleted through.
// A job whose failure cannot change (its identity, its package's content, a staging path that is
// no folder of ours) ends: its job file records the failure and is not worked again. A job file
// that cannot be read is moved aside to "<key>.broken". Each account's open jobs count against
// its own limit of 32.
//
// The thread "orv-korrekturbilder" (one per cloud session) takes requests, polls the cloud's
// pending list every 10 s and works at most two jobs per outbox scan, only while the account
// shares correction samples. Only correction threads touch the outbox, one at a time (a process-
// wide lock, for the moment a new session's thread starts while the old one finishes a job). It
// never holds the queue's lock and the CloudState lock together, and ends when the session's stop
// flag is set (it looks at the flag at least every 100 ms while it waits).
#pragma once

#include "cloud/board_socket.h"
#include "cloud/session.h"
#include "cloud/setup.h"
#include "delivery/cloud_state.h"
#include "core/error.h"
#include "core/json.h"
#include "correction_samples/queue.h"

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace orv::correction_samples {

inline constexpr std::size_t kMaxJobFiles = 32;
inline constexpr std::size_t kMaxStagingFolders = 4;
inline constexpr std::size_t kMaxCompletedKeys = 512;
inline constexpr std::size_t kJobsPerScan = 2;

// Deletes one staging folder: it must lie directly in the outbox (both resolved), be named by a
// key and hold only regular files ending in png, jpg, svg, json or html. Errors:
// INVALID_STAGING_PATH, STAGING_HAS_UNEXPECTED_FILE (nothing deleted), the file system's.
core::Status check_staging(const std::filesystem::path& outbox, const std::filesystem::path& staging);

// What the work on one job needs.
struct JobContext {
  cloud::CloudSetup setup;  // endpoint, data folder, key file, clock
  std::shared_ptr<delivery::SharedCloudState> state;
  std::string owner;
  std::filesystem::path profile;
  bool english = false;  // the language of the package's page
};

// Builds the job's package when its staging folder holds no correction.json yet, and uploads it.
// While the original pictures are missing the package is dropped again up to three times
// (`image_waits` 1, 2, 3 in the job file, WAIT_FOR_RECORDER) before it goes without them.
// A staging path that is there but no folder (a link) gives INVALID_STAGING_PATH.
core::Status process_job(Json& job, const std::filesystem::path& job_file, const std::filesystem::path& staging,
                         const JobContext& context);

// What the correction thread shares with its cloud session.
struct CorrectionSetup {
  cloud::CloudSetup setup;
  std::shared_ptr<CorrectionState> corrections;
  std::shared_ptr<delivery::SharedCloudState> state;
  std::shared_ptr<std::atomic<bool>> stop;
};

// The correction thread's loop, one pass at a time. pass() waits up to 10 s (on the setup's clock)
// for a request and handles it; handle() runs the rest of a pass with the request given.
class CorrectionWorker {
 public:
  explicit CorrectionWorker(CorrectionSetup setup);
  void pass();
  void handle(std::optional<Json> request);

 private:
  // Steps of a taken request up to its job file; false when the pass ends there.
  bool handle_request(Json request, const std::filesystem::path& outbox, const Json& completed,
                      const std::string& owner);
  // Works at most two jobs of the account.
  void scan(const std::filesystem::path& outbox, Json completed, const JobContext& context);
  // Ends a job whose failure cannot change: its job file gets "failed" {error,
  // failed_at_unix_ms} and is never worked again; its staging folder is removed.
  void end_job(const std::filesystem::path& outbox, const std::string& key, Json job, const core::Error& error);
  // Moves a job file that cannot be read to "<key>.broken".
  void set_aside(const std::filesystem::path& outbox, const std::string& key);

  CorrectionSetup setup_;
  core::SteadyTime last_poll_;
};

// Starts the thread "orv-korrekturbilder" detached (counted for wait_for_detached_threads).
void spawn_correction_thread(CorrectionSetup setup);

// Lets the board socket hand "board_correction_evidence" messages to the queue.
void attach_correction_port(cloud::BoardSocketPorts& ports, std::shared_ptr<CorrectionState> corrections);

// Gives a cloud session its correction queue: the board socket's port, the correction thread
// started with the session, and the queue's status as the session's "correction_samples".
void attach_corrections(cloud::SessionOptions& options,
                        std::shared_ptr<CorrectionState> corrections = std::make_shared<CorrectionState>());

}  // namespace orv::correction_samples
