/*
 * Builds small AVI files in memory, writes them to a temporary path and checks which chunks
 * avi_video_chunks finds through an open descriptor. The fixture's index() does the round trip: it
 * writes the bytes, asks for the spans, then reads every span back with read_file_at, so a wrong
 * offset or size shows up as wrong text. One test covers file layouts, one checks exact offsets,
 * and one checks that a size reaching too far yields an empty result.
 */
#include "capture/avi_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "avi_bytes.h"

namespace fs = std::filesystem;
using orv::capture::ChunkSpan;

namespace {

using Bytes = std::string;
using namespace orv::testclips::avi;

class AviIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time from overwriting each other's
    // file. Tests within one process share the path.
    path_ = fs::temp_directory_path() / ("orv-avi-index-" + std::to_string(::getpid()) + ".avi");
  }
  void TearDown() override { fs::remove(path_); }

  // The chunks found in a file of `bytes`, with each span's data read back.
  std::vector<std::string> index(const Bytes& bytes, std::vector<ChunkSpan>* spans = nullptr) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is opened for reading.
    std::ofstream(path_, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    const std::vector<ChunkSpan> found = orv::capture::avi_video_chunks(fd);
    std::vector<std::string> data;
    for (const ChunkSpan& span : found) {
      std::string read(span.size, '\0');
      EXPECT_TRUE(orv::capture::read_file_at(fd, span.offset, reinterpret_cast<unsigned char*>(read.data()), span.size));
      data.push_back(read);
    }
    ::close(fd);
    if (spans) *spans = found;
    return data;
  }

  fs::path path_;
};

TEST_F(AviIndexTest, TheFirstVideoStreamsChunksAreFoundInFileOrder) {
  const Bytes video = header(stream("vids"));
  // The digits of a chunk id count streams of every kind. With sound first, "01dc" is the picture,
  // and "00dc" is left out although its suffix is that of video.
  const struct {
    const char* name;
    Bytes file;
    std::vector<std::string> expected;
  } cases[] = {
      {"as OpenCV's MJPG writer lays it out: JUNK before the movi list, idx1 after it",
       list("RIFF", "AVI ", video + chunk("JUNK", Bytes(100, '\0')) +
                                list("LIST", "movi", chunk("00dc", "one") + chunk("00dc", "second") + chunk("00dc", "3")) +
                                chunk("idx1", Bytes(48, '\0'))),
       {"one", "second", "3"}},
      {"index, padding and uncompressed chunks among them",
       list("RIFF", "AVI ", video + list("LIST", "movi", chunk("ix00", Bytes(24, 'x')) + chunk("00dc", "ab") +
                                                               chunk("JUNK", "pad") + chunk("00db", "raw"))),
       {"ab", "raw"}},
      {"the video is the second stream, after sound",
       list("RIFF", "AVI ", header(stream("auds") + stream("vids")) +
                                list("LIST", "movi", chunk("00wb", "sound") + chunk("01dc", "picture") + chunk("00dc", "x"))),
       {"picture"}},
      {"chunks grouped in rec lists",
       list("RIFF", "AVI ", video + list("LIST", "movi", list("LIST", "rec ", chunk("00dc", "a") + chunk("00dc", "b")) +
                                                               chunk("00dc", "c"))),
       {"a", "b", "c"}},
      {"an AVIX part goes on after the first",
       list("RIFF", "AVI ", video + list("LIST", "movi", chunk("00dc", "first"))) +
           list("RIFF", "AVIX", list("LIST", "movi", chunk("00dc", "later"))),
       {"first", "later"}},
      {"no video stream", list("RIFF", "AVI ", header(stream("auds")) + list("LIST", "movi", chunk("00dc", "a"))), {}},
      {"no header list", list("RIFF", "AVI ", list("LIST", "movi", chunk("00dc", "a"))), {}},
      {"not an AVI", list("RIFF", "WAVE", video + list("LIST", "movi", chunk("00dc", "a"))), {}},
      {"empty", Bytes(), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(index(c.file), c.expected) << c.name;
}

TEST_F(AviIndexTest, ASpanPointsAtTheChunksDataPastAnOddChunksPadding) {
  std::vector<ChunkSpan> spans;
  const Bytes head = "RIFF" + le32(0) + "AVI " + header(stream("vids"));
  const Bytes movi_body = chunk("00dc", "odd") + chunk("00dc", "even");
  Bytes file = head + list("LIST", "movi", movi_body);
  // A RIFF size leaves out the eight bytes of its own id and size field. It is patched in last
  // because the total is not known until the list is appended.
  const std::uint32_t riff_size = static_cast<std::uint32_t>(file.size() - 8);
  file.replace(4, 4, le32(riff_size));
  ASSERT_EQ(index(file, &spans), (std::vector<std::string>{"odd", "even"}));
  // Twelve bytes precede the list's contents: "LIST", the size and "movi", four bytes each.
  const std::uint64_t movi_data = head.size() + 12;
  EXPECT_EQ(spans[0], (ChunkSpan{movi_data + 8, 3}));
  // The second span starts 20 bytes after the first: 3 data bytes, 1 padding byte and an 8-byte
  // chunk header put it at 8 + 12. The padding is not counted in the first span's size.
  EXPECT_EQ(spans[1], (ChunkSpan{movi_data + 8 + 3 + 1 + 8, 4}));
}

// A chunk that claims more than its list or the file holds makes the whole index void, so that
// the clip is read through the video decoder instead of from wrong places.
TEST_F(AviIndexTest, AChunkLeavingItsListOrTheFileVoidsTheIndex) {
  const Bytes video = header(stream("vids"));
  const Bytes movi = list("LIST", "movi", chunk("00dc", "a") + chunk("00dc", "bb"));
  Bytes overlong = movi;
  // The offset is 12 for the list header, 10 for the first chunk (8 header, 1 data, 1 padding) and
  // 4 for the second chunk's id.
  overlong.replace(12 + 10 + 4, 4, le32(200));  // the second chunk's size
  const Bytes whole = list("RIFF", "AVI ", video + movi);
  Bytes oversized = whole;
  oversized.replace(4, 4, le32(static_cast<std::uint32_t>(whole.size() + 100)));
  // The last chunk holds two bytes and needs no padding, so dropping one byte from the file cuts
  // real data.
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"a chunk longer than its list", list("RIFF", "AVI ", video + overlong)},
      {"the file cut inside a chunk", whole.substr(0, whole.size() - 1)},
      {"a RIFF size past the file's end", oversized},
  };
  for (const auto& c : cases) EXPECT_TRUE(index(c.file).empty()) << c.name;
}

}  // namespace
