/*
 * Decides which events are worth keeping and holds them, within limits on items, image bytes and
 * metadata bytes, until the writer fetches them. admit reserves an item's share of the limits,
 * take hands the item out with the share still reserved, and finish gives it back and books the
 * result. The class does no locking, so its caller has to serialize the calls.
 */
#include "reports/report_queue.h"

#include <chrono>

#include "common/json_out.h"

namespace orv::reports {
namespace {

using nlohmann::json;

// A missing key gives an empty text, but a present value that is not a string throws, which makes
// admit fail.
std::string text_or_empty(const json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end()) return {};
  return it->get<std::string>();
}

// The exact result status is tested before the markers, which may stand anywhere in the key, even
// in the reason or entries. WAIT_DECISION with a reason containing SETTLING therefore gives 0.5,
// not 5.
double repetition_window(const std::string& key, const std::string& result_status) {
  if (result_status == "POSITION_UNRESOLVED" || result_status == "REMOVAL_PENDING" ||
      result_status == "WAIT_DECISION") {
    return 0.5;
  }
  for (const char* marker : {"RECOVERY_WAIT", "EMPTY_PENDING", "SETTLING"}) {
    if (key.find(marker) != std::string::npos) return 5.0;
  }
  return 60.0;
}

std::uint64_t unix_ms_now() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace

// A rough memory figure, not the length of the written text: a flat 64 per value plus string
// capacity and key lengths. {"a":1} counts 64 + 1 + 64 = 129.
std::uint64_t estimate_json_bytes(const json& value) {
  std::uint64_t sum = 64;
  switch (value.type()) {
    case json::value_t::string:
      sum += value.get_ref<const std::string&>().capacity();
      break;
    case json::value_t::object:
      for (auto it = value.begin(); it != value.end(); ++it) {
        sum += it.key().size() + estimate_json_bytes(it.value());
      }
      break;
    case json::value_t::array:
      for (const json& element : value) sum += estimate_json_bytes(element);
      break;
    default:
      break;
  }
  return sum;
}

// The pending totals stay as they are, because items of the previous run may still be queued and
// finish will subtract them.
void ReportQueue::begin_run(std::uint64_t run_serial) {
  run_serial_ = run_serial;
  counters_ = ReportCounters{};
  last_key_.clear();
  last_event_time_ = -1e30;
}

bool ReportQueue::admit(json event, const std::vector<cv::Mat>& images, double now,
                        const std::vector<MotionSample>& motion,
                        std::shared_ptr<const ReportRun> run) {
  if (!event.is_object()) throw std::runtime_error("event is not an object");
  // A copy, so the checks further down still see the full result after parts are erased from the
  // event.
  const json result = event.contains("result") ? event["result"] : json::object();
  const std::string status = text_or_empty(event, "status");
  const std::string result_status = result.is_object() && result.contains("status")
                                        ? result["status"].get<std::string>()
                                        : status;
  const std::string reason = text_or_empty(result, "reason");
  const json entries =
      result.is_object() && result.contains("entries") ? result["entries"] : json::array();
  const std::string key = status + result_status + reason + orv::json::write_compact(entries);

  const bool analysis = status == "ADMIN_MOTION";
  // The comparison is with the last admitted event, and a repetition does not move its time. With
  // a 60 s window and an event admitted at 100, repeats at 130 and 159 are merged and one at 160
  // is admitted.
  if (!analysis && key == last_key_ &&
      now - last_event_time_ < repetition_window(key, result_status)) {
    counters_.coalesced += 1;
    return false;
  }

  std::uint64_t image_bytes = 0;
  for (const cv::Mat& m : images) image_bytes += pixel_bytes(m);
  const std::size_t motion_count = std::min(motion.size(), kMotionSamplesPerEvent);
  std::uint64_t motion_bytes = 0;
  for (std::size_t i = 0; i < motion_count; ++i) motion_bytes += pixel_bytes(motion[i]);

  std::uint64_t metadata = estimate_json_bytes(event) + kItemMetadataAllowance;
  // The subtraction cannot wrap, since an item is admitted only if it fits the remainder. An event
  // that is too large first loses its two optional parts and is measured again.
  if (metadata > kQueueMetadataLimit - pending_metadata_bytes_) {
    if (auto it = event.find("result"); it != event.end() && it->is_object()) {
      it->erase("classic");
      it->erase("snapshot");
    }
    event["diagnostics_omitted_due_to_backpressure"] = true;
    metadata = estimate_json_bytes(event) + kItemMetadataAllowance;
  }
  // The event is lost as a whole here. last_key_ stays untouched, so the same event arriving next
  // is not taken for a repetition of this one.
  if (pending_ >= kQueueItemLimit || metadata > kQueueMetadataLimit - pending_metadata_bytes_) {
    counters_.dropped += 1;
    counters_.metadata_drops += 1;
    return false;
  }

  bool keep_images = false;
  bool keep_motion = false;
  const bool unchanged = (result_status == "READY" || result_status == "ROUND_FULL") &&
                         !(result.is_object() && result.contains("unresolved_entry")) &&
                         !(result.is_object() && result.value("references_changed", false));
  if (unchanged) {
    counters_.unchanged_images_skipped += 1;
    event["images_omitted_unchanged_status"] = true;
  } else if (image_bytes > kQueueImageLimit - pending_image_bytes_) {
    // Only the images are lost; the event itself is still queued, although `dropped` counts it.
    counters_.dropped += 1;
    counters_.image_drops += 1;
    event["images_omitted_due_to_backpressure"] = true;
  } else {
    keep_images = true;
    // Motion gets what the images leave over: with 10 MB free, 6 MB of images and 5 MB of motion,
    // the images stay and the motion goes.
    keep_motion = motion_bytes <= kQueueImageLimit - pending_image_bytes_ - image_bytes;
  }
  if (!motion.empty() && !keep_motion) {
    counters_.motion_drops += 1;
    event["motion_omitted_due_to_backpressure"] = true;
  }

  event["monotonic_seconds"] = now;
  event["utc_unix_ms_observed"] = unix_ms_now();
  // Read after the decisions above, so the figure includes images dropped from this very event.
  event["recorder_dropped"] = counters_.dropped;
  event["recorder_errors"] = counters_.errors;

  RoundReportItem item;
  item.event = std::move(event);
  if (keep_images) {
    item.images.reserve(images.size());
    for (const cv::Mat& m : images) item.images.push_back(m.clone());
    item.image_bytes = image_bytes;
  }
  if (keep_motion) {
    item.motion.reserve(motion_count);
    for (std::size_t i = 0; i < motion_count; ++i) {
      // Copying the sample shares its pixels with the caller; the clones below separate them.
      MotionSample copy = motion[i];
      for (cv::Mat& m : copy.images) m = m.clone();
      item.motion.push_back(std::move(copy));
    }
    item.image_bytes += motion_bytes;
  }
  item.metadata_bytes = metadata;
  item.run = std::move(run);
  const std::uint64_t counted = item.image_bytes;
  queue_.push_back(std::move(item));
  // The totals rise after push_back has succeeded, so an exception before this point leaves
  // nothing reserved that no finish would return.
  pending_image_bytes_ += counted;
  pending_metadata_bytes_ += metadata;
  pending_ += 1;
  // Analysis samples leave the key alone, so a sample between two equal events does not stop them
  // from being merged.
  if (!analysis) {
    last_key_ = key;
    last_event_time_ = now;
  }
  return true;
}

std::optional<RoundReportItem> ReportQueue::take() {
  if (queue_.empty()) return std::nullopt;
  RoundReportItem item = std::move(queue_.front());
  queue_.pop_front();
  return item;
}

// Needed exactly once per taken item, written or failed, with the byte counts admit stored. The
// limits are released for items of any run, the counters change for the current one only.
void ReportQueue::finish(const RoundReportItem& item, const std::string& failure) {
  pending_image_bytes_ -= item.image_bytes;
  pending_metadata_bytes_ -= item.metadata_bytes;
  pending_ -= 1;
  if (!item.run || item.run->serial != run_serial_) return;  // an earlier run's late item
  if (failure.empty()) {
    counters_.saved += 1;
  } else {
    book_error(failure);
  }
}

// The last code stays visible after later successes, until begin_run clears it.
void ReportQueue::book_error(const std::string& code) {
  counters_.errors += 1;
  counters_.last_error = code;
}

}  // namespace orv::reports
