// Darts a visit left in the board when the board stopped looking (a stop, a calibration or a
// crash in the middle of it), asked about after a start that found a visit whose turn was not
// ended: whether they are still in the board (the board as it last stood still since the start,
// before a dart thrown since, against the calibration's confirmed empty-board references at each
// dart's position), and, when the visit goes on, the darts handed to the engine so that their
// pull is the visit's takeout. Before a new empty-board reference is taken the same check reads
// the board as it stands now ("current"), once it has stood still.
#include <algorithm>
#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "calibration/board_geometry.h"
#include "classic/carried_darts.h"
#include "classic/session.h"
#include "common/image_file.h"
#include "runtime/runtime.h"

namespace orv::runtime {

namespace {

[[noreturn]] void fail(const std::string& code) { throw std::runtime_error(code); }

// Board radius of the region whose change tells whether a picture can be read at all; radius
// (mm at the board, as a circle in the picture) of the disk around a dart's tip that its point
// and barrel cover, and of the places left out of the rest of the board for the dart's body.
constexpr double kBoardRadiusMm = 180.0;
constexpr double kTipRadiusMm = 8.0;
constexpr double kBodyRadiusMm = 40.0;
// Changed shares: a tip disk with a dart shows well above the first, an empty one below the
// second; a board changed beyond the third outside the darts cannot be read.
constexpr double kDartShare = 0.04;
constexpr double kEmptyShare = 0.01;
constexpr double kUnreadableShare = 0.05;
// Brightness gains against the reference that are matched, and the median difference (grey
// levels) beyond which the board differs as a whole.
constexpr double kMinGain = 0.6;
constexpr double kMaxGain = 1.6;
constexpr double kMaxNoise = 8.0;
// Board points as pixels of the compared pictures: the records give full-size pixels.
cv::Point2d pixel(const json& record, cv::Point2d board, double scale) {
  return calibration::board_to_image_point(record, board) * scale;
}

std::vector<cv::Point> projected_circle(const json& record, cv::Point2d centre, double radius, double scale) {
  std::vector<cv::Point> out;
  for (int k = 0; k < 48; ++k) {
    const double a = k * 2.0 * CV_PI / 48.0;
    const cv::Point2d p = pixel(record, {centre.x + radius * std::cos(a), centre.y + radius * std::sin(a)}, scale);
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return {};
    out.emplace_back(static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y)));
  }
  return out;
}

// A circle in the picture around the board point, `radius` mm at the board's scale there.
cv::Mat image_disk(cv::Size size, const json& record, cv::Point2d centre, double radius, double scale) {
  const cv::Point2d p = pixel(record, centre, scale);
  const double per_mm = std::max(cv::norm(pixel(record, centre + cv::Point2d(1.0, 0.0), scale) - p),
                                 cv::norm(pixel(record, centre + cv::Point2d(0.0, 1.0), scale) - p));
  cv::Mat mask = cv::Mat::zeros(size, CV_8U);
  if (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(per_mm)) {
    cv::circle(mask, {static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y))},
               std::max(2, static_cast<int>(std::lround(radius * per_mm))), cv::Scalar(255), cv::FILLED);
  }
  return mask;
}

cv::Mat filled(cv::Size size, const std::vector<cv::Point>& outline) {
  cv::Mat mask = cv::Mat::zeros(size, CV_8U);
  if (outline.size() >= 3) cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{outline}, cv::Scalar(255));
  return mask;
}

double share(const cv::Mat& changed, const cv::Mat& region) {
  const int area = cv::countNonZero(region);
  if (area == 0) return -1.0;
  cv::Mat both;
  cv::bitwise_and(changed, region, both);
  return static_cast<double>(cv::countNonZero(both)) / area;
}

// The pixels of the board that differ from the empty board beyond its noise, after the overall
// brightness was matched (a lamp or the cameras' exposure may have changed since the reference).
// Empty when the picture cannot be compared: its light changed too much, or most of the board
// differs (something in front of it, a camera that moved).
struct Changed {
  cv::Mat pixels;
  const char* unreadable = nullptr;
};

