/*
 * Resolves a stored key in layers: the prefix of the key selects one of three matchers,
 * find_device_by_key runs it over the records and collects the hits, match_saved_devices insists
 * on exactly one hit and reduces it to its index text, and device_by_index adds the path to that
 * index. The USB lookup is handed down as a parameter through all three public steps, so a caller
 * can replace the system's. No state is kept between calls apart from the lookup object.
 */
#include "migration/device_keys.h"

#include "localization/text.h"
#include "core/text.h"

#include <fmt/format.h>

#include <algorithm>

namespace orv::migration {
namespace {

using core::json::member;
using core::json::unsigned_value;

// The moniker is read only when device_path is not a string; an empty device_path still counts as
// the path and hides the moniker.
bool matches_path(std::string_view wanted, const Json& record) {
  const Json& path = member(record, "device_path");
  const Json& text = path.is_string() ? path : member(record, "moniker");
  return text.is_string() &&
         core::equals_ignoring_ascii_case(text.get_ref<const std::string&>(), wanted);
}

bool matches_usb(std::string_view ids, const Json& record, const UsbIdLookup& usb_ids) {
  const std::size_t colon = ids.find(':');
  // Exactly one colon is accepted: "046d:0825" splits into two halves, while "046d" and
  // "046d:0825:1" match nothing.
  if (colon == std::string_view::npos || ids.find(':', colon + 1) != std::string_view::npos) {
    return false;
  }
  const Json& path = member(record, "device_path");
  if (!path.is_string()) return false;
  const std::string vendor = core::ascii_lower(ids.substr(0, colon));
  const std::string product = core::ascii_lower(ids.substr(colon + 1));
  const std::string lower_path = core::ascii_lower(path.get_ref<const std::string&>());
  if (lower_path.find("vid_" + vendor) != std::string::npos &&
      lower_path.find("pid_" + product) != std::string::npos) {
    return true;
  }
  // The lookup would be compared with an empty half, so it is not asked. Its result is compared
  // with the lower-cased halves, which means a lookup has to deliver lower-case ids to match.
  if (vendor.empty() || product.empty()) return false;
  const auto found = usb_ids(path.get_ref<const std::string&>());
  return found && found->vendor == vendor && found->product == product;
}

// Splits at the first " | ", so a name may contain the separator itself. "2 | HD Cam" gives the
// index text "2" and the name "HD Cam". The index is compared as text: "02 | HD Cam" does not
// match index 2.
bool matches_index_and_name(std::string_view key, const Json& record) {
  const std::size_t bar = key.find(" | ");
  if (bar == std::string_view::npos) return false;
  const auto index = unsigned_value(member(record, "dshow_index"));
  const Json& name = member(record, "name");
  return index && fmt::to_string(*index) == key.substr(0, bar) && name.is_string() &&
         name.get_ref<const std::string&>() == key.substr(bar + 3);
}

}  // namespace

const UsbIdLookup& system_usb_ids() {
  static const UsbIdLookup lookup = [](std::string_view path) {
    return platform::usb_ids_of_device(path);
  };
  return lookup;
}

std::vector<Json> find_device_by_key(std::string_view key, const Json& records,
                                     const UsbIdLookup& usb_ids) {
  std::vector<Json> found;
  if (!records.is_array()) return found;
  for (const Json& record : records) {
    bool match;
    if (key.starts_with("path=")) {
      match = matches_path(key.substr(5), record);
    } else if (key.starts_with("usb=")) {
      match = matches_usb(key.substr(4), record, usb_ids);
    } else {
      match = matches_index_and_name(key, record);
    }
    if (match) found.push_back(record);
  }
  return found;
}

core::Result<std::string> match_saved_devices(const Json& stored_key, const Json& camera_list,
                                              const UsbIdLookup& usb_ids) {
  if (!stored_key.is_string()) return core::Error("Ungültige Kamerazuordnung");
  const Json& devices = member(camera_list, "devices");
  if (!devices.is_array()) return core::Error("Kameraliste fehlt");
  const std::string& key = stored_key.get_ref<const std::string&>();
  const std::vector<Json> found = find_device_by_key(key, devices, usb_ids);
  // No hit and several hits are refused alike, since picking one of two equal cameras could bind
  // the wrong one.
  if (found.size() != 1) {
    return core::Error(localization::compose("Gespeicherte Kamera fehlt oder ist nicht eindeutig: {}", key));
  }
  const auto index = unsigned_value(member(found.front(), "dshow_index"));
  if (!index) return core::Error("Kameraindex fehlt");
  return fmt::to_string(*index);
}

core::Result<std::string> device_by_index(const Json& stored_key, const Json& camera_list,
                                          const UsbIdLookup& usb_ids) {
  auto index = match_saved_devices(stored_key, camera_list, usb_ids);
  if (!index.ok()) return index;
  const Json& devices = member(camera_list, "devices");
  const auto record = std::find_if(devices.begin(), devices.end(), [&](const Json& r) {
    const auto i = unsigned_value(member(r, "dshow_index"));
    return i && fmt::to_string(*i) == *index;
  });
  if (record == devices.end()) return index;
  const Json& path = member(*record, "device_path");
  // The result separates index and path by "|", so a path containing that character is left out to
  // keep the text unambiguous: index 2 with "/dev/video2" gives "2|/dev/video2", otherwise just
  // "2".
  if (path.is_string() && !path.get_ref<const std::string&>().empty() &&
      path.get_ref<const std::string&>().find('|') == std::string::npos) {
    return *index + "|" + path.get<std::string>();
  }
  return index;
}

}  // namespace orv::migration
