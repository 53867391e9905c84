// Handlers of root callbacks that run on the UI thread without the worker: the legal documents
// and the web game in the desktop's browser, and the imprint fetched on a short-lived thread.
// The window's wiring calls them; they return at once.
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

// "impressum.html", "datenschutz.html" and "agb.html" of the cloud's web site, or "licenses"
// beside the executable; any other name opens nothing. Failures are not shown.
void open_document(std::string_view name, const cloud::CloudEndpoint& endpoint, const Launcher& launch,
                   const std::function<core::Result<std::filesystem::path>()>& executable_folder);
// The web game's page, "/games/" of the cloud's web site. When no browser opens it, the play
// page's note line gives the address to open by hand.
void open_web_game(const cloud::CloudEndpoint& endpoint, const Launcher& launch, std::shared_ptr<WindowPort> window);

// Fetches the imprint on a thread of its own and posts it as the legal information text.
void load_legal_info(std::shared_ptr<WindowPort> window, cloud::CloudEndpoint endpoint);


}  // namespace orv::ui_controller
