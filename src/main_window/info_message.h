// Information message of the start-up: the text (German, translated for the language the user
// would see) always goes to standard error; with a display it is also shown in a small modal
// window with the caption "Orvane" until the user closes it. Main thread only.
#pragma once

#include <string>

namespace orv::main_window {

// Whether a window can be shown: a platform other than offscreen or minimal, and a display.
bool display_available();

// Shows the message; creates the QGuiApplication for the window when none exists yet (`argc` and
// `argv` are the process's). Returns when the user has closed it.
void show_info_message(const std::string& german, int& argc, char** argv);

}  // namespace orv::main_window
