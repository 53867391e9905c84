/*
 * Builds a board model file in memory and supplies its two inputs, a random nonce and the key
 * text. The header is laid down first, then the plaintext is appended and enciphered in place, so
 * the caller's model bytes stay unchanged.
 */
#include "model_pack.h"

#include <openssl/rand.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace orv::model_pack {

// ChaCha20 repeats its keystream when key and nonce repeat, so each sealed file needs a new nonce.
// Throws rather than return a weak one.
std::array<std::uint8_t, 12> fresh_nonce() {
  std::array<std::uint8_t, 12> nonce{};
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
    throw std::runtime_error("no random bytes for the nonce");
  }
  return nonce;
}

std::vector<std::uint8_t> seal_board_model(std::span<const std::uint8_t> onnx,
                                           const calibration::ModelKeyText& key_text,
                                           std::span<const std::uint8_t, 12> nonce) {
  static constexpr std::uint8_t kHead[6] = {'O', 'R', 'V', 'N', 'M', '1'};
  std::vector<std::uint8_t> file;
  file.reserve(calibration::kModelHeaderSize + onnx.size());
  file.insert(file.end(), std::begin(kHead), std::end(kHead));
  file.insert(file.end(), nonce.begin(), nonce.end());
  const std::array<std::uint8_t, 32> digest = calibration::sha256(onnx);
  file.insert(file.end(), digest.begin(), digest.end());
  // The payload starts at 6 + 12 + 32 = 50; the bytes before it stay in clear.
  const std::size_t payload_at = file.size();
  file.insert(file.end(), onnx.begin(), onnx.end());
  calibration::ModelKey key;
  calibration::derive_model_key(key_text, key);
  calibration::chacha20_xor(file.data() + payload_at, onnx.size(), key, nonce);
  return file;
}

std::string read_key_file(const std::string& path, calibration::ModelKeyText& key_text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot open the key file " + path;
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A 38-byte file ending in a line feed is cut to 37; one ending in CR LF has 39 and is refused.
  if (bytes.size() == key_text.size() + 1 && bytes.back() == '\n') bytes.pop_back();
  const bool fits = bytes.size() == key_text.size();
  if (fits) std::memcpy(key_text.data(), bytes.data(), key_text.size());
  calibration::secure_zero(bytes.data(), bytes.size());
  if (!fits) {
    key_text.wipe();
    return "the key file must hold exactly 37 bytes";
  }
  return {};
}

}  // namespace orv::model_pack
