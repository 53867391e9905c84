#include "ui_controller/window_handlers.h"

#include "shell/legal_info.h"
#include "ui_controller/background_thread.h"
#include "ui_controller/results.h"

namespace orv::ui_controller {

void open_document(std::string_view name, const cloud::CloudEndpoint& endpoint, const Launcher& launch,
                   const std::function<core::Result<std::filesystem::path>()>& executable_folder) {
  if (!launch) return;
  if (name == "impressum.html" || name == "datenschutz.html" || name == "agb.html") {
    (void)launch(endpoint.https_url("/" + std::string(name)), {});
  } else if (name == "licenses" && executable_folder) {
    const core::Result<std::filesystem::path> folder = executable_folder();
    if (folder.ok() && !folder->empty()) (void)launch((*folder / "licenses").string(), {});
  }
}

void open_web_game(const cloud::CloudEndpoint& endpoint, const Launcher& launch, std::shared_ptr<WindowPort> window) {
  if (!launch) return;
  const std::string address = endpoint.https_url("/games/");
  // Whether no browser could be started or the one started opened nothing: the address, to type.
  LaunchFailed failed = [window, address](const core::Error&) {
    if (!window) return;
    window->post([address](WindowView& view) { ui_result::web_game_not_opened(view, address); });
  };
  if (core::Status started = launch(address, failed); !started.ok()) failed(started.error());
}

void load_legal_info(std::shared_ptr<WindowPort> window, cloud::CloudEndpoint endpoint) {
  // When no thread can be started the legal page keeps what it shows.
  (void)start_counted_thread([window = std::move(window), endpoint = std::move(endpoint)] {
    const std::string text = shell::fetch_legal_info(endpoint);
    if (window) window->post([text](WindowView& view) { ui_result::legal_info(view, text); });
  });
}

}  // namespace orv::ui_controller
