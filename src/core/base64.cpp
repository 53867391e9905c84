/*
 * Converts between bytes and padded Base64 text with the standard alphabet. Decoding is strict, so
 * each byte string has exactly one accepted text: wrong lengths, foreign characters including line
 * breaks, misplaced '=' and stray bits under the padding are errors.
 */
#include "core/base64.h"

#include <fmt/format.h>

#include <array>

namespace orv::core {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts the alphabet at compile time; -1 marks characters outside it, '=' included.
constexpr std::array<int, 256> decode_table() {
  std::array<int, 256> table{};
  for (int& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One byte left gives two characters and "==", two give three and "=": "M" (0x4D) becomes
    // "TQ==".
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

Result<std::string> base64_decode(std::string_view text) {
  static constexpr std::array<int, 256> table = decode_table();
  if (text.size() % 4 != 0) return Error("Base64: Länge ist kein Vielfaches von 4");
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') {
    // The length is a multiple of 4 and not zero here, so the second-last character exists.
    padding = text[text.size() - 2] == '=' ? 2 : 1;
  }
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    unsigned v = 0;
    const bool last = i + 4 == text.size();
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // Only the counted padding at the very end is skipped; "A===" fails at its second character.
      if (c == '=' && last && k >= 4 - padding) {
        v <<= 6;
        continue;
      }
      const int d = table[static_cast<unsigned char>(c)];
      if (d < 0) {
        if (c == '=') return Error("Base64: ungültiges Auffüllen");
        return Error(fmt::format("Base64: ungültiges Zeichen an Stelle {}", i + k));
      }
      v = (v << 6) | static_cast<unsigned>(d);
    }
    const std::size_t keep = last ? 3 - padding : 3;
    // The bits that padding drops must be zero. "TR==" yields 0x4D1000, whose low 16 bits are
    // 0x1000, and is refused, while "TQ==" yields 0x4D0000 and passes.
    if (last && padding > 0 && (v & ((1u << (8 * padding)) - 1)) != 0) {
      return Error("Base64: ungültiges Auffüllen");
    }
    out.push_back(static_cast<char>((v >> 16) & 0xFF));
    if (keep > 1) out.push_back(static_cast<char>((v >> 8) & 0xFF));
    if (keep > 2) out.push_back(static_cast<char>(v & 0xFF));
  }
  return out;
}

}  // namespace orv::core
