// RootState: the window's state as the screens read it, one object per window, UI thread only.
// Every property has its canonical name (snake case) and a NOTIFY signal `<name>Changed`; the
// defaults hold from construction. The computed properties (board status line and colour, board
// button text, readiness, camera counts, which pictures are needed, whether an update may be
// installed, the layout switches that follow the window size) are recomputed after every change
// of a property they read; four change handlers raise callbacks when their property changes
// (never for the initial values). The window's callbacks are the signals below, with their
// arguments; the screens raise them, the program's entry connects their handlers. Texts are
// German; the screens translate them for display.
#pragma once

#include "main_window/image_store.h"
#include "main_window/rows_model.h"
#include "main_window/state_macros.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace orv::main_window {

// The privacy summary of the consent page.
QString privacy_summary_text();

class RootState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the program")

  // Account, sign-in and cloud; board and runtime; cameras and modes; calibration; manual
  // editor; saved calibration view; play; settings and consents; updates; diagnostics; pages
  // and layout; dialogs and window.
  ORV_STATE(QString, user_name, QString())
  ORV_STATE(bool, signed_in, false)
  ORV_STATE(bool, login_busy, false)
  // The pending sign-in uses the typed credentials (not the stored session).
  ORV_STATE(bool, login_by_password, false)
  ORV_STATE(QString, login_message, QStringLiteral("Nicht angemeldet"))
  ORV_STATE(QString, username_text, QString())
  ORV_STATE(QString, password_text, QString())
  ORV_STATE(bool, takeover_available, false)
  // A stored session is on this PC (the sign-in page offers to check it again).
  ORV_STATE(bool, session_stored, false)
  ORV_STATE(bool, account_id_present, false)
  ORV_STATE(bool, admin_account, false)
  ORV_STATE(bool, cloud_connected, false)
  ORV_STATE(bool, cloud_game_connected, false)
  ORV_STATE(bool, web_game_synced, false)
  ORV_STATE(bool, throws_held, false)
  ORV_STATE(int, held_throw_count, 0)
  ORV_STATE(QString, cloud_status_text, QStringLiteral("Verbindung wird geprüft …"))
  ORV_STATE(QString, cloud_timing_text, QString())
  ORV_STATE(QString, media_status_text, QString())
  ORV_STATE(QString, timing_text, QString())
  ORV_STATE(QStringList, timed_entry_rows, QStringList())
  ORV_STATE(QString, last_delivery_text, QString())
  ORV_STATE(QString, board_id, QString())
  ORV_STATE(QString, app_version, QString())
  ORV_STATE(bool, remote_controlled, false)
  ORV_STATE(QString, miss_proof_text, QString())
  ORV_STATE(QString, correction_text, QStringLiteral("Noch keine Web-Korrektur empfangen"))
  ORV_STATE(bool, board_running, false)
  ORV_STATE(bool, preview_only, false)
  ORV_STATE(bool, recognition_ready, false)
  ORV_STATE(bool, busy, false)
  ORV_STATE(QString, config_path, QString())
  ORV_STATE(bool, local_test, false)
  ORV_STATE(bool, needs_setup, false)
  ORV_STATE(QString, play_status_text, QStringLiteral("Kameras werden gesucht …"))
  ORV_STATE(QString, play_note_text, QString())
  // What the station did on the user's word (a reset, an answer); the window clears it after a while.
  ORV_STATE(QString, station_notice_text, QString())
  ORV_STATE(QString, engine_detail_text, QString())
  ORV_STATE(QStringList, camera_device_labels, QStringList{QStringLiteral("Kameras werden gesucht …")})
  ORV_STATE(int, camera_choice_1, 0)
  ORV_STATE(int, camera_choice_2, 0)
  ORV_STATE(int, camera_choice_3, 0)
  ORV_STATE(bool, camera_selection_saved, false)
  ORV_STATE(QString, camera_message, QStringLiteral("Kameras werden gesucht …"))
  ORV_STATE(bool, camera_advanced_open, false)
  ORV_STATE(QStringList, camera_mode_labels, QStringList{QStringLiteral("Zuerst Kameraformate laden")})
  ORV_STATE(QStringList, resolution_labels, QStringList{QStringLiteral("Formate laden")})
  ORV_STATE(int, selected_resolution, 0)
  ORV_STATE(QStringList, frame_rate_labels, QStringList{QStringLiteral("FPS laden")})
  ORV_STATE(int, selected_frame_rate, 0)
  ORV_STATE(int, selected_camera_mode, 0)
  ORV_STATE(int, camera_1_rotation, 0)
  ORV_STATE(int, camera_2_rotation, 0)
  ORV_STATE(int, camera_3_rotation, 0)
  ORV_STATE(bool, camera_1_live, false)
  ORV_STATE(bool, camera_2_live, false)
  ORV_STATE(bool, camera_3_live, false)
  ORV_STATE(QString, camera_1_fps, QStringLiteral("Noch nicht geprüft"))
  ORV_STATE(QString, camera_2_fps, QStringLiteral("Noch nicht geprüft"))
  ORV_STATE(QString, camera_3_fps, QStringLiteral("Noch nicht geprüft"))
  ORV_STATE(QString, camera_1_details, QString())
  ORV_STATE(QString, camera_2_details, QString())
  ORV_STATE(QString, camera_3_details, QString())
  ORV_IMAGE(camera_image_1)
  ORV_IMAGE(camera_image_2)
  ORV_IMAGE(camera_image_3)
  ORV_STATE(double, camera_aspect, 1.777778)
  ORV_STATE(bool, board_view, false)
  ORV_IMAGE(board_3d_image)
  ORV_STATE(bool, board_3d_available, false)
  ORV_STATE(QString, calibration_message, QStringLiteral("Starte zuerst unter Kameras die Vorschau. Entferne dann alle Pfeile."))
  ORV_STATE(bool, calibration_running, false)
  ORV_STATE(int, calibration_stage, 0)
  ORV_STATE(bool, camera_1_calibrated, false)
  ORV_STATE(bool, camera_2_calibrated, false)
  ORV_STATE(bool, camera_3_calibrated, false)
  ORV_STATE(QString, camera_1_result, QStringLiteral("Livebild"))
  ORV_STATE(QString, camera_2_result, QStringLiteral("Livebild"))
  ORV_STATE(QString, camera_3_result, QStringLiteral("Livebild"))
  ORV_IMAGE(camera_1_overlay)
  ORV_IMAGE(camera_2_overlay)
  ORV_IMAGE(camera_3_overlay)
  ORV_STATE(bool, calibration_checked, false)
  ORV_STATE(bool, board_empty_confirmed, false)
  ORV_STATE(bool, manual_calibration_mode, false)
  ORV_STATE(int, manual_camera, 0)
  ORV_STATE(bool, calibration_import_open, false)
  // The import page's path field: a path typed or chosen there; config_path changes only when
  // an import is confirmed.
  ORV_STATE(QString, import_path, QString())
  ORV_STATE(bool, calibration_imported, false)
  ORV_STATE(bool, import_references_confirmed, false)
  ORV_STATE(QString, import_message, QString())
  ORV_STATE(bool, quick_calibration_open, false)
  ORV_STATE(bool, quick_calibration_running, false)
  // Why the quick calibration cannot take its pictures yet (German); empty while it can.
  ORV_STATE(QString, quick_snapshot_wait_reason, QString())
  ORV_STATE(bool, manual_editor_open, false)
  ORV_STATE(bool, manual_correction_active, false)
  ORV_STATE(int, manual_editor_camera, 0)
  ORV_ROWS(manual_points)
  ORV_IMAGE(manual_image)
  ORV_IMAGE(manual_overlay_image)
  ORV_STATE(int, manual_image_width, 1280)
  ORV_STATE(int, manual_image_height, 720)
  ORV_STATE(QString, manual_message, QString())
  ORV_STATE(bool, manual_points_changed, false)
  ORV_STATE(QStringList, saved_calibrations, QStringList())
  ORV_STATE(int, saved_calibration_index, 0)
  ORV_STATE(int, saved_view_index, -1)
  ORV_ROWS(saved_view_rows)
  ORV_STATE(bool, saved_view_shown, false)
  ORV_STATE(bool, saved_view_complete, false)
  ORV_STATE(QString, saved_view_title, QString())
  ORV_STATE(QString, saved_view_status, QStringLiteral("Noch keine Kalibrierung geladen"))
  ORV_STATE(double, saved_view_aspect, 1.77778)
  ORV_STATE(int, round_dart_count, 0)
  ORV_STATE(int, round_points, 0)
  ORV_STATE(QString, dart_1_label, QStringLiteral("—"))
  ORV_STATE(QString, dart_2_label, QStringLiteral("—"))
  ORV_STATE(QString, dart_3_label, QStringLiteral("—"))
  ORV_STATE(QString, dart_1_status, QString())
  ORV_STATE(QString, dart_2_status, QString())
  ORV_STATE(QString, dart_3_status, QString())
  ORV_STATE(QString, round_summary_text, QStringLiteral("—"))
  ORV_STATE(QString, round_detail_text, QStringLiteral("—"))
  ORV_STATE(QString, throw_latency_text, QStringLiteral("—"))
  ORV_STATE(int, explained_dart, -1)
  ORV_STATE(QString, review_key, QString())
  ORV_STATE(QString, review_summary_text, QString())
  ORV_STATE(QString, review_counters_text, QString())
  ORV_STATE(bool, review_can_send, false)
  // Why "Trotzdem senden" cannot be used (German, translated by the banner); empty while it can.
  ORV_STATE(QString, review_send_reason, QString())
  // What "Trotzdem senden" does to a dart the game received without answering (translated); empty
  // while the held visit has none.
  ORV_STATE(QString, review_send_warning, QString())
  // A dart the game holds twice (translated sentence) and its dart id, until the user takes note
  // with review_capture(doubled_dart_key, "confirm_double"); empty while there is none.
  ORV_STATE(QString, doubled_dart_text, QString())
  ORV_STATE(QString, doubled_dart_key, QString())
  // A dart the user discarded that the game counts after all (translated sentence) and its copy's
  // transport id, until the user takes note with review_capture(discarded_dart_key,
  // "confirm_discarded"); empty while there is none.
  ORV_STATE(QString, discarded_dart_text, QString())
  ORV_STATE(QString, discarded_dart_key, QString())
  // The question whether the darts of a visit the board stopped looking at are still in it
  // (already translated); empty while there is none.
  ORV_STATE(QString, interrupted_visit_text, QString())
  // A visit the board stopped looking at waits for its decision (the station reads the board, or
  // asks): new throws wait meanwhile.
  ORV_STATE(bool, visit_decision_pending, false)
  ORV_STATE(bool, auto_start_board, true)
  ORV_STATE(bool, auto_realign, true)
  ORV_STATE(int, settle_ms, 200)
  ORV_STATE(bool, record_reports, true)
  ORV_STATE(QString, round_reports_text, QStringLiteral("Aufzeichnung startet mit dem Board"))
  // Nothing opened the round-report folder: the line under the card's button, with the folder's
  // path; empty otherwise.
  ORV_STATE(QString, round_reports_open_text, QString())
  ORV_STATE(bool, share_calibration_samples, false)
  ORV_STATE(bool, share_correction_samples, false)
  ORV_STATE(bool, adaptive_threshold, false)
  ORV_STATE(bool, dart_3d, false)
  ORV_STATE(bool, consent_required, false)
  ORV_STATE(bool, consent_checked, false)
  ORV_STATE(bool, consent_share_calibration, false)
  ORV_STATE(QString, privacy_summary, privacy_summary_text())
  ORV_STATE(QString, legal_info_text, QString())
  ORV_STATE(QString, data_request_text, QString())
  ORV_STATE(bool, update_available, false)
  ORV_STATE(bool, update_busy, false)
  ORV_STATE(bool, update_downloaded, false)
  ORV_STATE(bool, update_dialog_dismissed, false)
  ORV_STATE(bool, update_installing, false)
  ORV_STATE(QString, update_notes, QString())
  ORV_STATE(QString, update_status_text, QStringLiteral("Nach der Anmeldung wird automatisch nach Updates gesucht"))
  ORV_STATE(QString, update_version, QString())
  ORV_STATE(QString, diagnostics_file, QString())
  ORV_STATE(QString, diagnostics_message, QString())
  ORV_STATE(QString, diagnostics_warning, QString())
  ORV_ROWS(diagnostics_rows)
  ORV_STATE(bool, analysis_recording, false)
  ORV_STATE(QString, analysis_recording_text, QStringLiteral("Zusatzaufzeichnung aus"))
  ORV_STATE(int, page, 0)
  ORV_STATE(bool, setup_wizard_active, false)
  ORV_STATE(int, setup_wizard_step, 0)
  ORV_STATE(bool, app_menu_open, false)
  ORV_STATE(bool, scroll_to_bottom, false)
  ORV_STATE(int, preview_camera, -1)
  ORV_IMAGE(preview_image)
  ORV_STATE(bool, preview_image_ready, false)
  ORV_STATE(bool, preview_held, false)
  ORV_STATE(QString, preview_text, QStringLiteral("Originalbild wird geladen …"))
  ORV_STATE(bool, reset_dialog_open, false)
  ORV_STATE(bool, local_data_dialog_open, false)
  ORV_STATE(bool, account_deletion_dialog_open, false)
  ORV_STATE(QString, message_text, QString())
  ORV_STATE(bool, window_maximized, false)

  // Named by the screens that show them.
  ORV_STATE(QStringList, hit_explanations, QStringList())
  ORV_STATE(QString, connection_detail, QString())
  ORV_STATE(QString, takeover_account, QString())
  ORV_STATE(QString, takeover_detail, QString())
  ORV_STATE(bool, saved_edit_mode, false)
  ORV_STATE(bool, cameras_found, false)
  ORV_STATE(QString, camera_diagnostics_summary, QString())
  // The components of the licences folder beside the program, one "name version · licence" line
  // each (legal page); written at start-up.
  ORV_STATE(QStringList, license_rows, QStringList())
  // The UI toolkit's version, for its badge on the help page.
  ORV_STATE(QString, toolkit_version, QString::fromLatin1(qVersion()))

  // Computed.
  ORV_BINDING(bool, board_ready, false)
  ORV_BINDING(QString, board_status_text, QString())
  ORV_BINDING(QColor, board_status_color, QColor())
  ORV_BINDING(QString, board_button_text, QString())
  ORV_BINDING(int, live_camera_count, 0)
  ORV_BINDING(bool, previews_visible, false)
  ORV_BINDING(bool, live_preview_running, false)
  ORV_BINDING(bool, update_install_allowed, false)
  ORV_BINDING(bool, narrow_layout, false)
  ORV_BINDING(bool, wide_layout, false)
  ORV_BINDING(double, panel_width, 330)
  ORV_BINDING(double, title_text_x, 121)

  // The window's size in logical pixels, as the computed layout properties read it.
  Q_PROPERTY(double window_width READ window_width NOTIFY window_sizeChanged)
  Q_PROPERTY(double window_height READ window_height NOTIFY window_sizeChanged)

 public:
  explicit RootState(QObject* parent = nullptr);
  ~RootState() override;

  double window_width() const { return window_width_; }
  double window_height() const { return window_height_; }
  Q_INVOKABLE void set_window_size(double width, double height);

  // The root functions: each reads root properties and raises at most one callback.
  Q_INVOKABLE void open_camera_view(int index);
  Q_INVOKABLE void toggle_board();
  Q_INVOKABLE void confirm_camera_selection();

  // Pictures by property name, or by "<rows property>.<row>.<role>" for the pictures of a rows
  // model. A null image clears it.
  void set_image(const QString& name, const QImage& image);
  QImage image(const QString& name) const;
  QString image_url(const QString& name) const;
  std::shared_ptr<ImageStore> images() const { return images_; }

  // The rows models by property name ("manual_points", "saved_view_rows", "diagnostics_rows");
  // nullptr for another name.
  RowsModel* rows(const QString& name) const;
  QObject* rows_model(const char* name) const;
  // Whether `name` is a picture or a rows property.
  bool is_image(const QString& name) const;

  // Sets the change handlers to work: they fire for changes after this call only.
  void install_change_handlers() { handlers_installed_ = true; }

 signals:
  void window_sizeChanged();

  // Callbacks that send a command to the UI worker.
  void accept_legal(bool share_calibration_samples);
  void calibrate_all_cameras();
  void capture_empty_references();
  void change_resolution(int mode);
  void check_for_update();
  void choose_calibration_file();
  void close_quick_calibration();
  void confirm_imported_calibration(const QString& path);
  void data_request(const QString& kind);
  void download_update();
  void export_analysis();
  void export_diagnostics();
  void finish_manual_edit(bool commit);
  void hold_preview_image(bool hold);
  void import_calibration(const QString& path);
  void install_update();
  void load_saved_calibrations();
  void login(const QString& username, const QString& password);
  void logout();
  void mark_twenty(int camera, double x, double y);
  void open_calibration_for_correction(int camera);
  void open_manual_editor(int camera);
  void open_round_reports();
  void prepare_manual_calibration(int mode);
  void prepare_setup_cameras(int mode);
  void preview_manual_points();
  void reset_all();
  void reset_reference();
  void restore_session();
  void review_capture(const QString& key, const QString& action);
  void answer_interrupted_visit(const QString& action);
  void rotate_camera(int camera, int mode);
  void save_calibration();
  void save_camera_setup(int mode);
  void save_dump();
  void save_start_behaviour(bool auto_start, bool local_test);
  void search_cameras();
  void select_cameras(int first, int second, int third);
  void set_adaptive_threshold(bool enabled);
  void set_analysis_recording(bool enabled);
  void set_auto_realign(bool enabled);
  void set_dart_3d(bool enabled);
  void set_preview_camera(int index);
  void set_record_reports(bool enabled);
  void set_settle_time(int ms);
  void set_share_calibration_samples(bool enabled);
  void set_share_correction_samples(bool enabled);
  void show_diagnostics_file();
  void show_saved_calibration(int index);
  void start_board(const QString& config, bool local_test);
  void start_preview(int mode);
  void start_quick_calibration();
  void stop_board();
  void take_over_session(const QString& username, const QString& password);
  void wipe_local_data();

  // Callbacks handled on the UI thread.
  void board_view_toggled(bool enabled);
  void choose_frame_rate(int index);
  void choose_resolution(int index);
  void close_window();
  void drag_window();
  void load_legal_info();
  void minimize_window();
  void move_manual_point(int index, double x, double y);
  void open_document(const QString& name);
  void open_web_game();
  void preview_visible_changed(bool visible);
  void toggle_maximized();

  // Callbacks the root handles itself.
  void request_close();
  void request_install_update();
  void request_minimize();
  void request_toggle_maximize();

 private:
  void written(const char* name);
  void recompute();
  void on_request_install_update();

  std::shared_ptr<ImageStore> images_;
  RowsModel* manual_points_rows_;
  RowsModel* saved_view_rows_rows_;
  RowsModel* diagnostics_rows_rows_;
  double window_width_ = 960;
  double window_height_ = 540;
  bool handlers_installed_ = false;
  bool computing_ = false;
};

}  // namespace orv::main_window
