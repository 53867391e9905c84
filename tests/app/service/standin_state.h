// The recognition service's state as the service loop holds it, built in a test without the
// loop's thread, on the scripted stand-in library.
#pragma once

#include "core/clock.h"
#include "core/json.h"
#include "journal/journal.h"
#include "recognition_inbox/recognition_inbox.h"
#include "recognition_pump/recognition_pump.h"
#include "service/protocol.h"
#include "service/service_state.h"
#include "support/standin.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <optional>
#include <stdexcept>

namespace orv::testing {

// The service's state in a fresh folder, on a manual clock, with the stand-in library playing
// `script` as its runtime and the service's output on a pipe.
struct StandinServiceState {
  explicit StandinServiceState(const core::json::Json& script) : standin(script) {}
  ~StandinServiceState() {
    state.in_flight.reset();
    state.pump.reset();
  }
  StandinServiceState(const StandinServiceState&) = delete;
  StandinServiceState& operator=(const StandinServiceState&) = delete;

  // The recognition pump on the stand-in; with the journal and inbox as well, as the service opens
  // them at its start.
  void start_pump() {
    auto pump = recognition_pump::start(standin.path(), std::nullopt, clock);
    ASSERT_TRUE(pump.ok()) << pump.error().full();
    state.pump.emplace(std::move(pump).value());
  }
  void open_journal_and_pump() {
    auto journal = journal::open(state.journal_path.string(), clock);
    ASSERT_TRUE(journal.ok()) << journal.error().full();
    state.journal.emplace(std::move(journal).value());
    auto inbox = recognition_inbox::open(state.journal_path);
    ASSERT_TRUE(inbox.ok()) << inbox.error().full();
    state.inbox.emplace(std::move(inbox).value());
    start_pump();
  }

  struct Pipe {
    Pipe() {
      if (::pipe(fd) != 0) throw std::runtime_error("pipe");
    }
    ~Pipe() {
      ::close(fd[0]);
      ::close(fd[1]);
    }
    int fd[2];
  };

  TempFolder data{"orv-service-state"};
  core::ManualClock clock;
  // The same clock for the parts that share theirs.
  const std::shared_ptr<const core::Clock> shared_clock = core::unowned(clock);
  StandinLibrary standin;
  Pipe out;
  std::shared_ptr<service::RequestQueue> requests = std::make_shared<service::RequestQueue>(service::kRequestCapacity);
  service::ServiceState state{standin.path(),
                              data.path() / "events.sqlite",
                              data.path(),
                              requests,
                              service::MessageSink::stream(std::make_shared<service::StdioWriter>(out.fd[1])),
                              nullptr,
                              clock};
};

}  // namespace orv::testing
