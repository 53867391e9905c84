#include "capture/jpeg_packet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

using namespace orv::capture;

namespace {

// A picture with edges, gradients and colour in every channel.
cv::Mat pattern(int width, int height) {
  cv::Mat m(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      m.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>((x * 7) % 256), static_cast<uchar>((y * 5) % 256),
                                        static_cast<uchar>(((x / 9 + y / 7) % 2) * 200 + 20));
  cv::circle(m, {width / 2, height / 2}, height / 3, cv::Scalar(10, 240, 30), 3);
  return m;
}

cv::Mat encoded(const cv::Mat& picture, int quality = 90) {
  std::vector<uchar> bytes;
  EXPECT_TRUE(cv::imencode(".jpg", picture, bytes, {cv::IMWRITE_JPEG_QUALITY, quality}));
  return cv::Mat(bytes, true).reshape(1, 1);
}

// The decoders give exactly the pixels of OpenCV's decoding for colour and grey pictures, across
// qualities and sizes (one without whole blocks), one decompressor for all of them.
TEST(JpegPacket, DecodersMatchOpenCvsDecoding) {
  JpegDecoder decoder;
  cv::Mat grey;
  cv::cvtColor(pattern(320, 240), grey, cv::COLOR_BGR2GRAY);
  const struct {
    cv::Mat picture;
    int quality;
  } cases[] = {{pattern(1280, 720), 95}, {pattern(640, 480), 60}, {grey, 90}, {pattern(160, 128), 100},
               {pattern(333, 217), 85}};
  cv::Mat reused, by_function;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.picture.size());
    const cv::Mat packet = encoded(c.picture, c.quality);
    ASSERT_EQ(jpeg_packet_size(packet), c.picture.size());
    const cv::Mat full = cv::imdecode(packet, cv::IMREAD_COLOR);
    ASSERT_TRUE(decoder.decode(packet, reused));
    EXPECT_EQ(reused.type(), CV_8UC3);
    EXPECT_EQ(cv::norm(reused, full, cv::NORM_INF), 0.0);
    ASSERT_TRUE(decode_jpeg(packet, by_function));
    EXPECT_EQ(cv::norm(by_function, full, cv::NORM_INF), 0.0);
  }
}

// What is not a JPEG picture up to its scan has no size; a packet whose scan breaks off fails
// to decode without leaving a picture, and the decoder goes on with the next packet.
TEST(JpegPacket, BrokenPacketsAreRefusedAndTheDecoderGoesOn) {
  const cv::Mat good = encoded(pattern(320, 240));
  cv::Mat no_start = good.clone();
  no_start.at<uchar>(0, 1) = 0;
  cv::Mat cut = good.colRange(0, 40).clone();  // ends inside the headers
  EXPECT_TRUE(jpeg_packet_size(no_start).empty());
  EXPECT_TRUE(jpeg_packet_size(cut).empty());
  EXPECT_TRUE(jpeg_packet_size(cv::Mat()).empty());

  // The scan's data replaced by a marker the decoder cannot take.
  cv::Mat bad_scan = good.clone();
  const int n = bad_scan.cols;
  for (int i = n / 2; i < n / 2 + 64; ++i) bad_scan.at<uchar>(0, i) = (i % 2) ? 0xC4 : 0xFF;
  JpegDecoder decoder;
  cv::Mat out;
  const bool decoded = decoder.decode(bad_scan, out);
  cv::Mat expected = cv::imdecode(bad_scan, cv::IMREAD_COLOR);
  EXPECT_EQ(decoded, !expected.empty());
  if (decoded) { EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0.0); }  // the decoder's fill, as OpenCV's
  if (!decoded) { EXPECT_TRUE(out.empty()); }
  ASSERT_TRUE(decoder.decode(good, out));
  EXPECT_EQ(cv::norm(out, cv::imdecode(good, cv::IMREAD_COLOR), cv::NORM_INF), 0.0);
  // The same through the thread's decoder.
  cv::Mat full_out;
  EXPECT_EQ(decode_jpeg(bad_scan, full_out), decoded);
  EXPECT_FALSE(decode_jpeg(cv::Mat(), full_out));
  EXPECT_TRUE(full_out.empty());
  ASSERT_TRUE(decode_jpeg(good, full_out));
  EXPECT_EQ(cv::norm(full_out, cv::imdecode(good, cv::IMREAD_COLOR), cv::NORM_INF), 0.0);
}

