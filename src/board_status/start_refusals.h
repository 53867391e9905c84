// The plain sentence for a board start's refusal code: the service refuses a start it cannot
// make with a bare code ("REFERENCE_CHANGED_AFTER_REVIEW"); the window and the web game's result
// show the user this sentence instead, in German (the English window translates it). Pure
// function; any thread.
#pragma once

#include <string>
#include <string_view>

namespace orv::board_status {

// The sentence for a refusal code of the start's configuration checks, of a start cut short or of
// a remote command ended by the service ("BOARD_COMMAND_TIMEOUT" with or without ": " and a
// start-up text after it), for every code the library's start, preview and restart refuse with
// (a camera that did not open named by its number); any other text as it stands.
std::string start_refusal_text(std::string_view error);

}  // namespace orv::board_status
