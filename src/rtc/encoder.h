// H264Encoder: one OpenH264 encoder for one frame source, set up for live camera video (baseline
// profile, one slice, one thread, 1.5 Mbit/s, quality rate control, frame skipping allowed, IDR
// frames only on request and when the picture size changes). It is created unsized and sized by
// its first picture. Owned and used by one thread (the worker's).
#pragma once

#include "core/error.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class ISVCEncoder;

namespace orv::rtc {

// An I420 picture: the Y plane (width x height), then U and V (each a quarter), rows unpadded.
struct I420View {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> bytes;
};

class H264Encoder {
 public:
  // An encoder whose maximum frame rate stays `max_fps` for its whole life. Errors:
  // "OPENH264_CREATE_FAILED", "OPENH264_DEFAULTS_FAILED".
  static core::Result<H264Encoder> create(float max_fps);

  H264Encoder(H264Encoder&& other) noexcept;
  H264Encoder& operator=(H264Encoder&& other) noexcept;
  H264Encoder(const H264Encoder&) = delete;
  H264Encoder& operator=(const H264Encoder&) = delete;
  ~H264Encoder();

  // The next picture becomes an IDR frame.
  void force_key_frame();

  // Encodes one picture: the access unit (every NAL unit of every layer, Annex B), empty when
  // the encoder skipped the picture. A picture of another size than the last re-sizes the
  // encoder and starts with an IDR frame. Errors: "OPENH264_PICTURE_SIZE" (odd, empty, larger
  // than 3840 x 2160 or shorter than its planes), "OPENH264_INIT_FAILED: <n>",
  // "OPENH264_RESIZE_FAILED: <n>", "OPENH264_ENCODE_FAILED: <n>".
  core::Result<std::vector<std::uint8_t>> encode(const I420View& picture);

  // True when the last access unit was an IDR frame.
  bool last_was_key_frame() const { return last_key_; }

 private:
  struct Parameters;
  H264Encoder(ISVCEncoder* encoder, std::unique_ptr<Parameters> parameters);
  void release();

  ISVCEncoder* encoder_ = nullptr;
  std::unique_ptr<Parameters> parameters_;
  bool initialised_ = false;
  bool key_requested_ = false;
  bool last_key_ = false;
};

}  // namespace orv::rtc
