// The board keypoint network from the board model file, run with OpenCV's dnn module on the CPU.
//
// Contract of the ONNX model: input 1 x 3 x 640 x 640 float, R, G, B in 0..1; final output
// 1 x C x N (C >= 5), one candidate per column: box centre x, y, width and height in input
// pixels, then one score per class (0 bull, 1 wire crossing, 2 + k the number of segment k
// clockwise from the 20). The picture is letterboxed into the input at the top left corner,
// scaled by 640 / its longer side, the rest grey (114).
//
// A BoardModel belongs to one board detector and is used by one thread at a time (a forward pass
// changes the network's state).
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <string>
#include <vector>

#include "calibration/board_model_file.h"
#include "calibration/keypoints.h"

namespace orv::calibration {

struct Letterbox {
  cv::Mat canvas;  // 640 x 640 BGR
  double scale = 1.0;
};

Letterbox letterbox(const cv::Mat& bgr, int size);

struct Candidates {
  std::vector<cv::Rect2d> boxes;  // picture pixels
  std::vector<cv::Point2d> centres;
  std::vector<float> scores;
  std::vector<int> classes;
};

// The columns of a 1 x C x N output whose best class (the lowest on a tie) scores at least
// `threshold` and whose box is finite, mapped back to picture pixels by 1 / scale. Throws
// "BOARD_MODEL_OUTPUT_SHAPE" for an output of another shape.
Candidates decode_keypoint_output(const cv::Mat& output, double scale, float threshold);

// Non-maximum suppression within each class (OpenCV's NMSBoxesBatched, which 4.6 lacks): the
// kept indices, highest score first.
std::vector<int> batched_nms(const std::vector<cv::Rect2d>& boxes, const std::vector<float>& scores,
                             const std::vector<int>& classes, float score_threshold,
                             float overlap_threshold);

class BoardModel : public KeypointSource {
 public:
  static constexpr int kInputSize = 640;
  static constexpr float kScoreThreshold = 0.2f;
  static constexpr float kOverlapThreshold = 0.7f;

  // Reads the model file at `path`: a file carrying the model file's tag is deciphered with
  // `key_text` (which is only handed on), any other is plain ONNX. Throws "Modell nicht
  // gefunden: " + path when the file cannot be opened, the model file reader's errors, and
  // OpenCV's for a network it cannot read.
  BoardModel(const std::string& path, const ModelKeyText& key_text);

  std::string_view name() const override { return "network"; }
  Keypoints detect(const cv::Mat& bgr) override;

 private:
  cv::dnn::Net net_;
};

}  // namespace orv::calibration
