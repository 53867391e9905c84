// The exports only the library itself has a use for: they pass the library's own types, so the
// public header leaves them out. Exported like every orv_* function.
#pragma once

#include "include/orvane_native.h"

extern "C" {

/* Hands out camera 0–2's newest full frame and reduced motion image as shared cv::Mat buffers (frame and motion are cv::Mat*, no pixel copy) when newer than after_number: 1 delivered, 0 none newer, -1 bad arguments, -2 an image empty, not 8-bit 3-channel or not continuous, -3 not running. */
ORV_API int orv_capture_snapshot(int camera, int after_number, void* frame, void* motion,
                                 int* frame_number, double* time_seconds);

}  // extern "C"