// A picture whose data ends a little early (a clip's encoder left it so): it decodes, and the
// decoder's warning goes to the caller, never to the standard error; a sound picture has none.
TEST(JpegPacket, DamagedPicturesDecodeAndHandTheirWarningToTheCaller) {
  const cv::Mat good = encoded(pattern(640, 480));
  cv::Mat damaged;
  cv::hconcat(good.colRange(0, good.cols - 300), good.colRange(good.cols - 2, good.cols), damaged);  // ... FF D9
  cv::Mat out;
  std::string warning;
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(decode_jpeg(damaged, out, &warning)) << i;
    EXPECT_EQ(warning, "Corrupt JPEG data: premature end of data segment") << i;
    ASSERT_TRUE(decode_jpeg(damaged, out)) << i;
  }
  ASSERT_TRUE(decode_jpeg(good, out, &warning));
  EXPECT_EQ(warning, "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(out.size(), cv::Size(640, 480));
}

// Bytes after the end marker (cameras and OpenCV's MJPG writer pad their packets with one to
// three zero bytes) are no damage: the picture decodes without a warning, with the pixels of the
// packet without them. A packet cut inside its scan's data is damaged, with or without an end
// marker after the cut.
TEST(JpegPacket, PaddingAfterTheEndMarkerIsNoDamageAndACutScanIs) {
  const cv::Mat whole = encoded(pattern(320, 240));
  ASSERT_EQ(whole.at<uchar>(0, whole.cols - 2), 0xFF);
  ASSERT_EQ(whole.at<uchar>(0, whole.cols - 1), 0xD9);
  const cv::Mat expected = cv::imdecode(whole, cv::IMREAD_COLOR);
  const cv::Mat end_marker = whole.colRange(whole.cols - 2, whole.cols);
  const cv::Mat half = whole.colRange(0, whole.cols / 2);
  cv::Mat cut_with_end;
  cv::hconcat(half, end_marker, cut_with_end);
  struct {
    const char* name;
    cv::Mat packet;
    const char* warning;
  } cases[] = {
      {"whole", whole, ""},
      {"one zero byte after FF D9", cv::Mat(), ""},
      {"two zero bytes after FF D9", cv::Mat(), ""},
      {"three zero bytes after FF D9", cv::Mat(), ""},
      {"cut in its scan, then FF D9", cut_with_end, "Corrupt JPEG data: premature end of data segment"},
      {"cut in its scan", half.clone(), "Premature end of JPEG file"},
  };
  for (int zeros = 1; zeros <= 3; ++zeros) cv::hconcat(whole, cv::Mat::zeros(1, zeros, CV_8UC1), cases[zeros].packet);
  JpegDecoder decoder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat out;
    std::string warning = "unset";
    ASSERT_TRUE(decoder.decode(c.packet, out, &warning));
    EXPECT_EQ(warning, c.warning);
    EXPECT_EQ(out.size(), expected.size());
    const double difference = cv::norm(out, expected, cv::NORM_INF);
    if (warning.empty()) { EXPECT_EQ(difference, 0.0); }
    if (!warning.empty()) { EXPECT_GT(difference, 0.0); }  // the rows after the cut are the decoder's fill
    std::string by_function = "unset";
    ASSERT_TRUE(decode_jpeg(c.packet, out, &by_function));
    EXPECT_EQ(by_function, c.warning);
  }
}

// A camera's notes: the first damaged picture with its warning, then a count at most once a
// minute, each line naming the camera and its total since it opened; the rest when it opens again.
TEST(JpegPacket, DamagedPictureNotesPrintTheFirstThenACountAMinute) {
  DamagedFrameNotes notes(1);
  const std::string warning = "Corrupt JPEG data: premature end of data segment";
  EXPECT_EQ(notes.left(), "");
  const struct {
    double at_ms;
    const char* line;
  } steps[] = {
      {1000.0, "capture: camera 2: damaged JPEG picture decoded (Corrupt JPEG data: premature end of data segment); "
               "further ones are counted"},
      {2000.0, ""},
      {60999.0, ""},
      {61000.0, "capture: camera 2: 3 more damaged JPEG pictures decoded (4 since it opened)"},
      {62000.0, ""},
  };
  for (const auto& step : steps) EXPECT_EQ(notes.note(warning, step.at_ms), step.line) << step.at_ms;
  EXPECT_EQ(notes.left(), "capture: camera 2: 1 more damaged JPEG picture decoded (5 since it opened)");
  EXPECT_EQ(notes.total(), 5);
  EXPECT_EQ(notes.restart(), "capture: camera 2: 1 more damaged JPEG picture decoded (5 since it opened)");
  EXPECT_EQ(notes.total(), 0);
  EXPECT_EQ(notes.left(), "");
  EXPECT_EQ(notes.note(warning, 70000.0).rfind("capture: camera 2: damaged JPEG picture decoded (", 0), 0u);
  EXPECT_EQ(notes.total(), 1);
}

}  // namespace
