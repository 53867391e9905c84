// First placement of the main window: at most 1280 × 840 logical pixels, centred on the work
// area of its monitor (the monitor without task bars and docks). Pure arithmetic; the window
// side reads the work area and applies the result.
#pragma once

namespace orv::platform {

struct WorkArea {
  int left = 0;  // physical pixels, in desktop coordinates (negative left of the primary monitor)
  int top = 0;
  int width = 0;
  int height = 0;
};

struct WindowPlacement {
  double width = 0;   // logical pixels
  double height = 0;  // logical pixels
  int x = 0;          // physical pixels
  int y = 0;
};

// `scale` is physical pixels per logical pixel.
WindowPlacement fit_to_work_area(const WorkArea& area, double scale);

}  // namespace orv::platform
