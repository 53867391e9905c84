/*
 * Turns a correction job into a folder of evidence. The job's engine id is split into event, round
 * and session, the round reports are searched for the throw with these values, and its recorded
 * files are copied before anything is derived from them. The match carries the parsed manifest and
 * event file along, so later steps need not read them again. The correction object and the page
 * grow side by side, with or without a match, and are written at the end, correction.json last.
 * The helpers for segment, marker and SVG keep no state and touch no files.
 */
#include "correction_samples/evidence.h"

#include "core/files.h"
#include "core/version.h"
#include "correction_samples/files.h"
#include "localization/localization.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace orv::correction_samples {

using core::Error;
using core::json::member;
namespace fs = std::filesystem;

namespace {

constexpr const char* kCss =
    "body{background:#10151c;color:#eee;font:16px system-ui;margin:24px}svg{max-width:100%;height:auto}"
    ".old{color:#ff6666}.new{color:#77dd88}";

// The standard unsigned reading: digits after an optional "+", within 64 bits.
std::optional<std::uint64_t> read_unsigned(std::string_view text) {
  // std::from_chars accepts no plus sign, so one is removed here: "+7" reads as 7, while "++7",
  // "-7" and " 7" fail.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number over 64 bits sets the error code, and a tail as in "12a" leaves `end` short of the
  // text's end; both count as no number.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct EngineIdentity {
  std::uint64_t event = 0;
  std::uint64_t round = 0;
  std::string session;
};

// "<event>:<round>:<session>", the session being the rest (it may hold ":").
core::Result<EngineIdentity> split_engine_id(const Json& job) {
  const Json& engine = member(job, "engineId");
  if (!engine.is_string()) return Error("Identity missing");
  const std::string_view text = engine.get_ref<const std::string&>();
  // For example, "12:3:ab:cd" splits here into event 12 and the rest "3:ab:cd", whose own first
  // colon then gives round 3 and session "ab:cd".
  const std::size_t first = text.find(':');
  EngineIdentity identity;
  const auto event = read_unsigned(text.substr(0, first));
  if (!event) return Error("Invalid event");
  identity.event = *event;
  // Without this test `first + 1` would wrap to 0 and the event would be read a second time as the
  // round.
  if (first == std::string_view::npos) return Error("Invalid round");
  const std::string_view rest = text.substr(first + 1);
  const std::size_t second = rest.find(':');
  const auto round = read_unsigned(rest.substr(0, second));
  if (!round) return Error("Invalid round");
  identity.round = *round;
  // Both "12:3" and "12:3:" stop here, so an empty session never reaches the comparison with the
  // manifests.
  if (second == std::string_view::npos || second + 1 >= rest.size()) return Error("Invalid session");
  identity.session = std::string(rest.substr(second + 1));
  return identity;
}

// A value that does not read as unsigned is a mismatch, not an error, so the search just passes
// such an entry over.
bool equals_unsigned(const Json& value, std::uint64_t expected) {
  const auto got = core::json::unsigned_value(value);
  return got && *got == expected;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Cameras count from 1 in file names: stem "event-9" and camera 1 give "event-9-cam-1.png".
std::string camera_image(const std::string& stem, int n) { return stem + "-cam-" + std::to_string(n) + ".png"; }

// The recorder's order of its names: runs of digits compared as numbers ("event-9" before
// "event-10", "orv-7-2" before "orv-7-10"), everything else byte by byte.
bool recorded_before(const FolderEntry& a, const FolderEntry& b) {
  const std::string& x = a.name;
  const std::string& y = b.name;
  std::size_t i = 0, j = 0;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < x.size() && j < y.size()) {
    if (digit(x[i]) && digit(y[j])) {
      std::size_t ei = i, ej = j;
      while (ei < x.size() && digit(x[ei])) ++ei;
      while (ej < y.size() && digit(y[ej])) ++ej;
      // Leading zeros are dropped from both runs, but one digit stays, so "000" compares as "0".
      std::string_view nx = std::string_view(x).substr(i, ei - i), ny = std::string_view(y).substr(j, ej - j);
      while (nx.size() > 1 && nx.front() == '0') nx.remove_prefix(1);
      while (ny.size() > 1 && ny.front() == '0') ny.remove_prefix(1);
      // Without leading zeros the longer run is the larger number, and runs of equal length
      // compare as text. Nothing is converted, so a run of any length is compared without
      // overflow.
      if (nx.size() != ny.size()) return nx.size() < ny.size();
      if (nx != ny) return nx < ny;
      i = ei;
      j = ej;
      continue;
    }
    // Plain char may be signed; the casts keep bytes above 127, as in UTF-8 names, behind ASCII on
    // every platform.
    if (x[i] != y[j]) return static_cast<unsigned char>(x[i]) < static_cast<unsigned char>(y[j]);
    ++i;
    ++j;
  }
  // One name is used up here, and the one with less left goes first: "event-9" before "event-9-a".
  if ((x.size() - i) != (y.size() - j)) return x.size() - i < y.size() - j;
  // Reached when the names are equal up to leading zeros, as "event-07" and "event-7" are. The
  // text order then decides, so two different names never tie and the sorted order does not depend
  // on the listing.
  return x < y;
}

// What the search hands on: `stem` is the event file's name without ".json", and `entry` is a copy
// of its last result entry.
struct Match {
  fs::path folder;
  std::string stem;
  Json manifest;
  Json event_file;
  Json entry;
};

// The first event file of a segment folder of `session` that describes the event. Folders and
// event files are searched in the order they were recorded, not in the file system's listing
// order: later events of a round (the hand at the board, the empty board) repeat the last dart
// as their last entry, and their pictures must never stand in for the throw's own.
core::Result<std::optional<Match>> find_original(const fs::path& reports, const EngineIdentity& identity) {
  auto folders = list_folder(reports);
  // Reports that cannot be listed count as no match, so the job still gets a package, one that
  // says the originals are unavailable.
  if (!folders.ok()) return std::optional<Match>();
  std::sort(folders->begin(), folders->end(), recorded_before);
  for (const FolderEntry& candidate : *folders) {
    if (candidate.type != fs::file_type::directory) continue;
    const fs::path folder = reports / candidate.name;
    if (!is_plain_file(folder / "manifest.json")) continue;
    auto manifest = read_json_file(folder / "manifest.json");
    // A manifest that cannot be read rules out only its own folder. The search also goes on after
    // a folder of the right session without the event, so a session may be spread over several
    // folders.
    if (!manifest.ok() || !core::json::is_text(member(*manifest, "evidence_session"), identity.session)) continue;
    auto files = list_folder(folder);
    // Here a failed listing is an error: the folder belongs to the right session, and "no match"
    // would claim that pictures are unavailable which may well be there.
    if (!files.ok()) return files.error();
    std::sort(files->begin(), files->end(), recorded_before);
    for (const FolderEntry& file : *files) {
      const bool event_file =
          file.type == fs::file_type::regular && starts_with(file.name, "event-") && ends_with(file.name, ".json");
      if (!event_file) continue;
      auto event = read_json_file(folder / file.name);
      if (!event.ok()) continue;
      const Json& entries = member(member(*event, "result"), "entries");
      if (!entries.is_array() || entries.empty()) continue;
      const Json& entry = entries.back();
      if (!equals_unsigned(member(entry, "round"), identity.round) ||
          !equals_unsigned(member(entry, "event"), identity.event)) {
        continue;
      }
      // The event must list three images and all three camera files must exist. An incomplete
      // event is passed over and the search continues, so a match had its full set of pictures
      // when it was found.
      const Json& images = member(*event, "images");
      if (!images.is_array() || images.size() != 3) continue;
      // Cuts off the five characters of ".json": "event-12.json" becomes "event-12".
      const std::string stem = file.name.substr(0, file.name.size() - 5);
      bool pictures = true;
      for (int n = 1; n <= 3; ++n) pictures = pictures && is_plain_file(folder / camera_image(stem, n));
      if (!pictures) continue;
      // The initialisers run in the written order, so `entry` is copied after the event it points
      // into has been moved. This works because moving a JSON object hands over its storage and
      // leaves the elements where they are.
      return std::optional<Match>(Match{folder, stem, std::move(*manifest), std::move(*event), entry});
    }
  }
  return std::optional<Match>();
}

bool copied_name(const std::string& name, const std::string& stem) {
  if (name == "manifest.json" || name == stem + ".json") return true;
  if (starts_with(name, "reference-") && ends_with(name, ".png")) return true;
  // The dash after the stem keeps other events out: for "event-1" it takes "event-1-cam-2.png" but
  // not "event-10-cam-2.png".
  return starts_with(name, stem + "-") && (ends_with(name, ".png") || ends_with(name, ".jpg"));
}

// Copies the event's originals; an empty file cannot be uploaded, so it is left out and named
// in `omitted` with its reason instead of making every upload of the package fail.
core::Status copy_originals(const Match& match, const fs::path& staging, Json& omitted) {
  auto files = list_folder(match.folder);
  if (!files.ok()) return files.error();
  std::uint64_t total = 0;
  std::size_t copied = 0;
  for (const FolderEntry& file : *files) {
    if (file.type != fs::file_type::regular || !copied_name(file.name, match.stem)) continue;
    const fs::path source = match.folder / file.name;
    std::error_code ec;
    const std::uint64_t size = fs::file_size(source, ec);
    if (ec) return Error("cannot read " + source.string() + ": " + ec.message());
    // Empty files are skipped before the counters move, so they use up neither the byte limit nor
    // the file limit.
    if (size == 0) {
      omitted.push_back(Json{{"file", file.name}, {"reason", "EMPTY_FILE"}});
      continue;
    }
    // Checked before the file is read: a 41st file to copy ends the build. The single-file test
    // comes first, so the sum after it stays small and cannot overflow.
    if (size > kMaxCopiedFileBytes || total + size > kMaxCopiedBytes || copied >= kMaxCopiedFiles) {
      return Error("CORRECTION_EVIDENCE_LIMIT");
    }
    core::Result<std::string> bytes = core::read_file(source, kMaxCopiedFileBytes);
    if (!bytes.ok()) return bytes.error();
    if (bytes->empty()) {  // emptied while we looked
      omitted.push_back(Json{{"file", file.name}, {"reason", "EMPTY_FILE"}});
      continue;
    }
    if (core::Status written = write_new_file(staging / file.name, *bytes); !written.ok()) return written;
    total += size;
    ++copied;
  }
  return {};
}

std::uint64_t dimension(const Json& manifest, const char* key, std::uint64_t fallback) {
  return core::json::unsigned_value(member(manifest, key)).value_or(fallback);
}

// marker_point reads matrix cells without further checks and relies on this test having passed for
// each row.
bool three_numbers(const Json& row) {
  return row.is_array() && row.size() == 3 && row[0].is_number() && row[1].is_number() && row[2].is_number();
}

}  // namespace

