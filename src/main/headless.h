// The headless modes of orvane-native: self-tests of an installation and the recognition service
// over standard input and output. Each runs on the main thread instead of the window, without the
// single-instance lock, and returns the error that ends the process with status 1.
#pragma once

#include "core/error.h"
#include "core/json.h"

#include <string>

namespace orv::main {

// --verify-service: the recognition service's self-test.
core::Status run_verify_service();

// --verify-install: the library, its runtime and its board model; the engine and the runtime are
// destroyed again in every outcome.
core::Status run_verify_install();

// --service-stdio: the recognition service on the journal at `journal_path`, speaking its
// protocol as lines on standard input and output.
core::Status run_service_stdio(const std::string& journal_path);

// --verify-native: prints the library's camera list to standard output; nothing stays loaded
// when the library is refused.
core::Status run_verify_native();

// The text --verify-native prints for the library's camera list document.
std::string camera_list_text(const core::json::Json& cameras);

}  // namespace orv::main
