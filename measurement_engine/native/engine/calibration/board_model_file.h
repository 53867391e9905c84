// The board model file: where it lies (the folder "models" beside the library's own file, file
// name "orv_board.orvm"), its key material and how it is deciphered.
//
// Layout: "ORVN" (4 bytes), version "M1" (2), ChaCha20 nonce (12), SHA-256 of the plaintext (32),
// then the enciphered ONNX model up to the end of the file. The model key is the SHA-256 of a
// 16-byte label, one separator byte and the 37-byte key string; the key string is put together
// at run time from two tables that the build makes from its model-key setting.
//
// Key material lives only in SecretBytes, which overwrite themselves with zeros when wiped or
// destroyed (also while an exception unwinds). Everything here is re-entrant; nothing is kept.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orv::calibration {

// Overwrites memory with zeros in a way the compiler keeps.
void secure_zero(void* data, std::size_t size);

// Fixed-size key material, zeroed on wipe() and on destruction; never copied.
template <std::size_t N>
class SecretBytes {
 public:
  SecretBytes() { bytes_.fill(0); }
  ~SecretBytes() { wipe(); }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  void wipe() { secure_zero(bytes_.data(), N); }
  bool is_zero() const {
    unsigned char any = 0;
    for (unsigned char b : bytes_) any |= b;
    return any == 0;
  }
  unsigned char* data() { return bytes_.data(); }
  const unsigned char* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }

 private:
  std::array<unsigned char, N> bytes_;
};

constexpr std::size_t kModelKeyTextSize = 37;
constexpr std::size_t kModelHeaderSize = 50;
using ModelKeyText = SecretBytes<kModelKeyTextSize>;  // the key string
using ModelKey = SecretBytes<32>;                     // the cipher key derived from it

// UTF-8 path of the board model file; throws "MODEL_DIRECTORY_UNAVAILABLE" when the library's
// own file cannot be found.
std::string board_model_path();

// The build's key string, from its two tables.
void model_key_text(ModelKeyText& out);

// SHA-256 of label, separator and key string.
void derive_model_key(const ModelKeyText& key_text, ModelKey& out);

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes);

// XORs the buffer in place with the ChaCha20 keystream of RFC 8439 (block counter from 1).
void chacha20_xor(std::uint8_t* buffer, std::size_t length, const ModelKey& key,
                  std::span<const std::uint8_t, 12> nonce);

// True when the bytes carry the model file's tag: such a file is never read as plain ONNX.
bool has_model_file_tag(std::span<const std::uint8_t> bytes);

// The plaintext ONNX model of a model file. Throws "kein ORV-Modell" for a file shorter than
// the header, another tag or another version, and "Modell-Schluessel falsch oder Datei
// beschaedigt" when the digest of the deciphered payload does not match (wrong key or a damaged
// file). Reads nothing outside `file`.
std::vector<std::uint8_t> read_board_model_file(std::span<const std::uint8_t> file,
                                                const ModelKeyText& key_text);

}  // namespace orv::calibration
