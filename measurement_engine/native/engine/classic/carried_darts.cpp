#include "classic/carried_darts.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "classic/board_projection.h"

namespace orv::classic {
namespace {

using nlohmann::json;

// Brightness gains against the confirmed empty board that are matched (a lamp or the cameras'
// exposure may have changed since it was taken); beyond them it is taken as it is.
constexpr double kMinGain = 0.6;
constexpr double kMaxGain = 1.6;

// The confirmed empty board at `size`, reduced as the cameras reduce their motion images.
cv::Mat at_size(const cv::Mat& confirmed, cv::Size size) {
  if (confirmed.size() == size) return confirmed;
  cv::Mat sized;
  cv::resize(confirmed, sized, size, 0, 0, cv::INTER_LINEAR);
  return sized;
}

// The brightness gain from the confirmed empty board to `board` over `matched` (the board without
// the darts' places); 1 when it is beyond the matched range.
double brightness_gain(const cv::Mat& board, const cv::Mat& confirmed, const cv::Mat& matched) {
  const double ours = cv::mean(to_gray(board), matched)[0];
  const double theirs = cv::mean(to_gray(at_size(confirmed, board.size())), matched)[0];
  const double gain = theirs > 1.0 ? ours / theirs : 1.0;
  return gain >= kMinGain && gain <= kMaxGain ? gain : 1.0;
}

// The empty board `board` with the confirmed empty board, brightened by `gain`, where `places` is
// set: a new picture.
cv::Mat with_confirmed_empty(const cv::Mat& board, const cv::Mat& confirmed, const cv::Mat& places, double gain) {
  cv::Mat matched;
  at_size(confirmed, board.size()).convertTo(matched, board.type(), gain);
  cv::Mat out = board.clone();
  matched.copyTo(out, places);
  return out;
}

// A full-size mask at `size`: set wherever the full-size one has any set pixel.
cv::Mat reduced_mask(const cv::Mat& full, cv::Size size) {
  cv::Mat reduced;
  cv::resize(full, reduced, size, 0, 0, cv::INTER_AREA);
  return reduced > 0;
}

std::pair<std::int32_t, std::int32_t> inside_outside(const cv::Mat& mask, const cv::Mat& board) {
  cv::Mat inside;
  cv::bitwise_and(mask, board > 0, inside);
  const std::int32_t in = cv::countNonZero(inside);
  return {in, cv::countNonZero(mask) - in};
}

}  // namespace

json carry_darts(Session& session, const CarriedDarts& carried) {
  std::lock_guard<std::mutex> lock(session.mutex);
  EngineState& e = session.engine;
  MotionState& m = e.motion;
  if (!session.armed || !e.references_taken) throw std::runtime_error("ENGINE_NOT_STARTED");
  for (const cv::Mat& picture : carried.empty) {
    if (picture.empty() || picture.type() != CV_8UC3) throw std::runtime_error("INVALID_EMPTY_BOARD");
  }
  const std::int32_t counted = e.motion_darts;
  const std::int32_t added = std::min<std::int32_t>(static_cast<std::int32_t>(carried.places.size()), 3 - counted);
  if (added <= 0) return {{"carried", 0}, {"darts", counted}};
  // The empty board the engine holds, in its reduced and full pictures: the board itself while
  // it counts no dart (in full, what its first dart's decision would take), else the board before
  // its first dart.
  std::array<const cv::Mat*, 3> empty{}, empty_full{};
  for (std::size_t i = 0; i < 3; ++i) {
    empty[i] = counted == 0 ? &m.reduced_reference[i] : &m.reduced_empty_reference[i];
    empty_full[i] = counted == 0 ? (e.before[0][i].empty() ? &e.before_images[i] : &e.before[0][i])
                                 : &e.round_empty_images[i];
    for (std::int32_t d = 0; d < added; ++d) {
      const cv::Mat& place = carried.places[static_cast<std::size_t>(d)][i];
      if (empty[i]->empty() || place.type() != CV_8UC1 || place.size() != empty_full[i]->size()) {
        throw std::runtime_error("INVALID_DART_PLACE");
      }
    }
  }

  for (std::size_t i = 0; i < 3; ++i) {
    const cv::Mat& board = m.reduced_reference[i];  // the board as it last stood still
    std::vector<cv::Mat> places;
    cv::Mat all = cv::Mat::zeros(board.size(), CV_8UC1), all_full;
    for (std::int32_t d = 0; d < added; ++d) {
      const cv::Mat& full = carried.places[static_cast<std::size_t>(d)][i];
      places.push_back(reduced_mask(full, board.size()));
      cv::bitwise_or(all, places.back(), all);
      all_full = all_full.empty() ? full.clone() : (all_full | full);
    }
    const cv::Mat matched = (m.reduced_board_mask[i] > 0) & ~all;
    const double gain = brightness_gain(*empty[i], carried.empty[i], matched);

    const cv::Mat confirmed = with_confirmed_empty(*empty[i], carried.empty[i], all, gain);
    const Calibration& calibration = session.cameras[i].calibration;
    // What differs from the empty board is the darts' support, the carried ones first.
    const cv::Mat support = plain_change_mask(confirmed, board, calibration);
    std::vector<cv::Mat> masks;
    for (const cv::Mat& place : places) masks.push_back(support & place);
    for (const cv::Mat& own : e.dart_masks[i]) masks.push_back(own);
    e.dart_masks[i] = std::move(masks);
    m.known_support_mask[i] = support;
    m.reduced_empty_reference[i] = confirmed;
    std::tie(e.takeout_baselines[i], e.takeout_baselines[3 + i]) = inside_outside(support, m.reduced_board_mask[i]);

    const cv::Mat confirmed_full = with_confirmed_empty(*empty_full[i], carried.empty[i], all_full, gain);
    e.round_empty_images[i] = confirmed_full;
    session.cameras[i].frame = confirmed_full;
    session.cameras[i].gray = to_gray(confirmed_full);
  }
  e.motion_darts = counted + added;
  ++e.empty_generation;
  ++e.dart_mask_generation;
  return {{"carried", added}, {"darts", e.motion_darts}};
}

}  // namespace orv::classic
