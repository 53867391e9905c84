// The recorder queue's admission rules: repetitions, unchanged boards and the item, metadata and
// image budgets, in the order the recorder sheds load.
#include <gtest/gtest.h>

#include <memory>

#include "reports/report_queue.h"

namespace orv::reports {
namespace {

using nlohmann::json;

// Builds a nested object in which the field name is the sole thing that varies, because the board
// position is fixed at (0, -100). Events with different names therefore differ in their entries
// and count as new, while two calls with the same name are repetitions.
json candidate(const std::string& field = "T20") {
  return {{"status", "DART_CANDIDATE"},
          {"result",
           {{"status", "DART_CANDIDATE"},
            {"entries", json::array({{{"board_xy_nominal_mm", {0.0, -100.0}},
                                      {"field", {{"selected_field", field}}}}})}}}};
}

// The first channel holds the image index, so image 0 starts with value 0. The deep-copy test
// relies on that when it later overwrites the source with 99.
std::vector<cv::Mat> images_of(int width, int height, int count = 3) {
  std::vector<cv::Mat> all;
  for (int i = 0; i < count; ++i) all.emplace_back(height, width, CV_8UC3, cv::Scalar(i, 2, 3));
  return all;
}

// The default serial matches the begin_run(1) of the fixture. A test that moves on to another run
// has to pass a run with the new serial itself.
std::shared_ptr<const ReportRun> a_run(std::uint64_t serial = 1) {
  auto run = std::make_shared<ReportRun>();
  run->serial = serial;
  return run;
}

// GoogleTest builds a new fixture for each test, so queue, counters and repetition memory start
// fresh and the expected counts are absolute within a test.
class ReportQueueTest : public ::testing::Test {
 protected:
  ReportQueueTest() { queue.begin_run(1); }
  bool admit(json event, double now, const std::vector<cv::Mat>& images = {},
             const std::vector<MotionSample>& motion = {}) {
    return queue.admit(std::move(event), images, now, motion, run);
  }
  // Drains the whole queue and returns the event taken last, or a null json if nothing was queued.
  // Finishing the items as well gives their budget back, so a test can go on admitting afterwards.
  json last_event() {
    std::optional<RoundReportItem> item;
    json event;
    while ((item = queue.take())) {
      event = item->event;
      queue.finish(*item, "");
    }
    return event;
  }
  ReportQueue queue;
  std::shared_ptr<const ReportRun> run = a_run();
};

TEST(ReportEstimate, CountsValuesKeysAndTextCapacity) {
  const json text = "abc";
  // The estimate charges the capacity of the string, which depends on the standard library and can
  // exceed the three characters. The expected value is therefore read from the string inside the
  // json instead of being written as 67.
  const std::uint64_t text_bytes = 64 + text.get_ref<const std::string&>().capacity();
  EXPECT_EQ(estimate_json_bytes(json(5)), 64u);
  EXPECT_EQ(estimate_json_bytes(text), text_bytes);
  EXPECT_EQ(estimate_json_bytes(json::array({1, 2})), 64u + 64u + 64u);
  // 64 for the object, 3 for the characters of the key and 64 for the number give 131.
  EXPECT_EQ(estimate_json_bytes(json{{"key", 1}}), 64u + 3u + 64u);
}

TEST_F(ReportQueueTest, RepetitionWindowsFollowTheKey) {
  struct Case {
    const char* name;
    json event;
    double gap;
    bool coalesced;
  };
  const json settling = {{"status", "WAITING"}, {"result", {{"status", "SETTLING"}}}};
  const json removal = {{"status", "WAITING"}, {"result", {{"status", "REMOVAL_PENDING"}}}};
  // The outer status asks for the settling window and the inner one for the removal window. A gap
  // of 0.6 s tells them apart: it lies inside the former, which still coalesces at 4.9 s, but
  // outside the latter, so the repetition must be admitted.
  const json removal_settling = {{"status", "SETTLING"},
                                 {"result", {{"status", "REMOVAL_PENDING"}}}};
  const Case cases[] = {
      {"plain 59 s", candidate(), 59.0, true},
      {"plain 61 s", candidate(), 61.0, false},
      {"settling 4.9 s", settling, 4.9, true},
      {"settling 5.1 s", settling, 5.1, false},
      {"removal pending 0.4 s", removal, 0.4, true},
      {"removal pending 0.6 s", removal, 0.6, false},
      {"exact status wins over a marker", removal_settling, 0.6, false},
  };
  double now = 1000.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    now += 1000.0;  // far from the previous case
    // The cases share one queue and its counters keep growing, so the check compares the
    // difference for this case.
    const std::uint64_t before = queue.counters().coalesced;
    ASSERT_TRUE(admit(c.event, now));
    EXPECT_EQ(admit(c.event, now + c.gap), !c.coalesced);
    EXPECT_EQ(queue.counters().coalesced - before, c.coalesced ? 1u : 0u);
  }
}

TEST_F(ReportQueueTest, DifferentEntriesAndAnalysisSamplesAreNeverCoalesced) {
  ASSERT_TRUE(admit(candidate("T20"), 10.0));
  EXPECT_TRUE(admit(candidate("S20"), 10.1));
  // Analysis samples skip the test and leave the memory of ordinary events alone.
  const json sample = {{"status", "ADMIN_MOTION"}};
  EXPECT_TRUE(admit(sample, 10.2));
  EXPECT_TRUE(admit(sample, 10.2));
  // The last ordinary event is still the S20 from 10.1, so this is a repetition after 0.2 s. Had
  // the two samples replaced that memory, it would have been admitted.
  EXPECT_FALSE(admit(candidate("S20"), 10.3));
  EXPECT_EQ(queue.counters().coalesced, 1u);
  EXPECT_EQ(queue.pending(), 4u);
}

TEST_F(ReportQueueTest, UnchangedBoardsLoseTheirImagesUnlessReferencesChanged) {
  const auto images = images_of(64, 48);
  ASSERT_TRUE(admit({{"status", "READY"}, {"result", {{"status", "READY"}}}}, 1.0, images));
  json event = last_event();
  // The default of false makes a missing marker fail the comparison instead of throwing.
  EXPECT_EQ(event.value("images_omitted_unchanged_status", false), true);
  EXPECT_EQ(queue.counters().unchanged_images_skipped, 1u);

  // The event comes 199 s after the first, well past the 60 s or so of the plain window, so a
  // refusal could not be blamed on repetition.
  ASSERT_TRUE(
      admit({{"status", "READY"}, {"result", {{"status", "READY"}, {"references_changed", true}}}},
            200.0, images));
  auto item = queue.take();
  ASSERT_TRUE(item);
  EXPECT_EQ(item->images.size(), 3u);
  EXPECT_EQ(item->image_bytes, 3u * 64 * 48 * 3);
  EXPECT_FALSE(item->event.contains("images_omitted_unchanged_status"));
  queue.finish(*item, "");

  // A full round with an unresolved entry keeps its pictures too, and the skip counter stays at
  // the 1 from the first event.
  ASSERT_TRUE(admit({{"status", "ROUND_FULL"},
                     {"result", {{"status", "ROUND_FULL"}, {"unresolved_entry", json::object()}}}},
                    400.0, images));
  EXPECT_FALSE(last_event().contains("images_omitted_unchanged_status"));
  EXPECT_EQ(queue.counters().unchanged_images_skipped, 1u);
}

TEST_F(ReportQueueTest, ItemsAreDeepCopiesAndStamped) {
  auto images = images_of(8, 8);
  MotionSample sample;
  for (auto& m : sample.images) m = cv::Mat(4, 4, CV_8UC3, cv::Scalar(7, 7, 7));
  // Copies of a cv::Mat share their pixels, so all eight samples point at the same buffers as the
  // local one. Overwriting these sources after admission would show up in the queued item unless
  // the queue had cloned the pixels.
  ASSERT_TRUE(admit(candidate(), 12.5, images, std::vector<MotionSample>(8, sample)));
  images[0].setTo(cv::Scalar(99, 99, 99));
  sample.images[0].setTo(cv::Scalar(99, 99, 99));
  auto item = queue.take();
  ASSERT_TRUE(item);
  EXPECT_EQ(item->images[0].at<cv::Vec3b>(0, 0)[0], 0);
  ASSERT_EQ(item->motion.size(), 6u);  // at most six samples
  EXPECT_EQ(item->motion[0].images[0].at<cv::Vec3b>(0, 0)[0], 7);
  // Three images of 8 x 8 x 3 bytes make 576, and six samples of three 4 x 4 x 3 images make 864,
  // so 1440 bytes are booked. The two samples beyond the sixth cost nothing.
  EXPECT_EQ(item->image_bytes, 3u * 8 * 8 * 3 + 6u * 3 * 4 * 4 * 3);
  EXPECT_EQ(item->event["monotonic_seconds"], 12.5);
  EXPECT_TRUE(item->event["utc_unix_ms_observed"].is_number_unsigned());
  EXPECT_EQ(item->event["recorder_dropped"], 0u);
  EXPECT_EQ(item->event["recorder_errors"], 0u);
  // The estimate is taken before the stamps.
  EXPECT_EQ(item->metadata_bytes, estimate_json_bytes(candidate()) + 2048);
}

TEST_F(ReportQueueTest, The257thQueuedItemIsDropped) {
  // The events come one second apart, inside the repetition window, so it is the differing field
  // names that keep them from being coalesced before the limit is reached.
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(admit(candidate(std::to_string(i)), i));
  EXPECT_FALSE(admit(candidate("one more"), 300.0));
  EXPECT_EQ(queue.counters().dropped, 1u);
  // Reaching the item limit is booked as a metadata drop as well as in the total.
  EXPECT_EQ(queue.counters().metadata_drops, 1u);
  EXPECT_EQ(queue.pending(), 256u);
  // One written item makes room again.
  auto item = queue.take();
  queue.finish(*item, "");
  EXPECT_TRUE(admit(candidate("room again"), 301.0));
}

TEST_F(ReportQueueTest, MetadataPressureStripsDiagnosticsThenDropsWholeEvents) {
  // Fill the metadata budget to within 100 KiB.
  const std::string filler(256 * 1024, 'x');
  int n = 0;
  // An item adds roughly 258 KiB, so the loop ends with somewhere between about 140 and 400 KiB
  // left. That is too little for the 600 KiB of diagnostics below but plenty for the event without
  // them.
  while (queue.pending_metadata_bytes() < kQueueMetadataLimit - 400 * 1024) {
    // The running number keeps the fields distinct, so no filler event is lost as a repetition.
    json e = candidate(std::to_string(n));
    e["result"]["blob"] = filler;
    ASSERT_TRUE(admit(e, ++n));
  }
  // Too big with its diagnostics, small enough without them.
  json big = candidate("big");
  big["result"]["classic"] = std::string(600 * 1024, 'c');
  big["result"]["snapshot"] = std::string(10, 's');
  ASSERT_TRUE(admit(big, ++n));
  json event;
  // Items come out in the order they were admitted, so the event left after the loop is the big
  // one.
  while (auto item = queue.take()) {
    event = item->event;
    queue.finish(*item, "");
  }
  EXPECT_EQ(event.value("diagnostics_omitted_due_to_backpressure", false), true);
  EXPECT_FALSE(event["result"].contains("classic"));
  EXPECT_FALSE(event["result"].contains("snapshot"));
  // Stripping diagnostics does not count as a drop, because the event itself was kept.
  EXPECT_EQ(queue.counters().dropped, 0u);

  // An event too big even without diagnostics is dropped whole.
  json huge = candidate("huge");
  // The queue is empty by now, so the size alone causes the refusal. The text sits under a key
  // that is not stripped as diagnostics.
  huge["result"]["blob"] = std::string(9 * 1024 * 1024, 'h');
  EXPECT_FALSE(admit(huge, ++n));
  EXPECT_EQ(queue.counters().metadata_drops, 1u);
  EXPECT_EQ(queue.pending(), 0u);
}

TEST_F(ReportQueueTest, ImageBudgetShedsImagesBeforeMotionBeforeEvents) {
  // 60 MiB pending.
  const cv::Mat sixty(20480, 1024, CV_8UC3, cv::Scalar(1, 1, 1));
  ASSERT_TRUE(admit(candidate("a"), 1.0, {sixty}));
  ASSERT_EQ(queue.pending_image_bytes(), 62914560u);

  MotionSample sample;
  // The pixels stay uninitialised because the byte count is all that matters here.
  for (auto& m : sample.images) m = cv::Mat(1080, 1920, CV_8UC3);
  // Three full-HD images (17.8 MiB) do not fit: images and motion go, the event stays.
  ASSERT_TRUE(admit(candidate("b"), 2.0, images_of(1920, 1080), {sample}));
  // Three small images fit, their motion samples do not.
  ASSERT_TRUE(admit(candidate("c"), 3.0, images_of(640, 360), {sample}));

  auto a = queue.take();
  auto b = queue.take();
  auto c = queue.take();
  EXPECT_TRUE(b->images.empty());
  EXPECT_TRUE(b->motion.empty());
  EXPECT_EQ(b->image_bytes, 0u);
  EXPECT_EQ(b->event.value("images_omitted_due_to_backpressure", false), true);
  EXPECT_EQ(b->event.value("motion_omitted_due_to_backpressure", false), true);
  EXPECT_EQ(c->images.size(), 3u);
  EXPECT_TRUE(c->motion.empty());
  EXPECT_FALSE(c->event.contains("images_omitted_due_to_backpressure"));
  EXPECT_EQ(c->event.value("motion_omitted_due_to_backpressure", false), true);
  EXPECT_EQ(c->image_bytes, 3u * 640 * 360 * 3);
  // The stamp carries the drop count at that moment.
  EXPECT_EQ(c->event["recorder_dropped"], 1u);

  const ReportCounters& counters = queue.counters();
  // Shedding the images of the second event raised the total once. Losing motion alone, as the
  // third event did, shows up in the motion counter but not in the total.
  EXPECT_EQ(counters.dropped, 1u);
  EXPECT_EQ(counters.image_drops, 1u);
  EXPECT_EQ(counters.motion_drops, 2u);
  EXPECT_EQ(counters.metadata_drops, 0u);
  for (auto* item : {&a, &b, &c}) queue.finish(**item, "");
  EXPECT_EQ(queue.pending_image_bytes(), 0u);
  EXPECT_EQ(queue.pending_metadata_bytes(), 0u);
}

TEST_F(ReportQueueTest, ItemsOfAnEarlierRunFreeTheirBudgetButAreNotBooked) {
  ASSERT_TRUE(admit(candidate("old"), 1.0, images_of(8, 8)));
  ASSERT_TRUE(admit(candidate("old failing"), 2.0));
  // Starting a run does not empty the queue. The two items still carry serial 1, and that mismatch
  // keeps their results out of the new counters.
  queue.begin_run(2);
  auto old_saved = queue.take();
  auto old_failed = queue.take();
  queue.finish(*old_saved, "");
  queue.finish(*old_failed, "REPORT_WRITE_FAILED");
  EXPECT_EQ(queue.pending(), 0u);
  EXPECT_EQ(queue.pending_image_bytes(), 0u);
  EXPECT_EQ(queue.counters().saved, 0u);
  EXPECT_EQ(queue.counters().errors, 0u);

  // Goes past the fixture helper, which would attach the run with serial 1 and have this failure
  // ignored as well.
  ASSERT_TRUE(queue.admit(candidate("new"), {}, 3.0, {}, a_run(2)));
  auto fresh = queue.take();
  queue.finish(*fresh, "REPORT_WRITE_FAILED");
  EXPECT_EQ(queue.counters().errors, 1u);
  EXPECT_EQ(queue.counters().last_error, "REPORT_WRITE_FAILED");
}

TEST_F(ReportQueueTest, MalformedEventsThrow) {
  EXPECT_ANY_THROW(admit(json::array({1}), 1.0));
  // A status inside the result that is not a string is rejected like an event that is not an
  // object. The throw comes before anything is queued, so the pending count stays at 0.
  EXPECT_ANY_THROW(admit({{"status", "X"}, {"result", {{"status", 5}}}}, 1.0));
  EXPECT_EQ(queue.pending(), 0u);
}

}  // namespace
}  // namespace orv::reports
