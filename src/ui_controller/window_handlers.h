// Handlers of root callbacks that run on the UI thread without the worker: the language switch
// and the translation of the screens' texts, the legal documents and the web game in the
// desktop's browser, the imprint fetched on a short-lived thread, and the window controls of the
// custom title bar. The window's wiring calls them with its view; they return at once.
#pragma once

#include "cloud/endpoint.h"
#include "core/error.h"
#include "ui_controller/window_port.h"
#include "ui_controller/worker_hooks.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace orv::ui_controller {

// The text for display in the language of `code` ("english"/"en": English, else German).
std::string translate(std::string_view code, std::string_view text);

// The language switch: "english"/"en" or "german"/"de" (other codes change nothing). Sets the
// process's language and, when `save`, stores the choice in the data folder; a failed save is
// shown in the play status line.
void change_language(WindowView& view, std::string_view code, bool save,
                     const std::function<core::Result<std::filesystem::path>()>& data_directory);

// "impressum.html", "datenschutz.html" and "agb.html" of the cloud's web site, or "licenses"
// beside the executable; any other name opens nothing. Failures are not shown.
void open_document(std::string_view name, const cloud::CloudEndpoint& endpoint, const Launcher& launch,
                   const std::function<core::Result<std::filesystem::path>()>& executable_folder);
// The web game's page, "/games/" of the cloud's web site.
void open_web_game(const cloud::CloudEndpoint& endpoint, const Launcher& launch);

// Fetches the imprint on a thread of its own and posts it as the legal information text.
void load_legal_info(std::shared_ptr<WindowPort> window, cloud::CloudEndpoint endpoint);

// Window controls.
void drag_window(WindowView& view);
void minimize_window(WindowView& view);
void toggle_maximized(WindowView& view);
void close_window(WindowView& view);

}  // namespace orv::ui_controller
