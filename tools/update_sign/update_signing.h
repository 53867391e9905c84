// Signing of update packages for the release tooling and the tests: an Ed25519 key pair and the
// signature over a package's signed statement (updates/signature.h). Any thread.
#pragma once

#include "core/error.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace orv::update_signing {

struct KeyPair {
  std::string private_key;  // 32 raw bytes
  std::string public_key;   // 32 raw bytes
};

// A fresh key pair from the system's generator.
core::Result<KeyPair> generate();

// The key pair of a PEM private key file ("openssl genpkey -algorithm ed25519").
core::Result<KeyPair> read_pem(const std::filesystem::path& file);

// Base64 of the signature over the package statement of version, size and SHA-256 (hex).
core::Result<std::string> sign(const KeyPair& key, std::string_view version, std::uint64_t size,
                               std::string_view sha256_hex);

}  // namespace orv::update_signing
