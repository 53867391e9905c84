/*
 * Hands events from the calling thread to one writer thread through a queue guarded by a single
 * mutex. Recording puts deep copies into the queue under the lock; writer_loop takes them one at a
 * time, writes without the lock and books the outcome under it again. The writer ends once a stop
 * is requested and the queue is empty, and a start that comes before that keeps the same thread.
 * Items carry their own run, so items of two runs can wait in the queue together.
 */
#include "reports/recorder.h"

#include <sys/resource.h>

#include <stdexcept>

#include "common/thread_name.h"
#include "reports/folder_format.h"

namespace orv::reports {
namespace {

using nlohmann::json;

// Only a prefix at position 0 counts. Other texts, such as a system message, give way to the
// fallback, so that the status shows a code.
std::string failure_code(const std::string& text, const char* fallback) {
  return text.rfind("REPORT_", 0) == 0 ? text : std::string(fallback);
}

// Both numbers go into the folder name orv-N-N-N. Wall time comes first, so numeric order puts
// older runs first; the steady clock's nanoseconds tell apart runs started in the same
// millisecond.
std::string make_run_id() {
  const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  const auto steady = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  return std::to_string(wall) + "-" + std::to_string(steady);
}

}  // namespace

RoundReportRecorder::RoundReportRecorder(std::uint64_t disk_limit_bytes,
                                         std::uint64_t storage_reserve_bytes,
                                         std::uint64_t segment_limit_bytes)
    : disk_limit_bytes_(disk_limit_bytes),
      storage_reserve_bytes_(storage_reserve_bytes),
      segment_limit_bytes_(segment_limit_bytes) {
  // Equality is refused too: pruning aims at limit minus reserve, which must neither be zero nor
  // wrap around in unsigned arithmetic.
  if (!(disk_limit_bytes > storage_reserve_bytes)) {
    throw std::runtime_error("INVALID_REPORT_LIMIT");
  }
}

RoundReportRecorder::~RoundReportRecorder() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Changed under the lock because the writer's wait condition reads it; a change between its
    // test and its sleep would miss the wake-up.
    stop_requested_ = true;
    enabled_ = false;
    analysis_deadline_ = 0.0;
    run_.reset();
  }
  wake_.notify_all();
  // Whatever is still queued is written before the recorder goes away.
  if (worker_.joinable()) worker_.join();
}

void RoundReportRecorder::join_writer() {
  if (worker_.joinable()) worker_.join();
}

void RoundReportRecorder::start(const std::string& folder, json metadata,
                                std::vector<cv::Mat> references) {
  // No need to wait for the previous run's queue: the writer goes on with it in order.
  stop(std::chrono::milliseconds(0));
  if (folder.empty()) return;
  try {
    auto run = std::make_shared<ReportRun>();
    run->root_folder = folder;
    run->start_metadata = metadata.is_object() ? std::move(metadata) : json::object();
    std::uint64_t bytes = 0;
    for (const cv::Mat& m : references) bytes += pixel_bytes(m);
    if (bytes > kReferenceImageLimit) throw std::runtime_error("REPORT_REFERENCE_MEMORY_LIMIT");
    run->references = std::move(references);
    run->run_id = make_run_id();
    run->serial = ++run_serial_;
    run->disk_limit_bytes = disk_limit_bytes_;
    run->storage_reserve_bytes = storage_reserve_bytes_;
    run->segment_limit_bytes = segment_limit_bytes_;
    run_id_ = run->run_id;

    // The counter reset, the flags and the run change in one locked step. A writer still draining
    // then finds stop_requested_ false again and waits for new items instead of ending.
    std::unique_lock<std::mutex> guard(lock_);
    queue_.begin_run(run->serial);
    stop_requested_ = false;
    enabled_ = true;
    run_ = std::move(run);
    if (writer_running_) return;  // the previous writer is still draining: it goes on for us
    guard.unlock();
    // Assigning a new thread to a worker_ that is still joinable would terminate the process.
    join_writer();  // a writer that already decided to end
    guard.lock();
    writer_running_ = true;
    guard.unlock();
    try {
      worker_ = std::thread([this] { writer_loop(); });
    } catch (...) {
      guard.lock();
      // No thread came to life, so the flag goes back; otherwise the next start would leave its
      // items to a writer that does not exist.
      writer_running_ = false;
      throw;
    }
  } catch (const std::exception& e) {
    // An error thrown before begin_run, such as the reference limit, is added to the previous
    // run's counters, which are not reset yet.
    std::lock_guard<std::mutex> guard(lock_);
    enabled_ = false;
    run_.reset();
    queue_.book_error(failure_code(e.what(), "REPORT_START_FAILED"));
  }
}

bool RoundReportRecorder::stop(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> guard(lock_);
  analysis_deadline_ = 0.0;
  stop_requested_ = true;
  enabled_ = false;
  run_.reset();  // queued items keep their run (and its references) until written
  wake_.notify_all();
  // A bound of zero just tests the flag. Joining is left to the case where the flag is false,
  // since joining a busy writer would overrun the bound.
  const bool ended = wake_.wait_for(guard, bound, [this] { return !writer_running_; });
  guard.unlock();
  if (ended) join_writer();
  return ended;
}

