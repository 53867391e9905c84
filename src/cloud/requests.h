// The one routine through which the cloud client sends JSON to the cloud service, and the
// fixed values of its requests. Any thread; each call uses the client it is given.
#pragma once

#include "cloud/cloud_error.h"
#include "cloud/http_client.h"
#include "core/json.h"

#include <optional>
#include <string>
#include <string_view>

namespace orv::cloud {

// The program version sent with sign-in, heartbeat and the board socket's authentication.
inline constexpr std::string_view kAppVersion = "0.55.174";
inline constexpr std::string_view kClientType = "desktop";

// POSTs `body` (indented JSON) to the endpoint's `path`, with "Bearer <token>" when a token is
// given. Errors: "Server nicht erreichbar" (no reply; the transport failure is its cause), the
// reader's or parser's error for a reply that is too long or not JSON (whatever its status),
// or an HttpFailure for a status outside 200..299 (message: the reply's "error" string, else
// "Anmeldung oder Freigabe abgelehnt").
CloudResult<core::json::Json> post_json(const HttpClient& client, std::string_view path,
                                        const core::json::Json& body,
                                        const std::optional<std::string>& token);

// Reads a JSON reply body: the reader's error when it was cut at the cap, else the parsed value.
core::Result<core::json::Json> parse_reply_body(const HttpReply& reply);

// The account id of a sign-in reply's "user": its "id" as given when a string, the decimal
// text of a non-negative integer, otherwise none.
std::optional<std::string> user_id_text(const core::json::Json& user);

}  // namespace orv::cloud
