// Motion-JPEG packets as the readers receive them: the layout check made before a packet is
// decoded into a buffer that holds an older frame, and the decoding. The functions may be called
// from any thread; a decoder object belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <opencv2/core.hpp>

namespace orv::capture {

// The picture's size when `packet` (a continuous byte buffer) is laid out as a JPEG picture up
// to its scan: the start-of-image marker, then marker segments that stay inside the packet, with
// a frame header before the start of scan. Empty otherwise. OpenCV's decoder leaves the target
// picture untouched when it cannot read a header, so this is checked before decoding into a
// buffer that holds an older frame (as far as the layout goes: tables the decoder refuses inside
// a well-formed segment are not looked into).
cv::Size jpeg_packet_size(const cv::Mat& packet);

// Decodes `packet` as BGR into `target`, reusing its memory when the size fits: exactly the
// pixels of OpenCV's IMREAD_COLOR, through a JpegDecoder of the calling thread. False, with `target`
// empty, when the packet does not decode; check the layout first when `target` holds a picture
// someone may still see. When `warning` is given it receives the decoder's first warning of a
// picture that decoded with one (a damaged picture), else an empty text.
bool decode_jpeg(const cv::Mat& packet, cv::Mat& target, std::string* warning = nullptr);

// The damaged pictures of one camera: those that decoded with a warning of the decoder when they
// arrived ("Corrupt JPEG data: premature end of data segment" for one whose data ends inside its
// last rows). A camera or clip that sends such a picture sends it again and again, so the first
// one is printed with its warning, the later ones are counted: their count is printed at most
// once a minute, and what is left of it when the camera opens again or the library unloads. The
// total is the camera's figure of damaged pictures since it opened (its health's
// "corrupt_frames"), the same pictures the lines count. Any thread.
class DamagedFrameNotes {
 public:
  explicit DamagedFrameNotes(int camera) : camera_(camera) {}
  // Prints what is left.
  ~DamagedFrameNotes();
  DamagedFrameNotes(const DamagedFrameNotes&) = delete;
  DamagedFrameNotes& operator=(const DamagedFrameNotes&) = delete;

  // The line to print for a damaged picture with `warning`, seen at `now_ms` (a monotonic
  // clock): the first, or the count once a minute has passed since the last line; else empty.
  std::string note(const std::string& warning, double now_ms);
  // The count not printed yet as a line, or empty.
  std::string left() const;
  std::int64_t total() const;
  // Starts counting anew (the camera opens again) and returns what was left to print.
  std::string restart();

 private:
  const int camera_;            // 0..2, shown as 1..3
  mutable std::mutex mutex_;
  std::int64_t total_ = 0;      // GUARDED_BY(mutex_)
  std::int64_t unprinted_ = 0;  // GUARDED_BY(mutex_)
  double last_line_ms_ = 0.0;   // GUARDED_BY(mutex_)
};

// Decoding of JPEG packets with one decompressor kept from picture to picture: libjpeg-turbo
// writing BGR itself, which spares OpenCV's per-call set-up and its own channel swap (about half
// of a full decode's time). A packet with an Exif segment (which OpenCV would turn by its
// orientation) and a CMYK picture go through OpenCV's decoder (which prints its own warnings).
// One thread at a time.
class JpegDecoder {
 public:
  JpegDecoder();
  ~JpegDecoder();
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  // As decode_jpeg(packet, target, warning).
  bool decode(const cv::Mat& packet, cv::Mat& target, std::string* warning = nullptr);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orv::capture
