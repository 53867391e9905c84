/*
 * Converts a calibration export into the folder and configuration the native runtime works with.
 * import_profile reads and parses the file, resolves the three camera keys through
 * match_saved_devices, and lets read_camera check and decode each camera section into memory. The
 * first camera fixes the image size that the other two must share. The disk is written only after
 * these checks, images first and the configuration last, so a configuration file is present only
 * when its three images were written.
 */
#include "migration/import.h"

#include "localization/text.h"
#include "core/files.h"
#include "core/ids.h"
#include "core/text.h"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <charconv>
#include <system_error>

namespace orv::migration {
namespace {

namespace fs = std::filesystem;
using core::json::member;
using core::json::unsigned_value;

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
constexpr std::uint64_t kDefaultFps = 30;

// One camera section after its checks: the decoded PNG bytes, their SHA-256 as hex text and the
// 3x3 matrix as it stood in the file.
struct ImportedCamera {
  std::string png;
  std::string digest;
  Json board_to_image;
};

// The caller guarantees four bytes from offset. The cast to unsigned char keeps bytes from 0x80 up
// from being sign-extended over the higher bits. Bytes 00 00 05 00 give 1280.
std::uint32_t big_endian_32(std::string_view bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
  }
  return value;
}

// Accepts 160x120 up to 4096x3072 with both sides divisible by 4: 1280x720 passes, 1366x768 fails
// because 1366 leaves a remainder of 2.
bool valid_size(std::uint64_t width, std::uint64_t height) {
  return width >= 160 && width <= 4096 && height >= 120 && height <= 3072 && width % 4 == 0 &&
         height % 4 == 0;
}

// Checks one camera member "CAM_k"; `size` is the first camera's size once known.
core::Result<ImportedCamera> read_camera(const Json& camera, const std::string& name,
                                         std::optional<std::array<std::uint64_t, 2>>& size) {
  const Json& image_size = member(camera, "image_size");
  if (!image_size.is_array() || image_size.size() != 2) return core::Error("Bildgröße fehlt");
  const auto width = unsigned_value(image_size[0]);
  if (!width) return core::Error("Bildbreite fehlt");
  const auto height = unsigned_value(image_size[1]);
  if (!height) return core::Error("Bildhöhe fehlt");
  if (!valid_size(*width, *height)) return core::Error("Bildgröße wird nicht unterstützt");
  // size is empty for the first camera, which therefore sets it; each later camera has to agree
  // with it exactly.
  if (size && ((*size)[0] != *width || (*size)[1] != *height)) {
    return core::Error("Unterschiedliche Kameraauflösungen");
  }
  size = std::array<std::uint64_t, 2>{*width, *height};

  const Json& encoded = member(camera, "image_png_base64");
  if (!encoded.is_string()) return core::Error("Referenzbild fehlt");
  auto png = core::base64_decode(encoded.get_ref<const std::string&>());
  if (!png) return core::Error("Referenzbild ist kein gültiges Base64");
  // A PNG starts with 8 signature bytes, then the IHDR chunk's length and type (4 bytes each), so
  // width lies at offset 16 and height at 20. The test for 24 bytes must come first, as it keeps
  // both reads inside the data.
  if (png->size() < 24 || std::string_view(*png).substr(0, 8) != kPngSignature ||
      big_endian_32(*png, 16) != *width || big_endian_32(*png, 20) != *height) {
    return core::Error("Referenzbild hat eine falsche Größe");
  }
  std::string digest = core::sha256_hex(*png);
  // Compared as JSON values, so a digest that is no string is refused like a wrong one. The digest
  // covers the decoded PNG, not its Base64 text.
  if (member(camera, "image_sha256") != Json(digest)) {
    return core::Error(localization::compose("Prüfsumme des Referenzbilds stimmt nicht: {}", name));
  }

  const Json& matrix = member(member(camera, "calibration"), "board_to_image");
  if (!matrix.is_array() || matrix.size() != 3) return core::Error("Kalibrierungsmatrix fehlt");
  for (const Json& row : matrix) {
    if (!row.is_array() || row.size() != 3 ||
        !std::all_of(row.begin(), row.end(), [](const Json& v) { return v.is_number(); })) {
      return core::Error("Ungültige Kalibrierungsmatrix");
    }
  }
  return ImportedCamera{std::move(*png), std::move(digest), matrix};
}

// The frame rate of "WxH@F…": the first word after the first "@", 5 to 120; else 30.
std::uint64_t frame_rate(const Json& preferences) {
  const Json& mode = member(preferences, "camera_mode");
  if (!mode.is_string()) return kDefaultFps;
  std::string_view text = mode.get_ref<const std::string&>();
  // "1280x720@60 MJPG" leaves "60 MJPG" after the "@", whose first word gives 60. "1280x720" has
  // no "@" and gives 30.
  const std::size_t at = text.find('@');
  if (at == std::string_view::npos) return kDefaultFps;
  std::string_view piece = text.substr(at + 1);
  piece = piece.substr(0, piece.find('@'));
  const auto space = core::is_ascii_space;
  std::size_t begin = 0;
  while (begin < piece.size() && space(piece[begin])) ++begin;
  std::size_t end = begin;
  while (end < piece.size() && !space(piece[end])) ++end;
  std::string_view word = piece.substr(begin, end - begin);
  // std::from_chars accepts no leading plus, so one is removed here. A minus makes the unsigned
  // parse fail and leads to the default.
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  std::uint64_t fps = 0;
  const auto [stop, ec] = std::from_chars(word.data(), word.data() + word.size(), fps);
  // The number must fill the whole word: "60fps" and "29.97" stop early and give 30, as does a
  // value too large for 64 bits.
  if (word.empty() || ec != std::errc() || stop != word.data() + word.size()) return kDefaultFps;
  // A rate outside the range is replaced, not clamped: 240 gives 30, not 120.
  return fps >= 5 && fps <= 120 ? fps : kDefaultFps;
}

}  // namespace

