/*
 * Reduces a round entry to the values that identify its throw, so that entries and delivery rows
 * can be matched by JSON equality. A field that is not text becomes null.
 */
#include "board_status/throw_summary.h"

namespace orv::board_status {

using core::json::Json;
using core::json::member;

Json throw_summary(const Json& entry) {
  const Json& field = member(entry, "field");
  const Json& selected = member(field, "selected_field");
  const Json& nominal = member(field, "nominal_field");
  return {{"board_xy_mm", member(entry, "board_xy_nominal_mm")},
          {"event", member(entry, "event")},
          {"field", selected.is_string() ? selected : nominal.is_string() ? nominal : Json()},
          {"id", member(entry, "id")},
          {"round", member(entry, "round")}};
}

}  // namespace orv::board_status
