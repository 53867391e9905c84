// The round-report folder on disk: segments and manifests, event files, pruning of owned
// folders only, collisions with foreign folders and the raw 3-D file.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <cstring>
#include <map>
#include <opencv2/imgproc.hpp>

#include "common/json_out.h"
#include "reports/folder_format.h"
#include "reports/recorder.h"
#include "reports_test_support.h"

namespace orv::reports {
namespace {

using nlohmann::json;
using orv::testing::dart_event;
using orv::testing::folder_bytes;
using orv::testing::read_json;
using orv::testing::read_text;
using orv::testing::segment_folder;
using orv::testing::segment_folders;
using orv::testing::sparse_file;
using orv::testing::TempFolder;
using orv::testing::wait_drained;
using orv::testing::write_text;
namespace fs = std::filesystem;

// Runs the round-report recorder on temporary folders and checks what reaches the disk, then tests
// the folder rules as plain functions. The recorder tests start a run, hand over events and wait
// with stop or wait_drained before they look, because the queue is written apart from the calls
// that fill it. Segment folders are named from the run id and a segment number, so expected paths
// can be built once start has returned. The last tests call the name order, the ownership check
// and the 3-D file writer directly.
constexpr std::uint64_t kMiB = 1048576;

// One picture per camera at the 64 × 36 size given in run_metadata. The first channel carries
// `value` and the second the camera index times 40, so the three pictures differ.
std::vector<cv::Mat> small_images(int value) {
  std::vector<cv::Mat> all;
  for (int i = 0; i < 3; ++i) all.emplace_back(36, 64, CV_8UC3, cv::Scalar(value, i * 40, 90));
  return all;
}

// Two entries are planted: the manifest must show its own schema name and local_only true whatever
// is given here, while engine_version has to come through.
json run_metadata() {
  return {{"width", 64},
          {"height", 36},
          {"fps", 30},
          {"engine_version", "test"},
          {"schema", "overwritten"},
          {"local_only", false}};
}

// Small limits skip the event view and dump images (they need a 64 MiB disk limit).
RoundReportRecorder small_recorder() {
  // The arguments are the disk limit, the reserve held back from it and the limit of one segment.
  // Pruning works down to the first minus the second, here 32 − 16 = 16 MiB.
  return RoundReportRecorder(32 * kMiB, 16 * kMiB, 64 * kMiB);
}

// A segment takes 48 events, so the 49th opens the second segment, where the event numbers start
// again at 1. It was recorded with index 48 and is recognised there by S48 and 48.0 seconds.
TEST(ReportFolder, FortyNineCandidatesFillOneSegmentAndOpenASecondWithItsOwnManifest) {
  TempFolder root;
  RoundReportRecorder recorder = small_recorder();
  recorder.start(root.path().string(), run_metadata(), small_images(200));
  for (int i = 0; i < 49; ++i) {
    recorder.record(dart_event("S" + std::to_string(i)), small_images(i), i);
  }
  ASSERT_TRUE(recorder.stop(std::chrono::seconds(20)));
  EXPECT_EQ(recorder.status_json()["saved"], 49u);

  const std::string run = recorder.run_id();
  const auto segments = segment_folders(root.path());
  ASSERT_EQ(segments.size(), 2u);
  const fs::path first = root.path() / ("orv-" + run + "-1");
  const fs::path second = root.path() / ("orv-" + run + "-2");
  for (int n = 1; n <= 48; ++n) {
    EXPECT_TRUE(fs::exists(first / ("event-" + std::to_string(n) + ".json"))) << n;
  }
  EXPECT_FALSE(fs::exists(first / "event-49.json"));
  EXPECT_TRUE(fs::exists(second / "event-1.json"));
  EXPECT_FALSE(fs::exists(second / "event-2.json"));

  // Both segments must stand on their own, so the second repeats the manifest and the three
  // reference pictures.
  for (const auto& [folder, segment] : {std::pair{first, 1}, std::pair{second, 2}}) {
    SCOPED_TRACE(folder.string());
    const std::string text = read_text(folder / "manifest.json");
    const json manifest = json::parse(text);
    // Two-space indentation with keys in ascending order: our own writer's output exactly.
    EXPECT_EQ(text, manifest.dump(2));
    EXPECT_EQ(text.substr(0, 4), "{\n  ");
    EXPECT_EQ(manifest["schema"], "orvane-round-evidence-v1");
    EXPECT_EQ(manifest["run"], run);
    EXPECT_EQ(manifest["segment"], segment);
    EXPECT_EQ(manifest["image_space"], "RECTIFIED_CAPTURE");
    EXPECT_EQ(manifest["local_only"], true);
    EXPECT_EQ(manifest["engine_version"], "test");
    EXPECT_TRUE(manifest["references"].is_string());
    for (int i = 1; i <= 3; ++i) {
      EXPECT_TRUE(fs::exists(folder / ("reference-" + std::to_string(i) + ".png")));
    }
    EXPECT_TRUE(is_owned_run_folder(folder.string()));
  }

  const json event = read_json(second / "event-1.json");
  EXPECT_EQ(read_text(second / "event-1.json"), event.dump(2));
  EXPECT_EQ(event["result"]["entries"][0]["field"]["selected_field"], "S48");
  EXPECT_EQ(event["images"],
            json::array({"event-1-cam-1.png", "event-1-cam-2.png", "event-1-cam-3.png"}));
  // Neither motion samples nor calibrations were given, yet both keys are present: an empty array
  // for the first, null for the second.
  EXPECT_EQ(event["motion_frames"], json::array());
  EXPECT_TRUE(event["calibrations"].is_null());
  EXPECT_TRUE(event["utc_unix_ms_written"].is_number_unsigned());
  EXPECT_EQ(event["monotonic_seconds"], 48.0);
}

// Reads the inotify events of a folder until `last` closes after writing.
std::vector<std::string> closed_files(int fd, const std::string& last) {
  // Names are kept in the order in which the files were closed. If `last` does not appear within
  // 20 s, the names so far are returned, so the caller's check of the last element fails instead
  // of the test hanging.
  std::vector<std::string> order;
  alignas(inotify_event) char buffer[8192];
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // The descriptor is non-blocking, so a read with nothing pending fails at once. The short
    // sleep keeps the loop from spinning while the deadline is still tested.
    if (n <= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      if (e->len > 0) {
        order.emplace_back(e->name);
        if (order.back() == last) return order;
      }
      // Records vary in length: the header is followed by `len` bytes holding the zero-padded
      // name. Stepping by the header alone would land inside the name.
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  return order;
}

TEST(ReportFolder, EventJsonIsWrittenAfterItsImagesAndMotionFrames) {
  TempFolder root;
  RoundReportRecorder recorder = small_recorder();
  recorder.start(root.path().string(), run_metadata(), {});
  recorder.record(dart_event("T20"), small_images(1), 1.0);
  // The first event creates the segment folder, which must exist before it can be watched. Waiting
  // also keeps the manifest and event 1 out of the names counted below.
  ASSERT_TRUE(wait_drained(recorder));
  const fs::path segment = root.path() / ("orv-" + recorder.run_id() + "-1");

  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_GE(::inotify_add_watch(fd, segment.c_str(), IN_CLOSE_WRITE), 0);
  MotionSample sample;
  sample.capture_times = {1.5, 1.51, 1.52};
  sample.sequences = {10, 11, 12};
  sample.hand_seen = true;
  for (auto& m : sample.images) m = cv::Mat(18, 32, CV_8UC3, cv::Scalar(5, 6, 7));
  recorder.record(dart_event("T19"), small_images(2), 2.0, {sample, sample});
  const std::vector<std::string> order = closed_files(fd, "event-2.json");
  ::close(fd);
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.back(), "event-2.json");
  EXPECT_EQ(std::count(order.begin(), order.end(), "event-2.json"), 1);
  EXPECT_EQ(order.size(), 3u + 6u + 1u) << "three camera images, six motion images, the JSON";

  const json event = read_json(segment / "event-2.json");
  ASSERT_EQ(event["motion_frames"].size(), 2u);
  // Motion frames are numbered from 0 and cameras from 1, so the second frame's files are called
  // motion-1 with cam-1 to cam-3.
  const json& frame = event["motion_frames"][1];
  EXPECT_EQ(frame["capture_times"], json::array({1.5, 1.51, 1.52}));
  EXPECT_EQ(frame["sequences"], json::array({10, 11, 12}));
  EXPECT_EQ(frame["hand_seen"], true);
  EXPECT_EQ(frame["hand_confirmed"], false);
  EXPECT_EQ(frame["image_space"], "RECTIFIED_REDUCED_CAPTURE");
  EXPECT_EQ(frame["images"],
            json::array({"event-2-motion-1-cam-1.png", "event-2-motion-1-cam-2.png",
                         "event-2-motion-1-cam-3.png"}));
  for (const auto& name : frame["images"])
    EXPECT_TRUE(fs::exists(segment / name.get<std::string>()));
  recorder.stop();
}

// The limits leave 512 − 144 = 368 MiB. Ten owned segments hold 400 MiB, and dropping one leaves
// 360 MiB, which fits together with the small new segment. The foreign entries have lower numbers
// than 100 and would go first if the name alone decided.
TEST(ReportFolder, PruningDeletesOldestOwnedSegmentsAndLeavesForeignFoldersAndLinksAlone) {
  TempFolder root;
  TempFolder outside;
  // 400 MiB of owned segments from earlier runs, ten of 40 MiB (sparse: no disk blocks).
  for (int s = 1; s <= 10; ++s) {
    segment_folder(root.path() / ("orv-100-1-" + std::to_string(s)), 40 * kMiB);
  }
  // Foreign entries, each old enough to be pruned first if it were counted.
  segment_folder(root.path() / "orv-1-1-1", 40 * kMiB);
  // One file with a name outside the report format makes the whole folder foreign, even though its
  // manifest is valid.
  write_text(root.path() / "orv-1-1-1" / "notes.txt", "not ours");
  segment_folder(root.path() / "orv-2-1-1", 40 * kMiB, "someone-elses-schema");
  segment_folder(root.path() / "orv-3-1-1", 40 * kMiB);
  // A manifest that cannot be parsed proves no ownership. The folder stays, and the run counts no
  // error for it.
  write_text(root.path() / "orv-3-1-1" / "manifest.json", "{ not json");
  segment_folder(root.path() / "orv-4-1-1", 40 * kMiB);
  sparse_file(outside.path() / "precious.png", 40 * kMiB);
  // A link in place of a picture disqualifies the folder; neither the link nor the file it points
  // to may go.
  fs::create_symlink(outside.path() / "precious.png",
                     root.path() / "orv-4-1-1" / "event-1-cam-2.png");
  segment_folder(outside.path() / "orv-5-1-1", 40 * kMiB);
  // The target has the content of an owned segment, but it lies outside the root and is reached
  // through a link.
  fs::create_directory_symlink(outside.path() / "orv-5-1-1", root.path() / "orv-5-1-1");
  segment_folder(root.path() / "other-program", 40 * kMiB);
  write_text(root.path() / "orv-6-1-1", "a file with a segment name");

  RoundReportRecorder recorder(536870912, 150994944, 67108864);
  recorder.start(root.path().string(), run_metadata(), {});
  recorder.record(dart_event("T20"), {}, 1.0);
  ASSERT_TRUE(recorder.stop(std::chrono::seconds(20)));
  EXPECT_EQ(recorder.status_json()["saved"], 1u);
  EXPECT_EQ(recorder.status_json()["errors"], 0u);

  EXPECT_FALSE(fs::exists(root.path() / "orv-100-1-1"));
  std::uint64_t owned = 0;
  for (const fs::path& folder : segment_folders(root.path())) {
    if (is_owned_run_folder(folder.string())) owned += folder_bytes(folder);
  }
  EXPECT_LE(owned, 368 * kMiB);
  // 360 MiB is nine of the ten folders, and the new segment lifts the sum a little above it. A
  // second deletion would leave about 320 MiB and fail here.
  EXPECT_GT(owned, 360 * kMiB) << "only as many folders as needed go";
  for (int s = 2; s <= 10; ++s) {
    EXPECT_TRUE(fs::exists(root.path() / ("orv-100-1-" + std::to_string(s)) / "manifest.json"));
  }
  EXPECT_TRUE(fs::exists(root.path() / "orv-1-1-1" / "notes.txt"));
  EXPECT_TRUE(fs::exists(root.path() / "orv-1-1-1" / "event-1-cam-1.png"));
  EXPECT_TRUE(fs::exists(root.path() / "orv-2-1-1" / "event-1-cam-1.png"));
  EXPECT_TRUE(fs::exists(root.path() / "orv-3-1-1" / "event-1-cam-1.png"));
  EXPECT_TRUE(fs::is_symlink(root.path() / "orv-4-1-1" / "event-1-cam-2.png"));
  EXPECT_TRUE(fs::exists(outside.path() / "precious.png"));
  EXPECT_TRUE(fs::is_symlink(root.path() / "orv-5-1-1"));
  EXPECT_TRUE(fs::exists(outside.path() / "orv-5-1-1" / "event-1-cam-1.png"));
  EXPECT_TRUE(fs::exists(root.path() / "other-program" / "event-1-cam-1.png"));
  EXPECT_TRUE(fs::is_regular_file(root.path() / "orv-6-1-1"));
}

TEST(ReportFolder, CurrentSegmentIsNeverPrunedAndTheItemFailsWhenNothingElseCanGo) {
  TempFolder root;
  RoundReportRecorder recorder(3 * kMiB, 1 * kMiB, 64 * kMiB);  // prune to 2 MiB
  recorder.start(root.path().string(), run_metadata(), {});
  recorder.record(dart_event("T20"), small_images(1), 1.0);
  ASSERT_TRUE(wait_drained(recorder));
  const fs::path current = root.path() / ("orv-" + recorder.run_id() + "-1");
  // The file has a valid report name, so the current segment still counts as owned and its 10 MiB
  // weigh against the 2 MiB. It is added after event 1 was saved, which therefore succeeds.
  sparse_file(current / "event-99-cam-1.png", 10 * kMiB);
  segment_folder(root.path() / "orv-1-1-1", 1 * kMiB);  // older, owned: deleted first

  recorder.record(dart_event("T19"), small_images(2), 2.0);
  ASSERT_TRUE(wait_drained(recorder));
  const json status = recorder.status_json();
  // Deleting the older folder frees 1 MiB and more than 10 MiB remain, so event 2 is refused
  // without leaving a JSON file, and event 1 keeps its files.
  EXPECT_EQ(status["saved"], 1u);
  EXPECT_EQ(status["errors"], 1u);
  EXPECT_EQ(status["last_error"], "REPORT_STORAGE_LIMIT");
  EXPECT_FALSE(fs::exists(root.path() / "orv-1-1-1"));
  EXPECT_TRUE(fs::exists(current / "event-1.json"));
  EXPECT_FALSE(fs::exists(current / "event-2.json"));
  recorder.stop();
}

// A collision uses up the segment number: the event that meets the foreign folder is lost with an
// error, and the following one becomes event 1 of segment 2.
TEST(ReportFolder, ACollidingForeignFolderIsLeftAloneAndTheNextSegmentIsUsed) {
  TempFolder root;
  RoundReportRecorder recorder = small_recorder();
  recorder.start(root.path().string(), run_metadata(), small_images(9));
  // The run id is known after start, and the first segment folder is made when an event needs it,
  // so the test can take the name in between.
  const fs::path foreign = root.path() / ("orv-" + recorder.run_id() + "-1");
  fs::create_directory(foreign);
  write_text(foreign / "mine.txt", "belongs to someone else");

  recorder.record(dart_event("T20"), small_images(1), 1.0);
  recorder.record(dart_event("T19"), small_images(2), 2.0);
  ASSERT_TRUE(recorder.stop(std::chrono::seconds(20)));
  const json status = recorder.status_json();
  EXPECT_EQ(status["errors"], 1u);
  EXPECT_EQ(status["last_error"], "REPORT_DIRECTORY_COLLISION");
  EXPECT_EQ(status["saved"], 1u);

  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(foreign)) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"mine.txt"});
  const fs::path next = root.path() / ("orv-" + recorder.run_id() + "-2");
  EXPECT_EQ(read_json(next / "manifest.json")["segment"], 2);
  EXPECT_EQ(read_json(next / "event-1.json")["result"]["entries"][0]["field"]["selected_field"],
            "T19");
}

