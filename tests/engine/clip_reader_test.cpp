#include "capture/clip_reader.h"

#include "capture/jpeg_packet.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <opencv2/videoio.hpp>
#include <string>
#include <vector>

#include "testclips.h"

namespace fs = std::filesystem;
using Read = orv::capture::ClipReader::Read;

namespace {

class ClipReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("orv-clip-reader-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // 20 frames of 160×128 that each differ.
  static orv::testclips::ClipSpec changing_frames() {
    orv::testclips::ClipSpec spec;
    spec.width = 160;
    spec.height = 128;
    spec.frames = 20;
    spec.scene = orv::testclips::Scene::Changing;
    return spec;
  }

  // Those frames as the renderer and the cameras send them (MJPG).
  std::string motion_jpeg_clip() {
    const std::string path = (folder_ / "clip.avi").string();
    EXPECT_TRUE(orv::testclips::write_clip(path, changing_frames()));
    return path;
  }

  fs::path folder_;
};

// Reads clip frame `asked` into `frame` as a virtual camera shows it: a packet is decoded with the
// readers' JPEG decoder (`packet` keeps it), another clip's frame comes decoded.
Read read_picture(orv::capture::ClipReader& reader, std::int64_t asked, cv::Mat& frame, cv::Mat& packet) {
  const Read got = reader.read(asked, frame, packet);
  if (got != Read::Frame || packet.empty()) return got;
  EXPECT_TRUE(frame.empty()) << "a packet comes undecoded";
  return orv::capture::decode_jpeg(packet, frame) ? Read::Frame : Read::Dropped;
}

// Clip positions asked in turn, as a reader's clock asks them: the next frame, a few frames on
// (skipped), more than a seek's worth on, past the end (the clip repeats), and back to an earlier
// frame (the next loop).
const std::vector<std::int64_t> kAskedFrames = {0, 1, 2, 7, 8, 30, 31, 39, 40, 45, 2 * 20 + 19, 3 * 20 + 3, 4 * 20 + 18};

TEST_F(ClipReaderTest, MotionJpegIsReadAsPacketsAndEveryAskedFrameIsTheClipsFrame) {
  const std::string path = motion_jpeg_clip();
  const std::vector<cv::Mat> truth = orv::testclips::jpeg_frames(path);
  ASSERT_EQ(truth.size(), 20u);

  orv::capture::ClipReader reader(path);
  EXPECT_TRUE(reader.reads_packets());
  EXPECT_EQ(reader.width(), 160);
  EXPECT_EQ(reader.height(), 128);
  // Every packet handed out stays as it was while later ones are read (a slot keeps them).
  std::vector<std::pair<std::int64_t, cv::Mat>> kept;
  for (const std::int64_t asked : kAskedFrames) {
    cv::Mat frame, packet;
    ASSERT_EQ(read_picture(reader, asked, frame, packet), Read::Frame) << asked;
    ASSERT_FALSE(packet.empty()) << asked;
    ASSERT_EQ(frame.type(), CV_8UC3);
    EXPECT_EQ(cv::norm(frame, truth[static_cast<std::size_t>(asked % 20)], cv::NORM_INF), 0.0) << "asked " << asked;
    kept.emplace_back(asked, packet);
  }
  for (const auto& [asked, packet] : kept) {
    cv::Mat frame;
    ASSERT_TRUE(orv::capture::decode_jpeg(packet, frame)) << asked;
    EXPECT_EQ(cv::norm(frame, truth[static_cast<std::size_t>(asked % 20)], cv::NORM_INF), 0.0) << "kept " << asked;
  }
  // Packets let go of make room for later ones; one still held is never written.
  kept.clear();
  cv::Mat frame, held;
  ASSERT_EQ(reader.read(3, frame, held), Read::Frame);
  const uchar* held_at = held.data;
  for (std::int64_t asked = 4; asked < 4 + 3 * 20; ++asked) {
    cv::Mat packet, picture;
    ASSERT_EQ(read_picture(reader, asked, picture, packet), Read::Frame) << asked;
    EXPECT_NE(packet.data, held_at) << asked;
    EXPECT_EQ(cv::norm(picture, truth[static_cast<std::size_t>(asked % 20)], cv::NORM_INF), 0.0) << asked;
  }
  ASSERT_TRUE(orv::capture::decode_jpeg(held, frame));
  EXPECT_EQ(cv::norm(frame, truth[3], cv::NORM_INF), 0.0);
}

// The packets are the bytes FFmpeg's demuxer hands out for the same frames, in the layouts of
// both writers: the project's own (MjpegAviWriter, the renderer's and the test clips') and
// FFmpeg's (padding in its stream list, an INFO list before the frames).
TEST_F(ClipReaderTest, PacketsAreTheDemuxersPacketsForBothWriters) {
  const orv::testclips::ClipSpec spec = changing_frames();
  const std::string own = motion_jpeg_clip();
  const std::string ffmpeg = (folder_ / "ffmpeg.avi").string();
  {
    cv::VideoWriter writer(ffmpeg, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30.0,
                           cv::Size(spec.width, spec.height), true);
    ASSERT_TRUE(writer.isOpened());
    for (int i = 0; i < spec.frames; ++i) writer.write(orv::testclips::render_frame(spec, i));
  }
  for (const std::string& path : {own, ffmpeg}) {
    std::vector<cv::Mat> demuxed;
    cv::VideoCapture demuxer(path, cv::CAP_FFMPEG);
    ASSERT_TRUE(demuxer.set(cv::CAP_PROP_FORMAT, -1)) << path;
    for (cv::Mat p; demuxer.grab() && demuxer.retrieve(p);) demuxed.push_back(p.reshape(1, 1).clone());
    ASSERT_EQ(demuxed.size(), 20u) << path;

    orv::capture::ClipReader reader(path);
    ASSERT_TRUE(reader.reads_packets()) << path;
    EXPECT_EQ(reader.codec(), "MJPG");
    EXPECT_EQ(reader.backend(), "FFMPEG");
    EXPECT_DOUBLE_EQ(reader.fps(), 30.0);
    for (const std::int64_t asked : kAskedFrames) {
      cv::Mat frame, packet;
      ASSERT_EQ(reader.read(asked, frame, packet), Read::Frame) << path << " " << asked;
      const cv::Mat& expected = demuxed[static_cast<std::size_t>(asked % 20)];
      ASSERT_EQ(packet.total(), expected.total()) << path << " " << asked;
      EXPECT_EQ(std::memcmp(packet.data, expected.data, expected.total()), 0) << path << " " << asked;
    }
  }
}

// A frame that does not decode is dropped, as a camera drops it: the frames around it and the
// next loop are read as before, and the caller's picture is not touched.
TEST_F(ClipReaderTest, AFrameThatDoesNotDecodeIsDroppedAndTheClipGoesOn) {
  const std::string path = motion_jpeg_clip();
  const std::vector<cv::Mat> truth = orv::testclips::jpeg_frames(path);
  ASSERT_EQ(truth.size(), 20u);
  ASSERT_TRUE(orv::testclips::damage_jpeg_frame(path, 5));
  ASSERT_TRUE(orv::testclips::jpeg_frames(path)[5].empty()) << "the damage must stop the decoder";

  orv::capture::ClipReader reader(path);
  ASSERT_TRUE(reader.reads_packets());
  const struct {
    std::int64_t asked;
    Read expected;
  } cases[] = {{4, Read::Frame}, {5, Read::Dropped}, {6, Read::Frame}, {24, Read::Frame}, {25, Read::Dropped},
               {26, Read::Frame}, {45, Read::Dropped}, {47, Read::Frame}};
  for (const auto& c : cases) {
    cv::Mat frame, packet;
    ASSERT_EQ(read_picture(reader, c.asked, frame, packet), c.expected) << c.asked;
    if (c.expected == Read::Dropped) {
      EXPECT_TRUE(frame.empty()) << c.asked;
    } else {
      EXPECT_EQ(cv::norm(frame, truth[static_cast<std::size_t>(c.asked % 20)], cv::NORM_INF), 0.0) << c.asked;
    }
  }
}

// A clip in another codec is decoded by the video decoder, which must pass frames by decoding
// them; the frames asked are still the clip's.
TEST_F(ClipReaderTest, OtherCodecsAreDecodedFrameByFrame) {
  const std::string path = (folder_ / "lossless.avi").string();
  const orv::testclips::ClipSpec spec = changing_frames();
  {
    cv::VideoWriter writer(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('F', 'F', 'V', '1'), 30.0,
                           cv::Size(spec.width, spec.height), true);
    ASSERT_TRUE(writer.isOpened());
    for (int i = 0; i < spec.frames; ++i) writer.write(orv::testclips::render_frame(spec, i));
  }
  std::vector<cv::Mat> truth;
  {
    cv::VideoCapture decoder(path, cv::CAP_FFMPEG);
    for (cv::Mat f; decoder.read(f);) truth.push_back(f.clone());
  }
  ASSERT_EQ(truth.size(), 20u);
  EXPECT_EQ(cv::norm(truth[5], orv::testclips::render_frame(spec, 5), cv::NORM_INF), 0.0) << "lossless";

  orv::capture::ClipReader reader(path);
  EXPECT_FALSE(reader.reads_packets());
  for (const std::int64_t asked : kAskedFrames) {
    cv::Mat frame, packet;
    ASSERT_EQ(reader.read(asked, frame, packet), Read::Frame) << asked;
    EXPECT_TRUE(packet.empty());
    EXPECT_EQ(cv::norm(frame, truth[static_cast<std::size_t>(asked % 20)], cv::NORM_INF), 0.0) << "asked " << asked;
  }
}

TEST_F(ClipReaderTest, WhatIsNotARegularVideoFileIsUnavailable) {
  const fs::path text = folder_ / "notes.avi";
  {
    std::FILE* f = std::fopen(text.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("not a video", f);
    std::fclose(f);
  }
  for (const std::string& path : {text.string(), (folder_ / "missing.avi").string(), folder_.string(), std::string()}) {
    EXPECT_THROW(orv::capture::ClipReader{path}, std::runtime_error) << path;
  }
}

}  // namespace
