#include "correction_samples/outbox.h"

#include "delivery/envelope.h"
#include "cloud/threads.h"
#include "core/files.h"
#include "correction_samples/cloud_calls.h"
#include "correction_samples/evidence.h"
#include "correction_samples/files.h"
#include "localization/localization.h"
#include "platform/thread_name.h"
#include "preferences/preferences.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace orv::correction_samples {

using core::Error;
using core::json::member;
namespace fs = std::filesystem;

namespace {

constexpr auto kPollInterval = std::chrono::seconds(10);
constexpr auto kQueueWait = std::chrono::seconds(10);

bool has_extension(const std::string& name, std::string_view extension) {
  const fs::path path(name);
  return path.has_extension() && path.extension().string() == "." + std::string(extension);
}

// The account's choice, read without ever writing the preferences; unreadable counts as none.
bool sharing_enabled(const fs::path& profile) {
  core::Result<std::string> bytes = core::read_file(profile / "preferences.json", preferences::kMaxPreferencesBytes);
  if (!bytes.ok()) return false;
  core::Result<Json> parsed = core::json::parse(*bytes);
  return parsed.ok() && preferences::correction_sharing_enabled(*parsed);
}

// How many entries of the folder pass `counted`; none when it cannot be listed.
template <typename Counted>
std::optional<std::size_t> count_entries(const fs::path& folder, Counted counted) {
  auto entries = list_folder(folder);
  if (!entries.ok()) return std::nullopt;
  return static_cast<std::size_t>(std::count_if(entries->begin(), entries->end(), counted));
}

// The outbox work of the correction threads, one at a time: a session that replaces another
// starts its own thread while the old one may still be finishing a job.
std::mutex& outbox_mutex() {
  static std::mutex* mutex = new std::mutex;  // never destroyed: detached threads may outlive main
  return *mutex;
}

bool holds_correction(const fs::path& staging) { return is_plain_file(staging / "correction.json"); }

// Failures that the next attempt would meet again unchanged: the job's identity, the package's
// own content, a staging path that is no folder of ours.
bool cannot_change(const core::Error& error) {
  static const std::set<std::string> kFinal{"INVALID_STAGING_PATH", "STAGING_HAS_UNEXPECTED_FILE",
                                            "CORRECTION_UPLOAD_LIMIT", "CORRECTION_FILE_TOO_LARGE"};
  return kFinal.count(error.text()) != 0 || build_cannot_change(error);
}

// A job the scans still work: neither uploaded nor ended by a failure.
bool is_open_job(const Json& job) {
  return !core::json::is_true(job, "uploaded") && member(job, "failed").is_null();
}

// True when the staging folder holds anything but regular files (a link, a folder): the package
// could never be written into it.
bool holds_foreign_entries(const fs::path& staging) {
  auto entries = list_folder(staging);
  return entries.ok() && std::any_of(entries->begin(), entries->end(), [](const FolderEntry& e) {
           return e.type != fs::file_type::regular;
         });
}

// Deletes a file (a link itself, never its target).
core::Status remove_plain_file(const fs::path& path) {
  if (::unlink(path.c_str()) == 0) return {};
  const int error = errno;
  return Error("cannot delete " + path.string() + ": " + core::errno_text(error));
}

}  // namespace

core::Status check_staging(const fs::path& outbox, const fs::path& staging) {
  std::error_code ec;
  const fs::path root = fs::canonical(outbox, ec);
  if (ec) return Error("cannot resolve " + outbox.string() + ": " + ec.message());
  const fs::path folder = fs::canonical(staging, ec);
  if (ec) return Error("cannot resolve " + staging.string() + ": " + ec.message());
  // A link named like a staging folder is never deleted through, even one into the outbox.
  if (folder.parent_path() != root || !is_key_name(folder.filename().string()) || !is_real_folder(staging)) {
    return Error("INVALID_STAGING_PATH");
  }
  auto entries = list_folder(folder);
  if (!entries.ok()) return entries.error();
  static const std::set<std::string> kKept{".png", ".jpg", ".svg", ".json", ".html"};
  for (const FolderEntry& entry : *entries) {
    if (entry.type != fs::file_type::regular || !core::json::is_utf8(entry.name) ||
        !kKept.count(fs::path(entry.name).extension().string())) {
      return Error("STAGING_HAS_UNEXPECTED_FILE");
    }
  }
  for (const FolderEntry& entry : *entries) {
    if (core::Status removed = remove_plain_file(folder / entry.name); !removed.ok()) return removed;
  }
  if (::rmdir(folder.c_str()) != 0) {
    const int error = errno;
    return Error("cannot delete " + folder.string() + ": " + core::errno_text(error));
  }
  return {};
}

