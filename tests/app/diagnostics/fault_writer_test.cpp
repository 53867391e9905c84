// The recognition fault writer thread: a ring of four records per profile folder, written on its
// own thread, everything queued written before it ends.
#include "diagnostics/fault_writer.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace orv::diagnostics {
namespace {

namespace fs = std::filesystem;
using core::json::Json;
using testing::TempFolder;

Json read_record(const fs::path& base, int slot) {
  std::ifstream in(base / "diagnostics" / "recognition-errors" / ("fault-" + std::to_string(slot) + ".json"));
  return Json::parse(in, nullptr, false);
}

TEST(FaultWriter, EachFolderHasARingOfFourRecordsAndQueuedRecordsAreWrittenAtTheEnd) {
  TempFolder temp("orv-faults");
  const fs::path anna = temp.path() / "anna", ben = temp.path() / "ben";
  {
    FaultWriter writer = start_error_log_thread();
    for (int n = 0; n < 5; ++n) EXPECT_TRUE(writer.offer({anna, {{"n", n}}}));
    EXPECT_TRUE(writer.offer({ben, {{"n", 100}}}));
  }  // every record queued is written before the thread ends
  const std::vector<std::pair<int, int>> ring = {{0, 4}, {1, 1}, {2, 2}, {3, 3}};
  for (auto [slot, n] : ring) EXPECT_EQ(read_record(anna, slot)["n"], n) << slot;
  EXPECT_EQ(read_record(ben, 0)["n"], 100);
  EXPECT_FALSE(fs::exists(ben / "diagnostics" / "recognition-errors" / "fault-1.json"));

  // A new writer (a new run) starts each folder at slot 0 again.
  {
    FaultWriter writer = start_error_log_thread();
    EXPECT_TRUE(writer.offer({anna, {{"n", 5}}}));
  }
  EXPECT_EQ(read_record(anna, 0)["n"], 5);
  EXPECT_EQ(read_record(anna, 1)["n"], 1);
}

TEST(FaultWriter, AFailedWriteIsReportedAndCostsOnlyItsSlot) {
  TempFolder temp("orv-faults");
  const fs::path base = temp.path() / "anna";
  // Slot 0's temporary name is taken by a folder: that write fails.
  fs::create_directories(base / "diagnostics" / "recognition-errors" / "fault-0.json.part");
  ::testing::internal::CaptureStderr();
  {
    FaultWriter writer = start_error_log_thread();
    EXPECT_TRUE(writer.offer({base, {{"n", 0}}}));
    EXPECT_TRUE(writer.offer({base, {{"n", 1}}}));
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("recognition fault metadata: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_FALSE(fs::exists(base / "diagnostics" / "recognition-errors" / "fault-0.json"));
  EXPECT_EQ(read_record(base, 1)["n"], 1);
}

}  // namespace
}  // namespace orv::diagnostics
