/*
 * Computes the size in logical pixels and the position in physical ones, clamping where a value
 * could leave its range.
 */
#include "platform/window_placement.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace orv::platform {
namespace {

constexpr double kMaxWidth = 1280.0;
constexpr double kMaxHeight = 840.0;

// Half of v, toward zero, clamped to 32 bits; 0 for NaN.
int half_offset(double v) {
  if (std::isnan(v)) return 0;
  const double half = std::trunc(v / 2.0);
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<int>(std::clamp(half, lo, hi));
}

int add_clamped(int base, int offset) {
  // Summed in 64 bits because two ints near their limit would overflow.
  const std::int64_t sum = static_cast<std::int64_t>(base) + offset;
  return static_cast<int>(std::clamp<std::int64_t>(sum, std::numeric_limits<std::int32_t>::min(),
                                                    std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

WindowPlacement fit_to_work_area(const WorkArea& area, double scale) {
  // Written as a negation so that NaN is caught too.
  if (!(scale > 0) || !std::isfinite(scale)) scale = 1.0;
  WindowPlacement out;
  out.width = std::min(area.width / scale, kMaxWidth);
  out.height = std::min(area.height / scale, kMaxHeight);
  // At scale 1.25 an area 1920 wide gives 1280 logical pixels, which are 1600 physical ones, so x
  // is left + (1920 − 1600) / 2 = left + 160.
  out.x = add_clamped(area.left, half_offset(area.width - out.width * scale));
  out.y = add_clamped(area.top, half_offset(area.height - out.height * scale));
  return out;
}

}  // namespace orv::platform
