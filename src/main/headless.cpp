/*
 * Runs the modes that work without a window and hands the first error back to the caller. Each
 * mode first locates the native library beside the executable and then drives it through a service
 * client, the standard input and output host, or the engine and runtime directly. The clients,
 * engines and runtimes are locals, so leaving a function by any return ends them. Only the camera
 * list mode prints a result itself; the two other checks report success through their status
 * alone.
 */
#include "main/headless.h"

#include "localization/localization.h"
#include "native/native.h"
#include "service/stdio_host.h"
#include "service_client/service_client.h"

#include <fmt/format.h>

#include <cstdio>

namespace orv::main {
namespace {

// A value of a reply as the condition errors show it.
std::string shown(const core::json::Json& reply, const char* key) {
  // A missing key reads as the bare word nothing, while a key holding JSON null reads as null, so
  // the two cases stay apart in the error. Strings keep their JSON quotes, which is why the poll
  // message quotes STOPPED as well.
  if (!reply.is_object() || !reply.contains(key)) return "nothing";
  return core::json::write_compact(reply.at(key));
}

// Expects a client whose service has just started and has no board running: the first three checks
// all rest on that idle state. The first failed request or condition ends the sequence, so later
// ones are then not tried.
core::Status verify_conditions(service_client::ServiceClient& client) {
  auto status = client.request({{"command", "status"}});
  if (!status.ok()) return status.error();
  if (core::json::member(*status, "running") != false) {
    return core::Error(fmt::format("Service check failed: status reports running {} instead of false",
                                   shown(*status, "running")));
  }
  auto poll = client.request({{"command", "poll"}});
  if (!poll.ok()) return poll.error();
  if (core::json::member(*poll, "status") != "STOPPED") {
    return core::Error(fmt::format("Service check failed: poll reports status {} instead of \"STOPPED\"",
                                   shown(*poll, "status")));
  }
  // Success is the failure here: with nothing running, any error from preview passes the check.
  if (client.preview(0, 320, 180).ok()) {
    return core::Error("Service check failed: a camera preview was delivered without a running board");
  }
  auto library = native::library_beside_executable();
  if (!library.ok()) return library.error();
  // `client` still holds its service at this point, so a second start has to be refused. Any error
  // counts as that refusal. If the start succeeds, `second` lives only until this if statement is
  // left.
  if (auto second = service_client::ServiceClient::start(*library); second.ok()) {
    return core::Error("Second camera owner was allowed");
  }
  auto surround = client.request({{"command", "surround"}, {"enabled", true}});
  if (!surround.ok()) return surround.error();
  // The request itself may succeed and the check still fail, since the reply has to confirm that
  // the references were kept.
  if (core::json::member(*surround, "references_preserved") != true) {
    return core::Error(fmt::format("Service check failed: surround reports references_preserved {} instead of true",
                                   shown(*surround, "references_preserved")));
  }
  return {};
}

}  // namespace

core::Status run_verify_service() {
  auto library = native::library_beside_executable();
  if (!library.ok()) return library.error();
  auto client = service_client::ServiceClient::start(*library);
  if (!client.ok()) return client.error();
  return verify_conditions(*client);  // the client ends with the test, which stops its service
}

core::Status run_service_stdio(const std::string& journal_path) {
  auto library = native::library_beside_executable();
  if (!library.ok()) return library.error();
  // The texts the service writes itself (the correction evidence's page) take the interface
  // language, as the window's do.
  localization::set_ui_english(localization::detect_ui_language());
  return service::run_stdio(*library, journal_path);
}

// Goes from the cheapest failure to the deepest: library path, engine load, warm-up, runtime load,
// then the model check through the runtime. The engine stays loaded while the runtime is tested,
// and the two are destroyed in reverse order, the runtime first.
core::Status run_verify_install() {
  auto library = native::library_beside_executable();
  if (!library.ok()) return library.error();
  auto engine = native::NativeEngine::load(*library);
  if (!engine.ok()) return engine.error();
  if (auto warmed = engine->warm(); !warmed.ok()) return warmed.error();
  auto runtime = native::NativeRuntime::load(*library);
  if (!runtime.ok()) return runtime.error();
  auto check = runtime->call({{"command", "calibration_model_check"}});
  if (!check.ok()) return check.error();
  // With false as the default, a reply that does not state model_loaded fails like one that denies
  // it.
  if (!core::json::bool_or(*check, "model_loaded", false)) {
    return core::Error("Calibration model check failed");
  }
  return {};
}

core::Status run_verify_native() {
  auto library = native::library_beside_executable();
  if (!library.ok()) return library.error();
  std::string text;
  {
    // The inner block ends the engine before anything is printed. `text` is declared outside
    // because it has to outlive the engine, and an error on the way leaves standard output empty.
    auto engine = native::NativeEngine::load(*library);
    if (!engine.ok()) return engine.error();
    if (auto warmed = engine->warm(); !warmed.ok()) return warmed.error();
    auto cameras = native::enumerate_cameras(*engine);
    if (!cameras.ok()) return cameras.error();
    text = camera_list_text(*cameras);
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Pushes the list out now; main may still wait for detached threads before the process ends.
  std::fflush(stdout);
  return {};
}

// Tolerates any document shape: without a devices array the list part is empty and the two fixed
// sentences still appear. Devices {"dshow_index": 0, "name": "A"} and {} give "Kamera 0: A" and
// "Kamera null: Unbekannt".
std::string camera_list_text(const core::json::Json& cameras) {
  std::string lines;
  const auto devices = cameras.is_object() ? cameras.find("devices") : cameras.end();
  // The object test is repeated so that `devices` is dereferenced only after a find that hit; the
  // loop guards `index` and `name` the same way.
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
      // The separator goes before each line but the first, so the list ends without a line break
      // and the final format alone sets the blank lines.
      if (!lines.empty()) lines += '\n';
      lines += fmt::format("Kamera {}: {}", number, label);
    }
  }
  return fmt::format("{}\n\n{}\n\n{}\n", "Erkennungskern bereit.", lines,
                     "Die Liste bestätigt noch keine angeschlossenen Boardkameras.");
}

}  // namespace orv::main
