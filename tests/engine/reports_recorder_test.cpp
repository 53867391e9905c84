// The recorder's life cycle and writer thread: start and stop, status counts against what is on
// disk, the bounded stop, the analysis window, the writer's name and priority.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>

#include "common/thread_name.h"
#include "reports/recorder.h"
#include "reports_test_support.h"
#include "test_support.h"

namespace orv::reports {
namespace {

using nlohmann::json;
using orv::testing::dart_event;
using orv::testing::error_of;
using orv::testing::read_json;
using orv::testing::segment_folders;
using orv::testing::TempFolder;
using orv::testing::wait_drained;
namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1048576;

// The result is built directly in the variable of the caller, since C++17 elides the copy for a
// returned temporary. The first value is the disk limit, which the status reports as 32 MB, and it
// has to be greater than the second.
RoundReportRecorder small_recorder() {
  return RoundReportRecorder(32 * kMiB, 16 * kMiB, 64 * kMiB);
}

// Noise compresses badly, which makes the pictures costly to write, and the seed makes them
// repeatable. A new matrix is created in each pass because push_back shares the pixels; filling
// one matrix repeatedly would leave all entries showing the last picture.
std::vector<cv::Mat> noise_images(int width, int height, int seed, int count = 3) {
  std::vector<cv::Mat> all;
  cv::RNG rng(static_cast<std::uint64_t>(seed));
  for (int i = 0; i < count; ++i) {
    cv::Mat m(height, width, CV_8UC3);
    rng.fill(m, cv::RNG::UNIFORM, 0, 255);
    all.push_back(m);
  }
  return all;
}

// Adds up the event files over all segment folders, and so over all runs below the root. Checking
// the extension as well leaves out the pictures, whose names also begin with the event number,
// such as event-3-cam-1.png.
std::size_t event_files(const fs::path& root) {
  std::size_t n = 0;
  for (const fs::path& segment : segment_folders(root)) {
    for (const auto& e : fs::directory_iterator(segment)) {
      const std::string name = e.path().filename();
      if (name.rfind("event-", 0) == 0 && e.path().extension() == ".json") ++n;
    }
  }
  return n;
}

TEST(ReportRecorder, LimitsMustLeaveRoomAboveTheReserve) {
  EXPECT_EQ(error_of([] { RoundReportRecorder r(100, 100, 10); }), "INVALID_REPORT_LIMIT");
  EXPECT_EQ(error_of([] { RoundReportRecorder r(100, 200, 10); }), "INVALID_REPORT_LIMIT");
  // One byte above the reserve is enough, so the comparison is strict.
  EXPECT_EQ(error_of([] { RoundReportRecorder r(101, 100, 10); }), "(no error)");
}

TEST(ReportRecorder, WithoutAFolderNothingIsRecordedAndAnalysisIsRefused) {
  RoundReportRecorder recorder = small_recorder();
  recorder.start("", json::object(), {});
  // Recording while disabled is silently ignored: the event is neither queued nor counted, and the
  // caller gets no exception.
  recorder.record(dart_event("T20"), {}, 1.0);
  const json status = recorder.status_json();
  EXPECT_EQ(status["enabled"], false);
  EXPECT_EQ(status["pending"], 0u);
  EXPECT_EQ(status["saved"], 0u);
  EXPECT_EQ(status["local_only"], true);
  EXPECT_EQ(status["disk_limit_mb"], 32u);
  EXPECT_EQ(status["metadata_limit_bytes"], 8388608u);
  // Switching the analysis on needs a recorder that is running, whereas switching it off is
  // accepted in any case and returns the same kind of reply.
  EXPECT_EQ(error_of([&] { recorder.analysis_record(true, 1.0); }),
            "ROUND_REPORTS_REQUIRED_FOR_ANALYSIS");
  EXPECT_EQ(recorder.analysis_record(false, 1.0), (json{{"duration_seconds", 300},
                                                        {"enabled", false},
                                                        {"image_copy_budget_bytes", 134217728u}}));
}

TEST(ReportRecorder, ReferenceImagesAreLimitedTo64MiB) {
  TempFolder root;
  RoundReportRecorder recorder = small_recorder();
  // Three full-HD references take 3 x 1920 x 1080 x 3 = 18,662,400 bytes, well below the limit.
  recorder.start(
      root.path().string(), json::object(),
      {cv::Mat(1080, 1920, CV_8UC3), cv::Mat(1080, 1920, CV_8UC3), cv::Mat(1080, 1920, CV_8UC3)});
  EXPECT_EQ(recorder.status_json()["enabled"], true);

  // 67,108,865 bytes: one above the limit.
  recorder.start(root.path().string(), json::object(),
                 {cv::Mat(1, 67108864, CV_8UC1), cv::Mat(1, 1, CV_8UC1)});
  const json status = recorder.status_json();
  EXPECT_EQ(status["enabled"], false);
  EXPECT_EQ(status["errors"], 1u);
  EXPECT_EQ(status["last_error"], "REPORT_REFERENCE_MEMORY_LIMIT");
  recorder.record(dart_event("T20"), {}, 1.0);
  EXPECT_EQ(recorder.status_json()["pending"], 0u);
}

TEST(ReportRecorder, StatusCountsMatchWhatWasWrittenAndDropped) {
  TempFolder root;
  RoundReportRecorder recorder = small_recorder();
  recorder.start(root.path().string(), json::object(), {});
  const auto images = noise_images(64, 36, 1);
  const json ready = {{"status", "READY"}, {"result", {{"status", "READY"}}}};
  recorder.record(dart_event("T20"), images, 1.0);
  recorder.record(dart_event("T20"), images, 2.0);  // repetition
  recorder.record(dart_event("S5"), images, 3.0);
  recorder.record(ready, images, 4.0);                                // unchanged board: no images
  recorder.record(ready, images, 5.0);                                // repetition
  // The queue throws on an event that is not an object. The recorder catches this, so the caller
  // is not disturbed and it appears as one error, not as a drop.
  recorder.record(json::array({"not", "an", "event"}), images, 6.0);  // enqueue failure
  recorder.record({{"status", "TAKEOUT"}}, {}, 7.0);
  // Stopping waits for the writer, so the counters and the files compared below are final.
  ASSERT_TRUE(recorder.stop(std::chrono::seconds(20)));

  const json status = recorder.status_json();
  EXPECT_EQ(status["saved"], 4u);
  EXPECT_EQ(event_files(root.path()), 4u);
  EXPECT_EQ(status["coalesced"], 2u);
  EXPECT_EQ(status["unchanged_images_skipped"], 1u);
  EXPECT_EQ(status["errors"], 1u);
  EXPECT_EQ(status["last_error"], "REPORT_ENQUEUE_FAILED");
  EXPECT_EQ(status["dropped"], 0u);
  EXPECT_EQ(status["pending"], 0u);
  EXPECT_EQ(status["pending_bytes"], 0u);
  EXPECT_EQ(status["pending_metadata_bytes"], 0u);
  EXPECT_EQ(status["enabled"], false);

  const fs::path segment = segment_folders(root.path()).at(0);
  // Numbers are given to admitted events only: T20 is 1, S5 is 2, the unchanged board is 3 and the
  // takeout is 4. The repetitions and the failed event leave no gaps.
  const json unchanged = read_json(segment / "event-3.json");
  EXPECT_EQ(unchanged["images_omitted_unchanged_status"], true);
  EXPECT_EQ(unchanged["images"], json::array());
  EXPECT_FALSE(fs::exists(segment / "event-3-cam-1.png"));
  // The stamp of the takeout carries the enqueue failure before it.
  EXPECT_EQ(read_json(segment / "event-4.json")["recorder_errors"], 1u);

  // A new run starts its counters again.
  recorder.start(root.path().string(), json::object(), {});
  EXPECT_EQ(recorder.status_json()["saved"], 0u);
  EXPECT_EQ(recorder.status_json()["errors"], 0u);
  EXPECT_EQ(recorder.status_json()["last_error"], "");
}

TEST(ReportRecorder, WriterNamesItselfAndRunsAtBackgroundPriority) {
  TempFolder root;
  RoundReportRecorder recorder = small_recorder();
  recorder.start(root.path().string(), json::object(), {});
  recorder.record(dart_event("T20"), {}, 1.0);
  // The writer must have handled an item before its name is looked up, otherwise the thread might
  // not have named itself yet.
  ASSERT_TRUE(wait_drained(recorder));
  pid_t writer = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string comm = orv::testing::read_text(task.path() / "comm");
    // The kernel ends the comm file with a newline, which would spoil the comparison.
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == "orv-rundenberic") writer = std::stoi(task.path().filename());
  }
  // Must be an assertion that ends the test, since getpriority takes 0 to mean the caller and
  // would go on to report on the wrong thread.
  ASSERT_NE(writer, 0) << "the kernel keeps the first 15 bytes of the name";
  EXPECT_EQ(orv::runtime::registered_thread_name(writer), "orv-rundenberichte");
  // A return of -1 can be a valid priority, so errno is the sole sign of a failure and has to be
  // cleared first.
  errno = 0;
  // On Linux the nice value belongs to the single thread, so a thread id can be passed where a
  // process id is expected.
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(writer)), 10);
  EXPECT_EQ(errno, 0);
  recorder.stop();
}

