#include "capture/clip_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <stdexcept>

#include "capture/formats.h"

namespace orv::capture {
namespace {

// For a video decoder, passing more frames than this costs more than one seek (which decodes up
// to 16 itself).
constexpr std::int64_t kLongestGrabSkip = 16;

// True when `packet` is laid out as a JPEG picture up to its scan: the start-of-image marker,
// then marker segments that stay inside the packet, with a frame header before the start of
// scan. OpenCV's decoder leaves the target picture untouched when it cannot read a header, so
// this is checked before decoding into a buffer that holds an older frame (as far as the layout
// goes: tables the decoder refuses inside a well-formed segment are not looked into).
bool jpeg_header_complete(const cv::Mat& packet) {
  const std::uint8_t* p = packet.ptr<std::uint8_t>();
  const std::size_t n = packet.total() * packet.elemSize();
  if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return false;
  bool frame_header = false;
  std::size_t i = 2;
  while (i + 4 <= n) {
    if (p[i] != 0xFF) return false;
    const std::uint8_t marker = p[i + 1];
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // markers without a length
      i += 2;
      continue;
    }
    const std::size_t length = static_cast<std::size_t>(p[i + 2]) << 8 | p[i + 3];
    if (length < 2 || i + 2 + length > n) return false;
    // Baseline, extended and progressive frames, Huffman or arithmetic coded.
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2 || marker == 0xC9 || marker == 0xCA) {
      if (length < 8 || (p[i + 5] << 8 | p[i + 6]) == 0 || (p[i + 7] << 8 | p[i + 8]) == 0) return false;
      frame_header = true;
    }
    if (marker == 0xDA) return frame_header;  // start of scan
    i += 2 + length;
  }
  return false;
}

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
  cv::Mat first;
  if (decode_next(first) != Read::Frame || first.cols != width_ || first.rows != height_) return false;
  decoder_.set(cv::CAP_PROP_POS_FRAMES, 0);
  return true;
}

ClipReader::Read ClipReader::decode_next(cv::Mat& frame) {
  cv::Mat& buffer = pool_.take(height_ > 0 ? height_ : 1, width_ > 0 ? width_ : 1, CV_8UC3);
  if (packets_) {
    if (!decoder_.grab() || !decoder_.retrieve(packet_) || packet_.empty()) return Read::Failed;
    if (!jpeg_header_complete(packet_)) return Read::Dropped;
    // Decodes into the pooled buffer when the sizes agree; a scan that fails releases it.
    cv::imdecode(packet_, cv::IMREAD_COLOR, &buffer);
    if (buffer.empty() || buffer.type() != CV_8UC3) return Read::Dropped;
    frame = buffer;
    return Read::Frame;
  }
  if (!decoder_.read(buffer) || buffer.empty()) return Read::Failed;
  frame = buffer;
  return Read::Frame;
}

void ClipReader::advance() {
  next_ = (next_ + 1) % length_;
  if (next_ == 0) decoder_.set(cv::CAP_PROP_POS_FRAMES, 0);  // the clip starts again
}

ClipReader::Read ClipReader::read(std::int64_t index, cv::Mat& frame) {
  if (length_ <= 0) {
    const Read got = decode_next(frame);
    if (got != Read::Failed) return got;
    decoder_.set(cv::CAP_PROP_POS_FRAMES, 0);
    return decode_next(frame);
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
  Read got = decode_next(frame);
  if (got == Read::Failed) {  // the file overstated its length: from the start again
    decoder_.set(cv::CAP_PROP_POS_FRAMES, 0);
    next_ = 0;
    got = decode_next(frame);
  }
  if (got != Read::Failed) advance();
  return got;
}

}  // namespace orv::capture
