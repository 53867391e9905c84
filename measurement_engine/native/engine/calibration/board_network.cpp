/*
 * Turns a picture into keypoints with one forward pass of the network. detect letterboxes the
 * picture, runs the network, decodes its columns back to picture pixels and thins out overlapping
 * boxes of the same class. The scale chosen by letterbox has to reach the decoder, because it is
 * the only link between canvas and picture. The picture lies at the canvas origin, so mapping back
 * is a plain division without an offset.
 */
#include "calibration/board_network.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <numeric>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

namespace orv::calibration {

Letterbox letterbox(const cv::Mat& bgr, int size) {
  Letterbox out;
  // For 1920 x 1080 and size 640 the scale is 1/3: the picture fills 640 x 360 and the lower 280
  // rows stay grey. A picture smaller than the canvas is enlarged.
  out.scale = static_cast<double>(size) / std::max(bgr.cols, bgr.rows);
  const cv::Size scaled(static_cast<int>(std::lround(bgr.cols * out.scale)),
                        static_cast<int>(std::lround(bgr.rows * out.scale)));
  out.canvas = cv::Mat(size, size, CV_8UC3, cv::Scalar(114, 114, 114));
  cv::Mat resized;
  cv::resize(bgr, resized, scaled, 0, 0, cv::INTER_LINEAR);
  // The region is a view into the canvas, so the copy lands there only while size and type match;
  // `bgr` therefore has to be CV_8UC3.
  resized.copyTo(out.canvas(cv::Rect(0, 0, scaled.width, scaled.height)));
  return out;
}

Candidates decode_keypoint_output(const cv::Mat& output, double scale, float threshold) {
  // The continuity test belongs to the shape check because the values are read below as one flat
  // array, row * n + column.
  if (output.dims != 3 || output.size[0] != 1 || output.size[1] < 5 || output.type() != CV_32F ||
      !output.isContinuous()) {
    throw std::runtime_error("BOARD_MODEL_OUTPUT_SHAPE");
  }
  const int rows = output.size[1], n = output.size[2];
  const float* data = output.ptr<float>();
  auto at = [&](int row, int column) { return data[static_cast<std::size_t>(row) * n + column]; };
  Candidates c;
  for (int i = 0; i < n; ++i) {
    // Scores start at row 4, so a best score in row 6 means class 2. The strict comparison keeps
    // the lower class on a tie.
    int cls = 0;
    float score = at(4, i);
    for (int row = 5; row < rows; ++row) {
      if (at(row, i) > score) {
        score = at(row, i);
        cls = row - 4;
      }
    }
    // Written negated so that a NaN score is dropped. A NaN in row 4 drops the whole column, as no
    // later score compares greater than it.
    if (!(score >= threshold)) continue;
    const double cx = at(0, i) / scale, cy = at(1, i) / scale;
    const double w = at(2, i) / scale, h = at(3, i) / scale;
    // A box the network cannot place is no detection: nothing after this handles NaN.
    if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(w) || !std::isfinite(h)) continue;
    // The network gives box centres while Rect2d wants the top left corner, hence the half width
    // and height.
    c.boxes.emplace_back(cx - w / 2, cy - h / 2, w, h);
    c.centres.emplace_back(cx, cy);
    c.scores.push_back(score);
    c.classes.push_back(cls);
  }
  return c;
}

std::vector<int> batched_nms(const std::vector<cv::Rect2d>& boxes, const std::vector<float>& scores,
                             const std::vector<int>& classes, float score_threshold,
                             float overlap_threshold) {
  // Suppression runs per class, so a box of one class cannot remove an overlapping box of another,
  // such as a crossing close to the bull.
  std::map<int, std::vector<int>> by_class;
  for (std::size_t i = 0; i < boxes.size(); ++i) by_class[classes[i]].push_back(static_cast<int>(i));
  std::vector<int> kept;
  for (const auto& [cls, members] : by_class) {
    std::vector<cv::Rect2d> b;
    std::vector<float> s;
    for (int i : members) {
      b.push_back(boxes[static_cast<std::size_t>(i)]);
      s.push_back(scores[static_cast<std::size_t>(i)]);
    }
    std::vector<int> local;
    cv::dnn::NMSBoxes(b, s, score_threshold, overlap_threshold, local, 1.0f, 0);
    // NMSBoxes returns positions in this class's own list; `members` maps them back to indices of
    // the full candidate list.
    for (int j : local) kept.push_back(members[static_cast<std::size_t>(j)]);
  }
  // The classes were appended one after another, so the joined list needs its own sort. Equal
  // scores keep their class order.
  std::stable_sort(kept.begin(), kept.end(), [&](int a, int b) {
    return scores[static_cast<std::size_t>(a)] > scores[static_cast<std::size_t>(b)];
  });
  return kept;
}

BoardModel::BoardModel(const std::string& path, const ModelKeyText& key_text) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error(fmt::format("Modell nicht gefunden: {path}", fmt::arg("path", path)));
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A tagged file is always a model file: a version or length it does not know is its error,
  // never a puzzle for the ONNX reader.
  if (has_model_file_tag(bytes)) bytes = read_board_model_file(bytes, key_text);
  net_ = cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  net_.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  net_.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
}

Keypoints BoardModel::detect(const cv::Mat& bgr) {
  const Letterbox box = letterbox(bgr, kInputSize);
  // Scales to 0..1 and swaps B and R to the order the network expects. The canvas already has the
  // input size, so nothing is resized or cropped here.
  const cv::Mat blob = cv::dnn::blobFromImage(box.canvas, 1.0 / 255.0, cv::Size(kInputSize, kInputSize),
                                              cv::Scalar(), true, false, CV_32F);
  net_.setInput(blob, "", 1.0, cv::Scalar());
  const cv::Mat output = net_.forward();
  const Candidates c = decode_keypoint_output(output, box.scale, kScoreThreshold);
  Keypoints kept;
  if (c.boxes.empty()) return kept;
  // Keypoints are added in the order of batched_nms, highest score first.
  for (int i : batched_nms(c.boxes, c.scores, c.classes, kScoreThreshold, kOverlapThreshold)) {
    const auto k = static_cast<std::size_t>(i);
    kept.add(c.centres[k], c.classes[k], c.scores[k]);
  }
  return kept;
}

}  // namespace orv::calibration
