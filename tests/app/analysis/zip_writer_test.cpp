// The analysis archive: its bytes as the format lays them out, checked by Info-ZIP's unzip and
// Python's zipfile, and every case it refuses.
#include "analysis/zip_writer.h"

#include "analysis/archive_readers.h"

#include <gtest/gtest.h>

namespace orv::analysis {
namespace {

namespace fs = std::filesystem;
using core::json::Json;
using testing::TempFolder;

std::uint32_t u32(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at])) |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24;
}
std::uint16_t u16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8);
}

TEST(ZipArchive, Crc32OfKnownTexts) {
  EXPECT_EQ(crc32(0, ""), 0u);
  EXPECT_EQ(crc32(0, "123456789"), 0xCBF43926u);
  EXPECT_EQ(crc32(crc32(0, "12345"), "6789"), 0xCBF43926u);  // continued
}

TEST(ZipArchive, StoredEntriesInNameOrderThatStandardReadersAccept) {
  TempFolder temp("orv-zip");
  const fs::path folder = temp / "Orvane-Analyse-1234";
  const std::string html(70'000, 'h');  // more than one read and write buffer
  temp.write(folder / "state.json", "{\"frames\":3}");
  temp.write(folder / "diagnosis.json", "{\"schema\":1}");
  temp.write(folder / "analysis.html", html);
  temp.write(folder / "empty.json", "");
  temp.write(folder / "analysis-manifest.json", "{}");
  const fs::path archive = temp / "Orvane-Analyse-1234.zip";
  const core::Status written = write_zip(folder, archive);
  ASSERT_TRUE(written.ok()) << written.error().full();

  const std::vector<std::string> names = {"analysis-manifest.json", "analysis.html", "diagnosis.json", "empty.json",
                                          "state.json"};
  const std::string bytes = TempFolder::read(archive);
  // The end record and the central directory it points to.
  ASSERT_GE(bytes.size(), 22u);
  const std::size_t end = bytes.size() - 22;
  EXPECT_EQ(u32(bytes, end), 0x06054B50u);
  EXPECT_EQ(u16(bytes, end + 8), names.size());
  EXPECT_EQ(u16(bytes, end + 10), names.size());
  std::size_t directory_size = 0;
  for (const std::string& name : names) directory_size += 46 + std::string("Orvane-Analyse-1234/").size() + name.size();
  EXPECT_EQ(u32(bytes, end + 12), directory_size);
  std::size_t at = u32(bytes, end + 16);
  EXPECT_EQ(at + directory_size, end);
  EXPECT_EQ(u16(bytes, end + 20), 0u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string entry = "Orvane-Analyse-1234/" + name;
    const std::string content = TempFolder::read(folder / name);
    ASSERT_EQ(u32(bytes, at), 0x02014B50u);
    EXPECT_EQ(u16(bytes, at + 4), 20u);
    EXPECT_EQ(u16(bytes, at + 8), 0x0008u);
    EXPECT_EQ(u16(bytes, at + 10), 0u);      // stored
    EXPECT_EQ(u16(bytes, at + 12), 0u);      // 00:00
    EXPECT_EQ(u16(bytes, at + 14), 0x21u);   // 1980-01-01
    EXPECT_EQ(u32(bytes, at + 16), crc32(0, content));
    EXPECT_EQ(u32(bytes, at + 20), content.size());
    EXPECT_EQ(bytes.substr(at + 46, entry.size()), entry);
    // The local header, the data and the descriptor it points to.
    const std::size_t local = u32(bytes, at + 42);
    EXPECT_EQ(u32(bytes, local), 0x04034B50u);
    EXPECT_EQ(u16(bytes, local + 6), 0x0008u);
    EXPECT_EQ(u32(bytes, local + 14), 0u);  // CRC and sizes follow the data
    EXPECT_EQ(u16(bytes, local + 28), 0u);  // no extra field
    const std::size_t data = local + 30 + entry.size();
    EXPECT_EQ(bytes.substr(data, content.size()), content);
    EXPECT_EQ(u32(bytes, data + content.size()), 0x08074B50u);
    EXPECT_EQ(u32(bytes, data + content.size() + 4), crc32(0, content));
    EXPECT_EQ(u32(bytes, data + content.size() + 12), content.size());
    at += 46 + entry.size();
  }

  const testing::ReaderRun unzip = testing::unzip_test(archive);
  EXPECT_EQ(unzip.status, 0) << unzip.out;
  EXPECT_NE(unzip.out.find("No errors detected"), std::string::npos) << unzip.out;
  const Json entries = testing::python_entries(archive);
  ASSERT_TRUE(entries.is_array()) << "Python's zipfile refused the archive";
  ASSERT_EQ(entries.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(entries[i]["name"], "Orvane-Analyse-1234/" + names[i]);
    EXPECT_EQ(entries[i]["date_time"], Json({1980, 1, 1, 0, 0, 0}));
    EXPECT_EQ(entries[i]["compress_type"], 0);
    EXPECT_EQ(entries[i]["flag_bits"], 8);
    EXPECT_EQ(entries[i]["data"].get<std::string>().size(), fs::file_size(folder / names[i]));
  }
  EXPECT_EQ(entries[3]["file_size"], 0);  // the empty file
  EXPECT_EQ(entries[3]["CRC"], 0);
}

TEST(ZipArchive, RefusesWhatItDoesNotExpect) {
  struct Case {
    const char* what;
    std::function<fs::path(TempFolder&)> make;  // the folder to pack
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a subfolder", [](TempFolder& t) { t.write("Orvane-Analyse-1/sub/x.json", "{}"); return t / "Orvane-Analyse-1"; },
       kZipUnexpectedFile},
      {"a link to a file",
       [](TempFolder& t) {
         t.write("secret.txt", "secret");
         fs::create_directories(t / "Orvane-Analyse-1");
         fs::create_symlink(t / "secret.txt", t / "Orvane-Analyse-1/state.json");
         return t / "Orvane-Analyse-1";
       },
       kZipUnexpectedFile},
      {"a name with a space", [](TempFolder& t) { t.write("Orvane-Analyse-1/a b.json", "{}"); return t / "Orvane-Analyse-1"; },
       kZipUnsafeFile},
      {"an unsafe folder name", [](TempFolder& t) { t.write("Orvane Analyse/a.json", "{}"); return t / "Orvane Analyse"; },
       kZipUnsafeFolder},
      {"a folder name that is not UTF-8", [](TempFolder& t) { t.write("x\xff/a.json", "{}"); return t / "x\xff"; },
       kZipInvalidFolder},
      {"no last component", [](TempFolder&) { return fs::path("/"); }, kZipInvalidFolder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder temp("orv-zip");
    const fs::path folder = c.make(temp);
    const core::Status written = write_zip(folder, temp / "out.zip");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().full(), c.error);
  }
}