Changed changed_pixels(const cv::Mat& empty, const cv::Mat& current, const cv::Mat& board) {
  // Grey pictures are the callers' own (the board as kept at the start): they are only read.
  cv::Mat sized = classic::to_gray(empty), a, b;
  if (sized.size() != current.size()) cv::resize(sized, sized, current.size(), 0, 0, cv::INTER_AREA);
  cv::GaussianBlur(sized, a, cv::Size(3, 3), 0);
  cv::GaussianBlur(classic::to_gray(current), b, cv::Size(3, 3), 0);
  const double mean_a = cv::mean(a, board)[0];
  const double mean_b = cv::mean(b, board)[0];
  const double gain = mean_a > 1.0 ? mean_b / mean_a : 0.0;
  if (!(gain >= kMinGain && gain <= kMaxGain)) return {{}, "LIGHT_CHANGED"};
  cv::Mat diff;
  a.convertTo(a, CV_32F, gain);
  b.convertTo(b, CV_32F);
  cv::absdiff(a, b, diff);
  // The noise from the median difference over the board: darts and their shadows are a small
  // part of it and leave the median alone.
  std::vector<float> samples;
  for (int y = 0; y < diff.rows; y += 4) {
    const float* row = diff.ptr<float>(y);
    const std::uint8_t* inside = board.ptr<std::uint8_t>(y);
    for (int x = 0; x < diff.cols; x += 4) {
      if (inside[x] != 0) samples.push_back(row[x]);
    }
  }
  double noise = 0.0;
  if (!samples.empty()) {
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2), samples.end());
    noise = samples[samples.size() / 2];
  }
  if (noise > kMaxNoise) return {{}, "BOARD_CHANGED"};
  const double threshold = std::max(24.0, 6.0 * noise);
  cv::Mat changed;
  cv::threshold(diff, changed, threshold, 255.0, cv::THRESH_BINARY);
  changed.convertTo(changed, CV_8U);
  cv::bitwise_and(changed, board, changed);
  return {changed, nullptr};
}

}  // namespace

json dart_presence(const std::array<cv::Mat, 3>& empty, const std::array<cv::Mat, 3>& current,
                   const std::array<json, 3>& records, const std::vector<cv::Point2d>& darts) {
  json cameras = json::array();
  std::vector<int> present(darts.size(), 0), absent(darts.size(), 0);
  std::vector<json> shares(darts.size(), json::array());
  int readable = 0;
  for (std::size_t c = 0; c < 3; ++c) {
    json camera = {{"camera", c + 1}, {"readable", false}};
    const auto not_read = [&](const char* reason) {
      camera["reason"] = reason;
      cameras.push_back(camera);
      for (json& s : shares) s.push_back(nullptr);
    };
    if (empty[c].empty() || current[c].empty() || current[c].cols > empty[c].cols) {
      not_read("NO_PICTURE");
      continue;
    }
    const cv::Size size = current[c].size();
    const double scale = static_cast<double>(size.width) / empty[c].cols;
    const cv::Mat board = filled(size, projected_circle(records[c], {0.0, 0.0}, kBoardRadiusMm, scale));
    const Changed compared = changed_pixels(empty[c], current[c], board);
    if (compared.unreadable != nullptr) {
      not_read(compared.unreadable);
      continue;
    }
    cv::Mat outside = board.clone();
    std::vector<cv::Mat> tips;
    for (const cv::Point2d& dart : darts) {
      tips.push_back(image_disk(size, records[c], dart, kTipRadiusMm, scale));
      outside.setTo(0, image_disk(size, records[c], dart, kBodyRadiusMm, scale));
    }
    const double elsewhere = share(compared.pixels, outside);
    camera["changed_elsewhere"] = elsewhere;
    if (elsewhere < 0.0 || elsewhere > kUnreadableShare) {
      not_read(elsewhere < 0.0 ? "BOARD_OUTSIDE_PICTURE" : "BOARD_CHANGED");
      continue;
    }
    camera["readable"] = true;
    ++readable;
    cameras.push_back(camera);
    for (std::size_t d = 0; d < darts.size(); ++d) {
      const double tip = share(compared.pixels, tips[d]);
      shares[d].push_back(tip < 0.0 ? json(nullptr) : json(tip));
      if (tip >= kDartShare) ++present[d];
      if (tip >= 0.0 && tip <= kEmptyShare) ++absent[d];
    }
  }
  // A dart counts as in the board when two cameras see it (another dart may hide it from the
  // third), as out when two see its place empty and none sees it.
  json out_darts = json::array();
  int in = 0, out = 0;
  for (std::size_t d = 0; d < darts.size(); ++d) {
    json state = nullptr;
    if (present[d] >= 2) {
      state = true;
      ++in;
    } else if (absent[d] >= 2 && present[d] == 0) {
      state = false;
      ++out;
    }
    out_darts.push_back({{"board_xy_mm", {darts[d].x, darts[d].y}}, {"in_board", state}, {"shares", shares[d]}});
  }
  std::string status = "UNREADABLE";
  if (readable >= 2 && !darts.empty() && in == static_cast<int>(darts.size())) status = "DARTS_IN_BOARD";
  if (readable >= 2 && !darts.empty() && out == static_cast<int>(darts.size())) status = "BOARD_EMPTY";
  return {{"status", status}, {"darts", out_darts}, {"cameras", cameras}};
}

