// The frames of an AVI file as byte spans, read from its chunk headers: what lets a virtual
// camera read a Motion-JPEG clip packet by packet with one read each, at any position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orv::capture {

struct ChunkSpan {
  std::uint64_t offset = 0;  // of the chunk's data in the file
  std::uint32_t size = 0;

  bool operator==(const ChunkSpan&) const = default;
};

// The video chunks ("NNdc" or "NNdb") of the file's first video stream, in file order, from the
// "movi" list of every RIFF part ("AVI " and its "AVIX" continuations), "rec " lists included;
// index chunks, padding and other streams are passed over. Empty when the file is not an AVI
// laid out so: no video stream, a chunk that leaves its list or the file, a read that fails.
// `fd` is read with pread only.
std::vector<ChunkSpan> avi_video_chunks(int fd);

// Reads `n` bytes at `at` of `fd` with pread; false when the file ends before or a read fails.
bool read_file_at(int fd, std::uint64_t at, unsigned char* out, std::size_t n);

}  // namespace orv::capture
