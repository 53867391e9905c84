/*
 * Moves Ed25519 keys between OpenSSL's own objects and raw 32-byte strings, and signs package
 * statements with them. generate() and read_pem() both end in pair_of(), which extracts the two
 * halves; sign() goes the other way and rebuilds an OpenSSL key for each call. No state is kept
 * between calls, and failures come back as core::Error.
 */
#include "update_signing.h"

#include "core/ids.h"
#include "updates/signature.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>

namespace orv::update_signing {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// Borrows the key; the caller still frees it. The lengths go in as buffer capacity and come out as
// bytes written. Size alone does not prove the type, since X25519 keys also have 32 raw bytes, so
// callers settle the type first.
core::Result<KeyPair> pair_of(EVP_PKEY* key) {
  KeyPair pair;
  pair.private_key.resize(32);
  pair.public_key.resize(32);
  std::size_t private_length = 32;
  std::size_t public_length = 32;
  if (EVP_PKEY_get_raw_private_key(key, reinterpret_cast<unsigned char*>(pair.private_key.data()),
                                   &private_length) != 1 ||
      EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(pair.public_key.data()), &public_length) != 1 ||
      private_length != 32 || public_length != 32) {
    return core::Error("not an Ed25519 key");
  }
  return pair;
}

}  // namespace

core::Result<KeyPair> generate() {
  EVP_PKEY* raw = nullptr;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                  EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
    return core::Error("Ed25519 key generation failed");
  }
  // Owns the key before pair_of() runs, so it is freed on failure too.
  Key key(raw);
  return pair_of(key.get());
}

core::Result<KeyPair> read_pem(const std::filesystem::path& file) {
  FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) return core::Error("cannot open " + file.string());
  // Without a password callback, OpenSSL prompts on the terminal for an encrypted PEM.
  Key key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) return core::Error("no Ed25519 private key in " + file.string());
  return pair_of(key.get());
}

core::Result<std::string> sign(const KeyPair& pair, std::string_view version, std::uint64_t size,
                               std::string_view sha256_hex) {
  // Only the private half is used; Ed25519 derives the public one from it.
  Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                       reinterpret_cast<const unsigned char*>(pair.private_key.data()),
                                       pair.private_key.size()));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!key || !ctx) return core::Error("Ed25519 key unusable");
  const std::string statement = updates::signed_statement(version, size, sha256_hex);
  std::string signature(64, '\0');
  std::size_t length = signature.size();
  // The digest stays null because Ed25519 hashes internally and needs the whole statement in one
  // call.
  if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(statement.data()), statement.size()) != 1 ||
      length != 64) {
    return core::Error("signing failed");
  }
  return core::base64_encode(signature);
}

}  // namespace orv::update_signing
