// Motion-JPEG packets as the readers receive them: the layout check made before a packet is
// decoded into a buffer that holds an older frame, and the decoding. The functions may be called
// from any thread; a decoder object belongs to one thread at a time.
#pragma once

#include <memory>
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
// someone may still see.
bool decode_jpeg(const cv::Mat& packet, cv::Mat& target);

// Decoding of JPEG packets with one decompressor kept from picture to picture: libjpeg-turbo
// writing BGR itself, which spares OpenCV's per-call set-up and its own channel swap (about half
// of a full decode's time). A packet with an Exif segment (which OpenCV would turn by its
// orientation) and a CMYK picture go through OpenCV's decoder. One thread at a time.
class JpegDecoder {
 public:
  JpegDecoder();
  ~JpegDecoder();
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  // As decode_jpeg(packet, target).
  bool decode(const cv::Mat& packet, cv::Mat& target);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orv::capture
