// The picture pool: large pictures in mappings of their own, reused by size for a while, and
// handed back to the system when they wait too long or, the oldest first, when too many wait.
#include "common/picture_memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace orv::runtime {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// Whether the page at `memory` is still mapped into the process.
bool mapped(void* memory) {
  unsigned char resident = 0;
  return ::mincore(memory, static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)), &resident) == 0;
}

TEST(PicturePool, ReusesAMappingBySizeAndUnmapsWhatWaitsTooLongOrTooMuch) {
  PicturePool pool(4 * kMiB, 30.0, 4 * kMiB);
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  void* first = pool.take(kMiB + 1, 0.0);
  std::memset(first, 7, kMiB + 1);
  pool.give(first, kMiB + 1, 1.0);
  EXPECT_EQ(pool.idle_bytes(), kMiB + page);
  // Another size gets a mapping of its own; the same size the waiting one.
  void* other = pool.take(2 * kMiB, 2.0);
  EXPECT_NE(other, first);
  EXPECT_EQ(pool.take(kMiB + 100, 3.0), first);
  EXPECT_EQ(pool.idle_bytes(), 0u);
  pool.give(first, kMiB + 1, 4.0);
  pool.give(other, 2 * kMiB, 4.5);

  // Beyond the limit the oldest go back, not what was freed last, so that one size cannot keep
  // the others out.
  void* beyond = pool.take(3 * kMiB / 2, 5.0);
  pool.give(beyond, 3 * kMiB / 2, 6.0);
  EXPECT_FALSE(mapped(first));
  EXPECT_TRUE(mapped(other) && mapped(beyond));
  EXPECT_EQ(pool.idle_bytes(), 7 * kMiB / 2);
  // A picture larger than the whole limit goes back at once and leaves the others waiting.
  void* huge = pool.take(5 * kMiB, 6.5);
  pool.give(huge, 5 * kMiB, 7.0);
  EXPECT_FALSE(mapped(huge));
  EXPECT_TRUE(mapped(other) && mapped(beyond));

  // Waiting longer than 30 s: unmapped at the next call.
  void* fresh = pool.take(64 * 1024, 40.0);
  EXPECT_FALSE(mapped(other));
  EXPECT_FALSE(mapped(beyond));
  EXPECT_EQ(pool.idle_bytes(), 0u);
  pool.give(fresh, 64 * 1024, 40.0);
}

TEST(PicturePool, AHoldKeepsWhatIsFreedBeyondTheLimitAndTheOldestGoAfterIt) {
  PicturePool pool(2 * kMiB, 10.0, 5 * kMiB);
  pool.hold(0.0, 30.0);
  std::vector<void*> pictures;
  for (int i = 0; i < 6; ++i) pictures.push_back(pool.take(kMiB, 0.0));
  // Freed while held: up to the held limit wait, none expires, not even the one freed 24 s
  // before, and none makes room: beyond the held limit a freed mapping goes back at once.
  pool.give(pictures[0], kMiB, 1.0);
  for (int i = 1; i < 5; ++i) pool.give(pictures[static_cast<std::size_t>(i)], kMiB, 19.0 + i);
  pool.give(pictures[5], kMiB, 25.0);
  EXPECT_FALSE(mapped(pictures[5]));
  pictures.pop_back();
  EXPECT_EQ(pool.idle_bytes(), 5 * kMiB);
  EXPECT_EQ(pool.take(kMiB, 25.0), pictures[4]);  // the newest, still resident
  pool.give(pictures[4], kMiB, 25.5);
  for (void* p : pictures) EXPECT_TRUE(mapped(p));

  // After the hold, at the next call: what waited too long goes (freed at 1 s and 20 s), then the
  // oldest beyond the limit.
  void* other = pool.take(256 * 1024, 30.5);
  EXPECT_EQ(pool.idle_bytes(), 2 * kMiB);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(mapped(pictures[i])) << i;
  EXPECT_TRUE(mapped(pictures[3]) && mapped(pictures[4]));
  // The idle limit holds again for what is freed now, and the oldest make room.
  pool.give(other, 256 * 1024, 31.0);
  EXPECT_FALSE(mapped(pictures[3]));
  EXPECT_TRUE(mapped(pictures[4]) && mapped(other));
  // And what waits longer than 10 s expires again.
  void* later = pool.take(512 * 1024, 36.0);
  EXPECT_FALSE(mapped(pictures[4]));
  EXPECT_TRUE(mapped(other));
  EXPECT_EQ(pool.idle_bytes(), 256u * 1024u);
  pool.give(later, 512 * 1024, 36.0);
}

TEST(PicturePool, WhatWaitedBeforeAHoldMakesRoomForWhatIsFreedDuringIt) {
  PicturePool pool(2 * kMiB, 10.0, 3 * kMiB);
  constexpr std::size_t kMask = 768 * 1024;
  void* before_large = pool.take(kMiB, 0.0);
  void* before_small = pool.take(kMiB / 2, 0.0);
  std::vector<void*> masks;
  for (int i = 0; i < 5; ++i) masks.push_back(pool.take(kMask, 0.0));
  pool.give(before_large, kMiB, 1.0);
  pool.give(before_small, kMiB / 2, 2.0);
  pool.hold(5.0, 35.0);
  // Up to the held limit the freed masks join what waits; beyond it what waited from before the
  // hold goes, the oldest first.
  pool.give(masks[0], kMask, 6.0);
  pool.give(masks[1], kMask, 7.0);
  EXPECT_TRUE(mapped(before_large) && mapped(before_small));
  pool.give(masks[2], kMask, 8.0);
  EXPECT_FALSE(mapped(before_large));
  EXPECT_TRUE(mapped(before_small));
  pool.give(masks[3], kMask, 9.0);
  EXPECT_FALSE(mapped(before_small));
  EXPECT_EQ(pool.idle_bytes(), 4 * kMask);
  // Then nothing freed during the hold makes room: the newcomer goes back itself.
  pool.give(masks[4], kMask, 10.0);
  EXPECT_FALSE(mapped(masks[4]));
  for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(mapped(masks[i])) << i;
  EXPECT_EQ(pool.idle_bytes(), 4 * kMask);
}

TEST(PictureAllocator, LargePicturesComeFromThePoolAndTheRestFromOpenCV) {
  PicturePool pool(64 * kMiB, 30.0, 64 * kMiB);
  PictureAllocator allocator(pool);
  const cv::Size size(1280, 720);
  void* data = nullptr;
  {
    cv::Mat picture;
    picture.allocator = &allocator;
    picture.create(size, CV_8UC3);
    ASSERT_EQ(picture.u->currAllocator, &allocator);
    EXPECT_EQ(picture.step[0], 1280u * 3u);
    picture.setTo(cv::Scalar(1, 2, 3));
    cv::Mat copy = picture;  // shared: freed with the last holder
    data = picture.data;
    picture.release();
    EXPECT_EQ(pool.idle_bytes(), 0u);
    EXPECT_EQ(copy.at<cv::Vec3b>(719, 1279), cv::Vec3b(1, 2, 3));
  }
  EXPECT_GE(pool.idle_bytes(), 1280u * 720u * 3u);
  cv::Mat again;
  again.allocator = &allocator;
  again.create(size, CV_8UC3);
  EXPECT_EQ(again.data, data);

  // A small picture stays OpenCV's.
  cv::Mat small;
  small.allocator = &allocator;
  small.create(64, 64, CV_8UC1);
  EXPECT_EQ(small.u->currAllocator, cv::Mat::getStdAllocator());
}

}  // namespace
}  // namespace orv::runtime
