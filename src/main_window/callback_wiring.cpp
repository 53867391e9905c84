/*
 * Turns signals of the root state into commands for the worker and, for a few of them, into direct
 * work on the UI thread. A sending handler builds its command, offers it, and changes the window's
 * state when the offer was taken; a refused offer leaves the window as it was, except for the
 * update installation, which reports it. The direct handlers edit manual points, store two flags
 * or call the functions handed in. Connections add up, so calling a wiring function twice for one
 * state would run its handlers twice per signal.
 */
#include "main_window/callback_wiring.h"

#include "ui_controller/manual_editor.h"
#include "ui_controller/results.h"

#include <algorithm>
#include <cmath>

namespace orv::main_window {
namespace {

namespace cmd = ui_controller::command;
using ui_controller::UiCommand;
using ui_controller::UiCommandChannel;

std::string text(const QString& s) { return s.toStdString(); }

// Connects `signal` to a handler that builds a command from its arguments and offers it; after
// a successful offer `then` runs with the state.
template <typename Signal, typename Build>
void send_on(RootState& state, Signal signal, const ui_controller::UiCommandSender& sender,
             Build build, std::function<void(RootState&)> then = {}) {
  // `state` is both the emitter and the context object, so the connection ends with it and the
  // captured reference stays valid. `sender`, `build` and `then` are copied, because what the
  // caller passed may be gone when the signal fires.
  QObject::connect(&state, signal, &state, [&state, sender, build, then](auto... args) {
    UiCommand command = build(args...);
    // A refused command is dropped, not kept for later, and `then` is skipped, so the window does
    // not turn busy for work that will not happen.
    if (sender.try_send(std::move(command)) != UiCommandChannel::SendResult::Sent) return;
    // Work that comes back through WeakWindow::post is queued on the UI thread and has to wait
    // until this handler returns. The flags set here are therefore in place before such work can
    // reset them.
    if (then) then(state);
  });
}

// Follow-up for `send_on`. No handler in this file clears the flag again, so it belongs just to
// commands whose work ends with clearing it.
void busy(RootState& state) { state.write_busy(true); }

// Empties the saved view while the new content loads, so that old pictures do not stand beside the
// loading text. `status` must be UTF-8.
void clear_saved_view(RootState& state, const char* status) {
  RootStateView view(state, {});
  ui_controller::ui_result::clear_saved_view(view);
  state.write_saved_view_status(QString::fromUtf8(status));
  state.write_busy(true);
}

}  // namespace

void wire_command_callbacks(RootState& state, const ui_controller::UiCommandSender& sender) {
  const auto& s = sender;
  using R = RootState;
  send_on(state, &R::open_calibration_for_correction, s,
          [](int c) { return UiCommand(cmd::OpenCalibrationForCorrection{c}); }, busy);
  send_on(state, &R::load_saved_calibrations, s, [] { return UiCommand(cmd::LoadSavedCalibrations{}); },
          [](R& st) { clear_saved_view(st, "Gespeicherte Kalibrierungen werden geladen …"); });
  send_on(state, &R::show_saved_calibration, s, [](int i) { return UiCommand(cmd::ShowSavedCalibration{i}); },
          [](R& st) { clear_saved_view(st, "Gespeicherte Bilder werden geladen …"); });
  send_on(state, &R::prepare_manual_calibration, s,
          [](int m) { return UiCommand(cmd::PrepareManualCalibration{m}); }, busy);
  send_on(state, &R::capture_empty_references, s, [] { return UiCommand(cmd::CaptureEmptyReferences{}); }, busy);
  send_on(state, &R::open_manual_editor, s, [](int c) { return UiCommand(cmd::OpenManualEditor{c}); }, busy);
  send_on(state, &R::search_cameras, s, [] { return UiCommand(cmd::SearchCameras{}); }, busy);
  // Three arguments of the same type: the compiler would not notice a swap, so their order has to
  // follow both the signal and the command's fields.
  send_on(state, &R::select_cameras, s,
          [](int a, int b, int c) { return UiCommand(cmd::SelectCameras{a, b, c}); }, busy);
  send_on(state, &R::start_preview, s, [](int m) { return UiCommand(cmd::StartPreview{m}); }, busy);
  send_on(state, &R::calibrate_all_cameras, s, [] { return UiCommand(cmd::CalibrateAllCameras{}); }, busy);
  send_on(state, &R::change_resolution, s, [](int m) { return UiCommand(cmd::ChangeResolution{m}); }, busy);
  send_on(state, &R::prepare_setup_cameras, s, [](int m) { return UiCommand(cmd::PrepareSetupCameras{m}); }, busy);
  send_on(state, &R::start_quick_calibration, s, [] { return UiCommand(cmd::StartQuickCalibration{}); }, busy);
  // From here to close_quick_calibration the commands have no follow-up: they leave the busy flag
  // alone, and a refused offer changes nothing visible.
  send_on(state, &R::hold_preview_image, s, [](bool h) { return UiCommand(cmd::HoldPreviewImage{h}); });
  send_on(state, &R::set_preview_camera, s, [](int i) { return UiCommand(cmd::SetPreviewCamera{i}); });
  send_on(state, &R::export_diagnostics, s, [] { return UiCommand(cmd::ExportDiagnostics{}); });
  send_on(state, &R::save_dump, s, [] { return UiCommand(cmd::SaveDump{}); });
  send_on(state, &R::set_analysis_recording, s, [](bool e) { return UiCommand(cmd::SetAnalysisRecording{e}); });
  send_on(state, &R::export_analysis, s, [] { return UiCommand(cmd::ExportAnalysis{}); });
  send_on(state, &R::open_round_reports, s, [] { return UiCommand(cmd::OpenRoundReports{}); });
  send_on(state, &R::show_diagnostics_file, s, [] { return UiCommand(cmd::ShowDiagnosticsFile{}); });
  send_on(state, &R::close_quick_calibration, s, [] { return UiCommand(cmd::CloseQuickCalibration{}); });
  send_on(state, &R::reset_reference, s, [] { return UiCommand(cmd::ResetReference{}); }, busy);
  send_on(state, &R::accept_legal, s, [](bool share) { return UiCommand(cmd::AcceptLegal{share}); });
  send_on(state, &R::data_request, s, [](const QString& k) { return UiCommand(cmd::DataRequest{text(k)}); });
  send_on(state, &R::wipe_local_data, s, [] { return UiCommand(cmd::WipeLocalData{}); });
  send_on(state, &R::review_capture, s,
          [](const QString& k, const QString& a) { return UiCommand(cmd::ReviewCapture{text(k), text(a)}); }, busy);
  send_on(state, &R::answer_interrupted_visit, s,
          [](const QString& a) { return UiCommand(cmd::AnswerInterruptedVisit{text(a)}); }, busy);
  send_on(state, &R::set_adaptive_threshold, s, [](bool e) { return UiCommand(cmd::SetAdaptiveThreshold{e}); });
  send_on(state, &R::set_auto_realign, s, [](bool e) { return UiCommand(cmd::SetAutoRealign{e}); });
  send_on(state, &R::set_share_calibration_samples, s,
          [](bool e) { return UiCommand(cmd::SetShareCalibrationSamples{e}); });
  send_on(state, &R::reset_all, s, [] { return UiCommand(cmd::ResetAll{}); });
  send_on(state, &R::set_share_correction_samples, s,
          [](bool e) { return UiCommand(cmd::SetShareCorrectionSamples{e}); });
  send_on(state, &R::set_record_reports, s, [](bool e) { return UiCommand(cmd::SetRecordReports{e}); });
  send_on(state, &R::set_settle_time, s, [](int ms) { return UiCommand(cmd::SetSettleTime{ms}); });
  send_on(state, &R::set_dart_3d, s, [](bool e) { return UiCommand(cmd::SetDart3d{e}); });
  send_on(state, &R::save_start_behaviour, s,
          [](bool a, bool l) { return UiCommand(cmd::SaveStartBehaviour{a, l}); });
  send_on(state, &R::mark_twenty, s,
          [](int c, double x, double y) {
            // The signal delivers doubles; without the casts, the braces would reject the
            // narrowing to float.
            return UiCommand(cmd::MarkTwenty{c, static_cast<float>(x), static_cast<float>(y)});
          },
          busy);
  send_on(state, &R::save_calibration, s, [] { return UiCommand(cmd::SaveCalibration{}); }, busy);
  send_on(state, &R::start_board, s,
          [](const QString& c, bool l) { return UiCommand(cmd::StartBoard{text(c), l}); }, busy);
  send_on(state, &R::stop_board, s, [] { return UiCommand(cmd::StopBoard{}); }, busy);
  // The typed password stays in its field while the sign-in runs and after a refusal, so that
  // the user can correct it or take the session over in one click; the controller empties it
  // once an account is signed in.
  send_on(state, &R::login, s,
          [](const QString& u, const QString& p) { return UiCommand(cmd::Login{text(u), text(p), false}); },
          [](R& st) {
            // Signing in has a busy flag of its own, so the general one stays untouched. The
            // second flag records that a typed password started the sign-in; restore_session sets
            // it to false.
            st.write_login_busy(true);
            st.write_login_by_password(true);
          });
  // The same command as for login, with the last field true. The take-over offer disappears once
  // the command is sent but stays after a refused one, so the user can try again.
  send_on(state, &R::take_over_session, s,
          [](const QString& u, const QString& p) { return UiCommand(cmd::Login{text(u), text(p), true}); },
          [](R& st) {
            st.write_login_busy(true);
            st.write_login_by_password(true);
            st.write_takeover_available(false);
          });
  send_on(state, &R::choose_calibration_file, s, [] { return UiCommand(cmd::ChooseCalibrationFile{}); });
  send_on(state, &R::rotate_camera, s, [](int c, int m) { return UiCommand(cmd::RotateCamera{c, m}); }, busy);
  send_on(state, &R::save_camera_setup, s, [](int m) { return UiCommand(cmd::SaveCameraSetup{m}); });
  send_on(state, &R::restore_session, s, [] { return UiCommand(cmd::RestoreSession{}); },
          [](R& st) { st.write_login_by_password(false); });
  send_on(state, &R::check_for_update, s, [] { return UiCommand(cmd::CheckForUpdate{}); });
  send_on(state, &R::download_update, s, [] { return UiCommand(cmd::DownloadUpdate{}); });
  // Connected by hand because `send_on` is silent on a refusal, and here the window must answer:
  // the else branch takes the installing flag back and asks the user to repeat. After a successful
  // offer that flag is left alone and the general busy flag is raised.
  QObject::connect(&state, &R::install_update, &state, [&state, sender] {
    if (sender.try_send(cmd::InstallUpdate{}) == UiCommandChannel::SendResult::Sent) {
      state.write_busy(true);
      state.write_update_status_text(
          QStringLiteral("Kameras werden gestoppt; Installation wird vorbereitet …"));
    } else {
      state.write_update_installing(false);
      state.write_update_status_text(QStringLiteral("Anwendung ist beschäftigt · bitte erneut installieren"));
    }
  });
  send_on(state, &R::logout, s, [] { return UiCommand(cmd::Logout{}); });
  send_on(state, &R::import_calibration, s,
          [](const QString& p) { return UiCommand(cmd::ImportCalibration{text(p)}); });
  send_on(state, &R::confirm_imported_calibration, s,
          [](const QString& p) { return UiCommand(cmd::ConfirmImportedCalibration{text(p)}); });
}

// The connections copy `sender` and the functions in `handlers`, so both may go after the call.
// `runtime` is kept as a plain pointer and must stay valid for as long as `state` can emit.
void wire_ui_thread_callbacks(RootState& state, const ui_controller::UiCommandSender& sender,
                              UiThreadHandlers handlers) {
  using R = RootState;
  // The manual editor's handlers work on a view of the state, as the worker's closures do.
  auto view_of = [&state] { return RootStateView(state, {}); };
  // `view_of` is a local, so each handler takes a copy of it, which still refers to `state`. The
  // view itself is made anew for each signal.
  QObject::connect(&state, &R::move_manual_point, &state, [&state, view_of](int i, double x, double y) {
    RootStateView view = view_of();
    ui_controller::move_manual_point(view, i, x, y);
  });
  // Preview and finish get the sender because they end in a command. That offer is made inside the
  // called function, not by `send_on`, so no follow-up is set here.
  QObject::connect(&state, &R::preview_manual_points, &state, [view_of, sender] {
    RootStateView view = view_of();
    ui_controller::preview_manual_points(view, sender);
  });
  QObject::connect(&state, &R::finish_manual_edit, &state, [view_of, sender](bool commit) {
    RootStateView view = view_of();
    ui_controller::finish_manual_edit(view, sender, commit);
  });
  // The two flags are global and written directly, so a change takes effect even when the channel
  // would refuse a command.
  QObject::connect(&state, &R::preview_visible_changed, &state,
                   [](bool visible) { ui_controller::PREVIEW_VISIBLE.store(visible); });
  QObject::connect(&state, &R::board_view_toggled, &state,
                   [](bool enabled) { ui_controller::BOARD_VIEW_ENABLED.store(enabled); });
  // An empty std::function could be connected, but would throw std::bad_function_call when the
  // signal fires; empty handlers are therefore left out.
  if (handlers.load_legal_info) QObject::connect(&state, &R::load_legal_info, &state, handlers.load_legal_info);
  if (handlers.open_document) QObject::connect(&state, &R::open_document, &state, handlers.open_document);
  if (handlers.open_web_game) QObject::connect(&state, &R::open_web_game, &state, handlers.open_web_game);
  if (CallbackHandlers* runtime = handlers.runtime) {
    // The handler is asked for by name at each signal instead of being bound now, so it may be
    // installed after this wiring. The string must equal the name used for installing it.
    QObject::connect(&state, &R::choose_resolution, &state, [&state, runtime](int index) {
      runtime->run("choose_resolution", state, {index});
    });
    QObject::connect(&state, &R::choose_frame_rate, &state, [&state, runtime](int index) {
      runtime->run("choose_frame_rate", state, {index});
    });
  }
}

}  // namespace orv::main_window
