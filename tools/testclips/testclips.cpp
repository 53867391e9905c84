/*
 * Draws test pictures from a spec and a frame number, writes them as a clip, and reads or damages
 * such a clip afterwards. Rendering keeps no state between frames, so a frame can be drawn alone
 * and compared with its decoded counterpart. write_clip feeds the rendered frames in order to
 * MjpegAviWriter; jpeg_frames and damage_jpeg_frame work on the finished file and count its frames
 * from 0.
 */
#include "testclips.h"

#include "mjpeg_avi.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace orv::testclips {
namespace {

// Random colours in blocks of about 8 pixels: 1280x720 comes from 160x90 random cells, enlarged
// without blending. The generator is local, so the seed and size alone decide the picture.
cv::Mat texture(int width, int height, unsigned seed) {
  cv::Mat small(std::max(1, height / 8), std::max(1, width / 8), CV_8UC3);
  cv::RNG rng(seed);
  rng.fill(small, cv::RNG::UNIFORM, 0, 256);
  cv::Mat big;
  cv::resize(small, big, cv::Size(width, height), 0, 0, cv::INTER_NEAREST);
  return big;
}

void draw_board(cv::Mat& img, const ClipSpec& spec, int index) {
  img.setTo(cv::Scalar(60, 70, 80));
  // Cameras 0, 1 and 2 put the centre at 46, 50 and 54 percent of the width, and `squash` flattens
  // the board to 0.75, 0.85 and 0.95 of its height.
  const cv::Point2f centre(img.cols * (0.5f + 0.04f * static_cast<float>(spec.camera - 1)),
                           img.rows * 0.5f);
  const float r = 0.42f * static_cast<float>(std::min(img.cols, img.rows));
  const float squash = 0.75f + 0.1f * static_cast<float>(spec.camera);
  auto ellipse = [&](float radius, const cv::Scalar& colour) {
    cv::ellipse(img, centre, cv::Size2f(radius, radius * squash), 0, 0, 360, colour, -1,
                cv::LINE_AA);
  };
  ellipse(r, cv::Scalar(20, 20, 20));
  for (int s = 0; s < 20; ++s) {
    // Wedges span 18 degrees and start 9 degrees early, so wedge 0 is centred on the top; seven
    // points 3 degrees apart form its arc.
    const double a0 = (s * 18.0 - 9.0) * CV_PI / 180.0;
    std::vector<cv::Point> wedge{centre};
    for (int k = 0; k <= 6; ++k) {
      const double a = a0 + k * 3.0 * CV_PI / 180.0;
      wedge.emplace_back(static_cast<int>(centre.x + 0.75 * r * std::sin(a)),
                         static_cast<int>(centre.y - 0.75 * r * squash * std::cos(a)));
    }
    cv::fillConvexPoly(img, wedge, s % 2 ? cv::Scalar(40, 40, 40) : cv::Scalar(180, 220, 235),
                       cv::LINE_AA);
  }
  ellipse(0.06f * r, cv::Scalar(40, 140, 40));
  ellipse(0.025f * r, cv::Scalar(40, 40, 200));
  // A marker that circles slowly, so consecutive frames differ a little.
  const double t = index * 2.0 * CV_PI / std::max(1.0, spec.fps * 4.0);
  // One turn takes four seconds of frames: at 30 fps 120 frames, 3 degrees each.
  cv::circle(img,
             cv::Point(static_cast<int>(centre.x + 0.5 * r * std::cos(t)),
                       static_cast<int>(centre.y + 0.5 * r * squash * std::sin(t))),
             std::max(2, img.rows / 90), cv::Scalar(0, 200, 255), -1, cv::LINE_AA);
  // Frame counter bar along the bottom edge.
  const int bar = (index % std::max(1, static_cast<int>(spec.fps))) * img.cols /
                  std::max(1, static_cast<int>(spec.fps));
  // The bar restarts each second: at 30 fps and 1280 pixels, frame 15 gives 640 and frame 30 gives
  // 0, drawn 1 pixel wide.
  cv::rectangle(img, cv::Rect(0, img.rows - 6, std::max(1, bar), 6), cv::Scalar(255, 255, 255),
                -1);
}

}  // namespace

cv::Mat render_frame(const ClipSpec& spec, int index) {
  cv::Mat img(spec.height, spec.width, CV_8UC3, cv::Scalar::all(0));
  switch (spec.scene) {
    case Scene::Black:
      break;
    case Scene::Still:
      img = texture(spec.width, spec.height, spec.seed);
      break;
    case Scene::Changing:
      // The factor keeps clips of neighbouring seeds from sharing textures until frame 7919;
      // unsigned overflow just wraps.
      img = texture(spec.width, spec.height, spec.seed * 7919u + static_cast<unsigned>(index));
      break;
    case Scene::Board:
      draw_board(img, spec, index);
      break;
  }
  return img;
}

// On failure the writer's destructor closes the file, and what was written stays on disk. A spec
// with no frames fails in finish().
bool write_clip(const std::string& path, const ClipSpec& spec) {
  MjpegAviWriter writer;
  if (!writer.open(path, spec.width, spec.height, spec.fps).empty()) return false;
  for (int i = 0; i < spec.frames; ++i) {
    if (!writer.write(render_frame(spec, i)).empty()) return false;
  }
  return writer.finish().empty();
}

std::vector<cv::Mat> jpeg_frames(const std::string& path) {
  cv::VideoCapture packets(path, cv::CAP_FFMPEG);
  // Asks for the packets undecoded, so that imdecode below does the decoding.
  packets.set(cv::CAP_PROP_FORMAT, -1);
  std::vector<cv::Mat> frames;
  for (cv::Mat packet; packets.grab() && packets.retrieve(packet);) {
    // A packet that does not decode adds an empty picture, so later frames keep their positions.
    frames.push_back(cv::imdecode(packet, cv::IMREAD_COLOR));
  }
  return frames;
}

bool damage_jpeg_frame(const std::string& path, int index) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  if (!file) return false;
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  int seen = 0;
  for (std::size_t i = 0; i + 2 < bytes.size(); ++i) {
    const bool marker = static_cast<unsigned char>(bytes[i]) == 0xFF && static_cast<unsigned char>(bytes[i + 1]) == 0xD8 &&
                        static_cast<unsigned char>(bytes[i + 2]) == 0xFF;
    // `seen` advances only at a marker, because || stops early elsewhere: index 2 picks the third
    // marker.
    if (!marker || seen++ != index) continue;
    file.clear();
    file.seekp(static_cast<std::streamoff>(i));
    // Replaces two bytes in place, so the chunk sizes and index offsets still hold.
    file.write("\0\0", 2);
    return static_cast<bool>(file.flush());
  }
  return false;
}

}  // namespace orv::testclips