TEST(ReportRecorder, StopWaitsABoundedTimeAndTheWriterStillWritesEverything) {
  TempFolder root;
  // Room for everything; two images per event keep the event pictures out of it.
  RoundReportRecorder recorder(512 * kMiB, 16 * kMiB, 64 * kMiB);
  recorder.start(root.path().string(), json::object(), {});
  const int count = 60;
  for (int i = 0; i < count; ++i) {
    recorder.record(dart_event("S" + std::to_string(i)), noise_images(160, 90, i, 2), i);
  }
  // Has to be read before the second start, after which run_id returns the id of the new run.
  const std::string first_run = recorder.run_id();
  // Stop returns while the writer is still busy (it waited its millisecond, not for the queue).
  const bool drained = recorder.stop(std::chrono::milliseconds(1));
  EXPECT_FALSE(drained) << "sixty items cannot be written in a millisecond";
  EXPECT_GT(recorder.status_json()["pending"], 0u);
  EXPECT_EQ(recorder.status_json()["enabled"], false);
  recorder.record(dart_event("after stop"), {}, 100.0);  // refused while stopped

  // A new run while the old queue still drains: the old items keep their run's folder.
  recorder.start(root.path().string(), json::object(), {});
  recorder.record(dart_event("second run"), {}, 200.0);
  // This stop has to outlast the rest of the first queue too, because both runs go through the
  // same writer. The long limit allows for sixty events with noise pictures.
  ASSERT_TRUE(recorder.stop(std::chrono::seconds(120)));
  // Sixty events of the first run plus one of the second. The event recorded between stop and
  // start would make it 62 if it had been accepted.
  EXPECT_EQ(event_files(root.path()), static_cast<std::size_t>(count + 1));
  EXPECT_EQ(recorder.status_json()["saved"], 1u) << "only the second run's item counts in it";
  EXPECT_EQ(recorder.status_json()["pending"], 0u);
  const fs::path old_segment = root.path() / ("orv-" + first_run + "-2");
  EXPECT_TRUE(fs::exists(old_segment / "event-12.json"));
  // Event and segment numbers begin at 1 again in the new run.
  EXPECT_TRUE(fs::exists(root.path() / ("orv-" + recorder.run_id() + "-1") / "event-1.json"));
}

