// Motion-JPEG packets as the readers receive them: the layout check made before a packet is
// decoded into a buffer that holds an older frame, and decoding at full or quarter scale (the
// JPEG decoder's scaled decoding: a quarter-size picture costs the entropy decoding and a
// sixteenth of the rest). The functions are pure (any thread); a QuarterDecoder belongs to one
// thread.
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

// Whether a picture of `size` decodes at quarter scale to exactly a quarter of its size.
bool quarter_decodable(cv::Size size);

// Decodes `packet` as BGR at full scale (`quarter` false) or at a quarter of each side into
// `target`, reusing its memory when the size fits. False, with `target` empty, when the packet
// does not decode; check the layout first when `target` holds a picture someone may still see.
bool decode_jpeg(const cv::Mat& packet, bool quarter, cv::Mat& target);

// Quarter-scale decoding of a reader's packets with one decompressor kept from frame to frame:
// the same pixels as decode_jpeg(packet, true, ...) (libjpeg-turbo writing BGR itself, which
// spares OpenCV's per-call set-up and its own channel swap). A packet with an Exif segment (which
// OpenCV would turn by its orientation) goes through decode_jpeg.
class QuarterDecoder {
 public:
  QuarterDecoder();
  ~QuarterDecoder();
  QuarterDecoder(const QuarterDecoder&) = delete;
  QuarterDecoder& operator=(const QuarterDecoder&) = delete;

  // As decode_jpeg(packet, true, target); check the layout first (jpeg_packet_size).
  bool decode(const cv::Mat& packet, cv::Mat& target);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orv::capture
