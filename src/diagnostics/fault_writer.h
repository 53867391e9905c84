// The recognition fault writer: the thread "orv-fehlerprotokoll" takes fault records (a profile
// folder and a recognition health document) from the recognition service and writes them as the
// ring fault-0.json .. fault-3.json of that folder (recognition_fault::FaultRecordWriter), so the
// service never waits on the disk. A failed write costs that record: one line on standard error,
// and the folder's slot still advances.
//
// FaultWriter is the service's sending side (one owner, the service thread). offer() never
// blocks: a record is dropped when 8 already wait or the writer is gone. Destroying the sender
// closes the channel; the thread writes what is still queued and ends. The destructor waits for
// that up to a bound, then leaves the thread to finish with what it owns.
#pragma once

#include "core/channel.h"
#include "core/json.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

namespace orv::diagnostics {

struct FaultRecord {
  std::filesystem::path profile_folder;
  core::json::Json document;
};

inline constexpr std::size_t kFaultRecordSlots = 8;

class FaultWriter {
 public:
  FaultWriter(FaultWriter&&) noexcept = default;
  FaultWriter& operator=(FaultWriter&&) = delete;
  FaultWriter(const FaultWriter&) = delete;
  ~FaultWriter();

  // False when the record was dropped.
  bool offer(FaultRecord record);

 private:
  friend FaultWriter start_error_log_thread(std::chrono::milliseconds);
  FaultWriter() = default;

  std::shared_ptr<core::Channel<FaultRecord>> channel_;
  std::shared_ptr<std::atomic<bool>> finished_;
  std::thread thread_;
  std::chrono::milliseconds end_wait_{};
};

// Starts the writer thread. A thread that cannot start leaves a writer that drops every record.
FaultWriter start_error_log_thread(std::chrono::milliseconds end_wait = std::chrono::seconds(2));

}  // namespace orv::diagnostics
