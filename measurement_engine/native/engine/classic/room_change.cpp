#include "classic/room_change.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "classic/session.h"

namespace orv::classic {
namespace {

// The grid over the board for the light's measure and the change's spread: coarse enough that
// a dart or a hand's fingers hold only a few of a cell's pixels, fine enough to follow a lamp
// that lights one side more.
constexpr int kGridColumns = 8;
constexpr int kGridRows = 6;
// Pixels of a cell on the board (of a bright enough picture) that give the cell its own gain.
constexpr int kCellSamples = 24;
// Grey levels below which a pixel's ratio is mostly noise.
constexpr int kDarkLevel = 24;
// Share of the board's cells whose gain goes the way of the whole board's: the light changed
// the whole board at once, not a hand or a shadow part of it.
constexpr double kAgreeingCells = 0.7;
constexpr double kAgreeingGain = 0.01;
// The phase correlation's peak below which a shift is not trusted.
constexpr double kMinResponse = 0.3;
// The share of the board's cells (holding kSpreadPixels changed pixels of the motion picture)
// that a change of the light changes: it brightens or darkens the bright parts all over the board.
constexpr double kLightSpread = 0.3;
constexpr int kSpreadPixels = 3;
// The first look's blur (reduced pixels) and the grey levels of a change between blurred pictures.
constexpr double kLookBlur = 1.0;
constexpr int kBlurredChange = 12;

double median(std::vector<float>& values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

cv::Mat moved_by(const cv::Mat& picture, cv::Point2d by, int interpolation) {
  const cv::Matx23d m(1.0, 0.0, by.x, 0.0, 1.0, by.y);
  cv::Mat out;
  cv::warpAffine(picture, out, m, picture.size(), interpolation, cv::BORDER_REPLICATE);
  return out;
}

// The largest even size of at most `n` that the DFT takes as it is: the correlation's centre of
// an odd size lies between two pixels, which reads as half a pixel of shift.
int dft_size(int n) {
  for (int m = n - n % 2; m >= 16; m -= 2) {
    if (cv::getOptimalDFTSize(m) == m) return m;
  }
  return 0;
}

// The grid cells over the board's bounding box that hold some board.
std::vector<cv::Rect> board_cells(const cv::Mat& on_board) {
  std::vector<cv::Rect> cells;
  const cv::Rect box = cv::boundingRect(on_board);
  if (box.empty()) return cells;
  const int w = (box.width + kGridColumns - 1) / kGridColumns, h = (box.height + kGridRows - 1) / kGridRows;
  const cv::Rect frame(0, 0, on_board.cols, on_board.rows);
  for (int row = 0; row < kGridRows; ++row) {
    for (int column = 0; column < kGridColumns; ++column) {
      const cv::Rect cell = cv::Rect(box.x + column * w, box.y + row * h, w, h) & frame;
      if (cell.area() > 0 && cv::countNonZero(on_board(cell)) * 4 >= cell.area()) cells.push_back(cell);
    }
  }
  return cells;
}

// The shift of `after` against `before` (grey pictures of one size) over the board's bounding
// box; a moved view from `step` pixels on.
void fit_shift(const cv::Mat& before, const cv::Mat& after, const cv::Mat& on_board, double step, RoomChange& fit) {
  const cv::Rect bounds = cv::boundingRect(on_board);
  const int w = dft_size(bounds.width), h = dft_size(bounds.height);
  if (w == 0 || h == 0) return;
  const cv::Rect box(bounds.x + (bounds.width - w) / 2, bounds.y + (bounds.height - h) / 2, w, h);
  cv::Mat a, b, window;
  before(box).convertTo(a, CV_64F);
  after(box).convertTo(b, CV_64F);
  cv::createHanningWindow(window, box.size(), CV_64F);
  double response = 0.0;
  const cv::Point2d shift = cv::phaseCorrelate(a, b, window, &response);
  if (!std::isfinite(shift.x) || !std::isfinite(shift.y)) return;
  fit.shift_response = response;
  if (std::hypot(shift.x, shift.y) >= step && response >= kMinResponse) {
    fit.shift = shift;
    fit.moved = true;
  }
}

// The gain of `after` over `before` (grey pictures of one size, `before` already moved) over
// `on_board`, per grid cell and over the whole board.
void fit_gain(const cv::Mat& before, const cv::Mat& after, const cv::Mat& on_board, RoomChange& fit) {
  const std::vector<cv::Rect> cells = board_cells(on_board);
  std::vector<float> all;
  std::vector<std::vector<float>> per_cell(cells.size());
  for (std::size_t k = 0; k < cells.size(); ++k) {
    const cv::Rect& cell = cells[k];
    for (int y = cell.y; y < cell.y + cell.height; ++y) {
      const auto* r = before.ptr<std::uint8_t>(y);
      const auto* c = after.ptr<std::uint8_t>(y);
      const auto* m = on_board.ptr<std::uint8_t>(y);
      for (int x = cell.x; x < cell.x + cell.width; ++x) {
        if (m[x] == 0 || r[x] < kDarkLevel) continue;
        per_cell[k].push_back(static_cast<float>(c[x]) / static_cast<float>(r[x]));
      }
    }
    all.insert(all.end(), per_cell[k].begin(), per_cell[k].end());
  }
  if (all.size() < static_cast<std::size_t>(kCellSamples)) return;
  fit.gain = median(all);
  const cv::Rect box = cv::boundingRect(on_board);
  const int w = (box.width + kGridColumns - 1) / kGridColumns, h = (box.height + kGridRows - 1) / kGridRows;
  cv::Mat grid(kGridRows, kGridColumns, CV_32F, cv::Scalar(fit.gain));
  int counted = 0, agreeing = 0;
  const double direction = fit.gain >= 1.0 ? 1.0 : -1.0;
  for (std::size_t k = 0; k < cells.size(); ++k) {
    if (per_cell[k].size() < static_cast<std::size_t>(kCellSamples)) continue;
    const double gain = median(per_cell[k]);
    grid.at<float>((cells[k].y - box.y) / h, (cells[k].x - box.x) / w) = static_cast<float>(gain);
    ++counted;
    agreeing += (gain - 1.0) * direction >= kAgreeingGain ? 1 : 0;
  }
  fit.light = std::abs(fit.gain - 1.0) >= kLightGainStep && counted > 0 && agreeing >= kAgreeingCells * counted;
  if (!fit.light) return;
  // The grid over the board's box, its edge cells carried out to the picture's edges.
  cv::Mat over_box;
  cv::resize(grid, over_box, box.size(), 0, 0, cv::INTER_LINEAR);
  cv::copyMakeBorder(over_box, fit.gain_map, box.y, before.rows - box.y - box.height, box.x,
                     before.cols - box.x - box.width, cv::BORDER_REPLICATE);
}

}  // namespace

cv::Point2d RoomChange::shift_at(cv::Size size) const {
  if (measured.width <= 0 || measured.height <= 0) return {0.0, 0.0};
  return {shift.x * size.width / measured.width, shift.y * size.height / measured.height};
}

cv::Mat RoomChange::apply(const cv::Mat& picture) const {
  if (picture.empty() || !any()) return picture.clone();
  cv::Mat out = moved ? moved_by(picture, shift_at(picture.size()), cv::INTER_LINEAR) : picture.clone();
  if (!light || gain_map.empty()) return out;
  cv::Mat gain;
  cv::resize(gain_map, gain, picture.size(), 0, 0, cv::INTER_LINEAR);
  if (out.channels() > 1) {
    const std::vector<cv::Mat> planes(static_cast<std::size_t>(out.channels()), gain);
    cv::merge(planes, gain);
  }
  cv::Mat scaled;
  out.convertTo(scaled, CV_32FC(out.channels()));
  cv::multiply(scaled, gain, scaled);
  scaled.convertTo(out, picture.type());
  return out;
}

cv::Mat RoomChange::apply_to_mask(const cv::Mat& mask) const {
  if (mask.empty() || !moved) return mask.clone();
  return moved_by(mask, shift_at(mask.size()), cv::INTER_NEAREST);
}

RoomChange look_at_room(const cv::Mat& reference, const cv::Mat& current, const cv::Mat& board,
                        const cv::Mat& change) {
  RoomChange fit;
  fit.measured = reference.size();
  if (reference.empty() || reference.size() != current.size() || board.size() != reference.size()) return fit;
  const cv::Mat on_board = board > 127;
  const cv::Mat a = to_gray(reference), b = to_gray(current);
  // A frame's flicker moves the whole board's brightness a little too, but changes few pixels.
  RoomChange light = fit;
  if (change.size() == board.size() && change_spread(change, board, kSpreadPixels) >= kLightSpread) {
    fit_gain(a, b, on_board, light);
  }
  // A view that moved by a pixel of the full picture moves the reduced one by a quarter pixel:
  // blurred, its wires and numbers move as a whole instead of flickering between samples.
  cv::Mat blurred_a, blurred_b;
  cv::GaussianBlur(a, blurred_a, {0, 0}, kLookBlur);
  cv::GaussianBlur(b, blurred_b, {0, 0}, kLookBlur);
  RoomChange moved = fit;
  fit_shift(blurred_a, blurred_b, on_board, kViewShiftStep / 4.0, moved);  // motion pictures are a quarter
  if (!light.light && !moved.moved) return fit;
  // What the room's change explains: carried into the new room, the reference must leave at most a
  // quarter of the change (half where the view moved: its pixels are sampled anew), or what came
  // into the picture is more than the room (a hand held close to a camera may cover its board).
  cv::Mat difference;
  cv::absdiff(blurred_a, blurred_b, difference);
  const int changed = cv::countNonZero((difference > kBlurredChange) & on_board);
  if (changed == 0) return fit;
  const auto explains = [&](const RoomChange& candidate) {
    cv::Mat carried, left;
    cv::GaussianBlur(candidate.apply(a), carried, {0, 0}, kLookBlur);
    cv::absdiff(carried, blurred_b, left);
    const int remaining = cv::countNonZero((left > kBlurredChange) & on_board);
    return (candidate.moved ? 2 : 4) * remaining <= changed;
  };
  RoomChange both = light;
  both.shift = moved.shift;
  both.shift_response = moved.shift_response;
  both.moved = moved.moved;
  for (const RoomChange* candidate : {&both, &light, &moved}) {
    if (candidate->any() && explains(*candidate)) return *candidate;
  }
  return fit;
}

RoomChange fit_room_change(const cv::Mat& before, const cv::Mat& after, const cv::Mat& board, const cv::Mat& ignored) {
  RoomChange fit;
  if (before.empty() || before.size() != after.size() || board.size() != before.size()) return fit;
  const cv::Size half(std::max(before.cols / 2, 1), std::max(before.rows / 2, 1));
  fit.measured = half;
  cv::Mat a, b, on_board, left_out;
  cv::resize(to_gray(before), a, half, 0, 0, cv::INTER_AREA);
  cv::resize(to_gray(after), b, half, 0, 0, cv::INTER_AREA);
  cv::resize(board, on_board, half, 0, 0, cv::INTER_NEAREST);
  on_board = on_board > 127;
  fit_shift(a, b, on_board, kViewShiftStep / 2.0, fit);
  if (!ignored.empty() && ignored.size() == before.size()) {
    cv::resize(ignored, left_out, half, 0, 0, cv::INTER_NEAREST);
    on_board &= left_out == 0;
  }
  fit_gain(fit.moved ? moved_by(a, fit.shift, cv::INTER_LINEAR) : a, b, on_board, fit);
  return fit;
}

double change_spread(const cv::Mat& change, const cv::Mat& board, int pixels) {
  const cv::Mat on_board = board > 127;
  const std::vector<cv::Rect> cells = board_cells(on_board);
  if (cells.empty()) return 0.0;
  int changed = 0;
  for (const cv::Rect& cell : cells) changed += cv::countNonZero(change(cell) & on_board(cell)) >= pixels ? 1 : 0;
  return static_cast<double>(changed) / static_cast<double>(cells.size());
}

}  // namespace orv::classic