// A full disk (here: a file-size limit of 16 bytes, so every file write fails while folders can
// still be made): the items fail, but all of them use one segment folder, which the first item
// after the disk has room again completes and fills.
TEST(ReportFolder, AFullDiskKeepsOneSegmentUntilAWriteSucceeds) {
  TempFolder root;
  RoundReportRecorder recorder = small_recorder();
  recorder.start(root.path().string(), run_metadata(), small_images(9));
  // A write beyond RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. With the signal
  // ignored the write fails with an error instead.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const rlimit tiny{16, saved.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  for (int i = 0; i < 11; ++i) recorder.record(dart_event("S" + std::to_string(i)), small_images(i), i);
  // The result is kept and asserted after the limit and the handler are back. Both apply to the
  // whole process, so an assertion returning here would leave later tests unable to write files.
  const bool drained = orv::testing::wait_drained(recorder);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_TRUE(drained);
  // Eleven failures and still one folder: a failed write must not move on to the next segment
  // number, unlike a collision with a foreign folder.
  EXPECT_EQ(recorder.status_json()["errors"], 11u);
  EXPECT_EQ(recorder.status_json()["saved"], 0u);
  ASSERT_EQ(segment_folders(root.path()).size(), 1u);

  recorder.record(dart_event("T20"), small_images(20), 20.0);
  ASSERT_TRUE(recorder.stop(std::chrono::seconds(20)));
  const std::vector<fs::path> segments = segment_folders(root.path());
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(read_json(segments[0] / "manifest.json")["segment"], 1);
  EXPECT_TRUE(fs::exists(segments[0] / "reference-1.png"));
  EXPECT_TRUE(orv::reports::is_owned_run_folder(segments[0].string()));
  EXPECT_EQ(recorder.status_json()["saved"], 1u);
}

