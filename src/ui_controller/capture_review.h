// What the capture review banner shows of the service's transport review: the first review's
// key, the line about the held visits (where they were thrown, in words, and how the game stands
// now), the counters line, whether the visits may be sent and, when not, why. Pure; any thread.
#pragma once

#include "core/json.h"
#include "ui_controller/status_updates.h"

namespace orv::ui_controller {

// `review` is the status's "transport_review", `queued` the keys of the visits the user sent
// that wait, `confirming` those of them that wait only for the cloud to confirm the turn again
// (the others wait for the game's turn to end). Texts are German (the summary and counters are
// translated when they are posted; the send reason by the banner), but for the send warning,
// which is in the window's language already.
ui_status::CaptureReview capture_review(const core::json::Json& review, const core::json::Json& queued,
                                        const core::json::Json& confirming = core::json::Json::array());

// The newest dart of the review's "doubled" that the game holds twice, named with its field and
// where each copy went; empty while there is none.
ui_status::DoubledDart doubled_dart(const core::json::Json& review);

// The newest copy of the review's "discarded_counted", a dart the user discarded that the game
// counts after all, named with its field and where it counts; empty while there is none. Its key
// is the copy's transport id.
ui_status::DiscardedDart discarded_dart(const core::json::Json& review);

}  // namespace orv::ui_controller
