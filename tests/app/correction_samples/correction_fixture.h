// CorrectionFixture: the account "anna" (id 42) signed in at the cloud double, its stored
// session and CloudState, its profile folder sharing correction samples, a correction queue and a
// CorrectionWorker on a manual clock that a test runs pass by pass on its own thread. Helpers
// write hand-made round reports (for the edge cases) and run tools/round_reports, which writes
// real ones through the library's runtime (once per test program, shared).
#pragma once

#include "cloud/cloud_fixture.h"
#include "cloud/sign_in.h"
#include "core/ids.h"
#include "correction_samples/outbox.h"
#include "correction_samples/queue.h"
#include "preferences/preferences.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace orv::testing {

using core::json::Json;
namespace fs = std::filesystem;

inline constexpr const char* kPendingPath = "/api/correction-evidence/pending";
inline constexpr const char* kFilePath = "/api/board-reports/file";
inline constexpr const char* kReceiptPath = "/api/correction-evidence/receipt";

// An incoming request of the web game for the account 42.
inline Json correction_message(const std::string& correction_id, const std::string& engine_id = "1:1:77-1",
                               const std::string& old_segment = "T20", const std::string& new_segment = "S20") {
  return Json{{"type", "board_correction_evidence"},
              {"ownerId", "42"},
              {"engineId", engine_id},
              {"correctionId", correction_id},
              {"oldSegment", old_segment},
              {"newSegment", new_segment},
              {"gameId", 1001}};
}

// The double's correction faults, one at a time.
inline cloud_double::CorrectionFaults refused_uploads(int status, std::string file = {}) {
  cloud_double::CorrectionFaults faults;
  faults.upload_status = status;
  faults.upload_file = std::move(file);
  return faults;
}
inline cloud_double::CorrectionFaults short_byte_counts() {
  cloud_double::CorrectionFaults faults;
  faults.short_byte_count = true;
  return faults;
}
inline cloud_double::CorrectionFaults receipt_answering(std::string status, bool other_id = false) {
  cloud_double::CorrectionFaults faults;
  faults.receipt_status = std::move(status);
  faults.receipt_other_id = other_id;
  return faults;
}

// A hand-made round-report event: the entry is the last of result.entries.
struct ReportEvent {
  std::string stem = "event-1";
  std::uint64_t event = 1;
  std::uint64_t round = 1;
  Json entry = Json{{"id", 1},
                    {"bouncer", false},
                    {"field", {{"selected_field", "T20"}, {"nominal_field", "T20"}}},
                    {"board_xy_nominal_mm", Json::array({2.0, -103.0})}};
  int images = 3;                  // elements of "images"
  std::vector<int> pngs{1, 2, 3};  // camera pictures written
};

// The homography of camera n of the hand-made reports: a plain scale and shift.
inline Json test_homography(int n) {
  return Json::array(
      {Json::array({2.0 + n, 0.1, 640.0}), Json::array({0.05, 2.5, 360.0}), Json::array({0.0001 * n, 0.0002, 1.0})});
}

inline void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A segment folder as the recorder writes it, with a manifest of `session` and the events.
inline fs::path hand_made_report(const fs::path& reports, const std::string& folder, const std::string& session,
                                 const std::vector<ReportEvent>& events, Json manifest_extra = Json::object()) {
  const fs::path dir = reports / folder;
  Json manifest{{"schema", "orvane-round-evidence-v1"},
                {"evidence_session", session},
                {"width", 1280},
                {"height", 720},
                {"calibrations", Json::array({test_homography(1), test_homography(2), test_homography(3)})}};
  manifest.update(manifest_extra);
  write_file(dir / "manifest.json", manifest.dump(2));
  for (int r = 1; r <= 3; ++r) write_file(dir / ("reference-" + std::to_string(r) + ".png"), "reference png");
  for (const ReportEvent& e : events) {
    Json entry = e.entry;
    entry["event"] = e.event;
    entry["round"] = e.round;
    Json images = Json::array();
    for (int i = 0; i < e.images; ++i) images.push_back(e.stem + "-cam-" + std::to_string(i + 1) + ".png");
    const Json event{{"status", "DETECTION"},
                     {"capture_times", Json::array({1.5, 1.5, 1.5})},
                     {"sequences", Json::array({7, 7, 7})},
                     {"images", images},
                     {"result", {{"status", "DART_CANDIDATE"}, {"entries", Json::array({entry})}}}};
    write_file(dir / (e.stem + ".json"), event.dump(2));
    for (int n : e.pngs)
      write_file(dir / (e.stem + "-cam-" + std::to_string(n) + ".png"), "png of camera " + std::to_string(n));
    write_file(dir / (e.stem + "-view.jpg"), "view jpg");
  }
  return dir;
}

