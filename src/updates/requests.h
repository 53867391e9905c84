// What the update check and download share: the stored session's token, authorised requests to
// the cloud service, the error of a refused request and the start of their detached threads.
// Internal to updates/.
#pragma once

#include "cloud/http_client.h"
#include "updates/updater.h"

#include <functional>
#include <string>
#include <string_view>

namespace orv::updates::detail {

// The bearer token of the stored session. Errors: the session store's, "Bitte anmelden".
core::Result<std::string> stored_token(const UpdaterSetup& setup);

// A request to `path` of the cloud service with "Authorization: Bearer <token>".
cloud::HttpRequest authorized(const UpdaterSetup& setup, const char* method, std::string_view path,
                              const std::string& token);

// Overwrites the request's header values (the token).
void wipe(cloud::HttpRequest& request);

// The error of a reply with status 400 or above: "Anfrage abgelehnt (HTTP <status>)".
core::Error refused(int status);

// Runs `body` on a detached thread counted by cloud/threads.h; false when it could not start.
bool start_detached(std::function<void()> body);

}  // namespace orv::updates::detail
