#include "main/headless.h"

#include "main/camera_page.h"
#include "native/native.h"

#include <fmt/format.h>

#include <cstdio>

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

core::Status run_verify_install() {
  auto library = native_library_path();
  if (!library.ok()) return library.error();
  auto engine = native::NativeEngine::load(*library);
  if (!engine.ok()) return engine.error();
  if (auto warmed = engine->warm(); !warmed.ok()) return warmed.error();
  auto runtime = native::NativeRuntime::load(*library);
  if (!runtime.ok()) return runtime.error();
  auto check = runtime->call({{"command", "calibration_model_check"}});
  if (!check.ok()) return check.error();
  if (!core::json::bool_or(*check, "model_loaded", false)) {
    return core::Error("Calibration model check failed");
  }
  return {};
}

core::Status run_verify_native() {
  auto library = native_library_path();
  if (!library.ok()) return library.error();
  std::string text;
  {
    auto engine = native::NativeEngine::load(*library);
    if (!engine.ok()) return engine.error();
    if (auto warmed = engine->warm(); !warmed.ok()) return warmed.error();
    auto cameras = native::enumerate_cameras(*engine);
    if (!cameras.ok()) return cameras.error();
    text = camera_list_text(*cameras);
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return {};
}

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
