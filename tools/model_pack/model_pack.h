// Board model files from ONNX models: the reverse of the library's reader. A fresh nonce, the
// SHA-256 of the plaintext, the payload enciphered under the key string's model key; the file is
// "ORVN" "M1" nonce digest ciphertext. Re-entrant.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "calibration/board_model_file.h"

namespace orv::model_pack {

std::array<std::uint8_t, 12> fresh_nonce();

std::vector<std::uint8_t> seal_board_model(std::span<const std::uint8_t> onnx,
                                           const calibration::ModelKeyText& key_text,
                                           std::span<const std::uint8_t, 12> nonce);

// Reads a key string file: exactly 37 bytes, optionally followed by one line feed. Returns the
// error text, empty on success (the key is wiped on failure).
std::string read_key_file(const std::string& path, calibration::ModelKeyText& key_text);

}  // namespace orv::model_pack
