// The one-line German texts the window shows from the service's status documents: the
// internet-video line (the cloud status's `media`), the cloud response-time line (its
// `transport`), the transmission line (the whole cloud status), the three rows of the current
// round and the label of a saved calibration. Pure; absent or mistyped members give the fallback
// texts. Any thread.
#pragma once

#include "core/json.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv::diagnostics {

// "Internetvideo über Cloud · verbunden · K1 Board: 19,8 FPS / …", or the no-viewer text.
std::string media_status_line(const core::json::Json& media);

// "K<camera> Board|Original: <actual fps> FPS" for a stream with a positive integer
// requested_fps; nothing otherwise.
std::optional<std::string> camera_rate_line(const core::json::Json& stream);

// The acknowledgement times (median, 95th percentile, samples), or the waiting text.
std::string cloud_timing_line(const core::json::Json& transport);

// "1 Wurf wartet", "<count> Würfe warten": the throws that wait for the game.
std::string waiting_throws_text(std::uint64_t count);

// The most pressing transmission state of the cloud status.
std::string transport_status_line(const core::json::Json& cloud_status);

// The delivery text of darts 0, 1 and 2 of the round (the poll's result with its `entries`),
// matched to the cloud status's `darts`; "" for a dart not thrown yet.
std::array<std::string, 3> score_entry_rows(const core::json::Json& round, bool local_test,
                                            const core::json::Json& darts);

// The detail text of darts 0, 1 and 2, with their cloud timing.
std::array<std::string, 3> timed_entry_rows(const core::json::Json& round, const core::json::Json& darts);

// "Aktiv gespeichert · <description>" for the active saved calibration, else "Archiv · …".
std::string saved_state_label(std::string_view description, bool active);

}  // namespace orv::diagnostics
