// The Linux back-end of the camera readers: the V4L2 reader on raw ioctls in the Media
// Foundation role and OpenCV's VideoCapture (CAP_V4L2) in the DirectShow role, both over the
// devices a V4L2Io lists. The process's default back-end (capture::system_backend) is this one
// over the real system calls; tests build it over a scripted V4L2Io.
#pragma once

#include <functional>
#include <memory>

#include "capture/backend.h"

namespace orv::mf_capture {
class V4l2Io;
}
namespace orv::ds_capture {
class FrameSource;
}

namespace orv::capture {

// The back-end over the devices `io` lists. Each DirectShow-role run takes a fresh frame source
// from `sources`.
std::shared_ptr<CameraBackend> make_v4l2_backend(
    std::shared_ptr<orv::mf_capture::V4l2Io> io,
    std::function<std::unique_ptr<orv::ds_capture::FrameSource>()> sources);

}  // namespace orv::capture
