// RoundReportRecorder: records noteworthy recognition events of a running board into
// round-report folders. A member of the runtime.
//
// Threads: one thread drives the runtime and calls every member (start, stop, record, the
// analysis window, status_json); record decides at once, without disk access, what is kept and
// queues deep copies. The writer thread "orv-rundenberichte" (background priority) writes the
// queue in order into the folder given at start; it holds the lock only to take an item and to
// book its result. Recording never fails its caller: problems become counters and a code.
//
// Ownership: queued items own their pixels; the reference images of a run share their pixels
// with the caller's images and are only read. stop() waits a bounded time; a writer still busy
// then keeps draining the queue (nothing queued is lost) and is joined by the next start, stop
// or the destructor. The destructor waits for the queue to drain.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <string>
#include <thread>
#include <vector>

#include "reports/motion_sample.h"
#include "reports/report_queue.h"

namespace orv::reports {

inline constexpr std::uint64_t kReferenceImageLimit = 67108864;  // 64 MiB at start
inline constexpr double kAnalysisWindowSeconds = 300.0;
inline constexpr std::uint64_t kAnalysisImageBudget = 134217728;  // 128 MiB per window
inline constexpr std::chrono::milliseconds kStopWaitBound{2000};

class RoundReportRecorder {
 public:
  // Throws "INVALID_REPORT_LIMIT" unless disk_limit_bytes > storage_reserve_bytes.
  RoundReportRecorder(std::uint64_t disk_limit_bytes, std::uint64_t storage_reserve_bytes,
                      std::uint64_t segment_limit_bytes);
  ~RoundReportRecorder();
  RoundReportRecorder(const RoundReportRecorder&) = delete;
  RoundReportRecorder& operator=(const RoundReportRecorder&) = delete;

  // Stops the previous run without waiting for its queue (the writer writes it first), then
  // records into `folder` (UTF-8; empty: recording stays off). Never throws; a failure shows
  // in the status.
  void start(const std::string& folder, nlohmann::json metadata, std::vector<cv::Mat> references);

  // Ends recording and waits up to `bound` for the writer to write every queued item and end.
  // True when it did; false when the writer is still draining in the background.
  bool stop(std::chrono::milliseconds bound = kStopWaitBound);

  // Takes one event ({"status": ..., "result": {...}}) with its camera images and motion
  // samples at monotonic time `now`. Never throws.
  void record(nlohmann::json event, const std::vector<cv::Mat>& images, double now,
              const std::vector<MotionSample>& motion = {});

  // Whether record keeps anything (a folder was given at start and recording did not stop).
  bool recording() const;

  // The "analysis_record" command: opens (or closes) the analysis window. Throws
  // "ROUND_REPORTS_REQUIRED_FOR_ANALYSIS" when asked to open it while recording is off.
  nlohmann::json analysis_record(bool enabled, double now);
  bool analysis_sample_due(double now);
  // An analysis sample of the motion state with the cameras' quarter-size captures.
  void record_analysis_sample(nlohmann::json sample, const std::vector<cv::Mat>& images,
                              double now);

  // The "round_reports" document of the runtime's status.
  nlohmann::json status_json() const;

  // The current run's identity (calling thread); empty before the first start.
  const std::string& run_id() const { return run_id_; }

 private:
  bool due_locked(double now);
  void writer_loop();
  void join_writer();

  const std::uint64_t disk_limit_bytes_;
  const std::uint64_t storage_reserve_bytes_;
  const std::uint64_t segment_limit_bytes_;

  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::thread worker_;                    // calling thread only
  ReportQueue queue_;                     // guarded by lock_
  bool stop_requested_ = false;           // guarded by lock_
  bool enabled_ = false;                  // guarded by lock_
  bool writer_running_ = false;           // guarded by lock_: the writer has not decided to end
  std::shared_ptr<const ReportRun> run_;  // guarded by lock_; null when not recording

  // The analysis window, guarded by lock_.
  double analysis_deadline_ = 0.0;
  double last_analysis_sample_ = -1e30;
  double last_analysis_images_ = -1e30;
  std::uint64_t analysis_image_copy_bytes_ = 0;
  std::uint64_t analysis_samples_ = 0;

  // Calling thread only.
  std::string run_id_;
  std::uint64_t run_serial_ = 0;
};

}  // namespace orv::reports
