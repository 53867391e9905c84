// Checks a board-view picture against the renderer's ground truth: the geometry segment of a
// board-view JPEG, and how well a view pixel matches the board point it claims to show.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>
#include <vector>

#include "boardsim.h"

namespace orv::testing {

// The APP15 segment right after the start-of-image marker: its payload and geometry.
struct ViewSegment {
  std::string payload;   // "ORVN:" + JSON
  nlohmann::json doc;    // the JSON after the prefix
  cv::Matx33d board_to_view;  // y-up board mm -> view pixel index
};

inline std::optional<ViewSegment> read_view_segment(const std::vector<std::uint8_t>& jpeg) {
  if (jpeg.size() < 6 || jpeg[0] != 0xFF || jpeg[1] != 0xD8 || jpeg[2] != 0xFF || jpeg[3] != 0xEF) {
    return std::nullopt;
  }
  const std::size_t length = static_cast<std::size_t>(jpeg[4]) << 8 | jpeg[5];
  if (length < 2 || 4 + length > jpeg.size()) return std::nullopt;
  ViewSegment s;
  s.payload.assign(jpeg.begin() + 6, jpeg.begin() + 4 + static_cast<std::ptrdiff_t>(length));
  if (s.payload.rfind("ORVN:", 0) != 0) return std::nullopt;
  s.doc = nlohmann::json::parse(s.payload.substr(5));
  const nlohmann::json& h = s.doc.at("geometry").at("boardToImage");
  for (int i = 0; i < 9; ++i) s.board_to_view.val[i] = h.at(static_cast<std::size_t>(i)).get<double>();
  return s;
}

inline cv::Point2d apply(const cv::Matx33d& h, double x, double y) {
  const cv::Vec3d p = h * cv::Vec3d(x, y, 1.0);
  return {p[0] / p[2], p[1] / p[2]};
}

inline cv::Vec3d pixel_at(const cv::Mat& image, cv::Point2d at) {
  const int u = static_cast<int>(std::lround(at.x)), v = static_cast<int>(std::lround(at.y));
  if (u < 0 || v < 0 || u >= image.cols || v >= image.rows) return {-1, -1, -1};
  const cv::Vec3b p = image.at<cv::Vec3b>(v, u);
  return {static_cast<double>(p[0]), static_cast<double>(p[1]), static_cast<double>(p[2])};
}

// What a B, G, R board view shows where its geometry (model frame: x right, y up towards the
// 20, mm -> view pixel) puts the board's landmarks.
struct ViewScore {
  double bull_redness = 0;   // R - max(G, B) at the bull
  int double_fields = 0;     // of 20 double-ring field centres showing the right colour
  int bright_crossings = 0;  // of 40 wire crossings on the double ring that show a wire
  double texture_diff = 0;   // mean |view - raw camera pixel of the same board point|
  double mirrored_diff = 0;  // the same against the board mirrored left to right
  double numbers_diff = 0;   // both on the ring of the numbers (178 to 215 mm) alone
  double numbers_mirrored_diff = 0;
};

inline ViewScore score_view(const cv::Mat& view, const cv::Matx33d& board_to_view,
                            const boardsim::SimCamera& camera, const cv::Mat& raw) {
  ViewScore score;
  const cv::Vec3d bull = pixel_at(view, apply(board_to_view, 0, 0));
  score.bull_redness = bull[2] - std::max(bull[0], bull[1]);
  for (int k = 0; k < 20; ++k) {
    const double a = (90.0 - 18.0 * k) * CV_PI / 180.0;
    const cv::Vec3d p = pixel_at(view, apply(board_to_view, 165 * std::cos(a), 165 * std::sin(a)));
    const bool red = p[2] - std::max(p[0], p[1]) > 40;
    const bool green = p[1] - std::max(p[0], p[2]) > 25;
    if (k % 2 == 0 ? red : green) ++score.double_fields;
  }
  cv::Mat grey;
  cv::cvtColor(view, grey, cv::COLOR_BGR2GRAY);
  const std::vector<cv::Point3d> crossings = boardsim::crossing_points();
  for (int i = 60; i < 100; ++i) {  // the circles of 162 and 170 mm
    const cv::Point2d at = apply(board_to_view, crossings[static_cast<std::size_t>(i)].x,
                                 crossings[static_cast<std::size_t>(i)].y);
    const cv::Rect around(static_cast<int>(std::lround(at.x)) - 1, static_cast<int>(std::lround(at.y)) - 1, 3, 3);
    if ((around & cv::Rect(0, 0, grey.cols, grey.rows)) != around) continue;
    double top = 0;
    cv::minMaxLoc(grey(around), nullptr, &top);
    if (top >= 150) ++score.bright_crossings;
  }
  const cv::Matx33d view_to_board = board_to_view.inv();
  double sum = 0, mirrored = 0, numbers = 0, numbers_mirrored = 0;
  int count = 0, numbers_count = 0;
  for (int v = 0; v < view.rows; v += 4) {
    for (int u = 0; u < view.cols; u += 4) {
      const cv::Point2d b = apply(view_to_board, u, v);
      const double r = std::hypot(b.x, b.y);
      if (r < 20 || r > 220) continue;
      const cv::Point2d src = boardsim::project(camera, {b.x, b.y, 0});
      const cv::Point2d flip = boardsim::project(camera, {-b.x, b.y, 0});
      const cv::Rect inside(2, 2, raw.cols - 4, raw.rows - 4);
      if (!inside.contains(src) || !inside.contains(flip)) continue;
      cv::Mat a, m;
      cv::getRectSubPix(raw, {1, 1}, cv::Point2f(src), a);
      cv::getRectSubPix(raw, {1, 1}, cv::Point2f(flip), m);
      const cv::Vec3b shown = view.at<cv::Vec3b>(v, u), truth = a.at<cv::Vec3b>(0, 0), other = m.at<cv::Vec3b>(0, 0);
      const bool on_numbers = r >= 178 && r <= 215;
      for (int ch = 0; ch < 3; ++ch) {
        sum += std::abs(shown[ch] - truth[ch]);
        mirrored += std::abs(shown[ch] - other[ch]);
        if (on_numbers) {
          numbers += std::abs(shown[ch] - truth[ch]);
          numbers_mirrored += std::abs(shown[ch] - other[ch]);
        }
      }
      ++count;
      numbers_count += on_numbers ? 1 : 0;
    }
  }
  score.texture_diff = count > 0 ? sum / (3.0 * count) : 1e9;
  score.mirrored_diff = count > 0 ? mirrored / (3.0 * count) : 0;
  score.numbers_diff = numbers_count > 0 ? numbers / (3.0 * numbers_count) : 1e9;
  score.numbers_mirrored_diff = numbers_count > 0 ? numbers_mirrored / (3.0 * numbers_count) : 0;
  return score;
}

// Writes a picture into the folder named by ORV_BOARD_VIEW_PICTURES, when it is set.
inline void keep_picture(const std::string& name, const cv::Mat& image) {
  const char* folder = std::getenv("ORV_BOARD_VIEW_PICTURES");
  if (folder == nullptr || *folder == '\0') return;
  std::filesystem::create_directories(folder);
  cv::imwrite((std::filesystem::path(folder) / name).string(), image);
}

inline void keep_bytes(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const char* folder = std::getenv("ORV_BOARD_VIEW_PICTURES");
  if (folder == nullptr || *folder == '\0') return;
  std::filesystem::create_directories(folder);
  std::ofstream out(std::filesystem::path(folder) / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A PNG beside it for viewers without JPEG support.
  cv::imwrite((std::filesystem::path(folder) / (name + ".png")).string(), cv::imdecode(bytes, cv::IMREAD_COLOR));
}

}  // namespace orv::testing
