/*
 * Turns a host text into a checked host and port and builds URLs from them. The environment's
 * value and the built-in host go through the same parser, so a malformed build setting is refused
 * too. The host is stored without brackets, and the URL builders add them back for IPv6.
 */
#include "cloud/endpoint.h"

#include "localization/text.h"

#include <charconv>
#include <cstdlib>

#ifndef ORV_CLOUD_HOST
#define ORV_CLOUD_HOST "cloud.orvane.app"
#endif

namespace orv::cloud {

std::string_view built_in_cloud_host() { return ORV_CLOUD_HOST; }

std::string CloudEndpoint::authority() const {
  // parse leaves a colon in the host only for the bracketed form, so a colon marks an IPv6
  // literal: "::1" with port 8443 becomes "[::1]:8443".
  const bool v6 = host.find(':') != std::string::npos;
  std::string name = v6 ? "[" + host + "]" : host;
  if (port == 443) return name;
  return name + ":" + std::to_string(port);
}

std::string CloudEndpoint::https_url(std::string_view path) const {
  // The path is appended as it is, so it must bring its leading slash.
  return "https://" + authority() + std::string(path);
}

std::string CloudEndpoint::wss_url(std::string_view path) const {
  return "wss://" + authority() + std::string(path);
}

core::Result<CloudEndpoint> CloudEndpoint::parse(std::string_view text) {
  const core::Error bad(localization::compose("Ungültige Cloud-Adresse: {}", text));
  CloudEndpoint out;
  std::string_view port_text;
  bool has_port = false;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return bad;
    out.host = std::string(text.substr(1, close - 1));
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return bad;
      port_text = rest.substr(1);
      has_port = true;
    }
  } else {
    const auto colon = text.find(':');
    if (colon != std::string_view::npos) {
      // A second colon outside brackets is refused, because in "::1:8443" the port could not be
      // told from the address.
      if (text.find(':', colon + 1) != std::string_view::npos) return bad;
      port_text = text.substr(colon + 1);
      // Kept apart from the text so that "host:" is refused for its empty port, while "host" keeps
      // 443.
      has_port = true;
      text = text.substr(0, colon);
    }
    out.host = std::string(text);
  }
  if (out.host.empty()) return bad;
  // The host is pasted unescaped into URLs, so characters such as '/', '@' or a space must not get
  // through.
  for (char c : out.host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == ':';
    if (!ok) return bad;
  }
  if (has_port) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    // from_chars stops at the first non-digit and still reports success, so "443x" is caught only
    // by comparing `end`.
    if (ec != std::errc() || end != port_text.data() + port_text.size() || value == 0 ||
        value > 65535) {
      return bad;
    }
    out.port = static_cast<std::uint16_t>(value);
  }
  return out;
}

core::Result<CloudEndpoint> CloudEndpoint::from_environment() {
  const char* host = std::getenv("ORVANE_CLOUD_HOST");
  // A variable set to an empty text counts as unset.
  auto endpoint = parse(host != nullptr && *host != '\0' ? std::string_view(host)
                                                         : built_in_cloud_host());
  if (!endpoint.ok()) return endpoint;
  const char* ca = std::getenv("ORVANE_CLOUD_CA_FILE");
  if (ca != nullptr && *ca != '\0') endpoint->extra_ca_file = ca;
  return endpoint;
}

}  // namespace orv::cloud
