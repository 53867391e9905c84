// CloudEndpoint: where the cloud service is and whom to trust for it. The host is a build
// setting (ORV_CLOUD_HOST) that the environment may override for tests and staging
// (ORVANE_CLOUD_HOST as "host" or "host:port"); ORVANE_CLOUD_CA_FILE names a PEM file of extra
// certificate authorities trusted beside the system's (the cloud test double's CA). TLS
// verification is never switched off. A plain value; any thread may use a copy.
#pragma once

#include "core/error.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace orv::cloud {

struct CloudEndpoint {
  std::string host;
  std::uint16_t port = 443;
  std::filesystem::path extra_ca_file;  // empty: the system's authorities only

  // "host" on port 443, else "host:port" (IPv6 literals in brackets).
  std::string authority() const;
  // "https://" + authority + path.
  std::string https_url(std::string_view path) const;
  // "wss://" + authority + path.
  std::string wss_url(std::string_view path) const;

  // The build's endpoint with the environment's overrides.
  static core::Result<CloudEndpoint> from_environment();
  // Parses "host" or "host:port" ("[::1]:8443" for IPv6).
  static core::Result<CloudEndpoint> parse(std::string_view host_and_port);
};

// The host the build was configured with.
std::string_view built_in_cloud_host();

}  // namespace orv::cloud
