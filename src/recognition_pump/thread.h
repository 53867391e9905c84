// The body of the recognition thread "orv-erkennung" (see recognition_pump.h). Started by
// recognition_pump::start only.
#pragma once

#include "recognition_pump/recognition_pump.h"

namespace orv::recognition_pump {

struct ThreadInputs {
  std::shared_ptr<CommandChannel> commands;
  core::OneshotSender<core::Status> started;  // the start report
  std::shared_ptr<SharedState> shared;
  std::filesystem::path library;
  std::optional<std::filesystem::path> journal;
  const core::Clock* clock;
};

void run(ThreadInputs inputs);

}  // namespace orv::recognition_pump
