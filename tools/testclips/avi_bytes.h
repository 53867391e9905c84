// AVI files byte by byte, for tests of readers that walk their chunks: a chunk as RIFF lays it
// out (id, little-endian size, data, a padding byte after odd data), lists, and the header list
// of streams of a given type.
#pragma once

#include <cstdint>
#include <string>

namespace orv::testclips::avi {

inline std::string le32(std::uint32_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v >> 16 & 0xFF),
          static_cast<char>(v >> 24 & 0xFF)};
}

inline std::string chunk(const std::string& id, const std::string& data) {
  return id + le32(static_cast<std::uint32_t>(data.size())) + data + (data.size() % 2 ? std::string(1, '\0') : "");
}

// "RIFF" or "LIST" of `type`.
inline std::string list(const std::string& kind, const std::string& type, const std::string& body) {
  return chunk(kind, type + body);
}

// A stream list whose header says `type` ("vids", "auds").
inline std::string stream(const std::string& type) {
  return list("LIST", "strl", chunk("strh", type + std::string(52, '\0')) + chunk("strf", std::string(40, '\0')));
}

inline std::string header(const std::string& streams) {
  return list("LIST", "hdrl", chunk("avih", std::string(56, '\0')) + streams);
}

}  // namespace orv::testclips::avi
