// The clips the project writes for its virtual cameras (tools/testclips, and the renderer's
// write_sequence): the library's chunk index lists every frame, its clip reader replays each as a
// packet, and the readers' decoder decodes every one whole, without a warning (a picture decoded
// with a warning is what a camera's health counts as damaged), close to the picture it was made of.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <opencv2/videoio.hpp>
#include <string>
#include <vector>

#include "boardsim.h"
#include "capture/avi_index.h"
#include "capture/clip_reader.h"
#include "capture/jpeg_packet.h"
#include "mjpeg_avi.h"
#include "testclips.h"

namespace fs = std::filesystem;
namespace sim = orv::boardsim;
namespace clips = orv::testclips;
using Read = orv::capture::ClipReader::Read;

namespace {

class WrittenClips : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("orv-written-clips-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
};

std::size_t listed_frames(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  const std::size_t n = orv::capture::avi_video_chunks(fd).size();
  ::close(fd);
  return n;
}

double mean_difference(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat diff;
  cv::absdiff(a, b, diff);
  return cv::mean(diff.reshape(1))[0];
}

// Replays every frame of the clip at `path` as a virtual camera does and checks that each decodes
// whole, the frame's `source` picture within `tolerance` (a mean grey-level difference). The clip
// has `frames` frames at `fps` of `size`.
void expect_every_frame_whole(const std::string& path, int frames, double fps, cv::Size size,
                              const std::function<cv::Mat(int)>& source, double tolerance) {
  ASSERT_EQ(listed_frames(path), static_cast<std::size_t>(frames));
  orv::capture::ClipReader reader(path);
  ASSERT_TRUE(reader.reads_packets());
  EXPECT_EQ(reader.codec(), "MJPG");
  EXPECT_NEAR(reader.fps(), fps, 1e-6);
  EXPECT_EQ(cv::Size(reader.width(), reader.height()), size);
  std::vector<int> damaged;
  double worst = 0.0;
  for (int i = 0; i < frames; ++i) {
    cv::Mat frame, packet, picture;
    ASSERT_EQ(reader.read(i, frame, packet), Read::Frame) << i;
    std::string warning;
    ASSERT_TRUE(orv::capture::decode_jpeg(packet, picture, &warning)) << i;
    if (!warning.empty()) {
      damaged.push_back(i);
      ADD_FAILURE() << "frame " << i << ": " << warning;
    }
    ASSERT_EQ(picture.size(), size) << i;
    worst = std::max(worst, mean_difference(picture, source(i)));
  }
  EXPECT_TRUE(damaged.empty()) << damaged.size() << " of " << frames << " frames damaged";
  EXPECT_LT(worst, tolerance);
  // FFmpeg's demuxer (what reads the clips elsewhere) finds the same frames.
  cv::VideoCapture demuxer(path, cv::CAP_FFMPEG);
  ASSERT_TRUE(demuxer.isOpened());
  EXPECT_EQ(demuxer.get(cv::CAP_PROP_FRAME_COUNT), frames);
  int decoded = 0;
  for (cv::Mat f; demuxer.read(f);) ++decoded;
  EXPECT_EQ(decoded, frames);
}

// The test clips of every scene, at sizes that are and are not whole JPEG blocks and at rates
// whole and not.
TEST_F(WrittenClips, TestClipsDecodeWholeFrameByFrame) {
  struct Case {
    clips::Scene scene;
    int camera, width, height, frames;
    double fps;
    double tolerance;
  };
  const Case cases[] = {
      {clips::Scene::Board, 0, 320, 240, 60, 30.0, 1.0},  {clips::Scene::Board, 1, 320, 240, 60, 30.0, 1.0},
      {clips::Scene::Board, 2, 640, 480, 60, 30.0, 1.0},  {clips::Scene::Board, 1, 200, 150, 30, 12.5, 1.5},
      // Random colours in 8 × 8 squares: their colour is stored at half the resolution.
      {clips::Scene::Changing, 0, 160, 128, 60, 30.0, 10.0}, {clips::Scene::Still, 0, 336, 200, 10, 60.0, 10.0},
      {clips::Scene::Black, 0, 160, 128, 5, 30.0, 0.5},
  };
  for (const Case& c : cases) {
    clips::ClipSpec spec;
    spec.scene = c.scene;
    spec.camera = c.camera;
    spec.width = c.width;
    spec.height = c.height;
    spec.frames = c.frames;
    spec.fps = c.fps;
    const std::string path = (folder_ / "clip.avi").string();
    SCOPED_TRACE(std::to_string(static_cast<int>(c.scene)) + " camera " + std::to_string(c.camera) + " " +
                 std::to_string(c.width) + "x" + std::to_string(c.height));
    ASSERT_TRUE(clips::write_clip(path, spec));
    expect_every_frame_whole(path, c.frames, c.fps, {c.width, c.height},
                             [&](int i) { return clips::render_frame(spec, i); }, c.tolerance);
  }
}

// The renderer's clips of two scenes (a bounce-out, a hand that pulls a dart), all three cameras.
TEST_F(WrittenClips, RenderedSequencesDecodeWholeFrameByFrame) {
  struct Case {
    sim::SequenceKind kind;
    unsigned seed;
    int width, height;
    double fps;
  };
  const Case cases[] = {{sim::SequenceKind::Bouncer, 5, 320, 176, 25.0}, {sim::SequenceKind::EmptyHand, 1, 640, 352, 30.0}};
  for (const Case& c : cases) {
    const sim::Sequence sequence = sim::make_sequence(c.kind, c.seed, {c.width, c.height, false, false});
    const fs::path out = folder_ / "rendered";
    ASSERT_EQ(sim::write_sequence(out.string(), sequence, {c.fps, false}), "");
    for (int camera = 0; camera < 3; ++camera) {
      SCOPED_TRACE(sequence.name + " camera " + std::to_string(camera + 1));
      expect_every_frame_whole((out / ("cam" + std::to_string(camera + 1) + ".avi")).string(),
                               static_cast<int>(sequence.frames.size()), c.fps, {c.width, c.height},
                               [&](int i) { return sim::render_frame(sequence, i, camera); }, 3.0);
    }
    fs::remove_all(out);
  }
}

// What cannot be written is said: a folder that is missing, frames of another size or kind, a
// clip without frames, a disk that is full.
TEST_F(WrittenClips, TheWriterSaysWhatItCannotWrite) {
  const cv::Mat frame(128, 160, CV_8UC3, cv::Scalar(10, 120, 200));
  clips::MjpegAviWriter writer;
  EXPECT_NE(writer.open((folder_ / "missing" / "clip.avi").string(), 160, 128, 30.0), "");
  EXPECT_NE(writer.write(frame), "") << "nothing is open";

  const std::string path = (folder_ / "clip.avi").string();
  ASSERT_EQ(writer.open(path, 160, 128, 30.0), "");
  EXPECT_NE(writer.finish(), "") << "a clip without frames";
  ASSERT_EQ(writer.open(path, 160, 128, 30.0), "");
  EXPECT_NE(writer.write(cv::Mat(128, 161, CV_8UC3, cv::Scalar::all(0))), "");
  EXPECT_NE(writer.write(cv::Mat(128, 160, CV_8UC1, cv::Scalar::all(0))), "");
  EXPECT_EQ(writer.write(frame), "");
  EXPECT_EQ(writer.finish(), "");
  EXPECT_EQ(listed_frames(path), 1u) << "the refused frames are not in the clip";

  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ASSERT_EQ(writer.open("/dev/full", 160, 128, 30.0), "");
  std::string error;
  for (int i = 0; i < 10 && error.empty(); ++i) error = writer.write(frame);
  if (error.empty()) error = writer.finish();
  EXPECT_NE(error.find("/dev/full"), std::string::npos) << error;
}

}  // namespace
