// The list of cameras that must open through the legacy (OpenCV) reader: one normalised device
// path a line in "$XDG_DATA_HOME/Orvane/camera-legacy-directshow.txt" (else under
// "$HOME/.local/share"). Lines are appended, never rewritten or removed. Every failure is
// silent: lookups answer false, appends write nothing. Any thread or process may call these;
// appenders take turns on an advisory lock of the file while lookups read without one. Two
// threads appending the same key at once may list it twice, which lookups tolerate.
#pragma once

#include <string>
#include <string_view>

namespace orv::capture {

// The list file's path; empty (the list is off) when XDG_DATA_HOME is missing, empty or relative
// and HOME is missing or empty, or when the path would be 4096 bytes or longer.
std::string legacy_directshow_list_path();

// The key of a device path: empty for an empty path or one holding a line feed (such a device
// is never listed), else the normalised path.
std::string legacy_device_key(std::string_view device_path);

// True when the device's key is a line of the list (one trailing CR of a line ignored).
bool read_legacy_directshow_list(std::string_view device_path);
bool read_legacy_directshow_list(std::string_view device_path, const std::string& list_path);

// Appends the device's key and CR LF unless it is already listed, creating the folder first.
void append_legacy_directshow_device(std::string_view device_path);
void append_legacy_directshow_device(std::string_view device_path, const std::string& list_path);

}  // namespace orv::capture
