// The codes the runtime's "start" refuses with ({"error": code}), with those of "preview_start" and
// "restart" and the ones their steps pass on (the camera models, the lens maps, the classic
// session's "arm"): named once, here, for the library that raises them and for the application,
// which shows the user a sentence for each. A camera that does not open is named by a prefix, its
// number (1 to 3), ": " and the capture's error ("CAMERA_OPEN_FAILED_2: CAMERA_UNAVAILABLE").
#pragma once

#include <array>
#include <string_view>

namespace orv::runtime::start_code {

// The start, preview and restart themselves.
inline constexpr char kAlreadyRunning[] = "ALREADY_RUNNING_STOP_EXPLICITLY";
inline constexpr char kRestartPending[] = "RESTART_PENDING_USE_RESTART_OR_STOP";
inline constexpr char kInvalidCaptureMode[] = "INVALID_CAPTURE_MODE";
inline constexpr char kThreeCamerasRequired[] = "THREE_CAMERAS_REQUIRED";
inline constexpr char kThreeCameraModelsRequired[] = "THREE_CAMERA_MODELS_REQUIRED";
inline constexpr char kInvalidCameraModel[] = "INVALID_CAMERA_MODEL";
inline constexpr char kDuplicateCamera[] = "DUPLICATE_CAMERA";
inline constexpr char kReferenceSizeMismatch[] = "REFERENCE_SIZE_MISMATCH";
inline constexpr char kSavedReferenceChanged[] = "SAVED_REFERENCE_CHANGED";
inline constexpr char kInvalidCalibration[] = "INVALID_CALIBRATION";
inline constexpr char kLensHomographyMismatch[] = "LENS_HOMOGRAPHY_MISMATCH";
inline constexpr char kInvalidCameraRotations[] = "INVALID_CAMERA_ROTATIONS";
inline constexpr char kRotationNeedsClosedStream[] = "CAMERA_ROTATION_REQUIRES_CLOSED_STREAM";
inline constexpr char kInvalidDetectionScale[] = "INVALID_DETECTION_SCALE";
inline constexpr char kNoClassicSession[] = "NO_CLASSIC_SESSION";
inline constexpr char kActiveBoardRequiredForRestart[] = "ACTIVE_BOARD_REQUIRED_FOR_RESTART";

// The camera models and the lens maps.
inline constexpr char kNonfiniteCameraModel[] = "NONFINITE_CAMERA_MODEL";
inline constexpr char kCameraModelNotValid[] = "CAMERA_MODEL_NOT_VALID";
inline constexpr char kInvalidCameraIntrinsics[] = "INVALID_CAMERA_INTRINSICS";
inline constexpr char kLensSizeMismatch[] = "LENS_SIZE_MISMATCH";
inline constexpr char kInvalidPlaneHomography[] = "INVALID_PLANE_HOMOGRAPHY";
inline constexpr char kProjectionAtInfinity[] = "Projection at infinity";

// The classic session's "arm".
inline constexpr char kInvalidImageOrCalibration[] = "INVALID_IMAGE_OR_CALIBRATION";
inline constexpr char kInvalidParameters[] = "INVALID_LEGACY_054156_PARAMETERS";
inline constexpr char kInvalidDistortion[] = "INVALID_CLASSIC_DISTORTION_COEFFICIENTS";
inline constexpr char kUnsupportedBackend[] = "UNSUPPORTED_RECOGNITION_BACKEND";
inline constexpr char kInvalidImageBuffer[] = "INVALID_IMAGE_BUFFER";
inline constexpr char kNullImageBuffer[] = "NULL_IMAGE_BUFFER";

// Every whole code above.
inline constexpr std::array<std::string_view, 28> kCodes = {
    kAlreadyRunning,         kRestartPending,          kInvalidCaptureMode,        kThreeCamerasRequired,
    kThreeCameraModelsRequired, kInvalidCameraModel,   kDuplicateCamera,           kReferenceSizeMismatch,
    kSavedReferenceChanged,  kInvalidCalibration,      kLensHomographyMismatch,    kInvalidCameraRotations,
    kRotationNeedsClosedStream, kInvalidDetectionScale, kNoClassicSession,         kActiveBoardRequiredForRestart,
    kNonfiniteCameraModel,   kCameraModelNotValid,     kInvalidCameraIntrinsics,   kLensSizeMismatch,
    kInvalidPlaneHomography, kProjectionAtInfinity,    kInvalidImageOrCalibration, kInvalidParameters,
    kInvalidDistortion,      kUnsupportedBackend,      kInvalidImageBuffer,        kNullImageBuffer,
};

// A camera that did not open at the start or the preview, or again at a restart.
inline constexpr char kCameraOpenFailed[] = "CAMERA_OPEN_FAILED_";
inline constexpr char kCameraRestartFailed[] = "CAMERA_RESTART_FAILED_";
inline constexpr std::array<std::string_view, 2> kCameraPrefixes = {kCameraOpenFailed, kCameraRestartFailed};

// The capture's errors after such a prefix that say more than "it did not open" (each may be
// followed by ": " and details).
inline constexpr char kCameraAlreadyOpen[] = "CAMERA_ALREADY_OPEN";
inline constexpr char kCameraModeNotOffered[] = "CAMERA_MODE_NOT_OFFERED";
inline constexpr char kStartupCheckFailed[] = "CAMERA_STARTUP_CHECK_FAILED";
inline constexpr char kCaptureThreadFailed[] = "CAPTURE_THREAD_FAILED";
inline constexpr std::array<std::string_view, 4> kCameraErrors = {kCameraAlreadyOpen, kCameraModeNotOffered,
                                                                  kStartupCheckFailed, kCaptureThreadFailed};

}  // namespace orv::runtime::start_code