void RoundReportRecorder::writer_loop() {
  orv::runtime::set_thread_name("orv-rundenberichte");
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(orv::runtime::current_thread_id()), 10);
  std::unique_ptr<RoundReportWriter> writer;
  for (;;) {
    std::optional<RoundReportItem> item;
    {
      std::unique_lock<std::mutex> guard(lock_);
      wake_.wait(guard, [this] { return stop_requested_ || !queue_.empty(); });
      // Past the wait, an empty queue means a stop was requested. Clearing writer_running_ under
      // the same lock leaves start no gap: it finds either a writer that will look at the queue
      // again or one it must replace.
      if (queue_.empty()) {
        writer_running_ = false;
        wake_.notify_all();
        return;
      }
      item = queue_.take();
    }
    std::string failure;
    try {
      // Comparing addresses is enough: the writer object holds its run, so a new run cannot reuse
      // that address meanwhile.
      if (!writer || &writer->run() != item->run.get()) {
        writer = std::make_unique<RoundReportWriter>(item->run);
      }
      writer->write_item(*item);
    } catch (const std::exception& e) {
      failure = failure_code(e.what(), "REPORT_IO_OR_IMAGE_ERROR");
    } catch (...) {
      failure = "REPORT_IO_OR_IMAGE_ERROR";
    }
    // Pixels are released before finish gives their bytes back, so the budget does not admit new
    // pictures while the old ones still occupy memory. The byte counts and the run stay in `done`
    // for finish.
    RoundReportItem done = std::move(*item);
    done.images.clear();
    done.motion.clear();
    {
      std::lock_guard<std::mutex> guard(lock_);
      queue_.finish(done, failure);
    }
    wake_.notify_all();
  }
}

void RoundReportRecorder::record(json event, const std::vector<cv::Mat>& images, double now,
                                 const std::vector<MotionSample>& motion) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!enabled_) return;
  try {
    // The pixels are copied while the lock is held, so the writer can neither take nor book an
    // item meanwhile.
    if (queue_.admit(std::move(event), images, now, motion, run_)) wake_.notify_one();
  } catch (...) {
    queue_.book_error("REPORT_ENQUEUE_FAILED");
  }
}

bool RoundReportRecorder::recording() const {
  std::lock_guard<std::mutex> guard(lock_);
  return enabled_;
}

json RoundReportRecorder::analysis_record(bool enabled, double now) {
  std::lock_guard<std::mutex> guard(lock_);
  if (enabled && !enabled_) throw std::runtime_error("ROUND_REPORTS_REQUIRED_FOR_ANALYSIS");
  // Opened at 1000.0, the window ends at 1300.0; zero means closed. The resets below make a sample
  // with images due at once and restore the full copy budget.
  analysis_deadline_ = enabled ? now + kAnalysisWindowSeconds : 0.0;
  last_analysis_images_ = -1e30;
  last_analysis_sample_ = -1e30;
  analysis_samples_ = 0;
  analysis_image_copy_bytes_ = 0;
  return {{"duration_seconds", static_cast<int>(kAnalysisWindowSeconds)},
          {"enabled", enabled},
          {"image_copy_budget_bytes", kAnalysisImageBudget}};
}

// Expects lock_ to be held. An expired window is closed here, when someone asks, not by a timer.
bool RoundReportRecorder::due_locked(double now) {
  if (analysis_deadline_ <= 0.0) return false;
  if (now >= analysis_deadline_) {
    analysis_deadline_ = 0.0;
    return false;
  }
  return now - last_analysis_sample_ >= 1.0 / 3.0;
}

bool RoundReportRecorder::analysis_sample_due(double now) {
  std::lock_guard<std::mutex> guard(lock_);
  return due_locked(now);
}

void RoundReportRecorder::record_analysis_sample(json sample, const std::vector<cv::Mat>& images,
                                                 double now) {
  bool attach = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!due_locked(now)) return;
    last_analysis_sample_ = now;
    analysis_samples_ += 1;
    std::uint64_t bytes = 0;
    for (const cv::Mat& m : images) bytes += pixel_bytes(m);
    const bool fits = kAnalysisImageBudget - analysis_image_copy_bytes_ >= bytes;
    // Images have a slower pace than samples: with samples at 0.0, 0.34 and 0.68 s, the first and
    // third carry images, the second does not.
    attach = now - last_analysis_images_ >= 0.5 && fits;
    if (!sample.is_object()) sample = json::object();
    sample["status"] = "ADMIN_MOTION";
    sample["image_space"] = "ROTATED_RAW_CAPTURE_QUARTER";
    sample["image_scale"] = 0.25;
    sample["original_decision"] = false;
    if (attach) {
      // Booked before the queue decides, so images it then leaves out still use up the window's
      // budget.
      analysis_image_copy_bytes_ += bytes;
      last_analysis_images_ = now;
    } else {
      sample["analysis_images_budget_exhausted"] = !fits;
    }
  }
  // Called after the block has released lock_, because record locks the same non-recursive mutex.
  record(std::move(sample), attach ? images : std::vector<cv::Mat>{}, now);
}

json RoundReportRecorder::status_json() const {
  std::lock_guard<std::mutex> guard(lock_);
  const ReportCounters& c = queue_.counters();
  return {{"admin_analysis",
           {{"deadline_monotonic", analysis_deadline_},
            {"enabled", analysis_deadline_ > 0.0},
            {"image_copy_bytes", analysis_image_copy_bytes_},
            {"image_copy_limit_bytes", kAnalysisImageBudget},
            {"samples", analysis_samples_}}},
          {"coalesced", c.coalesced},
          {"disk_limit_mb", disk_limit_bytes_ >> 20},
          {"dropped", c.dropped},
          {"enabled", enabled_},
          {"errors", c.errors},
          {"image_drops", c.image_drops},
          {"last_error", c.last_error},
          {"local_only", true},
          {"metadata_drops", c.metadata_drops},
          {"metadata_limit_bytes", kQueueMetadataLimit},
          {"motion_drops", c.motion_drops},
          {"pending", queue_.pending()},
          {"pending_bytes", queue_.pending_image_bytes()},
          {"pending_metadata_bytes", queue_.pending_metadata_bytes()},
          {"saved", c.saved},
          {"unchanged_images_skipped", c.unchanged_images_skipped}};
}

}  // namespace orv::reports
