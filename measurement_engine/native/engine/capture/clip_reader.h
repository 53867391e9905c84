// ClipReader: a video file as a virtual camera reads it, frame by frame at any clip position.
// Frames passed over are skipped as a camera's driver drops them: a Motion-JPEG AVI clip (what
// the renderer writes, and what the USB cameras send) is read as packets, one read of its chunk
// each, which the reader hands to its slot as a camera reader does (the slot decodes them with
// the camera readers' JPEG decoder); other clips are decoded by the video decoder, which must
// decode the frames it passes (a long way is one seek), into buffers of the reader's own pool.
// Used by one reader thread.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <string>
#include <vector>

#include "capture/avi_index.h"
#include "capture/frame_pool.h"

namespace orv::capture {

class ClipReader {
 public:
  // Opens `file`, a regular file only (a FIFO or a device would block the decoder's open for
  // ever); throws "CAMERA_UNAVAILABLE" when it cannot.
  explicit ClipReader(const std::string& file);
  ~ClipReader();
  ClipReader(const ClipReader&) = delete;
  ClipReader& operator=(const ClipReader&) = delete;

  // What the video decoder reported when it opened the file.
  const std::string& codec() const { return codec_; }
  const std::string& backend() const { return backend_; }
  double fps() const { return fps_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // True when frames are read as JPEG packets and passed frames cost no decoding.
  bool reads_packets() const { return !chunks_.empty(); }

  enum class Read {
    Frame,    // `frame` holds the picture
    Dropped,  // the frame's packet does not decode: the camera drops it, the clip goes on
    Failed,   // nothing can be read
  };

  // Clip frame `index` (modulo the clip's length): its JPEG packet in `packet` (a buffer that no
  // one else held when it was read, and that the reader writes again only once no one holds it)
  // when the clip is read as packets, else the decoded BGR picture in `frame`. Without a known
  // length the clip is read on from where it is and rewound when it ends. Dropped only for a
  // packet that is not laid out as a JPEG picture.
  Read read(std::int64_t index, cv::Mat& frame, cv::Mat& packet);

 private:
  bool open_decoder(const std::string& descriptor_path);
  bool index_packets();
  Read read_packet(std::int64_t index, cv::Mat& packet);
  Read read_next(cv::Mat& frame);
  void advance();

  int fd_ = -1;  // the file, for the packets' reads
  cv::VideoCapture decoder_;
  std::string codec_;
  std::string backend_;
  double fps_ = 0.0;
  std::vector<ChunkSpan> chunks_;  // the packets' places; empty unless read as packets
  int packet_capacity_ = 0;         // the longest packet's size
  FramePool packets_{16};           // buffers of packet_capacity_ bytes
  std::int64_t length_ = 0;  // 0: the file does not say
  std::int64_t next_ = 0;    // the clip frame the decoder reads next
  int width_ = 0;
  int height_ = 0;
  FramePool pool_;
};

}  // namespace orv::capture