Json default_ring_radii() { return Json::array({6.0, 16.75, 96.5, 106.5, 160.0, 170.0}); }

core::Result<fs::path> import_profile(const fs::path& file, const fs::path& destination,
                                      const Json& camera_list, const UsbIdLookup& usb_ids) {
  // The system's and the parser's findings go to the log; the user reads what is wrong with the
  // chosen file.
  auto refused = [&](const char* text, const std::string& finding) {
    std::fprintf(stderr, "calibration import: %s: %s\n", file.c_str(), finding.c_str());
    return core::Error(text);
  };
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec) return refused(kUnreadableImport, ec.message());
  if (size > kMaxImportBytes) return core::Error("Kalibrierdatei zu groß");
  // The user chose the file: a link to it is followed on purpose.
  const fs::path resolved = fs::canonical(file, ec);
  if (ec) return refused(kUnreadableImport, ec.message());
  // The limit is passed again because the file can have grown since its size was read.
  auto bytes = core::read_file(resolved, kMaxImportBytes);
  if (!bytes.ok()) return refused(kUnreadableImport, bytes.error().full());
  std::string_view text = *bytes;
  // A UTF-8 byte order mark is skipped only in the view given to the parser; source_sha256 below
  // is still taken over the complete file.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  auto parsed = core::json::parse(text);
  if (!parsed.ok()) return refused(kNotACalibrationFile, parsed.error().full());
  const Json& doc = *parsed;

  const Json& version = member(doc, "version");
  // The integer test comes before the conversion, so a version written as 1.0 or "1" is refused
  // instead of converted.
  if (member(doc, "format") != Json("ORVANECALI") || !version.is_number_integer() ||
      version.get<std::int64_t>() != 1) {
    return core::Error("Nicht unterstützte Kalibrierdatei");
  }
  const Json& calibration = member(doc, "calibration");
  const Json& lens = member(calibration, "lens_fingerprint");
  if (!lens.is_null() && lens != Json("RAW")) {
    return core::Error(
        "Dieses Profil enthält eine Linsenentzerrung. Der native Import benötigt dafür "
        "zusätzlich das passende Linsenprofil; die Kalibrierung wurde nicht verändert.");
  }
  const Json& keys = member(calibration, "devices");
  if (!keys.is_array() || keys.size() != 3) return core::Error("Gespeicherte Kamerazuordnung fehlt");
  std::array<std::string, 3> indexes;
  for (std::size_t slot = 0; slot < 3; ++slot) {
    auto index = match_saved_devices(keys[slot], camera_list, usb_ids);
    if (!index.ok()) return index.error();
    indexes[slot] = *index;
  }
  // Different keys can name the same camera, for example a "path=" key and a "usb=" key, so the
  // resolved indexes are compared rather than the keys.
  if (indexes[0] == indexes[1] || indexes[0] == indexes[2] || indexes[1] == indexes[2]) {
    return core::Error("Kameras müssen eindeutig zugeordnet sein");
  }

  std::array<ImportedCamera, 3> cameras;
  std::optional<std::array<std::uint64_t, 2>> image_size;
  for (std::size_t slot = 0; slot < 3; ++slot) {
    const std::string name = localization::compose("CAM_{}", slot + 1);
    // Passing the same image_size to all three calls enforces one resolution. Each successful call
    // leaves it set, which is why it can be dereferenced for the configuration below.
    auto camera = read_camera(member(member(calibration, "cameras"), name), name, image_size);
    if (!camera.ok()) return camera.error();
    cameras[slot] = std::move(*camera);
  }
  const Json& radii = member(member(calibration, "ring_radii"), "radii");

  // The random id gives each import its own folder, so an earlier import in the same destination
  // is not overwritten.
  const fs::path folder = destination / ("import-" + core::uuid_v4());
  if (core::Status created = core::create_folder(folder); !created.ok()) return created.error();
  Json references = Json::array(), digests = Json::array(), matrices = Json::array();
  for (std::size_t slot = 0; slot < 3; ++slot) {
    const std::string name = fmt::format("CAM_{}.png", slot + 1);
    if (core::Status written = core::write_file_atomic(folder / name, cameras[slot].png);
        !written.ok()) {
      return written.error();
    }
    references.push_back(name);
    digests.push_back(cameras[slot].digest);
    matrices.push_back(cameras[slot].board_to_image);
  }
  // device_bindings keeps the stored keys, while devices holds the index texts they resolve to in
  // the given camera list. The references are bare file names in the folder of the configuration.
  // Radii are taken over only as an array of six entries, else the defaults apply.
  const Json config = {
      {"backend", 700},
      {"calibrations", std::move(matrices)},
      {"device_bindings", keys},
      {"devices", indexes},
      {"fps", frame_rate(member(doc, "preferences"))},
      {"height", (*image_size)[1]},
      {"lens_pipeline", "RAW"},
      {"miss_radius_mm", 300},
      {"reference_review", "REVIEW_REQUIRED"},
      {"reference_sha256", std::move(digests)},
      {"references", std::move(references)},
      {"ring_radii", radii.is_array() && radii.size() == 6 ? radii : default_ring_radii()},
      {"source_sha256", core::sha256_hex(*bytes)},
      {"width", (*image_size)[0]},
  };
  // Made absolute so that the returned path stays valid if the working directory changes later.
  const fs::path target = fs::absolute(folder / "native-config.json");
  if (core::Status written = core::write_file_atomic(target, core::json::write_indented(config));
      !written.ok()) {
    return written.error();
  }
  return target;
}

}  // namespace orv::migration