// A regular file stands where a parent folder is needed, so creating the report folder fails even
// for root, which permission bits would not ensure. start and record still return, and the failure
// shows in the status.
TEST(ReportFolder, AnUnwritableReportFolderShowsAsAWriterError) {
  TempFolder root;
  write_text(root.path() / "plain-file", "x");
  RoundReportRecorder recorder = small_recorder();
  recorder.start((root.path() / "plain-file" / "reports").string(), run_metadata(), {});
  recorder.record(dart_event("T20"), {}, 1.0);
  ASSERT_TRUE(recorder.stop(std::chrono::seconds(20)));
  EXPECT_EQ(recorder.status_json()["errors"], 1u);
  EXPECT_EQ(recorder.status_json()["last_error"], "REPORT_IO_OR_IMAGE_ERROR");
  EXPECT_EQ(recorder.status_json()["saved"], 0u);
}

// The sample shares the run's event numbers: the dart is event 1, the sample event 2, the idle
// event 3. It is given no calibrations, so it must repeat those of the dart.
TEST(ReportFolder, AnalysisSampleKeepsOnlyItsImagesAndTheRunsLastCalibrations) {
  TempFolder root;
  RoundReportRecorder recorder = small_recorder();
  recorder.start(root.path().string(), run_metadata(), {});
  json with_calibrations = dart_event("T20");
  const json identity = json::array({{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}});
  with_calibrations["result"]["calibrations"] = json::array({identity, identity, identity});
  recorder.record(with_calibrations, small_images(1), 1.0);
  recorder.analysis_record(true, 1.0);
  recorder.record_analysis_sample({{"motion", "state"}}, small_images(2), 1.5);
  recorder.record({{"status", "IDLE"}}, {}, 2.0);
  ASSERT_TRUE(recorder.stop(std::chrono::seconds(20)));

  const fs::path segment = root.path() / ("orv-" + recorder.run_id() + "-1");
  const json sample = read_json(segment / "event-2.json");
  EXPECT_EQ(sample["status"], "ADMIN_MOTION");
  EXPECT_EQ(sample["image_space"], "ROTATED_RAW_CAPTURE_QUARTER");
  EXPECT_EQ(sample["image_scale"], 0.25);
  EXPECT_EQ(sample["original_decision"], false);
  EXPECT_EQ(sample["images"].size(), 3u);
  EXPECT_EQ(sample["motion_frames"], json::array());
  EXPECT_EQ(sample["calibrations"], with_calibrations["result"]["calibrations"]);
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(segment)) {
    const std::string name = e.path().filename();
    if (name.rfind("event-2", 0) == 0) files.push_back(name);
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"event-2-cam-1.png", "event-2-cam-2.png",
                                             "event-2-cam-3.png", "event-2.json"}));
  const json plain = read_json(segment / "event-3.json");
  EXPECT_EQ(plain["images"], json::array());
  EXPECT_EQ(plain["motion_frames"], json::array());
}

