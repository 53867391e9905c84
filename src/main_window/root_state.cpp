/*
 * Holds the window's state and derives from it what the window shows: status line, button text,
 * layout flags and whether previews are visible. A change reaches written(), which first applies
 * the follow-up rules of that one property and then calls recompute(); a new window size or row
 * count goes to recompute() directly. User actions such as toggle_board() check the state and then
 * emit a signal for others to act on. Pictures sit in a shared image store and are shown by URL,
 * so set_image() has to announce a new URL itself.
 */
#include "main_window/root_state.h"

#include "ui_controller/pages.h"

#include <cstring>

namespace orv::main_window {

namespace page = ui_controller::page;
namespace {

// Stores before it signals, so a handler reads the new value; an equal value stays silent, which
// keeps recompute() cheap to call often. T is deduced from both arguments, so `value` must have
// exactly the field's type, hence 330.0 and not 330 for the panel width. The signal goes out in
// the middle of recompute(), when values further down are still the old ones.
template <typename T, typename Signal>
void update(RootState* state, T& field, const T& value, Signal changed, bool emit_changes) {
  if (field == value) return;
  field = value;
  if (emit_changes) (state->*changed)();
}

// Compares the text, since `==` on two char pointers would compare addresses.
bool is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

}  // namespace

// The pieces join into one string: only "\n" starts a new line, and a piece that ends inside a
// sentence needs its trailing space.
QString privacy_summary_text() {
  return QStringLiteral(
      "Stand 01.10.2026 · Kurzfassung für die Orvane-App. Die vollständige "
      "Datenschutzerklärung gilt ergänzend.\n"
      "\n"
      "• Kamerabilder werden nur auf diesem PC ausgewertet. An den Orvane-Server gehen nur die "
      "erkannten Treffer (Feld, Position, Zeitpunkt) für dein Spiel.\n"
      "• Für Anmeldung und Updates gehen an Orvane: dein Benutzername, deine Sitzung, eine "
      "Geräte-ID dieses PCs, die App-Version und deine IP-Adresse.\n"
      "• Kamerabilder im Web (Internetvideo) werden nur übertragen, solange du oder dein Spiel "
      "sie im Web anfordert.\n"
      "• Kalibrierbilder zur Verbesserung (freiwillig, standardmäßig aus): Nur wenn du "
      "zustimmst und die automatische Kalibrierung scheitert, gehen die drei Kalibrierbilder "
      "ohne Namen und E-Mail an Orvane. Widerruf jederzeit unter Einstellungen.\n"
      "• Diagnose-Dateien entstehen nur auf Knopfdruck und bleiben auf diesem PC, bis du sie "
      "selbst verschickst. Rundenberichte (nur Test-Konten) bleiben ebenfalls lokal.\n"
      "• Auf diesem PC gespeichert: Einstellungen, Kalibrierung und die Anmeldung (mit "
      "einem nur für dich lesbaren Schlüssel verschlüsselt). Löschen unter Hilfe › "
      "Rechtliches.\n"
      "• Deine Rechte: Auskunft und Datenexport, Berichtigung, Löschung, Einschränkung, "
      "Widerspruch und Beschwerde bei einer Datenschutz-Aufsichtsbehörde. Export und "
      "Kontolöschung kannst du direkt in der App beantragen.\n"
      "• Verantwortlich: siehe Impressum.");
}

RootState::RootState(QObject* parent)
    : QObject(parent),
      images_(std::make_shared<ImageStore>()),
      manual_points_rows_(new RowsModel({"label", "x", "y"}, this)),
      saved_view_rows_rows_(new RowsModel({"raw", "overlay", "title", "detail", "available"}, this)),
      diagnostics_rows_rows_(new RowsModel({"text", "level", "short_text", "tiny_text"}, this)) {
  auto count_changed = [this] { recompute(); };
  // Only this model is watched, because recompute() reads its row count to tell a live preview
  // from a saved view.
  connect(saved_view_rows_rows_, &RowsModel::countChanged, this, count_changed);
  connect(this, &RootState::request_minimize, this, &RootState::minimize_window);
  connect(this, &RootState::request_toggle_maximize, this, &RootState::toggle_maximized);
  connect(this, &RootState::request_close, this, &RootState::close_window);
  connect(this, &RootState::request_install_update, this, &RootState::on_request_install_update);
  computing_ = true;  // the first values are defaults, not changes
  recompute();
  computing_ = false;
}

RootState::~RootState() = default;

void RootState::set_window_size(double width, double height) {
  // The signal below goes out before recompute(), so its handlers see the new size but still the
  // old layout flags.
  if (width == window_width_ && height == window_height_) return;
  window_width_ = width;
  window_height_ = height;
  emit window_sizeChanged();
  recompute();
}

// `name` is the property that has just changed; its field already holds the new value. The rules
// below act only once handlers are installed, while the computed properties are refreshed either
// way.
void RootState::written(const char* name) {
  // Change handlers of single properties, then the computed properties.
  if (handlers_installed_) {
    if (is(name, "camera_selection_saved")) {
      // A saved selection starts the preview only in step 1 of the setup wizard on the camera
      // page; saving elsewhere starts nothing.
      if (camera_selection_saved_ && setup_wizard_active_ && setup_wizard_step_ == 1 && page_ == page::kCameras) {
        emit start_preview(selected_camera_mode_);
      }
    } else if (is(name, "board_running")) {
      // The board view can't outlast the running board. The toggle signal is emitted by hand, so
      // that listeners hear of a closing the user did not ask for.
      if (board_view_ && !board_running_) {
        write_board_view(false);
        emit board_view_toggled(false);
      }
    } else if (is(name, "calibration_import_open")) {
      // The field opens on the calibration in use until the user named another.
      if (calibration_import_open_ && import_path_.isEmpty()) write_import_path(config_path_);
    } else if (is(name, "page")) {
      if (board_view_ && page_ != page::kCameras) {
        write_board_view(false);
        emit board_view_toggled(false);
      }
    }
  }
  recompute();
}

// The order matters: board_ready_ feeds the status text and colour, and live_preview_running_
// feeds previews_visible_, so each is updated before it is read.
void RootState::recompute() {
  const bool emit_changes = !computing_ || handlers_installed_;
  // Kept from before the updates, to detect at the end whether visibility flipped.
  const bool was_visible = previews_visible_;

  const bool ready = board_running_ && recognition_ready_ && !preview_only_ && camera_1_live_ &&
                     camera_2_live_ && camera_3_live_;
  update(this, board_ready_, ready, &RootState::board_readyChanged, emit_changes);

  QString status;
  QColor colour;
  if (board_running_) {
    const bool cameras_live = camera_1_live_ && camera_2_live_ && camera_3_live_;
    // The first match wins, so an open question hides a full round. With three darts and all
    // cameras live the line asks to pull them; with three darts and one camera down, board_ready_
    // is false and the line falls through to the check text.
    if (preview_only_) {
      status = QStringLiteral("Kameravorschau");
    } else if (!interrupted_visit_text_.isEmpty()) {
      // New throws wait for the answer to the banner's question.
      status = QStringLiteral("Frage oben beantworten · neue Würfe warten");
    } else if (visit_decision_pending_) {
      status = QStringLiteral("Board wird geprüft …");
    } else if (round_dart_count_ >= 3 && cameras_live) {
      // A full round: the recognition waits for the darts to be pulled, so it is not ready for a
      // next throw, and the line says what to do.
      status = QStringLiteral("Runde voll · Pfeile ziehen");
    } else if (board_ready_) {
      status = QStringLiteral("Bereit · wirf!");
    } else {
      status = QStringLiteral("Board wird geprüft …");
    }
    const bool throws_wait = !interrupted_visit_text_.isEmpty() || visit_decision_pending_;
    // Green means that a dart may be thrown now. With board_ready_ true and 2 darts it is green;
    // at 3 darts, or while a question or decision is open, it turns to the waiting colour.
    colour = board_ready_ && round_dart_count_ < 3 && !throws_wait ? QColor(0x79, 0xef, 0xb6) : QColor(0xf5, 0xc2, 0x9a);
  } else {
    status = config_path_.isEmpty() ? QStringLiteral("Board noch nicht eingerichtet")
                                    : QStringLiteral("Board angehalten");
    colour = QColor(0x8e, 0x98, 0xaa);
  }
  update(this, board_status_text_, status, &RootState::board_status_textChanged, emit_changes);
  update(this, board_status_color_, colour, &RootState::board_status_colorChanged, emit_changes);

  QString button;
  if (board_running_) {
    button = QStringLiteral("Board stoppen");
  } else if (busy_) {
    button = QStringLiteral("Wird vorbereitet …");
  } else {
    button = config_path_.isEmpty() ? QStringLiteral("Board einrichten") : QStringLiteral("Board starten");
  }
  update(this, board_button_text_, button, &RootState::board_button_textChanged, emit_changes);

  const int live = int(camera_1_live_) + int(camera_2_live_) + int(camera_3_live_);
  update(this, live_camera_count_, live, &RootState::live_camera_countChanged, emit_changes);
  // A running board counts as a live preview in preview-only mode or while there are no saved
  // rows; one saved row is enough to end it otherwise.
  const bool live_preview = board_running_ && (preview_only_ || saved_view_rows_rows_->count() == 0);
  update(this, live_preview_running_, live_preview, &RootState::live_preview_runningChanged, emit_changes);

  bool visible = false;
  // Previews need a signed-in user and a running board, and then one place that shows them: the
  // camera page with live pictures or the board view, the calibration page, the wizard, the quick
  // calibration or an enlarged camera (index 0 or higher).
  if (signed_in_ && board_running_) {
    visible = (page_ == page::kCameras && (live_preview_running_ || board_view_)) || page_ == page::kCalibration ||
              setup_wizard_active_ || quick_calibration_open_ || preview_camera_ >= 0;
  }
  update(this, previews_visible_, visible, &RootState::previews_visibleChanged, emit_changes);

  // A running board alone does not block an update, but a single dart in the current round does,
  // as do setup, calibration, editing, remote control and other work in progress.
  const bool install = signed_in_ && !consent_required_ && !needs_setup_ && !setup_wizard_active_ &&
                       !quick_calibration_open_ && !manual_editor_open_ && !remote_controlled_ &&
                       round_dart_count_ == 0 && !busy_ && !update_busy_ && !update_installing_;
  update(this, update_install_allowed_, install, &RootState::update_install_allowedChanged, emit_changes);

  // The three limits differ: a window 950 wide is neither narrow nor wide and has the 330 panel,
  // 980 by 700 is wide but keeps 330, and from 1000 on the panel is 540.
  update(this, narrow_layout_, window_width_ < 900, &RootState::narrow_layoutChanged, emit_changes);
  update(this, wide_layout_, window_width_ >= 980 && window_width_ > window_height_,
         &RootState::wide_layoutChanged, emit_changes);
  update(this, panel_width_, window_width_ < 1000 ? 330.0 : 540.0, &RootState::panel_widthChanged,
         emit_changes);
  update(this, title_text_x_, (window_width_ - (window_width_ - 242)) / 2, &RootState::title_text_xChanged,
         emit_changes);

  // Emitted last, so that listeners find every computed value up to date, and only when visibility
  // really flipped.
  if (handlers_installed_ && previews_visible_ != was_visible) {
    emit preview_visible_changed(previews_visible_);
  }
}

void RootState::open_camera_view(int index) {
  // With a live preview the click enlarges that camera; otherwise it opens the saved row for
  // correction, which needs an existing and available row, a complete saved view and no work in
  // progress.
  if (live_preview_running_) {
    write_preview_camera(index);
    emit set_preview_camera(index);
    return;
  }
  if (index < 0 || index >= saved_view_rows_rows_->count()) return;
  const QVariantMap row = saved_view_rows_rows_->get(index);
  if (!row.value(QStringLiteral("available")).toBool() || !saved_view_complete_ || busy_) return;
  emit open_calibration_for_correction(index);
}

void RootState::toggle_board() {
  if (board_running_) {
    emit stop_board();
    return;
  }
  // Without a calibration path there is nothing to start, so the button leads into the setup
  // wizard at step 0 instead.
  if (config_path_.isEmpty()) {
    write_setup_wizard_active(true);
    write_setup_wizard_step(0);
    write_page(page::kSetupIntro);
    return;
  }
  emit start_board(config_path_, local_test_);
}

void RootState::confirm_camera_selection() {
  // Cleared before the checks, so a rejected choice also leaves the selection unsaved. Three
  // different positive numbers are needed: 1, 2, 3 is sent on, while 1, 2, 2 or a 0 ends here
  // silently.
  write_camera_selection_saved(false);
  const int a = camera_choice_1_, b = camera_choice_2_, c = camera_choice_3_;
  if (a <= 0 || b <= 0 || c <= 0) return;
  if (a == b || a == c || b == c) return;
  emit select_cameras(a, b, c);
}

void RootState::on_request_install_update() {
  if (!(update_available_ && update_downloaded_ && update_install_allowed_)) return;
  // Set before the signal, so its handlers already see the installation under way; recompute()
  // refuses update_install_allowed_ while it is set.
  write_update_installing(true);
  emit install_update();
}

void RootState::set_image(const QString& name, const QImage& image) {
  // The URL before and after the store tells whether there is anything to announce.
  const QString before = images_->url(name);
  const QString after = images_->put(name, image);
  if (before == after) return;
  const qsizetype dot = name.indexOf(QLatin1Char('.'));
  if (dot > 0) {
    // A picture of a rows model: its row's cell holds the URL.
    const QStringList parts = name.split(QLatin1Char('.'));
    // "saved_view_rows.1.raw" splits into model, row 1 and role "raw". An unknown model or another
    // number of parts changes no cell.
    if (RowsModel* model = rows(parts.value(0)); model != nullptr && parts.size() == 3) {
      model->set_cell(parts[1].toInt(), parts[2].toLatin1(), after);
    }
    return;
  }
  // A plain name such as "camera_image_1" is turned into its signal "camera_image_1Changed()" and
  // looked up at run time. A name without such a signal is stored but announced to nobody, so a
  // renamed property fails silently here.
  const QByteArray signal = name.toLatin1() + "Changed()";
  const int method = metaObject()->indexOfSignal(signal.constData());
  if (method >= 0) metaObject()->method(method).invoke(this, Qt::DirectConnection);
}

QImage RootState::image(const QString& name) const { return images_->get(name); }

QString RootState::image_url(const QString& name) const { return images_->url(name); }

// Other names give nullptr, which set_image() relies on to skip unknown models.
RowsModel* RootState::rows(const QString& name) const {
  if (name == QLatin1String("manual_points")) return manual_points_rows_;
  if (name == QLatin1String("saved_view_rows")) return saved_view_rows_rows_;
  if (name == QLatin1String("diagnostics_rows")) return diagnostics_rows_rows_;
  return nullptr;
}

QObject* RootState::rows_model(const char* name) const { return rows(QString::fromLatin1(name)); }

// Matches whole names of single pictures only; a row's picture such as "saved_view_rows.0.raw"
// gives false.
bool RootState::is_image(const QString& name) const {
  static const QStringList names = {
      QStringLiteral("camera_image_1"),  QStringLiteral("camera_image_2"),
      QStringLiteral("camera_image_3"),  QStringLiteral("board_3d_image"),
      QStringLiteral("camera_1_overlay"), QStringLiteral("camera_2_overlay"),
      QStringLiteral("camera_3_overlay"), QStringLiteral("manual_image"),
      QStringLiteral("manual_overlay_image"), QStringLiteral("preview_image")};
  return names.contains(name);
}

}  // namespace orv::main_window
