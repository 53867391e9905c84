// The operator's imprint for the legal page: asked from the cloud service ("/api/legal/info",
// no authorisation) and formatted as lines; a built-in text stands in whenever the service
// cannot be asked or gives no usable answer, so the page always shows an imprint. Runs on a
// short-lived thread of the UI controller; keeps nothing between calls.
#pragma once

#include "cloud/endpoint.h"
#include "core/json.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orv::shell {

// The built-in imprint.
std::string_view fallback_legal_info();

// The imprint lines of a reply, none when it has no usable "legal_company_name".
std::optional<std::string> format_legal_info(const core::json::Json& reply);

// Never fails: the formatted reply, or the built-in text.
std::string fetch_legal_info(const cloud::CloudEndpoint& endpoint,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace orv::shell
