// Opening and closing a camera slot. open resets the slot, starts its start-up check thread
// and its reader thread, and waits until the device opened or failed. The reader thread picks
// the back-end for the device text: a decimal index ("2" or "2|<device path>") goes to the
// platform readers, anything else (or an index whose path is a video file: a virtual camera)
// is replayed from the file in a loop. close may be called from any thread but the camera's
// own and blocks until both threads have ended.
#pragma once

#include <chrono>
#include <string>

#include "capture/camera_slot.h"

namespace orv::capture {

struct ReaderArguments {
  int camera = 0;
  CameraSlot* slot = nullptr;
  std::string device;
  int width = 0;
  int height = 0;
  int fps = 0;  // at most 120
  std::string fourcc;
  int api = 0;
};

// 0 opened; -1 bad arguments; -2 not opened within the wait (the health "error" says why);
// -3 the slot's threads still exist.
int open_camera(int camera, const char* device, int width, int height, int fps,
                const char* fourcc, int api,
                std::chrono::milliseconds open_wait = std::chrono::seconds(15));

void close_camera(int camera);

// Resets the slot for a new open: frames, counters and texts cleared, start-up check pending.
// Call only while the slot has no threads.
void reset_for_open(CameraSlot& slot, int api, int fps);

// Waits under the slot lock until the device opened or an error was recorded.
bool wait_for_open(CameraSlot& slot, std::chrono::milliseconds limit);

void reader_loop(const ReaderArguments& args);

// True for a path that names a regular file (a virtual camera's video file).
bool is_video_file(const std::string& path);

}  // namespace orv::capture
