/*
 * Produces random identifiers, hex and Base64 text, and SHA-256 digests with OpenSSL. Random hex
 * and UUIDs draw on one byte source, and the one-call digests run through the same streaming
 * hasher that takes input in pieces. If randomness or the hash cannot be set up, the process
 * stops, so callers have no such error to handle.
 */
#include "core/ids.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

namespace orv::core {

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  if (count > 0 &&
      RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    std::fputs("random generator failed\n", stderr);
    std::abort();
  }
  return out;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // As unsigned char, a byte above 0x7F cannot give a negative index: 0xAB gives "ab".
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  // Each started group of 3 bytes takes 4 characters, so 4 bytes give 8. The NUL that
  // EVP_EncodeBlock adds lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(3 * (text.size() / 4), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes: "TQ==" gives 3 bytes, of which 2 are cut to
  // leave "M". "TR==" also decodes to "M" but encodes back to "TQ==", so the comparison below
  // refuses it.
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  out.resize(static_cast<std::size_t>(n) - pad);
  // Canonical text only: encoding the result gives the input back.
  if (base64_encode(out) != text) return std::nullopt;
  return out;
}

std::string random_hex(std::size_t count) { return to_hex(random_bytes(count)); }

std::string uuid_v4() {
  std::string b = random_bytes(16);
  // Sets the version digit (0xAB becomes 0x4B) and, in byte 8, the variant bits (0xFF becomes
  // 0xBF). These bytes open the third and fourth groups.
  b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0F) | 0x40);
  b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3F) | 0x80);
  const std::string hex = to_hex(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(),
                                           nullptr) != 1) {
    std::fputs("SHA-256 unavailable\n", stderr);
    std::abort();
  }
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256Stream::update(std::string_view bytes) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size());
}

// Ends the digest. The context is not set up again, so neither update nor finish may follow.
Sha256 Sha256Stream::finish() {
  Sha256 out{};
  unsigned int size = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out.data(), &size);
  return out;
}

Sha256 sha256(std::string_view bytes) {
  Sha256Stream s;
  s.update(bytes);
  return s.finish();
}

std::string sha256_hex(std::string_view bytes) {
  const Sha256 d = sha256(bytes);
  return to_hex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

}  // namespace orv::core