core::Status process_job(Json& job, const fs::path& job_file, const fs::path& staging, const JobContext& context) {
  if (core::exists_without_following(staging) && !is_real_folder(staging)) return Error("INVALID_STAGING_PATH");
  if (!holds_correction(staging)) {
    if (holds_foreign_entries(staging)) return Error("STAGING_HAS_UNEXPECTED_FILE");
    core::Result<Json> built = build_evidence(context.profile, job, staging, context.english);
    if (!built.ok()) return built.error();
    if (core::json::is_text(member(*built, "evidence_status"), "ORIGINAL_IMAGES_UNAVAILABLE")) {
      const auto waits = core::json::unsigned_value(member(job, "image_waits"));
      if (!waits || *waits <= 2) {
        job["image_waits"] = waits ? *waits + 1 : 1;
        if (core::Status written = write_json_file(job_file, job); !written.ok()) return written;
        if (core::Status removed = remove_plain_file(staging / "correction.json"); !removed.ok()) return removed;
        // The round-report writer may not have finished the pictures yet.
        return Error("WAIT_FOR_RECORDER");
      }
    }
  }
  return upload_evidence(context.setup, *context.state, context.owner, staging, job);
}

CorrectionWorker::CorrectionWorker(CorrectionSetup setup)
    : setup_(std::move(setup)), last_poll_(setup_.setup.clock->now() - std::chrono::seconds(15)) {}

void CorrectionWorker::pass() {
  if (setup_.stop->load()) return;
  const core::Clock& clock = *setup_.setup.clock;
  handle(setup_.corrections->take(clock, clock.now() + kQueueWait, *setup_.stop));
}

void CorrectionWorker::handle(std::optional<Json> request) {
  const std::optional<std::string> owner = setup_.state->with(
      [](const delivery::CloudState& s) { return s.authenticated ? std::optional<std::string>(s.owner) : std::nullopt; });
  if (!owner) return;
  core::Result<fs::path> profile = preferences::profile_dir(setup_.setup.data_dir, *owner);
  if (!profile.ok()) return;
  if (!sharing_enabled(*profile)) {
    if (request) setup_.corrections->set_last_error("CORRECTION_SHARING_OFF");
    return;
  }

  const core::Clock& clock = *setup_.setup.clock;
  const core::SteadyTime now = clock.now();
  if (std::chrono::duration_cast<std::chrono::seconds>(now - last_poll_) >= kPollInterval) {
    last_poll_ = now;
    // A failed poll leaves no trace; the next one comes 10 s later.
    if (core::Result<Json> pending = fetch_pending(setup_.setup, *setup_.state, *owner); pending.ok()) {
      for (const Json& entry : *pending) setup_.corrections->queue_request(*owner, entry);
    }
  }

  const std::lock_guard<std::mutex> one_at_a_time(outbox_mutex());
  const fs::path outbox = *profile / "correction-outbox";
  if (!core::create_folder(outbox).ok()) {
    setup_.corrections->set_last_error("CORRECTION_STORAGE_FAILED");
    return;
  }
  Json completed = Json::array();
  if (core::Result<Json> read = read_json_file(outbox / "completed.json"); read.ok() && read->is_array()) {
    completed = std::move(*read);
  }
  if (request && !handle_request(std::move(*request), outbox, completed, *owner)) return;
  const JobContext context{setup_.setup, setup_.state, *owner, *profile, localization::ui_is_english()};
  scan(outbox, std::move(completed), context);
}

bool CorrectionWorker::handle_request(Json request, const fs::path& outbox, const Json& completed,
                                      const std::string& owner) {
  if (!core::json::is_text(member(request, "ownerId"), owner)) return false;
  const Json& id = member(request, "correctionId");
  if (!id.is_string()) return false;
  const std::string key = correction_key(id.get<std::string>());
  if (std::find(completed.begin(), completed.end(), Json(key)) != completed.end()) return false;

  const Json& day = member(request, "createdDay");
  request["created_day"] = day.is_null() ? Json(delivery::utc_date_text(*setup_.setup.clock)) : day;
  const fs::path job_file = outbox / (key + ".json");
  if (core::exists_without_following(job_file)) return true;
  // Each account's open jobs count against its own limit: jobs of another account, ended ones
  // and files that are no job do not hold this account's requests back.
  const std::size_t jobs = count_entries(outbox, [&](const FolderEntry& e) {
                             if (e.type != fs::file_type::regular || !has_extension(e.name, "json") ||
                                 e.name == "completed.json") {
                               return false;
                             }
                             core::Result<Json> job = read_json_file(outbox / e.name);
                             return job.ok() && core::json::is_text(member(*job, "ownerId"), owner) &&
                                    is_open_job(*job);
                           }).value_or(kMaxJobFiles);
  if (jobs >= kMaxJobFiles) {
    setup_.corrections->set_last_error("CORRECTION_OUTBOX_FULL");
    return false;
  }
  if (!write_json_file(job_file, request).ok()) {
    setup_.corrections->set_last_error("CORRECTION_STORAGE_FAILED");
    return false;
  }
  return true;
}