std::string segment_of_result(const Json& entry) {
  if (core::json::is_true(entry, "bouncer")) return "MISS";
  const Json& field = member(entry, "field");
  std::string text;
  // An empty selected field is still text and wins over the nominal one; only a missing or
  // non-text value falls through.
  if (const Json& selected = member(field, "selected_field"); selected.is_string()) {
    text = selected.get<std::string>();
  } else if (const Json& nominal = member(field, "nominal_field"); nominal.is_string()) {
    text = nominal.get<std::string>();
  }
  // Each rename returns at once, so "25" ends as "BULL" and is not carried on to "DBULL".
  if (text == "25") return "BULL";
  if (text == "BULL") return "DBULL";
  return text;
}

// Works in one pass over the input, so the "&" of an entity it has just added is not escaped
// again. Other bytes are copied as they are, which keeps UTF-8 sequences whole.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::optional<MarkerPoint> marker_point(const Json& entry, const Json& homography) {
  if (core::json::is_true(entry, "bouncer")) return std::nullopt;
  const Json& xy = member(entry, "board_xy_nominal_mm");
  if (!xy.is_array() || xy.size() != 2 || !xy[0].is_number() || !xy[1].is_number()) return std::nullopt;
  if (!homography.is_array() || homography.size() != 3) return std::nullopt;
  for (const Json& row : homography) {
    if (!three_numbers(row)) return std::nullopt;
  }
  const double x = xy[0].get<double>();
  const double y = xy[1].get<double>();
  auto h = [&](std::size_t r, std::size_t c) { return homography[r][c].get<double>(); };
  // The board point is taken as (x, y, 1), and w is the divisor of the projection. With rows (2,
  // 0, 640), (0, 2, 360) and (0, 0, 1), the point (10, -20) gives w = 1, u = 660 and v = 320.
  const double w = h(2, 0) * x + h(2, 1) * y + h(2, 2);
  // Written as a negated ">=" so that a NaN is turned away too; "< 1e-9" would let it through.
  if (!(std::fabs(w) >= 1e-9)) return std::nullopt;
  const double u = (h(0, 0) * x + h(0, 1) * y + h(0, 2)) / w;
  const double v = (h(1, 0) * x + h(1, 1) * y + h(1, 2)) / w;
  if (!std::isfinite(u) || !std::isfinite(v)) return std::nullopt;
  return MarkerPoint{u, v};
}

