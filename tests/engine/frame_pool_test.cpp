#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "capture/frame_pool.h"

namespace {

using orv::capture::FramePool;

// Whether every page of [data, data + bytes) is mapped in this process.
bool mapped(const uchar* data, std::size_t bytes) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(data) & ~(page - 1);
  const std::size_t length = reinterpret_cast<std::uintptr_t>(data) + bytes - start;
  std::vector<unsigned char> resident((length + page - 1) / page);
  if (::mincore(reinterpret_cast<void*>(start), length, resident.data()) == 0) return true;
  EXPECT_EQ(errno, ENOMEM);
  return false;
}

// A buffer the pool lets go of gives its memory back to the system with its last holder, not to
// the allocator (which may keep it for the thread that made it).
TEST(FramePool, BuffersGoBackToTheSystemWithTheirLastHolder) {
  FramePool pool(2);
  cv::Mat& buffer = pool.take(720, 1280, CV_8UC3);
  buffer.setTo(cv::Scalar::all(7));
  const uchar* data = buffer.data;
  const std::size_t bytes = buffer.total() * buffer.elemSize();
  cv::Mat published = buffer;  // a frame the slot still holds
  EXPECT_EQ(&pool.take(720, 1280, CV_8UC3), &pool.take(720, 1280, CV_8UC3)) << "a free buffer is handed out again";

  pool.clear();
  ASSERT_TRUE(mapped(data, bytes));
  EXPECT_EQ(published.at<cv::Vec3b>(719, 1279), cv::Vec3b(7, 7, 7));
  const cv::Mat copy = published.clone();  // copies are ordinary pictures
  published.release();
  EXPECT_FALSE(mapped(data, bytes));
  EXPECT_EQ(copy.at<cv::Vec3b>(0, 0), cv::Vec3b(7, 7, 7));
}

// Decoders resize a pooled buffer in place: the new size is mapped as well, and a buffer of
// nothing is an empty picture.
TEST(FramePool, ResizedAndEmptyBuffers) {
  cv::Mat buffer = orv::capture::mapped_mat(120, 160, CV_8UC3);
  buffer.create(240, 320, CV_8UC1);
  buffer.setTo(cv::Scalar::all(3));
  const uchar* data = buffer.data;
  ASSERT_TRUE(mapped(data, 240 * 320));
  EXPECT_EQ(cv::countNonZero(buffer), 240 * 320);
  buffer.release();
  EXPECT_FALSE(mapped(data, 240 * 320));
  EXPECT_TRUE(orv::capture::mapped_mat(0, 0, CV_8UC3).empty());
}

}  // namespace