// What tools/round_reports wrote: its report root and its printed summary.
struct RealReports {
  fs::path root;
  Json summary;  // seed, width, height, segments, darts (the DART_CANDIDATE results)
};

// Runs tools/round_reports once per test program (a rendered round through the library's
// runtime, about a minute at most under a sanitizer) into a folder kept until the program ends.
// A tool that has not finished in three minutes fails the test, well inside its time-out.
inline const RealReports& real_reports(const std::string& session = "4242-1700000000000000000-1") {
  static RealReports* made = [&] {
    auto* reports = new RealReports;
    char pattern[] = "/tmp/orv-real-reports-XXXXXX";
    const fs::path folder = ::mkdtemp(pattern);
    reports->root = folder / "round-reports";
    ChildProcess tool({ORV_ROUND_REPORTS_PATH, "--out", reports->root.string(), "--session", session}, {}, folder);
    const auto status = tool.wait_for(std::chrono::minutes(3));
    EXPECT_TRUE(status) << "round_reports did not finish in three minutes: " << tool.err();
    EXPECT_EQ(status, 0) << tool.err();
    auto parsed = core::json::parse(tool.out());
    EXPECT_TRUE(parsed.ok()) << tool.out() << tool.err();
    if (parsed.ok()) reports->summary = *parsed;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(made->root.parent_path(), ec);
    });
    return reports;
  }();
  return *made;
}

// Copies a report root into `reports` (a profile's "round-reports").
inline void copy_reports(const fs::path& from, const fs::path& reports) {
  fs::create_directories(reports);
  fs::copy(from, reports, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

class CorrectionFixture : public CloudFixture {
 protected:
  void SetUp() override {
    CloudFixture::SetUp();
    if (HasFatalFailure()) return;  // the double or the sign-in did not come up
    cloud::HttpClient client(setup_.endpoint, cloud::session_http_options());
    auto who = cloud::sign_in(cloud::SignInRequest("anna", "geheim", false), setup_, client, *state_, *stop_);
    ASSERT_TRUE(who.ok() && who->has_value()) << (who.ok() ? "stopped" : who.error().text());
    auto profile = preferences::profile_dir(setup_.data_dir, "42");
    ASSERT_TRUE(profile.ok());
    profile_ = *profile;
    share(true);
    worker_ = std::make_unique<correction_samples::CorrectionWorker>(
        correction_samples::CorrectionSetup{setup_, corrections_, state_, stop_});
  }

  // A correction thread a test started ends before the double goes.
  void TearDown() override {
    stop_->store(true);
    CloudFixture::TearDown();
  }

  void share(bool on) {
    ASSERT_TRUE(preferences::write_preferences(profile_, Json{{"share_correction_samples", on}}).ok());
  }
  fs::path outbox() const { return profile_ / "correction-outbox"; }
  fs::path reports() const { return profile_ / "round-reports"; }
  static std::string key(const std::string& correction_id) { return correction_samples::correction_key(correction_id); }
  Json status() const { return corrections_->status_json(); }
  // The files the cloud received for a key, in arrival order.
  std::vector<std::string> arrivals(const std::string& correction_id) const {
    for (const auto& upload : cloud_->correction_uploads()) {
      if (upload.key == key(correction_id)) return upload.arrivals;
    }
    return {};
  }
  // One pass of the loop after the request was queued: what pass() does once a request ends its
  // wait (a request the queue refused leaves the pass without one instead of waiting).
  void pass_with(const Json& message) {
    corrections_->queue_request("42", message);
    take_and_handle();
  }
  void take_and_handle() { worker_->handle(corrections_->take(*clock_, clock_->now(), *stop_)); }
  // A pass that takes no request (the queue is empty): handle() without waiting.
  void idle_pass() { worker_->handle(std::nullopt); }
  std::vector<std::string> names_in(const fs::path& folder) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::shared_ptr<delivery::SharedCloudState> state_ = std::make_shared<delivery::SharedCloudState>();
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<correction_samples::CorrectionState> corrections_ =
      std::make_shared<correction_samples::CorrectionState>();
  fs::path profile_;
  std::unique_ptr<correction_samples::CorrectionWorker> worker_;
};

}  // namespace orv::testing
