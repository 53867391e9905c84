// The CPU figures the benchmarks share: the decode floor (what decoding the cameras' clips costs
// before anything is done with a frame), this process's CPU time and the ticks of a /proc stat file.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orv::bench {

// Reads the clip's packets through FFmpeg's demuxer and decodes each as a JPEG picture, as the
// camera readers decode them, into one reused buffer. False at the clip's end (the renderer's
// packets all decode).
class JpegClip {
 public:
  explicit JpegClip(const std::string& file);
  bool read(cv::Mat& frame);
  void rewind();

 private:
  cv::VideoCapture capture_;
  cv::Mat packet_;
};

// The share of one core that decoding the clips at `fps` frames a second takes: a plain decode
// loop over every frame of each clip (the process's CPU, as a decoder may use threads of its
// own), with the camera readers' JPEG decoder, and for comparison with OpenCV's video decoder.
struct DecodeFloor {
  double jpeg = 0.0;
  double video = 0.0;
};
DecodeFloor decode_floor(const std::vector<std::string>& clips, int fps);

// CPU seconds of this process so far.
double process_cpu_seconds();

// The user and system clock ticks a /proc stat file (of a process or a thread) counts; none when
// the file cannot be read.
std::optional<long> stat_ticks(const std::filesystem::path& stat_file);

}  // namespace orv::bench
