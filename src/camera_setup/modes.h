// Camera modes and camera choice: which common capture modes three cameras are offered, how the
// drop-downs map a choice to one mode, the device key a chosen camera is stored under and the
// check of a three-camera selection. Pure functions over JSON documents (camera mode reports,
// camera lists and mode entries pass through to the window unchanged); any thread may call
// them.
#pragma once

#include "core/error.h"
#include "core/json.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace orv::camera_setup {

using Json = core::json::Json;

// A `CameraMode`: {width, height, fourcc, fps[, mode_verified false]}.
using CameraMode = Json;
using ModeList = std::vector<CameraMode>;

inline constexpr const char* kUnsupportedFourcc =
    "Kameraformat wird nicht unterstützt. Bitte einen gemeldeten Kameramodus wählen.";

// "MJPG", "NV12", "YUY2", "UYVY", "RGB3", "RGB4" and "AUTO", exactly (case matters).
bool is_known_fourcc(std::string_view text);
// Order of a pixel format in the mode list: MJPG 0 … RGB4 5; AUTO and unknown texts 255.
std::uint8_t fourcc_rank(std::string_view text);

// A configuration whose `fourcc` is missing or null passes; a present one must be known.
core::Status check_fourcc(const Json& configuration);

using ModeSortKey = std::tuple<std::uint64_t, std::uint64_t, std::uint8_t, std::uint64_t>;
// (width, height, format rank, fps) of an entry this module built.
ModeSortKey mode_sort_key(const CameraMode& mode);

// The modes common to all reports (the first is the reference), each at 20, 25 and 30 fps;
// "AUTO" where the cameras share a resolution but no format. Sorted by mode_sort_key.
ModeList mode_list(const std::vector<Json>& reports);
// Twelve modes (640 × 480 and 1280 × 720, 15 and 30 fps, MJPG/NV12/YUY2), all unverified.
ModeList fallback_modes();

struct ThreeCameraModes {
  ModeList modes;
  bool unconfirmed = false;
};
// The list for exactly three reports; unconfirmed when one or more cameras reported no mode.
ThreeCameraModes modes_for_three_cameras(const std::vector<Json>& reports);

// Narrows the list to the preferred resolutions (1920 × 1080, 1280 × 720, 1280 × 960,
// 800 × 600) and the requested `width` × `height`, unless no entry has a preferred resolution.
ModeList preferred_resolution_modes(const ModeList& modes, const Json& requested);
// Entries that may be offered: sizes within limits, known format, 20/25/30 fps; no repeats.
ModeList selectable_modes(const ModeList& modes);

std::vector<std::pair<std::uint64_t, std::uint64_t>> distinct_resolutions(const ModeList& modes);
std::vector<std::size_t> mode_indices_for_resolution(const ModeList& modes, std::uint64_t width,
                                                      std::uint64_t height);
// The position among `positions` whose fps equals the request, else one at 30 fps, else the
// first; 0 when `positions` is empty.
std::size_t pick_mode_by_fps(const ModeList& modes, const std::vector<std::size_t>& positions,
                             std::uint64_t fps);

// "path=" + device_path, else "path=" + moniker, else "<dshow_index> | <name>".
core::Result<std::string> device_key(const Json& choice);

// The chosen records (copies, slot order) of three 1-based positions into `devices`.
core::Result<std::array<Json, 3>> check_three_cameras(const Json& camera_list,
                                                      const std::array<std::int32_t, 3>& slots);

}  // namespace orv::camera_setup
