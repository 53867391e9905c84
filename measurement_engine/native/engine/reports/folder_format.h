// The round-report folder on disk: segment folders "orv-<run>-<segment>" of at most 48 events
// with "manifest.json", the run's reference images and per-event files, "latest-3d.rgb", and
// the pruning that keeps the owned segment folders under the size limit.
//
// RoundReportWriter belongs to the recorder's writer thread: one object per run, used by that
// thread only. The free functions work on their arguments only; any thread may call them.
// Pruning opens every candidate folder without following links, checks ownership on the opened
// folder and deletes relative to it: a link or a folder of another program is never touched.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "reports/report_queue.h"

namespace orv::reports {

inline constexpr std::uint32_t kEventsPerSegment = 48;
inline constexpr const char* kManifestSchema = "orvane-round-evidence-v1";

// Whether the last path component is a file name of a segment folder.
bool is_report_file_name(const std::string& path);

// Whether the folder is a segment folder written by this format (and may be deleted): not a
// link, a directory named orv-N-N-N, holding only regular report files, among them a manifest
// of this schema.
bool is_owned_run_folder(const std::string& path);

// Pruning order: numeric parts compared as numbers, oldest run and segment first.
bool compare_run_folder_names(const std::string& a, const std::string& b);

// Writes "latest-3d.rgb" ("V3D1", width, height, RGB rows) through "latest-3d.tmp" in the folder.
// False when the temporary file could not be written (the previous file stays).
bool write_latest_3d_rgb(const std::string& folder, const cv::Mat& bgr);

class RoundReportWriter {
 public:
  explicit RoundReportWriter(std::shared_ptr<const ReportRun> run);

  const ReportRun& run() const { return *run_; }

  // Writes one item into the current segment, opening a new one when needed. Throws a
  // std::runtime_error whose text is a "REPORT_" code or the system's failure text; files
  // already written stay.
  void write_item(RoundReportItem& item);

  // Deletes the oldest owned segment folders (never the current one) until the owned total is
  // at most disk limit - reserve; throws "REPORT_STORAGE_LIMIT" when that is not reachable.
  void enforce_storage_limit();

  void write_report_png(const std::string& path, const cv::Mat& image);
  void write_report_json(const std::string& path, const nlohmann::json& document);

  const std::string& segment_path() const { return segment_path_; }
  std::int32_t segment_number() const { return segment_number_; }

 private:
  void open_segment();
  // Keeps what the next events' pictures read of `images` (and as the baseline too).
  void remember_images(const std::vector<cv::Mat>& images, bool baseline);
  void describe_segment();
  std::string file_path(const std::string& name) const;

  std::shared_ptr<const ReportRun> run_;
  std::string segment_path_;  // empty: none yet
  bool segment_described_ = true;  // its manifest and references are written
  std::uint64_t segment_bytes_ = 0;
  std::int32_t segment_number_ = 0;
  std::uint32_t segment_events_ = 0;
  // What the next events' pictures read of the earlier ones (see PictureInputs): the grey of the
  // last event's images and of the last baseline, and the last event's images at the dump's
  // panel size. The events' own images go with their items.
  std::vector<cv::Mat> previous_images_;
  std::vector<cv::Mat> previous_panels_;
  std::vector<cv::Mat> baseline_images_;
  nlohmann::json last_calibrations_;  // null until an event result carried three
};

}  // namespace orv::reports
