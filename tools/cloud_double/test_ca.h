// A certificate authority made at test time: a self-signed CA and one server certificate that
// it signs for the given names (DNS names or IP addresses), P-256 keys, valid from an hour ago
// for two days. Written as PEM files into a folder: ca.pem, server.pem (certificate), and
// server.key (mode 0600). Nothing is committed; every run makes its own.
#pragma once

#include "core/error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orv::cloud_double {

struct TestCa {
  std::filesystem::path ca_file;
  std::filesystem::path cert_file;
  std::filesystem::path key_file;
};

core::Result<TestCa> make_test_ca(const std::filesystem::path& folder,
                                  const std::vector<std::string>& server_names);

// The three files a test CA made before left in `folder`, when all of them are there.
std::optional<TestCa> kept_test_ca(const std::filesystem::path& folder);

}  // namespace orv::cloud_double
