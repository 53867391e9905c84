#include "main/headless.h"

#include "main/camera_page.h"

#include <fmt/format.h>

namespace orv::main {
namespace {

// The recognition service is not part of this build yet: its modes end as a service that could
// not be started.
core::Status service_unavailable() {
  if (auto library = native_library_path(); !library.ok()) return library.error();
  return core::Error("SERVICE_UNAVAILABLE").wrap("Erkennung konnte nicht gestartet werden");
}

}  // namespace

core::Status run_verify_service() { return service_unavailable(); }

core::Status run_service_stdio(const std::string&) { return service_unavailable(); }

core::Status run_verify_install() { return core::Error("NATIVE_BINDING_UNAVAILABLE"); }

core::Status run_verify_native() { return core::Error("NATIVE_BINDING_UNAVAILABLE"); }

std::string camera_list_text(const core::json::Json& cameras) {
  std::string lines;
  const auto devices = cameras.is_object() ? cameras.find("devices") : cameras.end();
  if (cameras.is_object() && devices != cameras.end() && devices->is_array()) {
    for (const core::json::Json& device : *devices) {
      const auto index = device.is_object() ? device.find("dshow_index") : device.end();
      const std::string number = device.is_object() && index != device.end()
                                     ? core::json::write_compact(*index)
                                     : std::string("null");
      const auto name = device.is_object() ? device.find("name") : device.end();
      const std::string label = device.is_object() && name != device.end() && name->is_string()
                                    ? name->get<std::string>()
                                    : std::string("Unbekannt");
      if (!lines.empty()) lines += '\n';
      lines += fmt::format("Kamera {}: {}", number, label);
    }
  }
  return fmt::format("{}\n\n{}\n\n{}\n", "Erkennungskern bereit.", lines,
                     "Die Liste bestätigt noch keine angeschlossenen Boardkameras.");
}

}  // namespace orv::main
