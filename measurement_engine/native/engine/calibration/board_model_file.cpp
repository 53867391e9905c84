/*
 * Finds, checks and deciphers the board model file. read_board_model_file leads the way: it checks
 * the header, derives the cipher key from the key string, deciphers a copy of the payload and
 * compares its digest with the one in the header. The digest covers the plaintext, so it can be
 * checked only after deciphering. Failures are thrown, and the derived key is wiped on the way out
 * in either case.
 */
#include "calibration/board_model_file.h"

#include <dlfcn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace orv::calibration {
namespace {

constexpr unsigned char kTag[4] = {'O', 'R', 'V', 'N'};
constexpr unsigned char kVersion[2] = {'M', '1'};
// The offsets follow from the layout: 4 tag + 2 version bytes = 6, plus 12 nonce bytes = 18, plus
// 32 digest bytes = 50, which is kModelHeaderSize. A change to one field moves all that follow.
constexpr std::size_t kNonceAt = 6;
constexpr std::size_t kDigestAt = 18;

// Label and separator of the key derivation: 16 + 1 bytes before the key string.
constexpr char kKeyLabel[16] = {'o', 'r', 'v', '-', 'b', 'o', 'a', 'r',
                                'd', '-', 'm', 'o', 'd', 'e', 'l', '1'};
constexpr unsigned char kKeySeparator = 0x1f;

// Lets a unique_ptr own the cipher context, so it is freed on the throwing paths too.
struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

}  // namespace

void secure_zero(void* data, std::size_t size) { OPENSSL_cleanse(data, size); }

std::string board_model_path() {
  // An address inside this library names its file (the executable when linked statically).
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&board_model_path), &info) == 0 ||
      info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
    throw std::runtime_error("MODEL_DIRECTORY_UNAVAILABLE");
  }
  std::filesystem::path folder = std::filesystem::path(info.dli_fname).parent_path();
  // A bare file name has no parent folder; "." then makes the path relative to the working
  // directory.
  if (folder.empty()) folder = ".";
  return (folder / "models" / "orv_board.orvm").string();
}

void derive_model_key(const ModelKeyText& key_text, ModelKey& out) {
  // 16 + 1 + 37 = 54 bytes. The label is a plain character list without a closing zero, so sizeof
  // counts exactly its 16 characters. SecretBytes clears the joined text on return and on a throw.
  SecretBytes<sizeof(kKeyLabel) + 1 + kModelKeyTextSize> text;
  std::memcpy(text.data(), kKeyLabel, sizeof(kKeyLabel));
  text.data()[sizeof(kKeyLabel)] = kKeySeparator;
  std::memcpy(text.data() + sizeof(kKeyLabel) + 1, key_text.data(), kModelKeyTextSize);
  unsigned int written = 0;
  if (EVP_Digest(text.data(), text.size(), out.data(), &written, EVP_sha256(), nullptr) != 1 ||
      written != out.size()) {
    // A caller that catches the error must not find a partly written key.
    out.wipe();
    throw std::runtime_error("MODEL_KEY_DERIVATION_FAILED");
  }
}

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int written = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &written, EVP_sha256(), nullptr) != 1 ||
      written != digest.size()) {
    throw std::runtime_error("SHA256_FAILED");
  }
  return digest;
}

// Enciphering and deciphering are the same operation, since a second XOR with the same keystream
// restores the bytes.
void chacha20_xor(std::uint8_t* buffer, std::size_t length, const ModelKey& key,
                  std::span<const std::uint8_t, 12> nonce) {
  if (length == 0) return;
  // OpenSSL's IV: the 32-bit block counter (little-endian, starting at 1), then the nonce.
  unsigned char iv[16] = {1, 0, 0, 0};
  std::memcpy(iv + 4, nonce.data(), nonce.size());
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
  if (!context || EVP_EncryptInit_ex(context.get(), EVP_chacha20(), nullptr, key.data(), iv) != 1) {
    throw std::runtime_error("MODEL_CIPHER_FAILED");
  }
  constexpr std::size_t kChunk = std::size_t{1} << 30;  // EVP counts in int
  // The context carries the keystream position from one chunk to the next, so splitting does not
  // change the result: 2.5 GiB runs as chunks of 1, 1 and 0.5 GiB. Initialising it again inside
  // the loop would repeat the keystream.
  for (std::size_t done = 0; done < length;) {
    const std::size_t n = std::min(kChunk, length - done);
    int written = 0;
    if (EVP_EncryptUpdate(context.get(), buffer + done, &written, buffer + done,
                          static_cast<int>(n)) != 1 ||
        static_cast<std::size_t>(written) != n) {
      throw std::runtime_error("MODEL_CIPHER_FAILED");
    }
    done += n;
  }
}

bool has_model_file_tag(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= sizeof(kTag) && std::memcmp(bytes.data(), kTag, sizeof(kTag)) == 0;
}

std::vector<std::uint8_t> read_board_model_file(std::span<const std::uint8_t> file,
                                                const ModelKeyText& key_text) {
  // The size test comes first and short-circuits; it keeps the version comparison and the fixed
  // offsets used below inside the file.
  if (file.size() < kModelHeaderSize || !has_model_file_tag(file) ||
      std::memcmp(file.data() + sizeof(kTag), kVersion, sizeof(kVersion)) != 0) {
    throw std::runtime_error("kein ORV-Modell");
  }
  // The payload is a copy, so the caller's bytes stay enciphered. A file of exactly 50 bytes gives
  // an empty payload, which still has to match its digest.
  std::vector<std::uint8_t> payload(file.begin() + kModelHeaderSize, file.end());
  ModelKey key;
  derive_model_key(key_text, key);
  chacha20_xor(payload.data(), payload.size(), key,
               std::span<const std::uint8_t, 12>(file.data() + kNonceAt, 12));
  const std::array<std::uint8_t, 32> digest = sha256(payload);
  // CRYPTO_memcmp takes a time that does not depend on where the digests differ.
  if (CRYPTO_memcmp(digest.data(), file.data() + kDigestAt, digest.size()) != 0) {
    throw std::runtime_error("Modell-Schluessel falsch oder Datei beschaedigt");
  }
  return payload;
}

}  // namespace orv::calibration