TEST(ReportRecorder, DestructionWritesWhatIsStillQueued) {
  TempFolder root;
  {
    // The inner scope destroys the recorder before the files are counted, while the temporary
    // folder outside it lives on. The destructor therefore has to wait for the writer, as the stop
    // with zero milliseconds does not.
    RoundReportRecorder recorder = small_recorder();
    recorder.start(root.path().string(), json::object(), {});
    for (int i = 0; i < 20; ++i) {
      recorder.record(dart_event("S" + std::to_string(i)), noise_images(320, 180, i), i);
    }
    recorder.stop(std::chrono::milliseconds(0));
  }
  EXPECT_EQ(event_files(root.path()), 20u);
}

TEST(ReportRecorder, AnalysisWindowSamplesAtMostEveryThirdSecondWithinItsBudget) {
  TempFolder root;
  RoundReportRecorder recorder = small_recorder();
  recorder.start(root.path().string(), json::object(), {});
  const json reply = recorder.analysis_record(true, 1000.0);
  EXPECT_EQ(reply["enabled"], true);
  EXPECT_EQ(reply["duration_seconds"], 300);

  const std::vector<cv::Mat> quarter = {cv::Mat(180, 320, CV_8UC3), cv::Mat(180, 320, CV_8UC3),
                                        cv::Mat(180, 320, CV_8UC3)};
  struct Step {
    double now;
    bool due;
  };
  // Samples every third second at most; images every half second at most.
  const Step steps[] = {{1000.0, true},  {1000.2, false}, {1000.34, true},
                        {1000.5, false}, {1000.7, true},  {1001.1, true}};
  int taken = 0;
  for (const Step& s : steps) {
    EXPECT_EQ(recorder.analysis_sample_due(s.now), s.due) << s.now;
    if (s.due) {
      recorder.record_analysis_sample({{"n", taken}}, quarter, s.now);
      ++taken;
    }
  }
  const json status = recorder.status_json()["admin_analysis"];
  EXPECT_EQ(status["samples"], 4u);
  EXPECT_EQ(status["enabled"], true);
  // The window opened at 1000.0 and lasts 300 s. It does not move along with later samples.
  EXPECT_EQ(status["deadline_monotonic"], 1300.0);
  // Images at 1000.0, 1000.7 (1000.34 is too soon after the first) and 1001.1 is too soon.
  EXPECT_EQ(status["image_copy_bytes"], 2u * 3 * 180 * 320 * 3);
  EXPECT_EQ(status["image_copy_limit_bytes"], 134217728u);

  // After 300 s the next due test closes the window.
  EXPECT_FALSE(recorder.analysis_sample_due(1300.0));
  EXPECT_EQ(recorder.status_json()["admin_analysis"]["enabled"], false);
  // Arrives after the window has closed and is ignored, which is why four items are saved below
  // and not five.
  recorder.record_analysis_sample({{"late", true}}, quarter, 1300.5);
  ASSERT_TRUE(recorder.stop(std::chrono::seconds(20)));
  EXPECT_EQ(recorder.status_json()["saved"], 4u);

  const fs::path segment = segment_folders(root.path()).at(0);
  // This is the sample from 1000.34. Its images were held back by the half-second spacing, so the
  // item must not claim that the budget ran out.
  const json held = read_json(segment / "event-2.json");
  EXPECT_EQ(held["analysis_images_budget_exhausted"], false);
  EXPECT_EQ(held["images"], json::array());
  EXPECT_EQ(read_json(segment / "event-3.json")["images"].size(), 3u);
}

