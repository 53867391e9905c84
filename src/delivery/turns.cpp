/*
 * Compares turn values that may arrive as an array or as the text of one. Each comparison first
 * brings both sides to four elements through json_array_of_four, then looks at all of them, at the
 * player alone, or at their order. Values that do not have this form are no error: same_turn
 * compares them as they stand, and the other two answer false.
 */
#include "delivery/turns.h"

namespace orv::delivery {

using core::json::strictly_equal;

std::optional<std::array<Json, 4>> json_array_of_four(const Json& value) {
  Json parsed;
  // Points at the caller's value or at `parsed`, so an array that arrives as such is not copied
  // whole.
  const Json* array = &value;
  if (value.is_string()) {
    auto read = core::json::parse(value.get_ref<const std::string&>());
    if (!read.ok()) return std::nullopt;
    parsed = std::move(read).value();
    array = &parsed;
  }
  if (!array->is_array() || array->size() != 4) return std::nullopt;
  return std::array<Json, 4>{(*array)[0], (*array)[1], (*array)[2], (*array)[3]};
}

bool same_turn(const Json& a, const Json& b) {
  const auto left = json_array_of_four(a);
  const auto right = json_array_of_four(b);
  if (left && right) {
    for (std::size_t i = 0; i < 4; ++i) {
      if (!strictly_equal((*left)[i], (*right)[i])) return false;
    }
    return true;
  }
  // Reached when at least one side is no turn array, so two nulls count as the same turn.
  return strictly_equal(a, b);
}

bool turn_player_changed(const Json& a, const Json& b) {
  const auto left = json_array_of_four(a);
  const auto right = json_array_of_four(b);
  // False also means "cannot tell", when one side is no turn array.
  return left && right && !strictly_equal((*left)[3], (*right)[3]);
}

bool turn_after(const Json& later, const Json& earlier) {
  const auto left = json_array_of_four(later);
  const auto right = json_array_of_four(earlier);
  if (!left || !right) return false;
  std::array<std::uint64_t, 4> a{}, b{};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto x = core::json::unsigned_value((*left)[i]);
    const auto y = core::json::unsigned_value((*right)[i]);
    if (!x || !y) return false;
    a[i] = *x;
    b[i] = *y;
  }
  // std::array compares element by element from the front: [1,2,1,0] comes after [1,1,9,3],
  // because the leg decides before the round. Equal turns give false.
  return a > b;
}

}  // namespace orv::delivery
