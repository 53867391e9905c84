// Motion-JPEG AVI clips written frame by frame: each picture is encoded by libjpeg-turbo
// (baseline, 4:2:0, the standard Huffman tables) and stored whole as a "00dc" chunk of the
// file's one video stream, with an "idx1" index after the frames. Every frame so written decodes
// without a warning of the decoder, and the file is what FFmpeg's demuxer and the library's chunk
// index read (one "AVI " part, the frames in its "movi" list).
#pragma once

#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace orv::testclips {

// The JPEG quality of the clips: fine enough that the pictures keep their sensor noise.
constexpr int kClipQuality = 95;

// `bgr` (CV_8UC3) as a baseline JPEG picture at `quality` (1..100) into `out`; false when the
// picture is not one libjpeg can encode.
bool encode_jpeg(const cv::Mat& bgr, int quality, std::vector<unsigned char>& out);

// Writes one clip. The same frames give the same bytes. One thread at a time.
class MjpegAviWriter {
 public:
  MjpegAviWriter();
  // Closes a file not finished as it is (the caller removes it).
  ~MjpegAviWriter();
  MjpegAviWriter(const MjpegAviWriter&) = delete;
  MjpegAviWriter& operator=(const MjpegAviWriter&) = delete;

  // Creates (or truncates) `path` for frames of `width` × `height` at `fps` frames a second.
  // The error text, empty on success.
  std::string open(const std::string& path, int width, int height, double fps, int quality = kClipQuality);
  // Appends `bgr` (CV_8UC3 of the clip's size) as the next frame. The error text, empty on success.
  std::string write(const cv::Mat& bgr);
  // Writes the index and the headers' frame counts and closes the file; a clip needs one frame
  // at least. The error text, empty on success.
  std::string finish();
  // Closes the file as it is (the caller removes it).
  void abandon();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orv::testclips
