#include "capture/clip_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <stdexcept>

#include "capture/formats.h"
#include "capture/jpeg_packet.h"

namespace orv::capture {
namespace {

// For a video decoder, passing more frames than this costs more than one seek (which decodes up
// to 16 itself).
constexpr std::int64_t kLongestGrabSkip = 16;

}  // namespace

ClipReader::ClipReader(const std::string& file) {
  // The check is made on the opened descriptor and the decoder opens that same file through it.
  const int fd = file.empty() ? -1 : ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("CAMERA_UNAVAILABLE");
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const std::string through = "/proc/self/fd/" + std::to_string(fd);
  // Packets when the clip is Motion-JPEG and its first frame decodes as a JPEG; the video
  // decoder otherwise.
  const bool opened = regular && (open_through(through, true) || open_through(through, false));
  ::close(fd);
  if (!opened) throw std::runtime_error("CAMERA_UNAVAILABLE");
}

bool ClipReader::open_through(const std::string& descriptor_path, bool packets) {
  decoder_.release();
  packets_ = false;
  if (!decoder_.open(descriptor_path, cv::CAP_FFMPEG) || !decoder_.isOpened()) return false;
  width_ = static_cast<int>(decoder_.get(cv::CAP_PROP_FRAME_WIDTH));
  height_ = static_cast<int>(decoder_.get(cv::CAP_PROP_FRAME_HEIGHT));
  const double count = decoder_.get(cv::CAP_PROP_FRAME_COUNT);
  length_ = count >= 1.0 && count < 1e9 ? static_cast<std::int64_t>(count) : 0;
  next_ = 0;
  if (!packets) return true;
  if (fourcc_text(decoder_.get(cv::CAP_PROP_FOURCC)) != "MJPG" || !decoder_.set(cv::CAP_PROP_FORMAT, -1)) {
    return false;
  }
  packets_ = true;
  cv::Mat first, packet;
  if (read_next(first, packet) != Read::Frame || !decode_jpeg(packet, first) || first.cols != width_ ||
      first.rows != height_) {
    return false;
  }
  decoder_.set(cv::CAP_PROP_POS_FRAMES, 0);
  return true;
}

ClipReader::Read ClipReader::read_next(cv::Mat& frame, cv::Mat& packet) {
  if (packets_) {
    // The packet handed out last may still be held: the next one gets a buffer of its own.
    packet_.release();
    if (!decoder_.grab() || !decoder_.retrieve(packet_) || packet_.empty()) return Read::Failed;
    if (!packet_.isContinuous()) packet_ = packet_.clone();
    packet = packet_.reshape(1, 1);
    return jpeg_packet_size(packet).empty() ? Read::Dropped : Read::Frame;
  }
  cv::Mat& buffer = pool_.take(height_ > 0 ? height_ : 1, width_ > 0 ? width_ : 1, CV_8UC3);
  if (!decoder_.read(buffer) || buffer.empty()) return Read::Failed;
  frame = buffer;
  return Read::Frame;
}

void ClipReader::advance() {
  next_ = (next_ + 1) % length_;
  if (next_ == 0) decoder_.set(cv::CAP_PROP_POS_FRAMES, 0);  // the clip starts again
}

ClipReader::Read ClipReader::read(std::int64_t index, cv::Mat& frame, cv::Mat& packet) {
  if (length_ <= 0) {
    const Read got = read_next(frame, packet);
    if (got != Read::Failed) return got;
    decoder_.set(cv::CAP_PROP_POS_FRAMES, 0);
    return read_next(frame, packet);
  }
  index %= length_;
  // Packets are passed by reading them (OpenCV's seek does not place a packet reader).
  if (!packets_ && (index - next_ + length_) % length_ > kLongestGrabSkip) {
    decoder_.set(cv::CAP_PROP_POS_FRAMES, static_cast<double>(index));
    next_ = index;
  }
  while (next_ != index) {
    decoder_.grab();  // a packet read, or a decode for other clips
    advance();
  }
  Read got = read_next(frame, packet);
  if (got == Read::Failed) {  // the file overstated its length: from the start again
    decoder_.set(cv::CAP_PROP_POS_FRAMES, 0);
    next_ = 0;
    got = read_next(frame, packet);
  }
  if (got != Read::Failed) advance();
  return got;
}

}  // namespace orv::capture
