/*
 * Lists a folder and streams its files into a new archive, one after the other, through a buffered
 * writer that counts its own position. Each entry's offset, size and checksum are remembered while
 * the data goes out, because the central directory that follows the last file repeats them.
 * Nothing is written backwards, so the order of the writes is the file format. The first failure
 * ends the run, and the writer's destructor then closes the descriptor.
 */
#include "analysis/zip_writer.h"

#include "analysis/names.h"
#include "core/files.h"
#include "core/json.h"
#include "diagnostic_bundle/source_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>
#include <string>
#include <vector>

namespace orv::analysis {
namespace {

namespace fs = std::filesystem;
using core::Error;
using core::Result;
using diagnostic_bundle::EntryKind;
using diagnostic_bundle::SourceFile;
using diagnostic_bundle::SourceFolder;

constexpr std::size_t kWriteBuffer = 8192;
constexpr std::size_t kReadChunk = 65536;
constexpr std::uint16_t kVersion = 20;
constexpr std::uint16_t kFlags = 0x0008;  // CRC and sizes in the data descriptor
// The date packs the day in bits 0 to 4, the month from bit 5 and the years since 1980 from bit 9:
// 1 + (1 << 5) = 33 = 0x21.
constexpr std::uint16_t kDate1980 = 0x0021;

std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1U) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

// A number that must fit the field it goes into.
template <typename T>
Result<T> narrow(std::uint64_t value) {
  // Sizes and offsets are kept in 64 bits and checked here before they are stored in 32, so a
  // value of 4294967296 becomes an error instead of wrapping to 0.
  if (value > std::numeric_limits<T>::max()) return Error(kZipOutOfRange);
  return static_cast<T>(value);
}

// The archive file behind an 8 KiB buffer, with its write position.
class ArchiveFile {
 public:
  // Takes ownership of the descriptor: either close() or the destructor closes it.
  explicit ArchiveFile(int fd) : fd_(fd) { buffer_.reserve(kWriteBuffer); }
  ~ArchiveFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  // Fills the buffer up to exactly 8192 bytes and flushes each time it is full, so input of any
  // length passes through in pieces. The position counts bytes as they are accepted, including
  // those still in the buffer, and therefore gives the right offset at any moment.
  core::Status put(std::string_view bytes) {
    while (!bytes.empty()) {
      const std::size_t room = kWriteBuffer - buffer_.size();
      const std::size_t take = std::min(room, bytes.size());
      buffer_.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      position_ += take;
      if (buffer_.size() == kWriteBuffer) {
        if (core::Status flushed = flush(); !flushed.ok()) return flushed;
      }
    }
    return {};
  }
  // ZIP fields are little-endian; shifting the bytes out keeps the result independent of the
  // machine's own byte order.
  core::Status u16(std::uint16_t v) {
    const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    return put(std::string_view(b, 2));
  }
  core::Status u32(std::uint32_t v) {
    const char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                       static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
    return put(std::string_view(b, 4));
  }
  core::Status flush() {
    std::string_view rest = buffer_;
    while (!rest.empty()) {
      // A write may take fewer bytes than offered, so the loop goes on with the rest; an
      // interruption by a signal is simply retried.
      const ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Error(core::errno_text(errno));
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    buffer_.clear();
    return {};
  }
  // Must be called for success to mean anything: the destructor neither flushes the buffer nor
  // reports errors. The descriptor is given up before ::close, so the destructor cannot close it a
  // second time; if the flush fails, the destructor still closes it.
  core::Status close() {
    if (core::Status flushed = flush(); !flushed.ok()) return flushed;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return Error(core::errno_text(errno));
    return {};
  }
  std::uint64_t position() const { return position_; }

 private:
  int fd_;
  std::string buffer_;
  std::uint64_t position_ = 0;
};

// What the central directory needs to know about a file already written. The offset is that of its
// local header, not of its data.
struct Entry {
  std::string name;
  std::uint32_t crc = 0;
  std::uint32_t size = 0;
  std::uint32_t offset = 0;
};

// Runs the writes of one record, stopping at the first failure.
#define ORV_ZIP_TRY(expression)                        \
  do {                                                 \
    if (core::Status s_ = (expression); !s_.ok()) return s_; \
  } while (false)

// Takes 30 bytes plus the name. The length is cast unchecked, so the caller has to make sure that
// it fits 16 bits.
core::Status local_header(ArchiveFile& out, const std::string& name) {
  ORV_ZIP_TRY(out.u32(0x04034B50));
  ORV_ZIP_TRY(out.u16(kVersion));
  ORV_ZIP_TRY(out.u16(kFlags));
  ORV_ZIP_TRY(out.u16(0));  // stored
  ORV_ZIP_TRY(out.u16(0));  // 00:00:00
  ORV_ZIP_TRY(out.u16(kDate1980));
  ORV_ZIP_TRY(out.u32(0));  // CRC, sizes: in the data descriptor
  ORV_ZIP_TRY(out.u32(0));
  ORV_ZIP_TRY(out.u32(0));
  ORV_ZIP_TRY(out.u16(static_cast<std::uint16_t>(name.size())));
  ORV_ZIP_TRY(out.u16(0));
  return out.put(name);
}

// Takes 46 bytes plus the name. Name, flags, method and date repeat the local header and must
// change together with it; CRC and sizes are real here, since the data has been read by now.
core::Status central_header(ArchiveFile& out, const Entry& entry) {
  ORV_ZIP_TRY(out.u32(0x02014B50));
  ORV_ZIP_TRY(out.u16(kVersion));  // made by
  ORV_ZIP_TRY(out.u16(kVersion));  // needed
  ORV_ZIP_TRY(out.u16(kFlags));
  ORV_ZIP_TRY(out.u16(0));
  ORV_ZIP_TRY(out.u16(0));
  ORV_ZIP_TRY(out.u16(kDate1980));
  ORV_ZIP_TRY(out.u32(entry.crc));
  ORV_ZIP_TRY(out.u32(entry.size));
  ORV_ZIP_TRY(out.u32(entry.size));
  ORV_ZIP_TRY(out.u16(static_cast<std::uint16_t>(entry.name.size())));
  ORV_ZIP_TRY(out.u16(0));  // extra field
  ORV_ZIP_TRY(out.u16(0));  // comment
  ORV_ZIP_TRY(out.u16(0));  // disk
  ORV_ZIP_TRY(out.u16(0));  // internal attributes
  ORV_ZIP_TRY(out.u32(0));  // external attributes
  ORV_ZIP_TRY(out.u32(entry.offset));
  return out.put(entry.name);
}

// Streams one file into the archive; its CRC-32 and the bytes copied.
Result<std::pair<std::uint32_t, std::uint64_t>> copy_into(ArchiveFile& out, SourceFile& file, std::uint64_t listed) {
  std::uint32_t crc = 0;
  std::uint64_t copied = 0;
  // With 10 bytes listed, a first chunk of 10 still leads to a second read: an empty one proves
  // the end, any other lifts the count above 10 and ends the loop. A file that has shrunk ends
  // early with a smaller count. The caller compares the count with the listed size.
  while (copied <= listed) {  // one byte more than listed is enough to see a change
    Result<std::string> chunk = file.read_some(kReadChunk);
    if (!chunk.ok()) return chunk.error();
    if (chunk->empty()) break;
    crc = crc32(crc, *chunk);
    copied += chunk->size();
    if (core::Status put = out.put(*chunk); !put.ok()) return put.error();
  }
  return std::make_pair(crc, copied);
}

}  // namespace

// The inversion at the end is undone by the one at the start of the next call, so checksumming a
// file chunk by chunk gives the same value as in one go. Empty input returns `crc` unchanged.
std::uint32_t crc32(std::uint32_t crc, std::string_view bytes) {
  static const std::array<std::uint32_t, 256> table = make_crc_table();
  std::uint32_t c = crc ^ 0xFFFFFFFFU;
  for (const char byte : bytes) c = table[(c ^ static_cast<std::uint8_t>(byte)) & 0xFFU] ^ (c >> 8);
  return c ^ 0xFFFFFFFFU;
}

// A folder "a" with one 10-byte file "b.txt" gives the name "a/b.txt" of 7 bytes: header 37, data
// 10 and descriptor 16 put the directory at offset 63; its one record takes 53 and the end record
// 22, in all 138 bytes.
core::Status write_zip(const fs::path& folder, const fs::path& archive) {
  const std::string folder_name = folder.filename().string();
  if (folder_name.empty() || !core::json::is_utf8(folder_name)) return Error(kZipInvalidFolder);
  if (!is_safe_name(folder_name)) return Error(kZipUnsafeFolder);

  // O_EXCL makes an existing archive an error rather than overwriting it, and mode 0600 keeps the
  // new one to its owner. It is created before the folder is listed, so its path belongs outside
  // that folder.
  const int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Error("cannot create " + archive.string() + ": " + core::errno_text(errno));
  ArchiveFile out(fd);

  Result<SourceFolder> source = SourceFolder::open(folder);
  if (!source.ok()) return source.error();
  Result<std::vector<diagnostic_bundle::FolderEntry>> listing = source->list();  // sorted by name
  if (!listing.ok()) return listing.error();
  // The end record holds the number of entries in 16 bits; checking here keeps the later cast of
  // the count exact.
  if (listing->size() > std::numeric_limits<std::uint16_t>::max()) return Error(kZipOutOfRange);

  std::vector<Entry> entries;
  for (const diagnostic_bundle::FolderEntry& item : *listing) {
    if (item.kind != EntryKind::File) return Error(kZipUnexpectedFile);
    if (!is_safe_name(item.name)) return Error(kZipUnsafeFile);
    Entry entry;
    entry.name = folder_name + "/" + item.name;
    ORV_ZIP_TRY(out.flush());
    Result<std::uint32_t> offset = narrow<std::uint32_t>(out.position());
    if (!offset.ok()) return offset.error();
    Result<std::uint32_t> size = narrow<std::uint32_t>(item.size);
    if (!size.ok()) return size.error();
    // Two safe names of at most 179 bytes and the slash make 359 at most, far below this limit;
    // the check matters if the name rule is ever relaxed.
    if (entry.name.size() > std::numeric_limits<std::uint16_t>::max()) return Error(kZipOutOfRange);
    entry.offset = *offset;
    entry.size = *size;
    ORV_ZIP_TRY(local_header(out, entry.name));

    Result<SourceFile> file = source->open_file(item.name);
    if (!file.ok()) return file.error();
    Result<std::pair<std::uint32_t, std::uint64_t>> copied = copy_into(out, *file, item.size);
    if (!copied.ok()) return copied.error();
    // The directory will state the listed size, so a file that grew or shrank since the listing
    // fails the whole archive.
    if (copied->second != item.size) return Error(kZipFileChanged);
    entry.crc = copied->first;
    ORV_ZIP_TRY(out.u32(0x08074B50));
    ORV_ZIP_TRY(out.u32(entry.crc));
    ORV_ZIP_TRY(out.u32(entry.size));
    ORV_ZIP_TRY(out.u32(entry.size));
    entries.push_back(std::move(entry));
  }

  ORV_ZIP_TRY(out.flush());
  Result<std::uint32_t> directory_start = narrow<std::uint32_t>(out.position());
  if (!directory_start.ok()) return directory_start.error();
  for (const Entry& entry : entries) ORV_ZIP_TRY(central_header(out, entry));
  Result<std::uint32_t> directory_end = narrow<std::uint32_t>(out.position());
  if (!directory_end.ok()) return directory_end.error();

  const auto count = static_cast<std::uint16_t>(entries.size());
  ORV_ZIP_TRY(out.u32(0x06054B50));
  ORV_ZIP_TRY(out.u16(0));
  ORV_ZIP_TRY(out.u16(0));
  ORV_ZIP_TRY(out.u16(count));
  ORV_ZIP_TRY(out.u16(count));
  // The directory's length is the distance between the two positions taken around it, so nothing
  // else may be written between them.
  ORV_ZIP_TRY(out.u32(*directory_end - *directory_start));
  ORV_ZIP_TRY(out.u32(*directory_start));
  ORV_ZIP_TRY(out.u16(0));
  return out.close();
}

#undef ORV_ZIP_TRY

}  // namespace orv::analysis
