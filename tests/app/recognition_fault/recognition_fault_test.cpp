/*
 * Checks how a recognition fault becomes a JSON document and how that document reaches disk.
 * Documents are built from a packet, status data and a manual clock, or from a set-aside inbox
 * row, then written under a base folder into one of four rotating slots. The free function takes
 * its slot number from the caller, while the writer object keeps its own position between calls,
 * so the order of its writes decides which file is replaced. The disk tests read the files back
 * and also look for leftover temporaries.
 */
#include "recognition_fault/recognition_fault.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace orv::recognition_fault {
namespace {

namespace fs = std::filesystem;

class FaultFolder : public ::testing::Test {
 protected:
  // Only the base folder is made here; the nested diagnostics folder is left for the code under
  // test to create. The pattern is a mutable array because mkdtemp replaces the X characters in
  // place.
  void SetUp() override {
    char pattern[] = "/tmp/orv-fault-XXXXXX";
    base_ = ::mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(base_); }
  fs::path folder() const { return base_ / "diagnostics" / "recognition-errors"; }
  Json read(const std::string& name) const {
    std::ifstream in(folder() / name);
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str());
  }
  // Unparsed text, for comparing the exact layout: two files with different indentation would
  // still parse to equal values.
  std::string raw(const std::string& name) const {
    std::ifstream in(folder() / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  fs::path base_;
};

TEST(FaultDocument, HealthDocumentCopiesItsSourcesAndGivesNullForWhatIsMissing) {
  core::ManualClock clock(1'700'000'123'456);
  const Json packet = {{"status", "RECOGNITION_ERROR"}, {"result", {{"error", "x"}}}};
  const Json status = {{"recognition_health", {{"busy", false}}}, {"cameras", {1, 2, 3}}, {"running", true}};
  const Json cloud = {{"authenticated", true}, {"connected", false}, {"owner", "u1"}};
  // "other" here and "owner" in the cloud data must not reach the document, while the absent
  // "runtime_timing" and "game_connected" must appear as null.
  const Json last = {{"status", "DETECTION"}, {"round", 4}, {"entries", Json::array()}, {"other", 1}};
  const Json doc = health_document("run-1", packet, status, cloud, last, clock);
  EXPECT_EQ(doc, Json({{"schema", 1},
                       {"app_version", "0.55.174"},
                       {"at_unix_ms", 1'700'000'123'456},
                       {"run", "run-1"},
                       {"result", packet},
                       {"recognition_health", {{"busy", false}}},
                       {"cloud", {{"authenticated", true}, {"connected", false}, {"game_connected", nullptr}}},
                       {"cameras", {1, 2, 3}},
                       {"last_detection", {{"status", "DETECTION"}, {"round", 4}, {"entries", Json::array()},
                                           {"runtime_timing", nullptr}}},
                       {"image_evidence",
                        "Original poll-frame triplet is recorded by the native round recorder when available; "
                        "metadata here does not imply a successful image write."}}));
  const Json bare = health_document("r", nullptr, Json::object(), nullptr, nullptr, clock);
  EXPECT_TRUE(bare["recognition_health"].is_null());
  EXPECT_TRUE(bare["cameras"].is_null());
  // A wall clock before the epoch is recorded as 0, not as a negative time.
  clock.set_wall_ms(-5);
  EXPECT_EQ(health_document("r", nullptr, nullptr, nullptr, nullptr, clock)["at_unix_ms"], 0);
}

TEST_F(FaultFolder, SlotsRotateModuloFourIntoACreatedFolder) {
  const Json doc = {{"schema", 1}, {"run", "a"}};
  // Slot 5 lands in fault-1.json, since 5 mod 4 is 1.
  ASSERT_TRUE(write_fault_record(base_, 5, doc).ok());
  EXPECT_EQ(read("fault-1.json"), doc);
  EXPECT_EQ(raw("fault-1.json"), core::json::write_indented(doc));
  EXPECT_FALSE(fs::exists(folder() / "fault-1.json.part"));

  // A new writer starts at slot 0 whatever is already on disk, so its second write replaces the
  // fault-1.json made above.
  FaultRecordWriter writer;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(writer.write(base_, {{"n", i}}).ok());
  EXPECT_EQ(read("fault-0.json"), Json({{"n", 4}}));  // the fifth overwrote the first
  EXPECT_EQ(read("fault-1.json"), Json({{"n", 1}}));
  EXPECT_EQ(read("fault-3.json"), Json({{"n", 3}}));
  // Counting regular files also catches a temporary left beside the four records.
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(folder())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 4u);
}

TEST_F(FaultFolder, DocumentOverTheLimitIsWrittenReduced) {
  // Pads "result" so that the indented text has exactly `bytes` bytes.
  auto sized = [](std::size_t bytes) {
    Json doc = {{"schema", 1}, {"run", "r"}, {"at_unix_ms", 7}, {"cameras", {1}}, {"result", ""}};
    // Measured with an empty "result"; each added x needs no JSON escaping and so adds exactly one
    // byte, which makes bytes - base the right padding.
    const std::size_t base = core::json::write_indented(doc).size();
    doc["result"] = std::string(bytes - base, 'x');
    EXPECT_EQ(core::json::write_indented(doc).size(), bytes);
    return doc;
  };
  // The limit is inclusive: a text of exactly that size is stored unchanged.
  const Json at_limit = sized(kRecordLimitBytes);
  ASSERT_TRUE(write_fault_record(base_, 0, at_limit).ok());
  EXPECT_EQ(read("fault-0.json"), at_limit);

  // One byte more switches to the reduced form: "cameras" is dropped, "result" stays whole, the
  // two absent sources become null and a marker tells the reader that detail was left out.
  const Json over = sized(kRecordLimitBytes + 1);
  ASSERT_TRUE(write_fault_record(base_, 1, over).ok());
  EXPECT_EQ(read("fault-1.json"), Json({{"schema", 1},
                                        {"at_unix_ms", 7},
                                        {"run", "r"},
                                        {"result", over["result"]},
                                        {"recognition_health", nullptr},
                                        {"cloud", nullptr},
                                        {"detail_omitted", "METADATA_SIZE_LIMIT"}}));
}

TEST_F(FaultFolder, FailedWriteStillAdvancesTheSlot) {
  FaultRecordWriter writer;
  ASSERT_TRUE(writer.write(base_, {{"n", 0}}).ok());
  // A directory holding the temporary's name keeps it from being opened as a file.
  fs::create_directories(folder() / "fault-1.json.part");  // slot 1 cannot be written
  const core::Status failed = writer.write(base_, {{"n", 1}});
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().full().find("fault-1.json.part"), std::string::npos) << failed.error().full();
  // The failure used up slot 1, so this write goes to slot 2 and fault-1.json never appears.
  ASSERT_TRUE(writer.write(base_, {{"n", 2}}).ok());
  EXPECT_EQ(read("fault-0.json"), Json({{"n", 0}}));
  EXPECT_FALSE(fs::exists(folder() / "fault-1.json"));
  EXPECT_EQ(read("fault-2.json"), Json({{"n", 2}}));
}

