// The compact identity of a thrown dart: two entries describe the same throw when their
// summaries are equal JSON values. Pure; any thread.
#pragma once

#include "core/json.h"

namespace orv::board_status {

// {board_xy_mm, event, field, id, round}: copies of the entry's `board_xy_nominal_mm`, `event`,
// `id` and `round` (null when absent); `field` the `field.selected_field` text, else the
// `field.nominal_field` text, else null.
core::json::Json throw_summary(const core::json::Json& entry);

}  // namespace orv::board_status
