// Device list and capture modes: the platform back-end's devices followed by the virtual
// cameras (video files in the folder named by ORV_VIRTUAL_CAMERAS, sorted by name). Neither
// starts a stream or touches a camera slot; any thread may call them.
#pragma once

#include <string>
#include <vector>

namespace orv::capture {

// Video files of the virtual-camera folder, sorted by name; empty without the variable.
std::vector<std::string> virtual_camera_files();

// The device list document as compact JSON; never throws.
std::string enumerate_text();

// The mode list document of one device as compact JSON; never throws.
std::string modes_text(int index);

}  // namespace orv::capture