// Names are compared number by number. As text, orv-100-1-1 would come before orv-99-5-1 and
// segment 10 before segment 2, and pruning would take newer folders first. A name does not come
// before itself, as a sort's comparison requires.
TEST(ReportFolderNames, PruningOrderIsNumeric) {
  struct Case {
    const char* a;
    const char* b;
    bool a_first;
  };
  const Case cases[] = {
      {"orv-99-5-1", "orv-100-1-1", true},
      {"orv-100-1-1", "orv-99-5-1", false},
      {"orv-100-1-2", "orv-100-1-10", true},
      {"orv-100-1-10", "orv-100-1-2", false},
      {"orv-100-2-1", "orv-100-10-1", true},
      {"orv-007-1-1", "orv-7-1-2", true},
      {"orv-007-1-1", "orv-7-1-1", true} /* equal numbers: byte order */,
      {"orv-100-1-1", "orv-100-1-1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare_run_folder_names(c.a, c.b), c.a_first) << c.a << " vs " << c.b;
  }
}

// The match covers the full file name, with nothing extra before or after it, while a leading path
// is ignored. Camera 3 passes and 4 does not, motion index 5 passes and 6 does not. An accepted
// temporary name is a dot, a valid report name and a further suffix.
TEST(ReportFolderNames, ReportFileNamesMatchTheFormatAsAWhole) {
  const std::map<std::string, bool> cases = {
      {"manifest.json", true},
      {"reference-1.png", true},
      {"reference-3.png", true},
      {"reference-4.png", false},
      {"event-1.json", true},
      {"event-48-3d.jpg", true},
      {"event-2-view.jpg", true},
      {"event-2-image.jpg", true},
      {"event-2-dart.jpg", true},
      {"event-2-diff.jpg", true},
      {"event-2-motion.jpg", true},
      {"event-7-cam-3.png", true},
      {"event-7-cam-4.png", false},
      {"event-7-motion-5-cam-1.png", true},
      {"event-7-motion-6-cam-1.png", false},
      {"event-.json", false},
      {"event-1.json.tmp", false},
      {"xevent-1.json", false},
      {"notes.txt", false},
      {"/some/folder/event-3-cam-1.png", true},
      {"event-1-motion-cam-1.png", false},
      // An image write cut short leaves its temporary file; the folder stays prunable.
      {".event-7-cam-3.png.Ab12Cd", true},
      {".event-7-cam-3.png", false},
      {".notes.txt.Ab12Cd", false},
      {"..event-7-cam-3.png.Ab12Cd", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(is_report_file_name(name), expected) << name;
}

TEST(ReportFolderNames, OwnershipNeedsAPlainFolderOfReportFilesWithOurManifest) {
  TempFolder root;
  const fs::path ok = root.path() / "orv-1-2-3";
  segment_folder(ok, 10);
  EXPECT_TRUE(is_owned_run_folder(ok.string()));
  EXPECT_TRUE(is_owned_run_folder(ok.string() + "/"));
  fs::create_directory_symlink(ok, root.path() / "orv-1-2-4");
  EXPECT_FALSE(is_owned_run_folder((root.path() / "orv-1-2-4").string()));
  segment_folder(root.path() / "orv-1-2", 10);
  EXPECT_FALSE(is_owned_run_folder((root.path() / "orv-1-2").string()));
  const fs::path fifo = root.path() / "orv-1-2-5";
  fs::create_directory(fifo);
  // Opening a FIFO for reading blocks until a writer appears, so a check that opened the manifest
  // without looking at its file type would hang here.
  ASSERT_EQ(::mkfifo((fifo / "manifest.json").c_str(), 0644), 0);
  EXPECT_FALSE(is_owned_run_folder(fifo.string())) << "a FIFO manifest is neither read nor ours";
  const fs::path sub = root.path() / "orv-1-2-6";
  segment_folder(sub, 10);
  // The name is that of a report file but belongs to a folder, so a check of names alone would
  // accept it.
  fs::create_directory(sub / "event-1.json");
  EXPECT_FALSE(is_owned_run_folder(sub.string()));
}

// The file holds the four bytes V3D1, width and height as 32-bit integers, then the pixels as RGB.
// For 1440 × 304 that is 12 + 1440 · 304 · 3 = 1313292 bytes.
TEST(ReportLatest3d, WrittenThroughATemporaryFileAndReadsBack) {
  TempFolder root;
  cv::Mat bgr(304, 1440, CV_8UC3);
  cv::randu(bgr, 0, 255);
  ASSERT_TRUE(write_latest_3d_rgb(root.path().string(), bgr));
  EXPECT_FALSE(fs::exists(root.path() / "latest-3d.tmp"));
  const std::string bytes = read_text(root.path() / "latest-3d.rgb");
  ASSERT_EQ(bytes.size(), 12u + 1313280u);
  EXPECT_EQ(bytes.substr(0, 4), "V3D1");
  std::int32_t size[2];
  std::memcpy(size, bytes.data() + 4, 8);
  EXPECT_EQ(size[0], 1440);
  EXPECT_EQ(size[1], 304);
  // This Mat borrows the memory of `bytes` without copying. The const_cast is needed because
  // cv::Mat takes a non-const pointer; the conversion writes into `back`.
  const cv::Mat rgb(304, 1440, CV_8UC3, const_cast<char*>(bytes.data() + 12));
  cv::Mat back;
  cv::cvtColor(rgb, back, cv::COLOR_RGB2BGR);
  EXPECT_EQ(cv::norm(back, bgr, cv::NORM_INF), 0.0);

  // A temporary file that cannot be written leaves the previous picture in place.
  fs::create_directory(root.path() / "latest-3d.tmp");
  // A folder at the temporary path cannot be opened as a file for writing. The 2 × 2 picture would
  // have changed the size of the existing file, so comparing the bytes shows that it was not
  // touched.
  EXPECT_FALSE(write_latest_3d_rgb(root.path().string(), cv::Mat(2, 2, CV_8UC3)));
  EXPECT_EQ(read_text(root.path() / "latest-3d.rgb"), bytes);
}

}  // namespace
}  // namespace orv::reports