TEST_F(FaultFolder, LeftoverTemporaryIsReplacedByTheNextWriteOfItsSlot) {
  ASSERT_TRUE(write_fault_record(base_, 2, {{"n", 1}}).ok());
  // The unnamed stream closes at the end of the statement, so the partial text is on disk before
  // the next write begins.
  std::ofstream(folder() / "fault-2.json.part") << "half a rec";
  ASSERT_TRUE(write_fault_record(base_, 2, {{"n", 2}}).ok());
  EXPECT_EQ(read("fault-2.json"), Json({{"n", 2}}));
  EXPECT_FALSE(fs::exists(folder() / "fault-2.json.part"));
}

TEST_F(FaultFolder, SetAsideInboxRowBecomesARecord) {
  core::ManualClock clock;
  // The row's id and error text end up two levels down, in the "result" inside the document's
  // packet.
  const Json doc = set_aside_document("run-9", {"row-1", "body: parse error", ""}, clock);
  EXPECT_EQ(doc["run"], "run-9");
  EXPECT_EQ(doc["result"]["result"]["recognition_packet_id"], "row-1");
  EXPECT_EQ(doc["result"]["result"]["error"], "body: parse error");
  FaultRecordWriter writer;
  ASSERT_TRUE(writer.write(base_, doc).ok());
  EXPECT_EQ(read("fault-0.json"), doc);
}

}  // namespace
}  // namespace orv::recognition_fault
