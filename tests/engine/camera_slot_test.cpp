#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "capture/camera_open.h"
#include "capture/camera_slot.h"
#include "capture/health.h"
#include "capture/jpeg_packet.h"

using namespace orv::capture;

namespace {

// Waits (at most a minute) until thread `tid` of this process sleeps in the kernel, as a thread
// blocked in a condition variable does.
bool sleeping_thread(const std::atomic<pid_t>& tid) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < until) {
    if (tid != 0) {
      std::ifstream stat("/proc/self/task/" + std::to_string(tid.load()) + "/stat");
      std::string line;
      std::getline(stat, line);
      const std::size_t end = line.rfind(')');  // the state follows the name in parentheses
      if (end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S') return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A frame's motion image as the slot makes it: a bilinear quarter of each side.
cv::Mat bilinear_quarter(const cv::Mat& full) {
  cv::Mat quarter;
  cv::resize(full, quarter, cv::Size(full.cols / 4, full.rows / 4), 0, 0, cv::INTER_LINEAR);
  return quarter;
}

// A slot as an open camera leaves it, fed by the test instead of a reader thread.
class SlotFrames : public ::testing::Test {
 protected:
  static constexpr int kCamera = 1;
  void SetUp() override {
    reset_for_open(slot(), 1400, 30);
    std::lock_guard<std::mutex> lock(slot().mutex);
    slot().running = true;
    slot().opened = true;
  }
  void TearDown() override {
    std::lock_guard<std::mutex> lock(slot().mutex);
    slot().running = false;
    slot().rotation = 0;
  }
  static CameraSlot& slot() { return *slot_at(kCamera); }

  // A 64x48 frame whose pixels encode the value v, so copies can be told apart.
  static cv::Mat frame(int v, int width = 64, int height = 48) {
    cv::Mat m(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) m.at<cv::Vec3b>(y, x) = cv::Vec3b(v, x * 3, y * 5);
    return m;
  }
  // The slot opened again with the camera turned by `rotation`, past its start-up check.
  static void reopen_turned(int rotation) {
    {
      std::lock_guard<std::mutex> lock(slot().mutex);
      slot().running = false;
    }
    ASSERT_EQ(set_rotation(kCamera, rotation), 0);
    reset_for_open(slot(), 1400, 30);
    std::lock_guard<std::mutex> lock(slot().mutex);
    slot().running = slot().opened = true;
    slot().classic_startup_ready = true;
  }
  static void publish(int v, double t, int width = 64, int height = 48) {
    slot().publish_frame(frame(v, width, height), t - 1.0, t);
  }
};

TEST_F(SlotFrames, PublicationNumbersRetainsAndTimesFrames) {
  for (int i = 1; i <= 5; ++i) publish(i, 1000.0 + 33.0 * i);
  std::lock_guard<std::mutex> lock(slot().mutex);
  EXPECT_EQ(slot().latest_frame_number, 5);
  ASSERT_EQ(slot().retained.size(), 2u);  // two after an open
  EXPECT_EQ(slot().retained.front().number, 4);
  EXPECT_EQ(slot().latest_frame.data, slot().retained.back().image.data);
  EXPECT_EQ(slot().motion_image.size(), cv::Size(16, 12));
  EXPECT_EQ(slot().reported_width, 64);
  EXPECT_EQ(slot().capture_times.size(), 5u);
  EXPECT_DOUBLE_EQ(slot().last_read_ms, 1.0);
  EXPECT_DOUBLE_EQ(slot().first_frame_time_ms, 1033.0);
  EXPECT_DOUBLE_EQ(slot().latest_frame_time_ms, 1165.0);
  EXPECT_EQ(slot().motion_counter_a, -1);
}

TEST_F(SlotFrames, WrongFramesAreDroppedWithoutEffect) {
  slot().publish_frame(cv::Mat(), 0, 0);
  slot().publish_frame(cv::Mat(8, 8, CV_8UC1, cv::Scalar(9)), 0, 0);
  slot().publish_frame(cv::Mat(8, 8, CV_16UC3, cv::Scalar::all(9)), 0, 0);
  std::lock_guard<std::mutex> lock(slot().mutex);
  EXPECT_EQ(slot().latest_frame_number, 0);
  EXPECT_EQ(slot().processing_frames, 0);
}

TEST_F(SlotFrames, CaptureTimesCoverTwoSecondsAndAtMost241Entries) {
  for (int i = 0; i < 100; ++i) publish(i, 1000.0 + 33.3 * i);  // 3.3 s at 30 fps
  {
    std::lock_guard<std::mutex> lock(slot().mutex);
    const double span = slot().capture_times.back().time_ms - slot().capture_times.front().time_ms;
    EXPECT_LE(span, 2000.0);
    EXPECT_GT(span, 1950.0);
  }
  for (int i = 0; i < 600; ++i) publish(i, 10000.0 + 2.0 * i);  // 500 fps
  std::lock_guard<std::mutex> lock(slot().mutex);
  EXPECT_EQ(slot().capture_times.size(), kMaxCaptureTimes);
}

TEST_F(SlotFrames, BrightnessAndFirstVisibleFrame) {
  slot().publish_frame(cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(5)), 10, 10);
  {
    std::lock_guard<std::mutex> lock(slot().mutex);
    EXPECT_NEAR(slot().brightness_mean, 5.0, 0.01);
    EXPECT_DOUBLE_EQ(slot().dark_pixel_fraction, 1.0);
    EXPECT_LT(slot().first_visible_frame_time_ms, 0);  // black: not visible
  }
  publish(200, 20);
  std::lock_guard<std::mutex> lock(slot().mutex);
  EXPECT_DOUBLE_EQ(slot().first_visible_frame_time_ms, 20);
  EXPECT_GT(slot().brightness_stddev, 5.0);
}

TEST_F(SlotFrames, CopiesAtEveryFactorHaveTheirSizes) {
  publish(1, 100, 1280, 720);
  publish(2, 133, 1280, 720);
  struct Case {
    int number, factor;
    std::size_t len;
    int result;
  };
  const Case cases[] = {
      {0, 1, 1280 * 720 * 3, 1}, {2, 2, 640 * 360 * 3, 1}, {2, 4, 320 * 180 * 3, 1},
      {1, 4, 320 * 180 * 3, 1},  {1, 2, 640 * 360 * 3, 1}, {2, 1, 1280 * 720 * 3 - 1, -2},
      {2, 3, 100, -1},           {7, 1, 1280 * 720 * 3, 0},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> dst(c.len + 1);
    EXPECT_EQ(copy_frame(kCamera, c.number, c.factor, dst.data(), c.len), c.result)
        << "number " << c.number << " factor " << c.factor;
  }
  EXPECT_EQ(copy_frame(3, 0, 1, nullptr, 0), -1);
  std::vector<unsigned char> dst(10);
  EXPECT_EQ(copy_frame(kCamera, 0, 1, nullptr, 10), -1);
}

TEST_F(SlotFrames, CopiedPixelsAreTheFrameAndReductionsAreCached) {
  publish(11, 100);
  publish(22, 133);
  std::vector<unsigned char> full(64 * 48 * 3);
  ASSERT_EQ(copy_frame(kCamera, 1, 1, full.data(), full.size()), 1);
  EXPECT_EQ(cv::norm(cv::Mat(48, 64, CV_8UC3, full.data()), frame(11), cv::NORM_INF), 0.0);

  std::vector<unsigned char> half(32 * 24 * 3);
  ASSERT_EQ(copy_frame(kCamera, 1, 2, half.data(), half.size()), 1);
  ASSERT_EQ(copy_frame(kCamera, 1, 2, half.data(), half.size()), 1);
  cv::Mat expected;
  cv::resize(frame(11), expected, cv::Size(32, 24), 0, 0, cv::INTER_AREA);
  EXPECT_EQ(cv::norm(cv::Mat(24, 32, CV_8UC3, half.data()), expected, cv::NORM_INF), 0.0);

  std::vector<unsigned char> quarter(16 * 12 * 3);
  ASSERT_EQ(copy_frame(kCamera, 2, 4, quarter.data(), quarter.size()), 1);
  std::lock_guard<std::mutex> lock(slot().mutex);
  EXPECT_EQ(slot().half_decode_calls, 1);
  EXPECT_EQ(slot().half_cache_hits, 1);
  EXPECT_EQ(slot().quarter_cache_hits, 1);
}

TEST_F(SlotFrames, OldFramesAreGoneUnlessPinned) {
  for (int i = 1; i <= 3; ++i) publish(i, 100.0 * i);
  ASSERT_EQ(pin_frame(kCamera, 2), 1);
  EXPECT_EQ(pin_frame(kCamera, 1), 0);   // no longer retained
  EXPECT_EQ(pin_frame(kCamera, 0), -1);
  EXPECT_EQ(pin_frame(5, 2), -1);
  for (int i = 4; i <= 6; ++i) publish(i, 100.0 * i);
  std::vector<unsigned char> dst(64 * 48 * 3);
  EXPECT_EQ(copy_frame(kCamera, 3, 1, dst.data(), dst.size()), 0);
  ASSERT_EQ(copy_frame(kCamera, 2, 1, dst.data(), dst.size()), 1);
  EXPECT_EQ(cv::norm(cv::Mat(48, 64, CV_8UC3, dst.data()), frame(2), cv::NORM_INF), 0.0);
}

TEST_F(SlotFrames, ReceivedGivesCaptureSecondsOfKnownFrames) {
  publish(1, 1500.0);
  publish(2, 1533.5);
  EXPECT_DOUBLE_EQ(received_time(kCamera, 2), 1.5335);
  EXPECT_DOUBLE_EQ(received_time(kCamera, 9), -1.0);
  EXPECT_DOUBLE_EQ(received_time(-1, 1), -1.0);
}

TEST_F(SlotFrames, WaitTakesEachFrameOnce) {
  std::vector<unsigned char> dst(64 * 48 * 3);
  int number = 0;
  double read_ms = 0;
  EXPECT_EQ(wait_frame(kCamera, 0, dst.data(), dst.size(), &number, &read_ms), 0);
  publish(1, 100);
  EXPECT_EQ(wait_frame(kCamera, 0, dst.data(), dst.size() - 3, &number, &read_ms), -2);
  EXPECT_EQ(wait_frame(kCamera, 0, dst.data(), dst.size(), &number, &read_ms), 1);
  EXPECT_EQ(number, 1);
  EXPECT_DOUBLE_EQ(read_ms, 1.0);
  EXPECT_EQ(wait_frame(kCamera, 0, dst.data(), dst.size(), nullptr, nullptr), 0);  // taken
  EXPECT_EQ(wait_frame(kCamera, 0, nullptr, dst.size(), nullptr, nullptr), -1);
  {
    std::lock_guard<std::mutex> lock(slot().mutex);
    slot().running = false;
  }
  EXPECT_EQ(wait_frame(kCamera, 0, dst.data(), dst.size(), nullptr, nullptr), -3);
}

// The waiter is asleep in its wait before the frame is published, and its time-out is an
// hour: only the publication's wake-up can end it (the test would time out otherwise).
TEST_F(SlotFrames, WaitWakesOnPublicationFromAnotherThread) {
  std::vector<unsigned char> dst(64 * 48 * 3);
  int number = 0;
  std::atomic<pid_t> waiter_tid{0};
  int result = 0;
  std::thread waiter([&] {
    waiter_tid = static_cast<pid_t>(::syscall(SYS_gettid));
    result = wait_frame(kCamera, 3600 * 1000, dst.data(), dst.size(), &number, nullptr);
  });
  ASSERT_TRUE(sleeping_thread(waiter_tid));
  publish(7, 500);
  waiter.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(number, 1);
}

TEST_F(SlotFrames, WaitStatsCopiesMotionAndZeroGray) {
  publish(3, 100);
  std::vector<unsigned char> motion(16 * 12 * 3), gray(16 * 12, 0xAB);
  int number = 0, a = 5, b = 5;
  ASSERT_EQ(wait_frame_stats(kCamera, 0, motion.data(), motion.size(), gray.data(), gray.size(),
                             &number, nullptr, &a, &b),
            1);
  EXPECT_EQ(number, 1);
  EXPECT_EQ(a, -1);
  EXPECT_EQ(b, -1);
  EXPECT_EQ(std::count(gray.begin(), gray.end(), 0), static_cast<long>(gray.size()));
  publish(4, 133);
  EXPECT_EQ(wait_frame_stats(kCamera, 0, motion.data(), motion.size(), gray.data(), gray.size() - 1,
                             nullptr, nullptr, nullptr, nullptr),
            -2);
  // Nothing newer: -4 while reconnecting, -3 once the reader stopped.
  ASSERT_EQ(wait_frame_stats(kCamera, 0, motion.data(), motion.size(), gray.data(), gray.size(),
                             nullptr, nullptr, nullptr, nullptr),
            1);
  {
    std::lock_guard<std::mutex> lock(slot().mutex);
    slot().running = false;
    slot().reconnecting = true;
  }
  EXPECT_EQ(wait_frame_stats(kCamera, 0, motion.data(), motion.size(), gray.data(), gray.size(),
                             nullptr, nullptr, nullptr, nullptr),
            -4);
  {
    std::lock_guard<std::mutex> lock(slot().mutex);
    slot().reconnecting = false;
  }
  EXPECT_EQ(wait_frame_stats(kCamera, 0, motion.data(), motion.size(), gray.data(), gray.size(),
                             nullptr, nullptr, nullptr, nullptr),
            -3);
}

TEST_F(SlotFrames, SnapshotSharesWithoutCopyingAndPeekFindsNoGrayPlane) {
  cv::Mat image, motion;
  int number = 0;
  double seconds = 0;
  EXPECT_EQ(snapshot(kCamera, 0, &image, &motion, &number, &seconds), 0);
  publish(9, 2500);
  ASSERT_EQ(snapshot(kCamera, 0, &image, &motion, &number, &seconds), 1);
  EXPECT_EQ(number, 1);
  EXPECT_DOUBLE_EQ(seconds, 2.5);
  {
    std::lock_guard<std::mutex> lock(slot().mutex);
    EXPECT_EQ(image.data, slot().latest_frame.data);
    EXPECT_EQ(motion.data, slot().motion_image.data);
  }
  EXPECT_EQ(snapshot(kCamera, 1, &image, &motion, &number, &seconds), 0);
  EXPECT_EQ(snapshot(kCamera, 0, nullptr, &motion, &number, &seconds), -1);
  std::vector<unsigned char> plane(16 * 12);
  EXPECT_EQ(peek_motion(kCamera, 0, plane.data(), plane.size(), &number, &seconds), 0);
  {
    std::lock_guard<std::mutex> lock(slot().mutex);
    slot().running = false;
  }
  EXPECT_EQ(snapshot(kCamera, 0, &image, &motion, &number, &seconds), -3);
}

TEST_F(SlotFrames, RotationTurnsPicturesAndClearsFramesOnlyWhenChanged) {
  {
    std::lock_guard<std::mutex> lock(slot().mutex);
    slot().running = false;
  }
  publish(1, 100);
  EXPECT_EQ(set_rotation(kCamera, 0), 0);  // unchanged: frames stay
  {
    std::lock_guard<std::mutex> lock(slot().mutex);
    EXPECT_EQ(slot().latest_frame_number, 1);
  }
  EXPECT_EQ(set_rotation(kCamera, 90), -1);
  EXPECT_EQ(set_rotation(kCamera, 180), 0);
  {
    std::lock_guard<std::mutex> lock(slot().mutex);
    EXPECT_EQ(slot().latest_frame_number, 0);
    EXPECT_TRUE(slot().retained.empty());
  }
  publish(5, 200);
  std::vector<unsigned char> dst(64 * 48 * 3);
  ASSERT_EQ(copy_frame(kCamera, 0, 1, dst.data(), dst.size()), 1);
  cv::Mat turned;
  cv::flip(frame(5), turned, -1);
  EXPECT_EQ(cv::norm(cv::Mat(48, 64, CV_8UC3, dst.data()), turned, cv::NORM_INF), 0.0);
  {
    std::lock_guard<std::mutex> lock(slot().mutex);
    slot().running = true;
  }
  EXPECT_EQ(set_rotation(kCamera, 0), -3);
}

TEST_F(SlotFrames, CopiesRacingWithReopenAreWholeFramesOrRefused) {
  // Every reopen publishes frames of a new value; a copy is one whole frame or nothing.
  std::atomic<bool> stop{false};
  std::thread resetter([&] {
    for (int cycle = 0; !stop; ++cycle) {
      reset_for_open(slot(), 1400, 30);
      publish(cycle % 256, 100, 640, 480);
      publish(cycle % 256, 133, 640, 480);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  std::vector<unsigned char> dst(320 * 240 * 3);
  int copied = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (copied < 50 && std::chrono::steady_clock::now() < until) {
    const int r = copy_frame(kCamera, 1, 2, dst.data(), dst.size());
    ASSERT_TRUE(r == 1 || r == 0) << r;
    if (r == 1) {
      ++copied;
      for (std::size_t p = 0; p < dst.size(); p += 3) ASSERT_EQ(dst[p], dst[0]) << "torn copy";
    }
  }
  stop = true;
  resetter.join();
  EXPECT_GT(copied, 0);
}

// A camera that sends Motion-JPEG packets, past its start-up check: a fed packet's motion image
// is the bilinear quarter of its full picture, turned with it (the decoder's own quarter-scale
// pictures were smoother and let a thin dart at the board's edge come and go); the full picture
// stays in the packet, is decoded once when asked for and kept for later callers.
TEST_F(SlotFrames, PacketsGiveTheBilinearQuarterOfTheirPictureAndTheirFullPictureWhenAsked) {
  cv::Mat picture = frame(90, 128, 96);
  cv::line(picture, {40, 8}, {40, 88}, cv::Scalar::all(255));  // a thin dart's barrel
  std::vector<uchar> bytes;
  ASSERT_TRUE(cv::imencode(".jpg", picture, bytes, {cv::IMWRITE_JPEG_QUALITY, 95}));
  const cv::Mat packet = cv::Mat(bytes, true).reshape(1, 1);
  cv::Mat full;
  ASSERT_TRUE(decode_jpeg(packet, full));
  const cv::Mat quarter = bilinear_quarter(full);
  // The decoder's quarter scale smears the line over its whole block instead.
  ASSERT_GT(cv::norm(cv::imdecode(packet, cv::IMREAD_REDUCED_COLOR_4), quarter, cv::NORM_INF), 20.0);
  for (const int rotation : {0, 180}) {
    SCOPED_TRACE(rotation);
    ASSERT_NO_FATAL_FAILURE(reopen_turned(rotation));
    cv::Mat turned_full = full.clone(), turned_quarter = quarter.clone();
    if (rotation == 180) {
      cv::flip(full, turned_full, -1);
      cv::flip(quarter, turned_quarter, -1);
    }
    ASSERT_TRUE(slot().publish_packet(packet, 128, 96, 99.0, 100.0));
    {
      std::lock_guard<std::mutex> lock(slot().mutex);
      EXPECT_EQ(slot().latest_frame_number, 1);
      EXPECT_EQ(slot().quarter_only_frames, 1);
      ASSERT_EQ(slot().retained.size(), 1u);
      EXPECT_TRUE(slot().retained.back().image.empty());
      EXPECT_EQ(cv::norm(slot().motion_image, turned_quarter, cv::NORM_INF), 0.0);
      EXPECT_EQ(slot().reported_width, 128);
      EXPECT_EQ(slot().reported_height, 96);
    }
    // The quarter copy is the motion image; the full copy and the snapshot decode once.
    std::vector<unsigned char> small(32 * 24 * 3), whole(128 * 96 * 3);
    ASSERT_EQ(copy_frame(kCamera, 1, 4, small.data(), small.size()), 1);
    EXPECT_EQ(cv::norm(cv::Mat(24, 32, CV_8UC3, small.data()), turned_quarter, cv::NORM_INF), 0.0);
    ASSERT_EQ(copy_frame(kCamera, 1, 1, whole.data(), whole.size()), 1);
    EXPECT_EQ(cv::norm(cv::Mat(96, 128, CV_8UC3, whole.data()), turned_full, cv::NORM_INF), 0.0);
    cv::Mat shot, motion;
    int number = 0;
    double seconds = 0.0;
    ASSERT_EQ(snapshot(kCamera, 0, &shot, &motion, &number, &seconds), 1);
    EXPECT_EQ(cv::norm(shot, turned_full, cv::NORM_INF), 0.0);
    std::lock_guard<std::mutex> lock(slot().mutex);
    EXPECT_EQ(slot().full_decodes_later, 1);
    EXPECT_EQ(slot().retained.back().image.data, shot.data);
  }
}

// While the board moves each packet's full picture goes out with its frame: a caller that takes
// the frame has it at once, nothing is decoded a second time, and the motion image is the
// quarter of that very picture.
TEST_F(SlotFrames, AMovingBoardPublishesEachFullPictureWithItsFrame) {
  std::vector<uchar> bytes;
  ASSERT_TRUE(cv::imencode(".jpg", frame(70, 128, 96), bytes));
  const cv::Mat packet = cv::Mat(bytes, true).reshape(1, 1);
  cv::Mat full;
  ASSERT_TRUE(decode_jpeg(packet, full));
  {
    std::lock_guard<std::mutex> lock(slot().mutex);
    slot().classic_startup_ready = true;
  }
  set_full_frames_wanted(kCamera, true);
  ASSERT_TRUE(slot().publish_packet(packet, 128, 96, 99.0, 100.0));
  set_full_frames_wanted(kCamera, false);
  TakenFrame taken;
  ASSERT_EQ(take_frame(kCamera, 0, &taken), 1);
  ASSERT_TRUE(complete_frame(kCamera, taken));
  EXPECT_EQ(cv::norm(taken.image, full, cv::NORM_INF), 0.0);
  std::lock_guard<std::mutex> lock(slot().mutex);
  EXPECT_EQ(slot().quarter_only_frames, 0);
  EXPECT_EQ(slot().full_decodes_later, 0);
  EXPECT_EQ(slot().retained.back().image.data, taken.image.data);
  EXPECT_EQ(cv::norm(slot().motion_image, bilinear_quarter(full), cv::NORM_INF), 0.0);
}

// Before the start-up check passed (it reads full pictures) a packet is decoded in full at once;
// a packet of another size than the camera's is decoded and repaired to its size; one that is
// not a JPEG picture is not published.
TEST_F(SlotFrames, PacketsBeforeTheStartupCheckOfAnotherSizeOrBrokenAreHandled) {
  std::vector<uchar> bytes;
  ASSERT_TRUE(cv::imencode(".jpg", frame(30, 128, 96), bytes));
  const cv::Mat packet = cv::Mat(bytes, true).reshape(1, 1);
  ASSERT_TRUE(slot().publish_packet(packet, 128, 96, 99.0, 100.0));
  {
    std::lock_guard<std::mutex> lock(slot().mutex);
    EXPECT_FALSE(slot().retained.back().image.empty());
    EXPECT_FALSE(slot().startup_frame.empty());
    EXPECT_EQ(slot().quarter_only_frames, 0);
    slot().classic_startup_ready = true;
  }
  ASSERT_TRUE(slot().publish_packet(packet, 160, 120, 132.0, 133.0));
  {
    std::lock_guard<std::mutex> lock(slot().mutex);
    EXPECT_EQ(slot().repaired_frames, 1);
    EXPECT_EQ(slot().retained.back().image.size(), cv::Size(160, 120));
    EXPECT_TRUE(slot().retained.back().packet.empty());
    EXPECT_EQ(slot().motion_image.size(), cv::Size(40, 30));
  }
  cv::Mat broken = packet.clone();
  broken.at<uchar>(0, 0) = 0;
  EXPECT_FALSE(slot().publish_packet(broken, 128, 96, 165.0, 166.0));
  std::lock_guard<std::mutex> lock(slot().mutex);
  EXPECT_EQ(slot().latest_frame_number, 2);
}

// A picture that arrives damaged (its data ends early) is counted once, when the reader decodes
// it: decoding its packet again for a copy counts nothing more. The camera's health figure and
// the lines on the standard error count the same pictures; an open starts the count anew.
TEST_F(SlotFrames, DamagedPicturesAreCountedOnceOnArrivalAndTheHealthSaysTheSame) {
  std::vector<uchar> bytes;
  ASSERT_TRUE(cv::imencode(".jpg", frame(50, 128, 96), bytes));
  const cv::Mat good = cv::Mat(bytes, true).reshape(1, 1);
  cv::Mat damaged;
  cv::hconcat(good.colRange(0, good.cols - 120), good.colRange(good.cols - 2, good.cols), damaged);  // ... FF D9
  {
    std::lock_guard<std::mutex> lock(slot().mutex);
    slot().classic_startup_ready = true;
  }
  ::testing::internal::CaptureStderr();
  double t = 100.0;
  for (int i = 0; i < 5; ++i, t += 33.0) ASSERT_TRUE(slot().publish_packet(damaged, 128, 96, t - 1.0, t)) << i;
  ASSERT_TRUE(slot().publish_packet(good, 128, 96, t - 1.0, t));
  std::vector<unsigned char> whole(128 * 96 * 3);
  ASSERT_EQ(copy_frame(kCamera, 5, 1, whole.data(), whole.size()), 1);  // the fifth, decoded again
  const std::string arrived = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(arrived,
            "capture: camera 2: damaged JPEG picture decoded (Corrupt JPEG data: premature end of data segment); "
            "further ones are counted\n");
  EXPECT_EQ(health_document(kCamera).at("corrupt_frames"), 5);

  ::testing::internal::CaptureStderr();
  reset_for_open(slot(), 1400, 30);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "capture: camera 2: 4 more damaged JPEG pictures decoded (5 since it opened)\n");
  EXPECT_EQ(health_document(kCamera).at("corrupt_frames"), 0);
}

// Packets padded after their end marker, as cameras send them, arrive whole: the health counts
// no damaged picture and nothing is printed. A packet cut inside its scan is counted.
TEST_F(SlotFrames, PaddedPacketsAreNotCountedAsDamaged) {
  std::vector<uchar> bytes;
  ASSERT_TRUE(cv::imencode(".jpg", frame(80, 128, 96), bytes));
  const cv::Mat whole = cv::Mat(bytes, true).reshape(1, 1);
  {
    std::lock_guard<std::mutex> lock(slot().mutex);
    slot().classic_startup_ready = true;
  }
  ::testing::internal::CaptureStderr();
  double t = 100.0;
  for (int zeros = 0; zeros <= 3; ++zeros, t += 33.0) {
    cv::Mat padded = whole.clone();
    if (zeros > 0) cv::hconcat(whole, cv::Mat::zeros(1, zeros, CV_8UC1), padded);
    ASSERT_TRUE(slot().publish_packet(padded, 128, 96, t - 1.0, t)) << zeros;
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(health_document(kCamera).at("corrupt_frames"), 0);
  {
    std::lock_guard<std::mutex> lock(slot().mutex);
    EXPECT_EQ(slot().latest_frame_number, 4);
  }

  cv::Mat cut;
  cv::hconcat(whole.colRange(0, whole.cols / 2), cv::Mat::zeros(1, 3, CV_8UC1), cut);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(slot().publish_packet(cut, 128, 96, t - 1.0, t));
  EXPECT_NE(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(health_document(kCamera).at("corrupt_frames"), 1);
}

// A frame that has just left the two retained ones keeps its packet for a while: a caller that
// took its number a moment ago can still pin and copy it; later frames push it out.
TEST_F(SlotFrames, FramesJustLeftKeepTheirPacketsForALittleWhile) {
  {
    std::lock_guard<std::mutex> lock(slot().mutex);
    slot().classic_startup_ready = true;
  }
  std::vector<cv::Mat> pictures;
  for (int n = 1; n <= 3 + static_cast<int>(kOlderPackets); ++n) {
    pictures.push_back(frame(10 * n, 64, 48));
    std::vector<uchar> bytes;
    ASSERT_TRUE(cv::imencode(".jpg", pictures.back(), bytes));
    ASSERT_TRUE(slot().publish_packet(cv::Mat(bytes, true).reshape(1, 1), 64, 48, 100.0 * n - 1, 100.0 * n));
    if (n == 3) {
      EXPECT_EQ(pin_frame(kCamera, 1), 1);  // left the retained two, its packet is still there
      std::vector<unsigned char> dst(64 * 48 * 3);
      ASSERT_EQ(copy_frame(kCamera, 1, 1, dst.data(), dst.size()), 1);
      EXPECT_LT(cv::norm(cv::Mat(48, 64, CV_8UC3, dst.data()), pictures[0], cv::NORM_L1) / dst.size(), 3.0);
    }
  }
  std::lock_guard<std::mutex> lock(slot().mutex);
  EXPECT_EQ(slot().retained.size(), 2u);
  EXPECT_EQ(slot().older_packets.size(), kOlderPackets);
  EXPECT_EQ(slot().older_packets.front().number, 2);  // frame 1 is out, but pinned
  EXPECT_TRUE(slot().older_packets.front().image.empty());
  EXPECT_EQ(slot().pinned_number, 1);
}

// A quiet board: the reader leaves the packets of all but the first of every kQuietSkipRun + 1
// frame periods undecoded (never more than kQuietSkipRun in a row), numbers them in sequence and
// keeps them; the runtime can take one back with its full picture and motion image (turned) as
// the reader would have published them. Nothing is skipped while the board moves or
// after the runtime stops asking.
TEST_F(SlotFrames, AQuietBoardLeavesMostPacketsUndecodedAndAtHand) {
  constexpr double kPeriod = 1000.0 / 30.0;
  constexpr int kCycle = kQuietSkipRun + 1;
  static_assert(3000 % kCycle == 0, "frame n falls into period 3000 + n");
  constexpr int kFrames = 2 * kCycle;  // two cycles: frames kCycle and 2 * kCycle decoded
  std::vector<cv::Mat> packets, quarters, fulls;
  for (int n = 0; n <= kFrames + kQuietSkipRun + 1; ++n) {
    std::vector<uchar> bytes;
    ASSERT_TRUE(cv::imencode(".jpg", frame(20 * n + 5, 128, 96), bytes));
    packets.push_back(cv::Mat(bytes, true).reshape(1, 1));
    cv::Mat full;
    ASSERT_TRUE(decode_jpeg(packets.back(), full));
    quarters.push_back(bilinear_quarter(full));
    fulls.push_back(full);
  }
  const auto packet = [&packets](int n) { return packets[static_cast<std::size_t>(n)]; };
  for (const int rotation : {0, 180}) {
    SCOPED_TRACE(rotation);
    ASSERT_NO_FATAL_FAILURE(reopen_turned(rotation));
    const auto turned = [rotation](const cv::Mat& m) {
      cv::Mat out = m.clone();
      if (rotation == 180) cv::flip(m, out, -1);
      return out;
    };
    set_quiet_skip(kCamera, true);
    // Periods 3001..3000 + kFrames: those of a multiple of kCycle are decoded.
    for (int n = 1; n <= kFrames; ++n) {
      const double t = (3000 + n) * kPeriod;
      ASSERT_TRUE(slot().publish_packet(packet(n), 128, 96, t - 1.0, t));
      std::lock_guard<std::mutex> lock(slot().mutex);
      EXPECT_EQ(slot().latest_frame_number, n - n % kCycle) << n;
    }
    {
      std::lock_guard<std::mutex> lock(slot().mutex);
      EXPECT_EQ(slot().skipped_frames, 2 * kQuietSkipRun);
      EXPECT_EQ(slot().read_frames, kFrames);
      EXPECT_EQ(slot().quarter_only_frames, 2);
      EXPECT_EQ(cv::norm(slot().motion_image, turned(quarters[kFrames]), cv::NORM_INF), 0.0);
      ASSERT_EQ(slot().retained.size(), 2u);
      EXPECT_EQ(slot().retained.front().number, kFrames - 1);
      EXPECT_TRUE(slot().retained.front().skipped);
    }
    EXPECT_NEAR(received_time(kCamera, kFrames - 1), (3000 + kFrames - 1) * kPeriod / 1000.0, 1e-9);

    // The frame before the newest was skipped: taken back as the reader would have published it.
    TakenFrame taken;
    ASSERT_EQ(take_skipped(kCamera, kFrames - 1, &taken), 1);
    EXPECT_EQ(taken.number, kFrames - 1);
    EXPECT_NEAR(taken.time_seconds, (3000 + kFrames - 1) * kPeriod / 1000.0, 1e-9);
    EXPECT_EQ(taken.rotation, rotation);
    EXPECT_EQ(cv::norm(taken.motion, turned(quarters[kFrames - 1]), cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(taken.image, turned(fulls[kFrames - 1]), cv::NORM_INF), 0.0);
    ASSERT_TRUE(complete_frame(kCamera, taken));
    EXPECT_EQ(cv::norm(taken.image, turned(fulls[kFrames - 1]), cv::NORM_INF), 0.0);
    // Frame 1 left the retained two but keeps its packet a while; decoded frames are not skipped
    // ones, and unknown numbers are not there.
    EXPECT_EQ(take_skipped(kCamera, 1, &taken), 1);
    EXPECT_EQ(cv::norm(taken.motion, turned(quarters[1]), cv::NORM_INF), 0.0);
    for (const int number : {kCycle, kFrames, kFrames + 1, 0}) EXPECT_EQ(take_skipped(kCamera, number, &taken), 0) << number;

    // Never more than kQuietSkipRun in a row: packets of skipped periods one after the other.
    int period = 3000 + kFrames;
    for (int n = kFrames + 1; n <= kFrames + kQuietSkipRun + 1; ++n) {
      do {
        ++period;
      } while (period % kCycle == 0);
      ASSERT_TRUE(slot().publish_packet(packet(n), 128, 96, period * kPeriod - 1.0, period * kPeriod));
    }
    {
      std::lock_guard<std::mutex> lock(slot().mutex);
      EXPECT_EQ(slot().skipped_frames, 3 * kQuietSkipRun);
      EXPECT_EQ(slot().latest_frame_number, kFrames + kQuietSkipRun + 1);
      EXPECT_EQ(cv::norm(slot().motion_image, turned(quarters[kFrames + kQuietSkipRun + 1]), cv::NORM_INF), 0.0);
    }
    // The board moves (the skip still asked for), or the runtime no longer asks: decoded.
    for (const bool moving : {true, false}) {
      set_quiet_skip(kCamera, moving);
      set_full_frames_wanted(kCamera, moving);
      period += kCycle;  // a skipped period again
      ASSERT_TRUE(slot().publish_packet(packet(1), 128, 96, period * kPeriod - 1.0, period * kPeriod));
      std::lock_guard<std::mutex> lock(slot().mutex);
      EXPECT_EQ(slot().skipped_frames, 3 * kQuietSkipRun);
      EXPECT_EQ(slot().latest_frame_number, kFrames + kQuietSkipRun + (moving ? 2 : 3));
    }
    set_full_frames_wanted(kCamera, false);
  }
}

// The reader's full-size buffers stay between the darts of a round: a quiet stretch shorter
// than kFullBuffersQuietMs keeps two, and the next moving stretch decodes into them (no fresh
// memory for a decision to wait on); a longer one lets all but the one it decodes into go.
TEST_F(SlotFrames, FullBuffersStayBetweenDartsAndGoAfterALongQuiet) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "under ThreadSanitizer the pool hands out a fresh buffer for every frame";
#endif
  std::vector<uchar> bytes;
  ASSERT_TRUE(cv::imencode(".jpg", frame(90, 128, 96), bytes));
  const cv::Mat packet = cv::Mat(bytes, true).reshape(1, 1);
  constexpr double kPeriod = 1000.0 / 30.0;
  struct Case {
    const char* name;
    int quiet_periods;  // a multiple of kQuietSkipRun + 1: both quiet packets are decoded
    bool kept;
  };
  // The long quiet begins after 300 periods (10 s at 30 fps); the first quiet period is decoded.
  constexpr int kCycle = kQuietSkipRun + 1;
  constexpr int kQuietStart = (6003 + kCycle - 1) / kCycle * kCycle;
  constexpr int kLongQuiet = 300 / kCycle * kCycle;
  static_assert(kLongQuiet == 300, "the cycle divides the long quiet");
  for (const Case& c : {Case{"a short quiet", kLongQuiet - kCycle, true}, Case{"a long quiet", kLongQuiet + kCycle, false}}) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(reopen_turned(0));
    slot().full_pool.clear();
    const auto publish_at = [&](int period) {
      ASSERT_TRUE(slot().publish_packet(packet, 128, 96, period * kPeriod - 1.0, period * kPeriod));
    };
    set_full_frames_wanted(kCamera, true);  // a dart lands
    publish_at(6000);
    publish_at(6001);
    std::set<const uchar*> pictures;
    {
      std::lock_guard<std::mutex> lock(slot().mutex);
      for (const RetainedFrame& r : slot().retained) pictures.insert(r.image.data);
    }
    ASSERT_EQ(pictures.size(), 2u);
    const std::size_t pooled = slot().full_pool.size();
    ASSERT_GE(pooled, 2u);

    set_full_frames_wanted(kCamera, false);  // quiet and ready
    set_quiet_skip(kCamera, true);
    publish_at(kQuietStart);
    publish_at(kQuietStart + c.quiet_periods);
    EXPECT_EQ(slot().full_pool.size(), c.kept ? std::min(pooled, kQuietFullBuffers) : 1u);

    set_quiet_skip(kCamera, false);  // the next dart
    set_full_frames_wanted(kCamera, true);
    publish_at(kQuietStart + 1 + c.quiet_periods);
    set_full_frames_wanted(kCamera, false);
    std::lock_guard<std::mutex> lock(slot().mutex);
    ASSERT_FALSE(slot().retained.back().image.empty());
    if (c.kept) { EXPECT_EQ(pictures.count(slot().retained.back().image.data), 1u); }
  }
}

TEST(SlotGlobals, ClassicCaptureFlagAndGate) {
  EXPECT_EQ(exchange_classic_capture(0), 1);  // set at load
  EXPECT_EQ(exchange_classic_capture(5), 0);
  EXPECT_EQ(classic_capture_flag(), 1);
  set_gate(0, 3.5, 1e12);
  set_gate(0, -1, 0);  // ignored
  set_gate(0, std::nan(""), std::nan(""));
  set_gate(4, 1, 1);
  std::lock_guard<std::mutex> lock(slot_at(0)->mutex);
  EXPECT_DOUBLE_EQ(slot_at(0)->gate_level, 3.5);
  EXPECT_DOUBLE_EQ(slot_at(0)->gate_limit, 1e12);
}

}  // namespace
