/*
 * Keeps the session token on disk, sealed with AES-256-GCM under a random key that lives in a
 * separate file. save() checks the token, has dpapi() seal it (which creates the key on first use)
 * and replaces the session file; load() goes the other way and never creates a key. A sealed blob
 * is the magic, the nonce, the ciphertext and the tag, in that order, and seal and open_sealed
 * must agree on it. The functions share no memory, only the two files.
 */
#include "cloud/session_store.h"

#include "core/files.h"
#include "core/ids.h"
#include "core/json.h"

#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace orv::cloud::session_store {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMagic = "OSS1";  // sealed session, version 1
constexpr std::size_t kKeyBytes = 32;
// A blob is 4 + 12 + 16 = 32 bytes longer than its plaintext, so a token of 100 bytes is stored as
// 132.
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
constexpr const char* kProtectionFailed =
    "Der Sitzungsschlüssel im Konfigurationsordner konnte die Sitzung nicht entschlüsseln/speichern";

// A string that is wiped when it goes out of scope.
struct Secret {
  std::string bytes;
  Secret() = default;
  explicit Secret(std::string b) : bytes(std::move(b)) {}
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

enum class KeyState { Present, Missing };

// Reads the key; a missing file is reported as such, any other problem is an error.
core::Result<KeyState> read_key(const fs::path& key_file, Secret& key) {
  struct stat st {};
  // lstat looks at the entry itself: a dangling link is not reported as Missing, so it does not
  // lead to a new key.
  if (::lstat(key_file.c_str(), &st) != 0) {
    if (errno == ENOENT) return KeyState::Missing;
    return core::Error(kProtectionFailed,
                       core::Error(key_file.string() + ": " + core::errno_text(errno)));
  }
  auto bytes = core::read_file(key_file, kKeyBytes);
  if (!bytes.ok()) return core::Error(kProtectionFailed, bytes.error());
  key.bytes = std::move(*bytes);
  // A short or damaged key is an error and is not replaced, because a new key could never open the
  // session sealed under the old one.
  if (key.bytes.size() != kKeyBytes) {
    return core::Error(kProtectionFailed, core::Error("key file has the wrong size: " + key_file.string()));
  }
  return KeyState::Present;
}

// Creates a new random key file, or reads the one that another caller created first.
core::Status create_key(const fs::path& key_file, Secret& key) {
  if (auto folder = core::create_folder(key_file.parent_path(), 0700); !folder.ok()) {
    return core::Error(kProtectionFailed, folder.error());
  }
  Secret fresh(core::random_bytes(kKeyBytes));
  // Exclusive creation lets only one of two simultaneous callers write a key. The loser drops its
  // own `fresh` and takes the one on disk; a blob sealed under a key that was never stored could
  // not be opened again.
  auto created = core::create_file_exclusive(key_file, fresh.bytes, 0600);
  if (!created.ok()) return core::Error(kProtectionFailed, created.error());
  if (!*created) {
    // Another caller created it first.
    auto state = read_key(key_file, key);
    if (!state.ok()) return state.error();
    if (*state == KeyState::Present) return {};
    // The file existed a moment ago and is gone now. This gives up instead of trying to create it
    // in a loop.
    return core::Error(kProtectionFailed, core::Error("key file vanished: " + key_file.string()));
  }
  key.bytes = fresh.bytes;
  return {};
}

struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

core::Result<std::string> seal(std::string_view plain, const Secret& key) {
  // Drawn anew for each call: GCM loses its protection when a nonce is used twice under one key.
  // It is no secret and travels in the blob.
  const std::string nonce = core::random_bytes(kNonceBytes);
  CipherCtx c;
  std::string out(kMagic);
  out += nonce;
  const std::size_t body_at = out.size();
  // Sized in full up front, since OpenSSL writes through the raw pointer `dst`, which a later
  // growth of `out` would leave dangling.
  out.resize(body_at + plain.size() + kTagBytes);
  auto* key_bytes = reinterpret_cast<const unsigned char*>(key.bytes.data());
  auto* dst = reinterpret_cast<unsigned char*>(out.data() + body_at);
  int len = 0;
  int total = 0;
  // The order is fixed: choose the cipher, set the nonce length, then give key and nonce, then the
  // magic, then the text. An update without an output buffer authenticates the magic without
  // encrypting it, so a changed header fails on opening. `total` saves the ciphertext length
  // before the final call overwrites `len`; the tag can be read only after that call. The chain
  // stops at the first failure.
  const bool ok =
      c.ctx != nullptr &&
      EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) == 1 &&
      EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key_bytes,
                         reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
      EVP_EncryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(kMagic.data()),
                        static_cast<int>(kMagic.size())) == 1 &&
      EVP_EncryptUpdate(c.ctx, dst, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) == 1 &&
      (total = len, EVP_EncryptFinal_ex(c.ctx, dst + total, &len) == 1) &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                          dst + total + len) == 1;
  if (!ok) {
    OPENSSL_cleanse(out.data(), out.size());
    return core::Error(kProtectionFailed, core::Error("AES-256-GCM sealing failed"));
  }
  return out;
}