void CorrectionWorker::scan(const fs::path& outbox, Json completed, const JobContext& context) {
  auto entries = list_folder(outbox);
  if (!entries.ok()) return;
  std::size_t processed = 0;
  for (const FolderEntry& entry : *entries) {
    if (setup_.stop->load() || processed >= kJobsPerScan) return;
    if (entry.type != fs::file_type::regular || !has_extension(entry.name, "json")) continue;
    const std::string key = fs::path(entry.name).stem().string();
    if (!is_key_name(key)) continue;
    const fs::path job_file = outbox / entry.name;
    core::Result<Json> job = read_json_file(job_file);
    if (!job.ok()) {
      set_aside(outbox, key);
      continue;
    }
    if (!is_open_job(*job) || !core::json::is_text(member(*job, "ownerId"), context.owner)) continue;
    const fs::path staging = outbox / key;
    if (!core::exists_without_following(staging)) {
      const std::size_t folders = count_entries(outbox, [](const FolderEntry& e) {
                                    return e.type == fs::file_type::directory;
                                  }).value_or(kMaxStagingFolders);
      if (folders >= kMaxStagingFolders) continue;
    }

    const core::Status done = process_job(*job, job_file, staging, context);
    ++processed;
    if (!done.ok() && cannot_change(done.error())) {
      end_job(outbox, key, std::move(*job), done.error());
      continue;
    }
    if (!done.ok()) {
      if (!holds_correction(staging)) (void)check_staging(outbox, staging);
      setup_.corrections->set_last_error("CORRECTION_UPLOAD_PENDING_RETRY");
      continue;
    }
    completed.push_back(key);
    while (completed.size() > kMaxCompletedKeys) completed.erase(completed.begin());
    if (write_json_file(outbox / "completed.json", completed).ok()) {
      (void)check_staging(outbox, staging);
      (void)remove_plain_file(job_file);
    }
    setup_.corrections->job_finished();
  }
}

void CorrectionWorker::end_job(const fs::path& outbox, const std::string& key, Json job, const core::Error& error) {
  job["failed"] = Json{{"error", error.text()}, {"failed_at_unix_ms", setup_.setup.clock->wall_ms()}};
  // The job file keeps its request and says why it ended; a later request of the same
  // correction finds it and adds nothing. The package goes: it would hold a staging place.
  if (!write_json_file(outbox / (key + ".json"), job).ok()) {
    setup_.corrections->set_last_error("CORRECTION_STORAGE_FAILED");
    return;
  }
  if (is_real_folder(outbox / key)) (void)check_staging(outbox, outbox / key);
  setup_.corrections->set_last_error("CORRECTION_JOB_FAILED");
}

void CorrectionWorker::set_aside(const fs::path& outbox, const std::string& key) {
  // A job file that cannot be read can never be worked. Moved aside under "<key>.broken" (its
  // bytes kept, replacing an older one), it no longer counts as a job, and the cloud's pending
  // list can bring the request again.
  const fs::path from = outbox / (key + ".json");
  const fs::path to = outbox / (key + ".broken");
  if (::rename(from.c_str(), to.c_str()) != 0) return;
  setup_.corrections->set_last_error("CORRECTION_JOB_FAILED");
}

void spawn_correction_thread(CorrectionSetup setup) {
  auto body = [setup]() {
    cloud::DetachedThreadScope counted;
    platform::set_thread_name("orv-korrekturbilder");
    CorrectionWorker worker(setup);
    while (!setup.stop->load()) worker.pass();
  };
  cloud::announce_detached_thread();
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    // Without the thread no correction is ever worked; the status shows the requests waiting.
    cloud::cancel_detached_thread();
  }
}

void attach_correction_port(cloud::BoardSocketPorts& ports, std::shared_ptr<CorrectionState> corrections) {
  if (ports.queue_correction_request) return;
  ports.queue_correction_request = [corrections](const Json& message, const std::string& user_id) {
    corrections->queue_request(user_id, message);
  };
}

void attach_corrections(cloud::SessionOptions& options, std::shared_ptr<CorrectionState> corrections) {
  attach_correction_port(options.ports, corrections);
  options.corrections.status = [corrections] { return status_json(*corrections); };
  options.corrections.start = [corrections](const cloud::CloudSetup& setup,
                                            const std::shared_ptr<delivery::SharedCloudState>& state,
                                            const std::shared_ptr<std::atomic<bool>>& stop) {
    spawn_correction_thread({setup, corrections, state, stop});
  };
}

}  // namespace orv::correction_samples
