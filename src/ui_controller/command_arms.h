// The dispatcher's arms, one overload of run() per command, and what they share: the request to
// the service ("Dienst fehlt" without one), the start of the service, the refusal text of a
// reply and the indented JSON text. Internal to the UI controller; worker thread.
#pragma once

#include "core/error.h"
#include "core/json.h"
#include "ui_controller/ui_command.h"
#include "ui_controller/worker_state.h"

#include <optional>
#include <string>

namespace orv::ui_controller::arms {

using Outcome = core::Result<std::string>;
using Ctx = WorkerContext;

inline constexpr const char* kServiceMissing = "Dienst fehlt";

// The reply's result; "Dienst fehlt" without a service client.
core::Result<Json> request(Ctx& c, Json request);
// Starts the service when the slot is empty.
core::Status ensure_service(Ctx& c, const WorkerEnv& env);
// Stops the cameras ("stop") and clears the board's two flags; the request's error otherwise.
core::Status stop_cameras(Ctx& c);
// `given` when there is one, else the reply's "error" text, else none.
std::optional<std::string> reply_error_text(const std::optional<std::string>& given, const Json& reply);
// Indented by two blanks per level.
std::string json_pretty_text(const Json& value);
// A required text member of a reply; an error naming the key when it is missing.
core::Result<std::string> required_text(const Json& reply, const char* key, const char* error);

// Board control and capture review.
Outcome run(command::StartBoard c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::StopBoard c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::RestartBoard c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::ResetReference c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::ResetAll c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::SaveStartBehaviour c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::ReviewCapture c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::AnswerInterruptedVisit c, Ctx& ctx, const WorkerEnv& env);

// Account, legal and local data.
Outcome run(command::Login c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::Logout c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::RestoreSession c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::AcceptLegal c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::DataRequest c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::WipeLocalData c, Ctx& ctx, const WorkerEnv& env);

// The message a data-protection request thread posts.
std::string data_request_message(const CloudSetupSource& cloud_setup, const std::string& kind);

// Camera search, selection and modes.
Outcome run(command::SearchCameras c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::SelectCameras c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::SaveCameraSetup c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::RotateCamera c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::StartPreview c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::ChangeResolution c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::PrepareSetupCameras c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::ApplyCameraConfig c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::SetPreviewCamera c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::HoldPreviewImage c, Ctx& ctx, const WorkerEnv& env);

// Automatic and quick calibration.
Outcome run(command::CaptureEmptyReferences c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::TakeCalibrationSnapshot c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::StartQuickCalibration c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::TakeQuickSnapshot c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::CloseQuickCalibration c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::CalibrateAllCameras c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::CalibrateCamera c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::MarkTwenty c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::SaveCalibration c, Ctx& ctx, const WorkerEnv& env);

// Manual calibration and correction.
Outcome run(command::PrepareManualCalibration c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::OpenManualEditor c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::PreviewManualPoints c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::FinishManualEdit c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::OpenCalibrationForCorrection c, Ctx& ctx, const WorkerEnv& env);

// Saved and imported calibrations.
Outcome run(command::LoadSavedCalibrations c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::ShowSavedCalibration c, Ctx& ctx, const WorkerEnv& env);
// The worker waits this long for the file dialog's answer before it gives the dialog up.
inline constexpr std::chrono::minutes kFileChoiceWait{10};
Outcome run(command::ChooseCalibrationFile c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::ImportCalibration c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::ConfirmImportedCalibration c, Ctx& ctx, const WorkerEnv& env);

// Detection, report and sharing options.
Outcome run(command::SetSettleTime c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::SetDart3d c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::SetRecordReports c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::SetShareCalibrationSamples c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::SetShareCorrectionSamples c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::SetAutoRealign c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::SetAdaptiveThreshold c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::SetAnalysisRecording c, Ctx& ctx, const WorkerEnv& env);

// Updates.
Outcome run(command::CheckForUpdate c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::DownloadUpdate c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::InstallUpdate c, Ctx& ctx, const WorkerEnv& env);

// Diagnostics, dump, round reports and analysis.
Outcome run(command::ExportDiagnostics c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::SaveDump c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::ShowDiagnosticsFile c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::OpenRoundReports c, Ctx& ctx, const WorkerEnv& env);
Outcome run(command::ExportAnalysis c, Ctx& ctx, const WorkerEnv& env);

}  // namespace orv::ui_controller::arms
