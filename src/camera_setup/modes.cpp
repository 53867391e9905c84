#include "camera_setup/modes.h"

#include <algorithm>
#include <optional>

namespace orv::camera_setup {
namespace {

using core::json::member;
using core::json::unsigned_value;

struct KnownFormat {
  std::string_view text;
  std::uint8_t rank;
};
constexpr KnownFormat kFormats[] = {{"MJPG", 0}, {"NV12", 1}, {"YUY2", 2}, {"UYVY", 3},
                                    {"RGB3", 4}, {"RGB4", 5}, {"AUTO", 255}};
constexpr std::uint64_t kOfferedFps[] = {20, 25, 30};

bool known_fourcc_value(const Json& value) {
  return value.is_string() && is_known_fourcc(value.get_ref<const std::string&>());
}

bool offered_size(std::optional<std::uint64_t> width, std::optional<std::uint64_t> height) {
  return width && height && *width % 2 == 0 && *height % 2 == 0 && *width >= 640 &&
         *width <= 4096 && *height >= 480 && *height <= 3072;
}

std::uint64_t size_or_zero(const Json& mode, const char* key) {
  return unsigned_value(member(mode, key)).value_or(0);
}

// Drops modes whose highest frame rate is below 19.5; a report without "modes" gets null.
Json without_slow_modes(const Json& report) {
  Json copy = report.is_object() ? report : Json::object();
  auto modes = copy.find("modes");
  if (modes == copy.end()) {
    copy["modes"] = nullptr;
    return copy;
  }
  if (!modes->is_array()) return copy;
  Json kept = Json::array();
  for (const Json& mode : *modes) {
    const Json& fps_max = member(mode, "fps_max");
    if (fps_max.is_number() && fps_max.get<double>() + 0.5 < 20.0) continue;
    kept.push_back(mode);
  }
  *modes = std::move(kept);
  return copy;
}

// True when the report's non-empty "modes" holds a mode of that size passing `accept`.
template <typename Accept>
bool report_offers(const Json& report, std::uint64_t width, std::uint64_t height, Accept accept) {
  const Json& modes = member(report, "modes");
  if (!modes.is_array() || modes.empty()) return false;
  return std::any_of(modes.begin(), modes.end(), [&](const Json& mode) {
    return unsigned_value(member(mode, "width")) == width &&
           unsigned_value(member(mode, "height")) == height && accept(mode);
  });
}

Json make_mode(std::uint64_t width, std::uint64_t height, std::uint64_t fps, std::string fourcc) {
  return {{"width", width}, {"height", height}, {"fps", fps}, {"fourcc", std::move(fourcc)}};
}

}  // namespace

bool is_known_fourcc(std::string_view text) {
  return std::any_of(std::begin(kFormats), std::end(kFormats),
                     [&](const KnownFormat& f) { return f.text == text; });
}

std::uint8_t fourcc_rank(std::string_view text) {
  for (const KnownFormat& f : kFormats) {
    if (f.text == text) return f.rank;
  }
  return 255;
}

core::Status check_fourcc(const Json& configuration) {
  const Json& fourcc = member(configuration, "fourcc");
  if (fourcc.is_null() || known_fourcc_value(fourcc)) return {};
  return core::Error(kUnsupportedFourcc);
}

ModeSortKey mode_sort_key(const CameraMode& mode) {
  return {size_or_zero(mode, "width"), size_or_zero(mode, "height"),
          fourcc_rank(core::json::string_or(mode, "fourcc")),
          size_or_zero(mode, "fps")};
}

ModeList mode_list(const std::vector<Json>& reports) {
  if (reports.empty()) return {};
  std::vector<Json> filtered;
  filtered.reserve(reports.size());
  for (const Json& report : reports) filtered.push_back(without_slow_modes(report));

  struct Candidate {
    std::uint64_t width, height;
    Json fourcc;
  };
  std::vector<Candidate> candidates;
  const Json& reference = member(filtered.front(), "modes");
  if (reference.is_array()) {
    for (const Json& mode : reference) {
      const auto width = unsigned_value(member(mode, "width"));
      const auto height = unsigned_value(member(mode, "height"));
      const Json& fourcc = member(mode, "fourcc");
      if (offered_size(width, height) && known_fourcc_value(fourcc)) {
        candidates.push_back({*width, *height, fourcc});
      }
    }
  }

  ModeList list;
  auto has_equal = [&](const Json& entry) {
    return std::any_of(list.begin(), list.end(),
                       [&](const Json& e) { return core::json::strictly_equal(e, entry); });
  };
  for (const Candidate& c : candidates) {
    const bool common = std::all_of(filtered.begin(), filtered.end(), [&](const Json& report) {
      return report_offers(report, c.width, c.height,
                           [&](const Json& mode) { return member(mode, "fourcc") == c.fourcc; });
    });
    if (!common) continue;
    for (std::uint64_t fps : kOfferedFps) {
      Json entry = make_mode(c.width, c.height, fps, c.fourcc.get<std::string>());
      if (!has_equal(entry)) list.push_back(std::move(entry));
    }
  }
  for (const Candidate& c : candidates) {
    const bool common = std::all_of(filtered.begin(), filtered.end(), [&](const Json& report) {
      return report_offers(report, c.width, c.height, [](const Json& mode) {
        return known_fourcc_value(member(mode, "fourcc"));
      });
    });
    if (!common) continue;
    for (std::uint64_t fps : kOfferedFps) {
      const bool taken = std::any_of(list.begin(), list.end(), [&](const Json& e) {
        return size_or_zero(e, "width") == c.width && size_or_zero(e, "height") == c.height &&
               size_or_zero(e, "fps") == fps;
      });
      if (!taken) list.push_back(make_mode(c.width, c.height, fps, "AUTO"));
    }
  }
  std::stable_sort(list.begin(), list.end(), [](const Json& a, const Json& b) {
    return mode_sort_key(a) < mode_sort_key(b);
  });
  return list;
}

ModeList fallback_modes() {
  ModeList list;
  for (std::uint64_t width : {640u, 1280u}) {
    const std::uint64_t height = width == 640 ? 480 : 720;
    for (std::uint64_t fps : {15u, 30u}) {
      for (const char* fourcc : {"MJPG", "NV12", "YUY2"}) {
        Json mode = make_mode(width, height, fps, fourcc);
        mode["mode_verified"] = false;
        list.push_back(std::move(mode));
      }
    }
  }
  return list;
}

ThreeCameraModes modes_for_three_cameras(const std::vector<Json>& reports) {
  if (reports.size() != 3) return {};
  std::vector<Json> kept;
  for (const Json& report : reports) {
    const Json& modes = member(report, "modes");
    if (modes.is_array() && !modes.empty()) kept.push_back(report);
  }
  if (kept.size() == 3) return {mode_list(kept), false};
  if (kept.empty()) return {fallback_modes(), true};
  ModeList list = mode_list(kept);
  for (Json& mode : list) mode["mode_verified"] = false;
  return {std::move(list), true};
}

ModeList preferred_resolution_modes(const ModeList& modes, const Json& requested) {
  static constexpr std::pair<std::uint64_t, std::uint64_t> kPreferred[] = {
      {1920, 1080}, {1280, 720}, {1280, 960}, {800, 600}};
  auto preferred = [](const Json& mode) {
    const std::pair<std::uint64_t, std::uint64_t> size{size_or_zero(mode, "width"),
                                                       size_or_zero(mode, "height")};
    return std::find(std::begin(kPreferred), std::end(kPreferred), size) != std::end(kPreferred);
  };
  if (std::none_of(modes.begin(), modes.end(), preferred)) return modes;
  const auto width = unsigned_value(member(requested, "width"));
  const auto height = unsigned_value(member(requested, "height"));
  ModeList out;
  for (const Json& mode : modes) {
    const bool is_requested = width && height && size_or_zero(mode, "width") == *width &&
                              size_or_zero(mode, "height") == *height;
    if (preferred(mode) || is_requested) out.push_back(mode);
  }
  return out;
}

ModeList selectable_modes(const ModeList& modes) {
  ModeList out;
  for (const Json& mode : modes) {
    const auto fps = unsigned_value(member(mode, "fps"));
    const bool offered =
        offered_size(unsigned_value(member(mode, "width")), unsigned_value(member(mode, "height"))) &&
        known_fourcc_value(member(mode, "fourcc")) && fps &&
        std::find(std::begin(kOfferedFps), std::end(kOfferedFps), *fps) != std::end(kOfferedFps);
    if (!offered) continue;
    const bool repeated = std::any_of(out.begin(), out.end(), [&](const Json& e) {
      return core::json::strictly_equal(e, mode);
    });
    if (!repeated) out.push_back(mode);
  }
  return out;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> distinct_resolutions(const ModeList& modes) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (const Json& mode : modes) {
    const auto width = unsigned_value(member(mode, "width"));
    const auto height = unsigned_value(member(mode, "height"));
    if (!width || !height) continue;
    const std::pair<std::uint64_t, std::uint64_t> size{*width, *height};
    if (std::find(out.begin(), out.end(), size) == out.end()) out.push_back(size);
  }
  return out;
}

std::vector<std::size_t> mode_indices_for_resolution(const ModeList& modes, std::uint64_t width,
                                                      std::uint64_t height) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < modes.size(); ++i) {
    if (unsigned_value(member(modes[i], "width")) == width &&
        unsigned_value(member(modes[i], "height")) == height) {
      out.push_back(i);
    }
  }
  return out;
}

