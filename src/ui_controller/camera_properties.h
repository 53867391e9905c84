// The names of the window's per-camera properties, indexed by camera (0 to 2).
#pragma once

namespace orv::ui_controller {

// Gives each per-camera window property by zero-based position, so that loops over the cameras
// need not build names; position 0 yields the name numbered 1.
inline constexpr const char* kCameraImage[3] = {"camera_image_1", "camera_image_2", "camera_image_3"};
// The number sits inside the name from here on, not at its end as in camera_image_1.
inline constexpr const char* kCameraOverlay[3] = {"camera_1_overlay", "camera_2_overlay", "camera_3_overlay"};
inline constexpr const char* kCameraLive[3] = {"camera_1_live", "camera_2_live", "camera_3_live"};
inline constexpr const char* kCameraFps[3] = {"camera_1_fps", "camera_2_fps", "camera_3_fps"};
inline constexpr const char* kCameraDetails[3] = {"camera_1_details", "camera_2_details", "camera_3_details"};
// clear_calibrated walks this whole table, so each entry must name a boolean property.
inline constexpr const char* kCameraCalibrated[3] = {"camera_1_calibrated", "camera_2_calibrated",
                                                     "camera_3_calibrated"};
inline constexpr const char* kCameraResult[3] = {"camera_1_result", "camera_2_result", "camera_3_result"};
inline constexpr const char* kCameraRotation[3] = {"camera_1_rotation", "camera_2_rotation", "camera_3_rotation"};

}  // namespace orv::ui_controller
