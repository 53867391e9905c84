// UiCommand: one request of a window callback (or a follow-up the controller queues itself) for
// the UI worker. The window's handlers offer commands to a bounded channel of 8 slots without
// waiting; a full or closed channel hands the command back and the handler drops it. Every
// command owns its data (texts are copied out of the toolkit's strings), so it may cross threads.
//
// The alternatives are listed in the order the dispatcher lists them; nothing stores the index.
#pragma once

#include "core/channel.h"
#include "core/json.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

namespace orv::ui_controller {

namespace command {
struct ReviewCapture { std::string key; std::string action; };  // action "send" or "discard"
struct AnswerInterruptedVisit { std::string action; };  // "in_board" or "empty"
struct ApplyCameraConfig {};
struct OpenCalibrationForCorrection { int camera = 0; };
struct HoldPreviewImage { bool hold = false; };
struct LoadSavedCalibrations {};
struct ShowSavedCalibration { int index = 0; };
struct PrepareManualCalibration { int mode = 0; };
struct CaptureEmptyReferences {};
struct OpenManualEditor { int camera = 0; };
struct PreviewManualPoints { core::json::Json points = core::json::Json::array(); };  // [[x, y], …]
struct FinishManualEdit { bool commit = false; bool next_camera = false; };
struct SetPreviewCamera { int index = -1; };
struct ExportDiagnostics {};
struct SaveDump {};
struct OpenRoundReports {};
struct SetAnalysisRecording { bool enabled = false; };
struct ExportAnalysis {};
struct ShowDiagnosticsFile {};
struct SearchCameras {};
struct SelectCameras { int first = 0; int second = 0; int third = 0; };
struct SaveCameraSetup { int mode = 0; };
struct RotateCamera { int camera = 0; int mode = 0; };
struct StartPreview { int mode = 0; };
struct StartQuickCalibration {};
struct TakeQuickSnapshot {};
struct PrepareSetupCameras { int mode = 0; };
struct CloseQuickCalibration {};
struct CalibrateAllCameras {};
struct CalibrateCamera { int camera = 0; };
struct SaveStartBehaviour { bool auto_start = false; bool local_test = false; };
struct SetDart3d { bool enabled = false; };
struct SetSettleTime { int ms = 200; };
struct SetRecordReports { bool enabled = false; };
struct ResetAll {};
struct SetShareCalibrationSamples { bool enabled = false; };
struct SetShareCorrectionSamples { bool enabled = false; };
struct AcceptLegal { bool share_calibration_samples = false; };
struct DataRequest { std::string kind; };  // "export" or "delete"
struct WipeLocalData {};
struct SetAutoRealign { bool enabled = false; };
struct SetAdaptiveThreshold { bool enabled = false; };
struct ChangeResolution { int mode = 0; };
struct RestartBoard {};
struct ResetReference {};
struct TakeCalibrationSnapshot { bool seed_saved = false; };
struct MarkTwenty { int camera = 0; float x = 0; float y = 0; };
struct SaveCalibration {};
struct StartBoard { std::string config; bool local_test = false; };
struct StopBoard {};
struct Login { std::string username; std::string password; bool takeover = false; };
struct Logout {};
struct RestoreSession {};
struct CheckForUpdate {};
struct DownloadUpdate {};
struct InstallUpdate {};
struct ChooseCalibrationFile {};
struct ImportCalibration { std::string path; };
struct ConfirmImportedCalibration { std::string path; };
}  // namespace command

using UiCommand = std::variant<
    command::ReviewCapture, command::AnswerInterruptedVisit, command::ApplyCameraConfig, command::OpenCalibrationForCorrection,
    command::HoldPreviewImage, command::LoadSavedCalibrations, command::ShowSavedCalibration,
    command::PrepareManualCalibration, command::CaptureEmptyReferences, command::OpenManualEditor,
    command::PreviewManualPoints, command::FinishManualEdit, command::SetPreviewCamera,
    command::ExportDiagnostics, command::SaveDump, command::OpenRoundReports,
    command::SetAnalysisRecording, command::ExportAnalysis, command::ShowDiagnosticsFile,
    command::SearchCameras, command::SelectCameras, command::SaveCameraSetup, command::RotateCamera,
    command::StartPreview, command::StartQuickCalibration, command::TakeQuickSnapshot,
    command::PrepareSetupCameras, command::CloseQuickCalibration, command::CalibrateAllCameras,
    command::CalibrateCamera, command::SaveStartBehaviour, command::SetDart3d,
    command::SetSettleTime, command::SetRecordReports, command::ResetAll,
    command::SetShareCalibrationSamples, command::SetShareCorrectionSamples, command::AcceptLegal,
    command::DataRequest, command::WipeLocalData, command::SetAutoRealign,
    command::SetAdaptiveThreshold, command::ChangeResolution, command::RestartBoard,
    command::ResetReference, command::TakeCalibrationSnapshot, command::MarkTwenty,
    command::SaveCalibration, command::StartBoard, command::StopBoard, command::Login,
    command::Logout, command::RestoreSession, command::CheckForUpdate, command::DownloadUpdate,
    command::InstallUpdate, command::ChooseCalibrationFile, command::ImportCalibration,
    command::ConfirmImportedCalibration>;

static_assert(std::variant_size_v<UiCommand> == 59);

inline constexpr std::size_t kUiCommandSlots = 8;

using UiCommandChannel = core::Channel<UiCommand>;
using UiCommandSender = core::Sender<UiCommand>;

// Written by the window's handlers on the UI thread, read by the worker without a lock: camera
// pictures are on screen (previews are fetched only then), and the camera page's board view is
// on (previews are then the rectified board view).
inline std::atomic<bool> PREVIEW_VISIBLE{false};
inline std::atomic<bool> BOARD_VIEW_ENABLED{false};

}  // namespace orv::ui_controller
