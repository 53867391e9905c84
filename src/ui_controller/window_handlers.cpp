#include "ui_controller/window_handlers.h"

#include "localization/localization.h"
#include "shell/legal_info.h"
#include "ui_controller/background_thread.h"
#include "ui_controller/results.h"

namespace orv::ui_controller {
namespace {

bool english_code(std::string_view code) { return code == "english" || code == "en"; }

}  // namespace

std::string translate(std::string_view code, std::string_view text) {
  return localization::tr_for(english_code(code), text);
}

void change_language(WindowView& view, std::string_view code, bool save,
                     const std::function<core::Result<std::filesystem::path>()>& data_directory) {
  bool english = false;
  if (english_code(code)) {
    english = true;
  } else if (code != "german" && code != "de") {
    return;
  }
  localization::set_ui_english(english);
  if (!save) return;
  core::Status saved = core::Error("Profilordner fehlt");
  if (data_directory) {
    core::Result<std::filesystem::path> folder = data_directory();
    saved = folder.ok() ? localization::save_ui_language(*folder, english) : core::Status(folder.error());
  }
  if (!saved.ok()) view.set("play_status_text", "Sprache konnte nicht gespeichert werden: " + saved.error().full());
}

void open_document(std::string_view name, const cloud::CloudEndpoint& endpoint, const Launcher& launch,
                   const std::function<core::Result<std::filesystem::path>()>& executable_folder) {
  if (!launch) return;
  if (name == "impressum.html" || name == "datenschutz.html" || name == "agb.html") {
    (void)launch(endpoint.https_url("/" + std::string(name)));
  } else if (name == "licenses" && executable_folder) {
    const core::Result<std::filesystem::path> folder = executable_folder();
    if (folder.ok() && !folder->empty()) (void)launch((*folder / "licenses").string());
  }
}

void open_web_game(const cloud::CloudEndpoint& endpoint, const Launcher& launch) {
  if (launch) (void)launch(endpoint.https_url("/games/"));
}

void load_legal_info(std::shared_ptr<WindowPort> window, cloud::CloudEndpoint endpoint) {
  // When no thread can be started the legal page keeps what it shows.
  (void)start_counted_thread([window = std::move(window), endpoint = std::move(endpoint)] {
    const std::string text = main::fetch_legal_info(endpoint);
    if (window) window->post([text](WindowView& view) { ui_result::legal_info(view, text); });
  });
}

void drag_window(WindowView& view) { view.start_system_move(); }

void minimize_window(WindowView& view) { view.minimize(); }

void toggle_maximized(WindowView& view) {
  const bool maximized = view.is_maximized();
  view.set_maximized(!maximized);
  view.set("window_maximized", !maximized);
}

void close_window(WindowView& view) { view.quit(); }

}  // namespace orv::ui_controller
