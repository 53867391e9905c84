/*
 * A bounded channel and a shared flag link the sender to one thread that does the disk writes. The
 * flag exists because std::thread has no join with a time limit: the destructor polls it and joins
 * only once it is set.
 */
#include "diagnostics/fault_writer.h"

#include "platform/thread_name.h"
#include "recognition_fault/recognition_fault.h"

#include <cstdio>
#include <system_error>

namespace orv::diagnostics {
namespace {

using namespace std::chrono_literals;

// Both pointers are taken by value, so the channel and the flag outlive a sender that detached
// this thread.
void error_log_thread(std::shared_ptr<core::Channel<FaultRecord>> channel,
                      std::shared_ptr<std::atomic<bool>> finished) {
  platform::set_thread_name("orv-fehlerprotokoll");
  recognition_fault::FaultRecordWriter writer;
  while (true) {
    auto [record, ended] = channel->poll_for(1s);
    if (ended) break;  // closed and drained
    if (!record) continue;
    core::Status written = writer.write(record->profile_folder, record->document);
    if (!written.ok()) {
      std::fprintf(stderr, "recognition fault metadata: %s\n", written.error().full().c_str());
    }
  }
  // Set after the last write, so a join that follows waits only for the thread to return.
  finished->store(true);
}

}  // namespace

FaultWriter start_error_log_thread(std::chrono::milliseconds end_wait) {
  FaultWriter writer;
  writer.channel_ = std::make_shared<core::Channel<FaultRecord>>(kFaultRecordSlots);
  writer.finished_ = std::make_shared<std::atomic<bool>>(false);
  writer.end_wait_ = end_wait;
  try {
    writer.thread_ = std::thread(error_log_thread, writer.channel_, writer.finished_);
  } catch (const std::system_error&) {
    // With the channel closed, offer() reports a drop, and the destructor finds no joinable thread
    // and does not wait.
    writer.channel_->close();
  }
  return writer;
}

bool FaultWriter::offer(FaultRecord record) {
  return channel_ && channel_->try_send(std::move(record)) == core::Channel<FaultRecord>::SendResult::Sent;
}

FaultWriter::~FaultWriter() {
  if (!channel_) return;  // moved from
  channel_->close();
  if (!thread_.joinable()) return;
  const auto until = std::chrono::steady_clock::now() + end_wait_;
  while (!finished_->load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  // One of the two branches must run, because destroying a joinable std::thread terminates the
  // program.
  if (finished_->load()) {
    thread_.join();
  } else {
    thread_.detach();  // a slow disk: it finishes with what it owns
  }
}

}  // namespace orv::diagnostics