// The opened bytes, or none when the blob is malformed or does not authenticate under the key.
std::optional<std::string> open_sealed(std::string_view blob, const Secret& key) {
  // The length test comes first because the sizes below are unsigned and would wrap on a shorter
  // blob. Exactly 32 bytes pass and give an empty body; 31 do not.
  if (blob.size() < kMagic.size() + kNonceBytes + kTagBytes || blob.substr(0, kMagic.size()) != kMagic) {
    return std::nullopt;
  }
  const std::string_view nonce = blob.substr(kMagic.size(), kNonceBytes);
  const std::string_view body =
      blob.substr(kMagic.size() + kNonceBytes, blob.size() - kMagic.size() - kNonceBytes - kTagBytes);
  // A copy, since the control call below takes a pointer to non-const bytes.
  std::string tag(blob.substr(blob.size() - kTagBytes));
  CipherCtx c;
  std::string out(body.size(), '\0');
  int len = 0;
  // Mirrors the steps of seal, with the magic passed as authenticated data again. The expected tag
  // must be set before the final call, which is the one that compares it. A wrong key, nonce,
  // magic or ciphertext shows only there.
  const bool ok =
      c.ctx != nullptr &&
      EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) == 1 &&
      EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.bytes.data()),
                         reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
      EVP_DecryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(kMagic.data()),
                        static_cast<int>(kMagic.size())) == 1 &&
      EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                        reinterpret_cast<const unsigned char*>(body.data()),
                        static_cast<int>(body.size())) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag.data()) == 1 &&
      EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &len) == 1;
  if (!ok) {
    // `out` may already hold decrypted bytes that did not authenticate, so they are wiped and not
    // handed on.
    OPENSSL_cleanse(out.data(), out.size());
    return std::nullopt;
  }
  return out;
}

fs::path session_file(const fs::path& data_dir) { return data_dir / "session.dpapi"; }

}  // namespace

bool stored(const fs::path& data_dir) {
  std::error_code ec;
  // The error_code form does not throw; a folder that cannot be examined reads as "not stored". A
  // true says only that the file is there, not that it opens.
  return fs::exists(session_file(data_dir), ec);
}

fs::path default_key_file() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  fs::path base;
  // Only an absolute path is taken; an empty or relative value falls back to HOME. With HOME unset
  // or empty too, the result is /.config/OrvaneNative/session.key.
  if (config != nullptr && *config == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    base = fs::path(home != nullptr && *home != '\0' ? home : "/") / ".config";
  }
  return base / "OrvaneNative" / "session.key";
}

// `protect` true seals `bytes`, false opens them. The size limit applies to the input in both
// directions.
core::Result<std::string> dpapi(std::string_view bytes, bool protect, const fs::path& key_file) {
  if (bytes.size() > kMaxFileBytes) return core::Error("Sitzungsdatei zu groß");
  Secret input{std::string(bytes)};
  Secret key;
  auto state = read_key(key_file, key);
  if (!state.ok()) return state.error();
  if (*state == KeyState::Missing) {
    // Opening never makes a key, as a new one could not fit an existing blob.
    if (!protect) return core::Error(kProtectionFailed, core::Error("no key: " + key_file.string()));
    if (auto created = create_key(key_file, key); !created.ok()) return created.error();
  }
  if (protect) return seal(input.bytes, key);
  auto opened = open_sealed(input.bytes, key);
  if (!opened) return core::Error(kProtectionFailed, core::Error("the sealed session does not open"));
  return std::move(*opened);
}

// Three outcomes: an empty optional for no session, an error for one that is there but cannot be
// used, or the token.
core::Result<std::optional<std::string>> load(const fs::path& data_dir, const fs::path& key_file) {
  const fs::path file = session_file(data_dir);
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return std::optional<std::string>();
  // Refuses by the size in the file's metadata, before anything is read into memory.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) return core::Error("Sitzungsdatei zu groß");
  auto blob = core::read_file(file, kMaxFileBytes);
  if (!blob.ok()) return blob.error();
  Secret sealed(std::move(*blob));
  // A session that cannot be opened is the user's to know about (and stays for a later try):
  // it is never taken for "no stored session".
  Secret key;
  auto state = read_key(key_file, key);
  if (!state.ok()) return state.error();
  if (*state == KeyState::Missing) {
    return core::Error(kProtectionFailed, core::Error("no key: " + key_file.string()));
  }
  auto opened = open_sealed(sealed.bytes, key);
  if (!opened) return core::Error(kProtectionFailed, core::Error("the sealed session does not open"));
  if (!core::json::is_utf8(*opened)) {
    // The opened text is not held in a Secret, so this exit has to wipe it itself.
    OPENSSL_cleanse(opened->data(), opened->size());
    return core::Error("Ungültige Sitzung");
  }
  return opened;
}

core::Status save(const fs::path& data_dir, const fs::path& key_file, std::string_view token) {
  if (token.empty() || token.size() > kMaxTokenBytes) return core::Error("Ungültige Sitzung");
  // Sealed before the disk is touched, so a failure of the key or the cipher leaves an earlier
  // session file as it was.
  auto sealed = dpapi(token, true, key_file);
  if (!sealed.ok()) return sealed.error();
  Secret blob(std::move(*sealed));
  if (auto folder = core::create_folder(data_dir); !folder.ok()) return folder.error();
  // The temporary file lies beside the target, so both are on one file system, as an atomic rename
  // needs.
  if (core::Status written = core::write_file_atomic_via(session_file(data_dir), data_dir / "session.tmp", blob.bytes, 0600);
      !written.ok()) {
    return core::Error("Sitzung konnte nicht gespeichert werden", written.error());
  }
  return {};
}

core::Status remove(const fs::path& data_dir) {
  const fs::path file = session_file(data_dir);
  // A file already gone counts as success, so removing twice is fine. The key file stays and
  // serves the next save.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
    return core::Error("Gespeicherte Sitzung konnte nicht gelöscht werden",
                       core::Error(file.string() + ": " + core::errno_text(errno)));
  }
  return {};
}

}  // namespace orv::cloud::session_store
