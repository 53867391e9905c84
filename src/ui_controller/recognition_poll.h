// The worker's reading of the recognition poll (up to 30 times a second while the board runs):
// first the round display of a new detection document (the throw's timing, the three darts,
// their delivery states, the round's points), then the live status lines above the board (one
// line from the runtime's code, overrides and held hints, the takeout line with its running
// seconds), the ready flag and the raw status code; beside them the 3D board picture that the
// library writes next to its round reports. Worker thread; each text is posted only when it
// changed.
#pragma once

#include "core/json.h"
#include "ui_controller/window_port.h"
#include "ui_controller/worker_state.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>

namespace orv::ui_controller {

// A refused "Reset · neue Referenz" (its sentence) is remembered until its cause has gone; then
// its sentence leaves the lines that still show it. A poll withdraws it once a new reference is
// taken, or, for a board that moved, once the board has been at rest for 3 s; a new start or an
// accepted reset withdraws it at once.
void note_reference_refusal(WorkerContext& context, const std::string& text);
void withdraw_reference_refusal(WorkerContext& context, const WorkerEnv& env);

// Applies one successful poll reply.
void apply_poll(const core::json::Json& reply, WorkerState& state, const WorkerEnv& env);

// The round display of a new detection document (a poll's "last_detection", or its "result"
// when its status is "DETECTION"); nothing when the document equals the last one shown.
void show_detection(const core::json::Json& reply, WorkerState& state, const WorkerEnv& env);

// The round's points: −1 when an entry's score is unresolved, else the sum of the labels'
// values ("BULL" 50, "25" 25, S/D/T times 1 to 20, anything else 0).
int round_points(const core::json::Json& entries, const std::array<std::string, 3>& labels);

// "profile/round-reports/latest-3d.rgb" when its modification time changed: the picture it holds
// ("V3D1", width and height little-endian, RGB rows), none when it is missing, unchanged or bad.
std::optional<Picture> read_board_3d(const std::string& profile_root,
                                     std::optional<std::filesystem::file_time_type>& stamp);

}  // namespace orv::ui_controller