namespace {

// The darts of a request: positions (mm, homography frame) on the board, one to twelve.
std::vector<cv::Point2d> requested_darts(const json& request) {
  std::vector<cv::Point2d> darts;
  for (const json& dart : request.at("darts")) {
    const double x = dart.at(0).get<double>();
    const double y = dart.at(1).get<double>();
    if (!std::isfinite(x) || !std::isfinite(y) || std::hypot(x, y) > kBoardRadiusMm) fail("INVALID_DART_POSITION");
    darts.emplace_back(x, y);
  }
  if (darts.empty() || darts.size() > 12) fail("INVALID_DART_POSITION");
  return darts;
}

// The calibration's confirmed empty board (full-size pictures) and each camera's calibration
// record; the lens models take part only where the pipeline uses them, as at the start.
void confirmed_empty_board(const json& config, std::array<cv::Mat, 3>& empty, std::array<json, 3>& records) {
  const json models = config.value("lens_pipeline", json("RAW")) != "RAW" ? config.value("camera_models", json(nullptr))
                                                                          : json(nullptr);
  for (std::size_t c = 0; c < 3; ++c) {
    empty[c] = read_image_file(config.at("references").at(c).get<std::string>(), cv::IMREAD_COLOR);
    records[c] = {{"board_to_image", config.at("calibrations").at(c)},
                  {"camera_model", models.is_array() && models.size() == 3 ? models[c] : json(nullptr)}};
  }
}

}  // namespace

json Runtime::check_darts(const json& request) {
  if (!running || setup_only || !session) fail("ACTIVE_BOARD_REQUIRED_FOR_DART_CHECK");
  const std::vector<cv::Point2d> darts = requested_darts(request);
  std::array<cv::Mat, 3> empty;
  std::array<json, 3> records;
  const auto wanted = request.find("current");
  if (wanted != request.end() && wanted->is_boolean() && wanted->get<bool>()) {
    // A still board only: a hand pulling the darts would read as darts in it.
    std::array<cv::Mat, 3> current;
    if (!board_still() || !still_pictures(current)) return {{"status", "WAIT_STILL_BOARD"}};
    confirmed_empty_board(config, empty, records);
    return dart_presence(empty, current, records, darts);
  }
  // A takeout since the start ended the visit, whatever the board shows now.
  if (takeout_since_start) return {{"status", "BOARD_EMPTY"}, {"takeout_seen", true}};
  // The board as it last stood still: a hand pulling the darts would read as darts in it. Until a
  // dart is thrown, a board that moved since is waited for until it stands still again.
  if (still_board[0].empty() || (still_board_moved && !dart_since_start)) return {{"status", "WAIT_STILL_BOARD"}};
  confirmed_empty_board(config, empty, records);
  json reply = dart_presence(empty, still_board, records, darts);
  reply["takeout_seen"] = false;
  return reply;
}

json Runtime::visit_goes_on(const json& request) {
  if (!running || setup_only || !session) fail("ACTIVE_BOARD_REQUIRED_FOR_DART_CHECK");
  const std::vector<cv::Point2d> darts = requested_darts(request);
  // The darts went out with that takeout.
  if (takeout_since_start) return {{"status", "TAKEOUT_SEEN"}, {"carried", 0}};
  // The visit's darts are the engine's from now on: the still board is not kept again.
  dart_since_start = true;
  if (!classic_started) {
    carried_pending = darts;
    return {{"status", "CARRIED_AT_ENGINE_START"}, {"carried", std::min<std::size_t>(darts.size(), 3)}};
  }
  json reply = carry_darts(darts);
  reply["status"] = "DARTS_CARRIED";
  return reply;
}

json Runtime::carry_darts(const std::vector<cv::Point2d>& darts) {
  classic::CarriedDarts carried;
  std::array<json, 3> records;
  confirmed_empty_board(config, carried.empty, records);
  const cv::Size size(width, height);
  for (const cv::Point2d& dart : darts) {
    std::array<cv::Mat, 3> place;
    for (std::size_t c = 0; c < 3; ++c) place[c] = image_disk(size, records[c], dart, kBodyRadiusMm, 1.0);
    carried.places.push_back(std::move(place));
  }
  return classic::carry_darts(*session, carried);
}

void Runtime::keep_still_board() {
  if (setup_only) return;
  if (stable_steps == 0) still_board_moved = true;
  if (dart_since_start || hand_confirmed || stable_steps < kStillSteps) return;
  if (!still_board[0].empty() && !still_board_moved) return;
  if (!still_pictures(still_board)) return;
  still_board_moved = false;
}

bool Runtime::still_pictures(std::array<cv::Mat, 3>& out) const {
  std::array<cv::Mat, 3> frames;
  if (!copy_current_frames(*this, frames)) return false;
  for (std::size_t c = 0; c < 3; ++c) {
    cv::Mat half;
    cv::resize(frames[c], half, cv::Size(width / 2, height / 2), 0, 0, cv::INTER_AREA);
    out[c] = classic::to_gray(half);
  }
  return true;
}

}  // namespace orv::runtime
