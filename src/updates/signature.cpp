#include "updates/signature.h"

#include "core/ids.h"
#include "core/text.h"

#include <openssl/evp.h>

#include <memory>

#ifndef ORV_UPDATE_PUBLIC_KEY
#define ORV_UPDATE_PUBLIC_KEY ""
#endif

namespace orv::updates {

namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kSignatureBytes = 64;

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

std::string signed_statement(std::string_view version, std::uint64_t size, std::string_view sha256_hex) {
  return "orvane-update-v1\n" + std::string(version) + "\n" + std::to_string(size) + "\n" +
         core::ascii_lower(sha256_hex) + "\n";
}

std::string built_in_public_key() {
  const std::optional<std::string> key = core::base64_decode(ORV_UPDATE_PUBLIC_KEY);
  return key && key->size() == kKeyBytes ? *key : std::string();
}

core::Status verify_signature(const core::json::Json& record, std::uint64_t size, std::string_view sha256_hex,
                              std::string_view public_key) {
  const core::json::Json& signature = core::json::member(record, "signature");
  if (!signature.is_string() || signature.get_ref<const std::string&>().empty()) {
    return core::Error("Update-Signatur fehlt");
  }
  if (public_key.size() != kKeyBytes) return core::Error("Kein Schlüssel für Update-Signaturen eingebaut");
  const core::json::Json& version = core::json::member(record, "version");
  const std::optional<std::string> raw = core::base64_decode(signature.get_ref<const std::string&>());
  if (!version.is_string() || !raw || raw->size() != kSignatureBytes) return core::Error("Update-Signatur ungültig");

  std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(public_key.data()), public_key.size()));
  std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
  if (!key || !ctx) return core::Error("Update-Signatur ungültig");
  const std::string statement = signed_statement(version.get_ref<const std::string&>(), size, sha256_hex);
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(raw->data()), raw->size(),
                       reinterpret_cast<const unsigned char*>(statement.data()), statement.size()) != 1) {
    return core::Error("Update-Signatur ungültig");
  }
  return {};
}

}  // namespace orv::updates
