// The round-report recorder's queue: which events are kept, merged away as repetitions or kept
// without their pixels, under fixed limits on items, pixel bytes and metadata. No disk access.
// Not locked itself: the recorder calls every member under its own lock; taken items belong to
// the writer thread.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "reports/motion_sample.h"

namespace orv::reports {

// One run of the recorder as its items and the writer see it: fixed at start, shared, never
// changed afterwards. The reference images share their pixels with the caller's images.
struct ReportRun {
  std::uint64_t serial = 0;  // distinguishes runs of one recorder
  std::string root_folder;   // UTF-8
  std::string run_id;        // wall-clock ms "-" steady-clock ns
  nlohmann::json start_metadata = nlohmann::json::object();
  std::vector<cv::Mat> references;
  std::uint64_t disk_limit_bytes = 0;
  std::uint64_t storage_reserve_bytes = 0;
  std::uint64_t segment_limit_bytes = 0;
};

// One queued event: the stamped event document with deep copies of the pixels it keeps.
struct RoundReportItem {
  nlohmann::json event;
  std::vector<cv::Mat> images;       // first camera first; empty when omitted
  std::vector<MotionSample> motion;  // at most six; empty when omitted
  std::uint64_t image_bytes = 0;     // pixels counted against the image budget
  std::uint64_t metadata_bytes = 0;  // estimate of the event plus the per-item allowance
  std::shared_ptr<const ReportRun> run;
};

struct ReportCounters {
  std::uint64_t saved = 0;
  std::uint64_t dropped = 0;
  std::uint64_t errors = 0;
  std::uint64_t coalesced = 0;
  std::uint64_t image_drops = 0;
  std::uint64_t motion_drops = 0;
  std::uint64_t metadata_drops = 0;
  std::uint64_t unchanged_images_skipped = 0;
  std::string last_error;
};

inline constexpr std::size_t kQueueItemLimit = 256;
inline constexpr std::uint64_t kQueueMetadataLimit = 8388608;  // 8 MiB
inline constexpr std::uint64_t kItemMetadataAllowance = 2048;
inline constexpr std::uint64_t kQueueImageLimit = 67108864;  // 64 MiB
inline constexpr std::size_t kMotionSamplesPerEvent = 6;

// Rough memory of a queued JSON value: 64 per value, plus a text's capacity, an object's key
// lengths and the estimates of all members or elements.
std::uint64_t estimate_json_bytes(const nlohmann::json& value);

class ReportQueue {
 public:
  // A new run: counters and the repetition memory start again; pending items stay and are
  // booked, but only the current run's items count as saved or failed.
  void begin_run(std::uint64_t run_serial);

  // Admits one event. Sheds load in the order repetitions, unchanged images, images, motion
  // samples, whole events. The caller's images are deep-copied. Returns whether it was queued.
  // Throws on a malformed event (the recorder books that as an enqueue failure).
  bool admit(nlohmann::json event, const std::vector<cv::Mat>& images, double now,
             const std::vector<MotionSample>& motion, std::shared_ptr<const ReportRun> run);

  // The oldest item, still counted as pending until `finish`.
  std::optional<RoundReportItem> take();

  // Books a taken item: an empty failure code is a saved item.
  void finish(const RoundReportItem& item, const std::string& failure);

  void book_error(const std::string& code);

  bool empty() const { return queue_.empty(); }
  const ReportCounters& counters() const { return counters_; }
  std::uint64_t pending() const { return pending_; }
  std::uint64_t pending_image_bytes() const { return pending_image_bytes_; }
  std::uint64_t pending_metadata_bytes() const { return pending_metadata_bytes_; }

 private:
  std::deque<RoundReportItem> queue_;
  ReportCounters counters_;
  std::uint64_t run_serial_ = 0;
  std::uint64_t pending_ = 0;
  std::uint64_t pending_image_bytes_ = 0;
  std::uint64_t pending_metadata_bytes_ = 0;
  std::string last_key_;
  double last_event_time_ = -1e30;
};

}  // namespace orv::reports