TEST(ReportRecorder, AnalysisImagesStopAtTheWindowBudget) {
  TempFolder root;
  // A regular file cannot have a folder below it, so creating the report folder underneath fails
  // whatever the permissions of the user are.
  orv::testing::write_text(root.path() / "plain-file", "x");
  RoundReportRecorder recorder(600 * kMiB, 16 * kMiB, 64 * kMiB);
  // An unwritable folder: the items fail at once, which is all this test needs of the writer.
  recorder.start((root.path() / "plain-file" / "reports").string(), json::object(), {});
  recorder.analysis_record(true, 0.0);
  const std::vector<cv::Mat> big = {cv::Mat(1, 50 * 1048576, CV_8UC1)};  // 50 MiB
  recorder.record_analysis_sample({}, big, 1.0);
  recorder.record_analysis_sample({}, big, 2.0);
  recorder.record_analysis_sample({}, big, 3.0);  // 150 MiB would exceed 128 MiB
  // Two sets make 104,857,600 bytes. The third would reach 157,286,400 against a limit of
  // 134,217,728, so it is left out and the count stays where it was.
  EXPECT_EQ(recorder.status_json()["admin_analysis"]["image_copy_bytes"], 100u * 1048576);
  recorder.stop(std::chrono::seconds(0));
  // Switching off must also work after the recorder has been stopped; an exception here would fail
  // the test.
  recorder.analysis_record(false, 4.0);
}

}  // namespace
}  // namespace orv::reports
