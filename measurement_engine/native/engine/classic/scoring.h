// Field scoring: a board point in millimetres (bull at the origin, x toward the 6, y toward the
// 3, so the 20 lies on negative y) to the field it lies in. Pure functions; any thread may call
// them, and they never throw for any input, NaN and infinity included.
//
// Boundaries are fixed: bull 7, outer bull 17, triple ring 97..107, double ring 160..170 mm. A
// point on a ring edge belongs to the field inside that edge (170 mm is still a double); a point
// on a radial wire belongs to the clockwise neighbour. A point with a NaN coordinate is a miss
// without a segment.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace orv::classic {

// Segment numbers clockwise from the top, the 20 centred on the top, 18 degrees each.
inline constexpr std::array<std::int32_t, 20> SEGMENT_ORDER = {
    20, 1, 18, 4, 13, 6, 10, 15, 2, 17, 3, 19, 7, 16, 8, 11, 14, 9, 12, 5};

inline constexpr std::string_view kScoreProfile = "LEGACY_ENGINE_EXACT_BOUNDARIES";

// The score document: nominal_field, selected_field and label (the same text: "BULL", "25",
// "MISS", "S20", "T5", "D11"...), candidates ([label]), suggested_points, radius_nominal_mm,
// angle_degrees (clockwise from the 20, 0 <= angle < 360) and profile.
nlohmann::json score_board_point(double x, double y);

// The finer segment code: "D25" bull, "S25" outer bull, "SI<n>" inner single, "T<n>",
// "SO<n>" outer single, "D<n>", "M<n>" beyond the double ring ("M" for a NaN point). Two
// points agree exactly when their codes are equal.
std::string segment_id_of(double x, double y);

}  // namespace orv::classic
