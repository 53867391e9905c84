// Identifiers and digests through OpenSSL: random bytes from the system's generator, random
// version-4 UUIDs, SHA-256. Any thread may call these.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv::core {

using Sha256 = std::array<std::uint8_t, 32>;

// Cryptographically random bytes; aborts only if the system generator is unusable.
std::string random_bytes(std::size_t count);
// `count` random bytes as lower-case hex.
std::string random_hex(std::size_t count);
// A random UUID, lower case, "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
std::string uuid_v4();

Sha256 sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);
std::string to_hex(std::string_view bytes);

// Standard Base64 (A-Z, a-z, 0-9, "+", "/") with "=" padding, and its strict inverse (none for
// text that is not canonical Base64).
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

// Incremental SHA-256 for large inputs (files, downloads).
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void update(std::string_view bytes);
  Sha256 finish();

 private:
  void* ctx_;
};

}  // namespace orv::core
