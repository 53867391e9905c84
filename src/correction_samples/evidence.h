// The evidence package of one correction job: build_evidence finds the round report that the
// native library wrote for the corrected throw (the account's "round-reports" folder: a segment
// folder whose manifest names the job's session, an event file whose last entry has the job's
// round and event, with its three camera pictures), copies the report's original files into the
// job's staging folder and adds "analysis-3d.json", one "marked-cam-N.svg" per camera picture
// (the picture with the originally computed dart position circled in red), "index.html" and,
// last, "correction.json". Without a match the package holds only the page and correction.json
// and says ORIGINAL_IMAGES_UNAVAILABLE: later pictures are never passed off as the original.
// Links in the round reports are neither followed nor copied. Runs on the correction thread.
#pragma once

#include "core/error.h"
#include "core/json.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orv::correction_samples {

using Json = core::json::Json;

inline constexpr std::uint64_t kMaxCopiedFileBytes = 12'582'912;
inline constexpr std::uint64_t kMaxCopiedBytes = 67'108'864;
inline constexpr std::size_t kMaxCopiedFiles = 40;

// The segment the board reported for a round-report entry: "MISS" for a bouncer, else its
// selected field, else its nominal field ("" when neither is text), with "25" as "BULL" and
// "BULL" as "DBULL".
std::string segment_of_result(const Json& entry);

// "&", "<", ">" and '"' as entities; single quotes stay.
std::string html_escape(std::string_view text);

// The originally computed dart position in a camera's picture: the entry's board_xy_nominal_mm
// through the camera's board-to-image homography (three rows of three numbers). None for a
// bouncer, a missing position or homography, a point at infinity or a result that is not finite.
struct MarkerPoint {
  double u = 0.0;
  double v = 0.0;
};
std::optional<MarkerPoint> marker_point(const Json& entry, const Json& homography);

// The SVG of one camera picture (one line): the picture by its relative file name, width by
// height, and the red circle when there is a marker.
std::string marked_svg(std::string_view image_name, std::uint64_t width, std::uint64_t height,
                       const std::optional<MarkerPoint>& marker);

// Builds the package into `staging` (created with its parents; a link there is refused) and
// returns the correction.json object. `english` chooses the page's language. An empty original
// cannot be uploaded: it is left out and listed in "omitted_files" ({file, reason "EMPTY_FILE"}).
// Errors:
// "Identity missing", "Invalid event", "Invalid round", "Invalid session",
// CORRECTION_EVIDENCE_LIMIT (a file over 12 MiB, over 64 MiB or over 40 files to copy),
// EVIDENCE_METADATA_TOO_LARGE and the file system's; files already written stay.
core::Result<Json> build_evidence(const std::filesystem::path& profile, const Json& job,
                                  const std::filesystem::path& staging, bool english);

// True for an error of build_evidence that the job or its round report causes (the identity, the
// copy limits): building again gives it again.
bool build_cannot_change(const core::Error& error);

}  // namespace orv::correction_samples
