#include "capture/clip_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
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
  // The check is made on the opened descriptor; the decoder opens that same file through it and
  // the packets are read from it.
  fd_ = file.empty() ? -1 : ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("CAMERA_UNAVAILABLE");
  struct stat st {};
  const bool regular = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  if (!regular || !open_decoder("/proc/self/fd/" + std::to_string(fd_))) {
    ::close(fd_);
    fd_ = -1;
    throw std::runtime_error("CAMERA_UNAVAILABLE");
  }
  // Packets when the clip is a Motion-JPEG AVI whose first frame decodes as a JPEG; the video
  // decoder otherwise. Read as packets, the clip needs the decoder no more.
  if (index_packets()) decoder_.release();
}

ClipReader::~ClipReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool ClipReader::open_decoder(const std::string& descriptor_path) {
  if (!decoder_.open(descriptor_path, cv::CAP_FFMPEG) || !decoder_.isOpened()) return false;
  codec_ = fourcc_text(decoder_.get(cv::CAP_PROP_FOURCC));
  backend_ = decoder_.getBackendName();
  fps_ = decoder_.get(cv::CAP_PROP_FPS);
  width_ = static_cast<int>(decoder_.get(cv::CAP_PROP_FRAME_WIDTH));
  height_ = static_cast<int>(decoder_.get(cv::CAP_PROP_FRAME_HEIGHT));
  const double count = decoder_.get(cv::CAP_PROP_FRAME_COUNT);
  length_ = count >= 1.0 && count < 1e9 ? static_cast<std::int64_t>(count) : 0;
  next_ = 0;
  return true;
}

bool ClipReader::index_packets() {
  if (codec_ != "MJPG") return false;
  chunks_ = avi_video_chunks(fd_);
  std::uint32_t longest = 0;
  for (const ChunkSpan& chunk : chunks_) longest = std::max(longest, chunk.size);
  if (chunks_.empty() || longest == 0 || longest > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) {
    chunks_.clear();
    return false;
  }
  packet_capacity_ = static_cast<int>(longest);
  cv::Mat packet, first;
  if (read_packet(0, packet) != Read::Frame || !decode_jpeg(packet, first) || first.cols != width_ ||
      first.rows != height_) {
    chunks_.clear();
    return false;
  }
  length_ = static_cast<std::int64_t>(chunks_.size());
  return true;
}

ClipReader::Read ClipReader::read_packet(std::int64_t index, cv::Mat& packet) {
  const ChunkSpan& chunk = chunks_[static_cast<std::size_t>(index)];
  if (chunk.size == 0) return Read::Dropped;
  // The packets handed out before may still be held (a quiet board's skipped ones are, for a
  // while): the packet goes into a pooled buffer that no one else holds, as long as the longest.
  cv::Mat own = packets_.take(1, packet_capacity_, CV_8UC1).colRange(0, static_cast<int>(chunk.size));
  if (!read_file_at(fd_, chunk.offset, own.data, chunk.size)) return Read::Failed;
  packet = own;
  return jpeg_packet_size(packet).empty() ? Read::Dropped : Read::Frame;
}

ClipReader::Read ClipReader::read_next(cv::Mat& frame) {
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
  if (reads_packets()) return read_packet(index % length_, packet);
  if (length_ <= 0) {
    const Read got = read_next(frame);
    if (got != Read::Failed) return got;
    decoder_.set(cv::CAP_PROP_POS_FRAMES, 0);
    return read_next(frame);
  }
  index %= length_;
  if ((index - next_ + length_) % length_ > kLongestGrabSkip) {
    decoder_.set(cv::CAP_PROP_POS_FRAMES, static_cast<double>(index));
    next_ = index;
  }
  while (next_ != index) {
    decoder_.grab();  // decodes the frame passed over
    advance();
  }
  Read got = read_next(frame);
  if (got == Read::Failed) {  // the file overstated its length: from the start again
    decoder_.set(cv::CAP_PROP_POS_FRAMES, 0);
    next_ = 0;
    got = read_next(frame);
  }
  if (got != Read::Failed) advance();
  return got;
}

}  // namespace orv::capture