std::size_t pick_mode_by_fps(const ModeList& modes, const std::vector<std::size_t>& positions,
                             std::uint64_t fps) {
  if (positions.empty()) return 0;
  for (std::uint64_t wanted : {fps, std::uint64_t{30}}) {
    for (std::size_t position : positions) {
      if (unsigned_value(member(modes.at(position), "fps")) == wanted) return position;
    }
  }
  return positions.front();
}

core::Result<std::string> device_key(const Json& choice) {
  const Json& path = member(choice, "device_path");
  if (path.is_string()) return "path=" + path.get<std::string>();
  const Json& moniker = member(choice, "moniker");
  if (moniker.is_string()) return "path=" + moniker.get<std::string>();
  const auto index = unsigned_value(member(choice, "dshow_index"));
  if (!index) return core::Error("Kameraindex fehlt");
  const Json& name = member(choice, "name");
  if (!name.is_string()) return core::Error("Kameraname fehlt");
  return std::to_string(*index) + " | " + name.get<std::string>();
}

core::Result<std::array<Json, 3>> check_three_cameras(const Json& camera_list,
                                                      const std::array<std::int32_t, 3>& slots) {
  for (std::int32_t slot : slots) {
    if (slot < 1) return core::Error("Bitte drei Kameras auswählen");
  }
  if (slots[0] == slots[1] || slots[0] == slots[2] || slots[1] == slots[2]) {
    return core::Error("Jeder Kameraplatz benötigt eine andere Kamera");
  }
  const Json& devices = member(camera_list, "devices");
  std::array<Json, 3> chosen;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto position = static_cast<std::size_t>(slots[i] - 1);
    if (!devices.is_array() || position >= devices.size()) {
      return core::Error("Kameraliste geändert; bitte aktualisieren");
    }
    chosen[i] = devices[position];
  }
  return chosen;
}

}  // namespace orv::camera_setup