TEST(ZipArchive, AnExistingArchiveIsNotOverwritten) {
  TempFolder temp("orv-zip");
  temp.write("Orvane-Analyse-1/a.json", "{}");
  const fs::path archive = temp.write("Orvane-Analyse-1.zip", "earlier");
  const core::Status written = write_zip(temp / "Orvane-Analyse-1", archive);
  ASSERT_FALSE(written.ok());
  EXPECT_NE(written.error().full().find("File exists"), std::string::npos) << written.error().full();
  EXPECT_EQ(TempFolder::read(archive), "earlier");
}

// The archive written into the folder it packs is listed empty and has grown by the time it is
// copied: a file that grows while the archive is written.
TEST(ZipArchive, AFileThatGrowsWhileItIsCopiedFailsTheArchive) {
  TempFolder temp("orv-zip");
  temp.write("Orvane-Analyse-1/a.json", std::string(20'000, 'a'));
  const core::Status written = write_zip(temp / "Orvane-Analyse-1", temp / "Orvane-Analyse-1/zz.zip");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().full(), kZipFileChanged);
}

TEST(ZipArchive, AFileOf4GiBIsOutOfRange) {
  TempFolder temp("orv-zip");
  const fs::path big = temp.write("Orvane-Analyse-1/event-1.png", "");
  fs::resize_file(big, std::uint64_t{4} << 30);  // sparse: costs no disk
  const core::Status written = write_zip(temp / "Orvane-Analyse-1", temp / "Orvane-Analyse-1.zip");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().full(), kZipOutOfRange);
  EXPECT_EQ(fs::file_size(temp / "Orvane-Analyse-1.zip"), 0u);  // refused before its header
}

}  // namespace
}  // namespace orv::analysis