std::string marked_svg(std::string_view image_name, std::uint64_t width, std::uint64_t height,
                       const std::optional<MarkerPoint>& marker) {
  // The viewBox is in picture pixels, so the marker's coordinates need no scaling when the page
  // shrinks the drawing.
  std::string svg = fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {0} {1}"><image href="{2}" width="{0}" height="{1}"/>)",
      width, height, image_name);
  if (marker) {
    svg += fmt::format(R"(<circle cx="{:.3f}" cy="{:.3f}" r="14" fill="none" stroke="#ff3030" stroke-width="4"/>)",
                       marker->u, marker->v);
  }
  svg += "</svg>";
  return svg;
}

bool build_cannot_change(const core::Error& error) {
  // The whole text is compared, so rewording one of these errors where it is raised means changing
  // it here as well. Any other error, such as one from the file system, answers false.
  for (const char* text : {"Identity missing", "Invalid event", "Invalid round", "Invalid session",
                           "CORRECTION_EVIDENCE_LIMIT"}) {
    if (error.text() == text) return true;
  }
  return false;
}

core::Result<Json> build_evidence(const fs::path& profile, const Json& job, const fs::path& staging, bool english) {
  auto identity = split_engine_id(job);
  if (!identity.ok()) return identity.error();
  auto found = find_original(profile / "round-reports", *identity);
  if (!found.ok()) return found.error();
  // The folder is created only after the identity and the search have succeeded, so a job with an
  // unusable id leaves no folder behind.
  if (core::Status created = core::create_folder(staging); !created.ok()) return created.error();

  // Starts from a copy of the job, so its other fields travel with the package. The account id is
  // removed from the copy only, and the keys set below replace job fields of the same name.
  Json correction = job;
  correction.erase("ownerId");
  correction["schema"] = "orvane-correction-evidence-v1";
  correction["app_version"] = core::kAppVersion;
  correction["images_role"] = "ORIGINAL_RECORDED_THROW";
  correction["corrected_position_known"] = false;

  // Escapes after the lookup, so a "<" or "&" in a translation cannot break the markup. Job values
  // skip the lookup and are escaped on their own.
  auto tr = [english](std::string_view text) { return html_escape(localization::tr_for(english, text)); };
  std::string page = "<!DOCTYPE html><html lang=\"" + std::string(english ? "en" : "de") + "\">" +
                     "<meta charset=\"utf-8\"><title>" + tr("Korrigierter Wurf") + "</title><style>" + kCss +
                     "</style><h1>" + tr("Wurfkorrektur") + "</h1>" + "<p><span class=\"old\">" + tr("Erkannt") + ": " +
                     html_escape(core::json::string_or(job, "oldSegment")) + "</span> \u2192 <span class=\"new\">" +
                     tr("Korrigiert") + ": " + html_escape(core::json::string_or(job, "newSegment")) +
                     "</span></p><p>" +
                     tr("Rot markiert die ursprünglich berechnete Position. Die Korrektur nennt das Feld, keine "
                        "gemessene neue Spitzenposition.") +
                     "</p>";

  if (!found->has_value()) {
    correction["evidence_status"] = "ORIGINAL_IMAGES_UNAVAILABLE";
    page += "<p>" +
            tr("Keine eindeutig passenden ursprünglichen Wurfbilder vorhanden. Es werden keine späteren "
               "Kamerabilder als Original ausgegeben.") +
            "</p>";
  } else {
    const Match& match = **found;
    Json omitted = Json::array();
    // The copies must come first: the camera loop below looks for its pictures in the staging
    // folder.
    if (core::Status copied = copy_originals(match, staging, omitted); !copied.ok()) return copied.error();
    if (!omitted.empty()) correction["omitted_files"] = std::move(omitted);
    const Json& event = match.event_file;
    const std::string original = segment_of_result(match.entry);
    correction["evidence_status"] = "MATCHED_ORIGINAL_THROW";
    correction["original_entry"] = match.entry;
    correction["capture_times"] = member(event, "capture_times");
    correction["sequences"] = member(event, "sequences");
    const Json& dart = member(job, "dartNumber");
    // A null dart number in the job is replaced by the id of the recorded entry.
    correction["dart_number"] = dart.is_null() ? member(match.entry, "id") : dart;
    correction["web_round"] = member(job, "webRound");
    correction["original_web_field"] = original;
    // Compares after the renaming: a recorded "25" has become "BULL" and so agrees with an old
    // segment of "BULL". False tells the reader that job and recording disagree about the throw
    // before the correction.
    correction["source_matches_before_correction"] = core::json::is_text(member(job, "oldSegment"), original);

    const Json analysis{{"schema", "orvane-original-detection-analysis-v1"},
                        {"engineId", member(job, "engineId")},
                        {"source_event", match.stem + ".json"},
                        {"capture_times", member(event, "capture_times")},
                        {"sequences", member(event, "sequences")},
                        {"result", member(event, "result")}};
    if (core::Status written = write_json_file(staging / "analysis-3d.json", analysis); !written.ok()) {
      return written.error();
    }

    const Json& own = member(event, "calibrations");
    const Json& manifest_calibrations = member(match.manifest, "calibrations");
    // The event's own calibrations win over the manifest's; when neither is an array, null is
    // stored.
    const Json calibrations = own.is_array() ? own : manifest_calibrations.is_array() ? manifest_calibrations : Json();
    correction["calibrations"] = calibrations;
    const std::uint64_t width = dimension(match.manifest, "width", 1280);
    const std::uint64_t height = dimension(match.manifest, "height", 720);
    for (int n = 1; n <= 3; ++n) {
      const std::string image = camera_image(match.stem, n);
      // Looks at the copy, not at the report: a picture left out as empty gets no drawing and no
      // heading on the page.
      if (!is_plain_file(staging / image)) continue;
      // Camera n uses calibration n - 1, as the list counts from 0. Without a marker the drawing
      // is still made, just without the circle.
      const std::string svg =
          marked_svg(image, width, height, marker_point(match.entry, core::json::element(calibrations, n - 1)));
      // The drawing names its picture by a relative path, so both must stay in the same folder;
      // the same text is also embedded in the page.
      if (core::Status written = write_new_file(staging / ("marked-cam-" + std::to_string(n) + ".svg"), svg);
          !written.ok()) {
        return written.error();
      }
      page += "<h2>" + html_escape(localization::tr_for(english, fmt::format("Kamera {}", n))) + "</h2>" + svg;
    }
  }

  if (core::Status written = write_new_file(staging / "index.html", page); !written.ok()) return written.error();
  if (core::Status written = write_json_file(staging / "correction.json", correction); !written.ok()) {
    return written.error();
  }
  return correction;
}

}  // namespace orv::correction_samples
