/*
 * Runs every clip twice from start to end, first through JpegClip and then through a plain
 * VideoCapture, and adds up the CPU time per frame of each way, scaled to the wanted frame rate.
 * The /proc parser stands apart from that loop and keeps no state.
 */
#include "decode_floor.h"

#include <opencv2/imgcodecs.hpp>

#include <ctime>
#include <fstream>
#include <sstream>

namespace orv::bench {

// Format -1 makes retrieve hand over the undecoded packet, which read then gives to imdecode.
JpegClip::JpegClip(const std::string& file) : capture_(file, cv::CAP_FFMPEG) { capture_.set(cv::CAP_PROP_FORMAT, -1); }

bool JpegClip::read(cv::Mat& frame) {
  if (!capture_.grab() || !capture_.retrieve(packet_)) return false;
  cv::imdecode(packet_, cv::IMREAD_COLOR, &frame);
  return !frame.empty();
}

void JpegClip::rewind() { capture_.set(cv::CAP_PROP_POS_FRAMES, 0); }

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::optional<long> stat_ticks(const std::filesystem::path& stat_file) {
  std::ifstream stat(stat_file);
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // The name in field 2 may itself hold spaces and brackets, so counting starts behind the last
  // closing one, at field 3; utime and stime are fields 14 and 15.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 > line.size()) return std::nullopt;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

DecodeFloor decode_floor(const std::vector<std::string>& clips, int fps) {
  DecodeFloor floor;
  for (const std::string& file : clips) {
    const auto per_second = [fps](auto&& read_one) {
      cv::Mat frame;
      int frames = 0;
      const double start = process_cpu_seconds();
      while (read_one(frame)) ++frames;
      // 1.5 CPU seconds over 300 frames at 30 fps give 0.15 of a core; a clip without a readable
      // frame adds 0.
      return frames > 0 ? (process_cpu_seconds() - start) / frames * fps : 0.0;
    };
    JpegClip jpeg(file);
    floor.jpeg += per_second([&](cv::Mat& frame) { return jpeg.read(frame); });
    cv::VideoCapture video(file, cv::CAP_FFMPEG);
    floor.video += per_second([&](cv::Mat& frame) { return video.read(frame); });
  }
  return floor;
}

}  // namespace orv::bench
