#include "capture/avi_index.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace orv::capture {
namespace {

struct Chunk {
  char id[4];
  char list_type[4];   // for "RIFF" and "LIST": the form or list type; else zero
  std::uint64_t data;  // where the data begins (for a list: after its type)
  std::uint64_t end;   // where the data ends, without the padding byte
  std::uint64_t next;  // where the next chunk begins
};

bool is(const char* id, const char* expected) { return std::memcmp(id, expected, 4) == 0; }

// The chunk whose header is at `at`, inside a list that ends at `limit`; none when the header
// or the data would leave it.
std::optional<Chunk> chunk_at(int fd, std::uint64_t at, std::uint64_t limit) {
  unsigned char head[12];
  if (at + 8 > limit || !read_file_at(fd, at, head, 8)) return std::nullopt;
  Chunk c{};
  std::memcpy(c.id, head, 4);
  const std::uint32_t size = static_cast<std::uint32_t>(head[4]) | static_cast<std::uint32_t>(head[5]) << 8 |
                             static_cast<std::uint32_t>(head[6]) << 16 | static_cast<std::uint32_t>(head[7]) << 24;
  c.data = at + 8;
  c.end = c.data + size;
  c.next = c.end + (size & 1u);
  if (c.end > limit) return std::nullopt;
  if (is(c.id, "RIFF") || is(c.id, "LIST")) {
    if (size < 4 || !read_file_at(fd, c.data, head + 8, 4)) return std::nullopt;
    std::memcpy(c.list_type, head + 8, 4);
    c.data += 4;
  }
  return c;
}

// The number of the first stream whose header says "vids", from the "hdrl" list's "strl" lists.
std::optional<int> video_stream(int fd, const Chunk& header_list) {
  int stream = 0;
  for (std::uint64_t at = header_list.data; at + 8 <= header_list.end;) {
    const std::optional<Chunk> c = chunk_at(fd, at, header_list.end);
    if (!c) return std::nullopt;
    at = c->next;
    if (!is(c->id, "LIST") || !is(c->list_type, "strl")) continue;
    const std::optional<Chunk> strh = chunk_at(fd, c->data, c->end);
    unsigned char type[4];
    if (strh && is(strh->id, "strh") && strh->end - strh->data >= 4 && read_file_at(fd, strh->data, type, 4) &&
        std::memcmp(type, "vids", 4) == 0) {
      return stream;
    }
    ++stream;
  }
  return std::nullopt;
}

// The video chunks of one "movi" list (or of a "rec " list inside it) into `out`.
bool scan_movi(int fd, const Chunk& list, const char* video_dc, const char* video_db, bool in_record,
               std::vector<ChunkSpan>& out) {
  for (std::uint64_t at = list.data; at + 8 <= list.end;) {
    const std::optional<Chunk> c = chunk_at(fd, at, list.end);
    if (!c) return false;
    at = c->next;
    if (is(c->id, "LIST")) {
      if (!in_record && is(c->list_type, "rec ") && !scan_movi(fd, *c, video_dc, video_db, true, out)) return false;
      continue;
    }
    if (is(c->id, video_dc) || is(c->id, video_db)) {
      out.push_back(ChunkSpan{c->data, static_cast<std::uint32_t>(c->end - c->data)});
    }
  }
  return true;
}

}  // namespace

bool read_file_at(int fd, std::uint64_t at, unsigned char* out, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::pread(fd, out, n, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    at += static_cast<std::uint64_t>(got);
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

std::vector<ChunkSpan> avi_video_chunks(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
  const auto file_end = static_cast<std::uint64_t>(st.st_size);
  std::vector<ChunkSpan> chunks;
  std::optional<int> stream;
  bool first_part = true;
  for (std::uint64_t at = 0; at + 12 <= file_end;) {
    const std::optional<Chunk> part = chunk_at(fd, at, file_end);
    if (!part || !is(part->id, "RIFF") || !is(part->list_type, first_part ? "AVI " : "AVIX")) break;
    at = part->next;
    for (std::uint64_t inner = part->data; inner + 8 <= part->end;) {
      const std::optional<Chunk> c = chunk_at(fd, inner, part->end);
      if (!c) return {};
      inner = c->next;
      if (!is(c->id, "LIST")) continue;
      if (first_part && is(c->list_type, "hdrl")) stream = video_stream(fd, *c);
      if (!is(c->list_type, "movi")) continue;
      if (!stream || *stream > 99) return {};
      const char tens = static_cast<char>('0' + *stream / 10), ones = static_cast<char>('0' + *stream % 10);
      const char dc[4] = {tens, ones, 'd', 'c'}, db[4] = {tens, ones, 'd', 'b'};
      if (!scan_movi(fd, *c, dc, db, false, chunks)) return {};
    }
    first_part = false;
  }
  return chunks;
}

}  // namespace orv::capture
