/*
 * Puts the window into prepared states and drives it on timers, for layout snapshots, a check of
 * the window controls, smoke runs, an automatic sign-in and pictures of the play page. The work
 * goes mainly through the window's RootState, whose properties are written and whose signals are
 * emitted or followed. run_layout_preview and run_window_check run the event loop themselves and
 * return the outcome, while the arm_ functions only set up timers or connections and leave the
 * loop to their caller. Closures that use the window hold it through a QPointer, because they can
 * run after it is gone.
 */
#include "main_window/preview_modes.h"

#include "core/files.h"
#include "diagnostics/camera_diagnostics.h"
#include "localization/localization.h"
#include "localization/text.h"
#include "main_window/main_window.h"
#include "main_window/window_adapter.h"
#include "migration/import.h"
#include "ui_controller/capture_review.h"
#include "ui_controller/interrupted_visit.h"
#include "ui_controller/pages.h"
#include "ui_controller/status_updates.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <fmt/format.h>

#include <array>
#include <memory>
#include <set>
#include <utility>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace orv::main_window {
namespace {

constexpr int kPreviewSnapshotMs = 600;
constexpr int kWindowCheckStepMs = 300;
constexpr int kSmokeSelectionMs = 800;
constexpr int kSmokeRunMs = 3000;
constexpr int kSignInCheckMs = 200;
constexpr int kSignInPressMs = 800;      // the filled page stays in view this long
constexpr int kPictureSettleMs = 700;    // the dart cards' colour and figure animations end sooner
// The one non-empty dart status that does not count as a verdict. follow_play_round compares the
// whole text, so it must match the status the play page gets, character for character.
constexpr const char* kAwaitingVerdict = "Wartet auf Cloud";

constexpr const char* kImprintFixture =
    "Orvane GmbH · Musterstraße 12 · 10115 Berlin\n"
    "Geschäftsführung: Erika Beispiel · Amtsgericht Berlin HRB 000000\n"
    "Kontakt: support@orvane.example\n"
    "Kleinunternehmer im Sinne von § 19 UStG: Es wird keine Umsatzsteuer ausgewiesen.";

QString tr(const std::string& german) {
  return QString::fromStdString(localization::tr(german));
}

void set_rows(RootState& state, const char* name, QList<QVariantMap> rows) {
  state.rows(QString::fromLatin1(name))->set_rows(rows);
}

// The camera-mode fixture: 640 × 480 at 30, 800 × 600 at 25 and at 30 fps, all MJPG, the last
// one selected.
void apply_mode_fixture(RootState& state) {
  state.write_resolution_labels({QStringLiteral("640 × 480"), QStringLiteral("800 × 600")});
  state.write_frame_rate_labels({QStringLiteral("25 FPS · MJPG"), QStringLiteral("30 FPS · MJPG")});
  state.write_selected_resolution(1);
  state.write_selected_frame_rate(1);
  // The three selections must agree. They count from zero: resolution 1 is 800 × 600, frame rate 1
  // is 30 FPS, and in the flat list of three modes that pair is number 2.
  state.write_selected_camera_mode(2);
}

// The first visible item named `name` below the window's content.
QQuickItem* visible_item(MainWindow& window, const QString& name) {
  // A breadth-first search: the vector is both the queue and the list of visited items. It grows
  // inside the loop, so it is walked by index; push_back may move the storage and invalidate
  // iterators.
  std::vector<QQuickItem*> items{window.window().contentItem()};
  for (std::size_t i = 0; i < items.size(); ++i) {
    QQuickItem* item = items[i];
    // isVisible is also false when an ancestor is hidden, so an item on a hidden page is passed
    // over even if its own visible property was set to true.
    if (item->objectName() == name && item->isVisible()) return item;
    for (QQuickItem* child : item->childItems()) items.push_back(child);
  }
  return nullptr;
}

// The play page's pictures: the round being shown and the darts whose picture is taken or due.
struct PlayPictures {
  std::filesystem::path folder;
  // Counted here from 1 by watching the dart count fall; it is not a number the game supplies.
  int round = 1;
  int last_count = 0;
  // Pairs of round and dart. An entry is made when the picture is scheduled, not when it is saved.
  std::set<std::pair<int, int>> taken;
};

// Saves one picture as a PNG with a JSON file of the same stem, such as round-2-dart-3.png and
// round-2-dart-3.json. The JSON holds the round, the dart that caused the picture, and label,
// verdict and place of all three cards. It is written last and only if the PNG was written, so a
// new JSON file implies its picture is there. Must run on the UI thread, since it reads the window
// and its state.
core::Status save_play_picture(MainWindow& window, const std::filesystem::path& folder, int round, int dart) {
  const QImage picture = window.snapshot();
  if (picture.isNull()) return core::Error("the window gave no picture");
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!picture.save(&buffer, "PNG")) return core::Error("the picture could not be encoded");
  RootState& s = window.state();
  const std::array<QString, 3> labels = {s.dart_1_label(), s.dart_2_label(), s.dart_3_label()};
  const std::array<QString, 3> verdicts = {s.dart_1_status(), s.dart_2_status(), s.dart_3_status()};
  core::json::Json cards = core::json::Json::array();
  for (int n = 1; n <= 3; ++n) {
    core::json::Json card = {{"dart", n},
                             {"label", labels[n - 1].toStdString()},
                             {"verdict", verdicts[n - 1].toStdString()}};
    // A card that is not visible keeps its label and verdict but has no "rect" entry, so a reader
    // of the JSON must expect it to be absent.
    if (QQuickItem* item = visible_item(window, QStringLiteral("dart_card_%1").arg(n))) {
      // The rectangle is mapped from the card's own coordinates to those of the scene and rounded
      // to whole units; without the mapping each card would report 0, 0 as its place.
      const QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
      card["rect"] = {qRound(rect.x()), qRound(rect.y()), qRound(rect.width()), qRound(rect.height())};
    }
    cards.push_back(std::move(card));
  }
  const core::json::Json about = {{"round", round},
                                  {"dart", dart},
                                  {"dart_count", s.round_dart_count()},
                                  {"points", s.round_points()},
                                  {"width", picture.width()},
                                  {"height", picture.height()},
                                  {"cards", std::move(cards)}};
  const std::string stem = fmt::format("round-{}-dart-{}", round, dart);
  // The size is passed explicitly because PNG data contains zero bytes, at which a string built
  // from the pointer alone would end.
  if (core::Status written = core::write_file_atomic(folder / (stem + ".png"), std::string(png.constData(), png.size()));
      !written.ok()) {
    return written;
  }
  return core::write_file_atomic(folder / (stem + ".json"), core::json::write_compact(about) + "\n");
}

// Follows the round display: a dart whose card shows the game's verdict gets its picture once the
// card has settled.
void follow_play_round(MainWindow& window, const std::shared_ptr<PlayPictures>& pictures) {
  RootState& s = window.state();
  const int count = s.round_dart_count();
  // A falling count marks the next round: 3 to 0 raises the round by one, 0 to 1 leaves it. Any
  // fall counts, whatever its size.
  if (count < pictures->last_count) ++pictures->round;
  pictures->last_count = count;
  // The counting above comes before this return on purpose of order: rounds keep advancing while
  // another page is shown. Verdicts present when page 0 returns are picked up then, because
  // pageChanged also leads here.
  if (!s.signed_in() || s.page() != 0) return;
  const std::array<QString, 3> verdicts = {s.dart_1_status(), s.dart_2_status(), s.dart_3_status()};
  for (int dart = 1; dart <= std::min(count, 3); ++dart) {
    const QString& verdict = verdicts[dart - 1];
    if (verdict.isEmpty() || verdict == QLatin1String(kAwaitingVerdict)) continue;
    const int round = pictures->round;
    // Several signals can arrive for one verdict, and each looks at all darts again. insert
    // reports false for a known pair, so dart 1 of round 2 is scheduled once, also while its timer
    // is still waiting; a failed save is not repeated.
    if (!pictures->taken.insert({round, dart}).second) continue;
    QPointer<MainWindow> weak(&window);
    // Round and dart are captured by value, so the file name stays right if the round moves on
    // before the timer fires. With the window as context, Qt drops the call when the window is
    // destroyed.
    QTimer::singleShot(kPictureSettleMs, &window, [weak, pictures, round, dart] {
      if (!weak) return;
      if (core::Status saved = save_play_picture(*weak, pictures->folder, round, dart); !saved.ok()) {
        std::fprintf(stderr, "play picture: %s\n", saved.error().full().c_str());
      }
    });
  }
}

// The camera diagnostics of a station whose second camera runs at 17 of 30 fps: the five chips
// and their advice through the worker's own update, and each camera's two lines.
void apply_diagnostics_fixture(RootState& state) {
  diagnostics::CameraDiagnosticsInput input;
  input.server_latency_ms = 38;
  input.detection_ms = 42.0;
  input.transmission_ms = 118;
  input.cpu_percent = 21.0;
  input.memory_percent = 54.0;
  input.server_connected = true;
  input.cameras_active = true;
  // One camera is added per value. All request 30 fps, so the 17 makes the second one the slow
  // camera while the other fields stay equal.
  for (const double fps : {30.0, 17.0, 30.0}) {
    input.cameras.push_back({{"delivering", true},
                             {"requested_fps", 30},
                             {"recent_fps", fps},
                             {"state", "Kamera aktiv"},
                             {"frame_age_ms", 21.0},
                             {"usb_device", "USB 046D:0825"},
                             {"reported_width", 1280},
                             {"reported_height", 720},
                             {"codec", "MJPG"}});
  }
  const diagnostics::CameraDiagnostics shown = diagnostics::camera_diagnostics_text(input, false);
  RootStateView view(state, {});
  // The texts come from the same functions that serve real measurements, so a change of wording or
  // thresholds there shows in the preview without touching this fixture.
  ui_controller::ui_status::camera_diagnostics(view, shown);
  state.write_camera_diagnostics_summary(QString::fromStdString(shown.top_issue));
  const char* const fps_lines[] = {"camera_1_fps", "camera_2_fps", "camera_3_fps"};
  const char* const detail_lines[] = {"camera_1_details", "camera_2_details", "camera_3_details"};
  for (std::size_t i = 0; i < input.cameras.size(); ++i) {
    view.set(fps_lines[i], diagnostics::camera_fps_line(input.cameras[i]));
    view.set(detail_lines[i], diagnostics::camera_details_line(input.cameras[i]));
  }
}

}  // namespace

// Fills the state in layers: a signed-in base first, then the picture and saved view, then one
// block per switch. Blocks may write the same property and the later one wins, so their order is
// part of the result: with --first and --step4 the wizard ends on step 3, not 1. The only errors
// come from the saved view file.
core::Status apply_preview_fixture(MainWindow& window, const PreviewOptions& o,
                                   const std::function<void(const core::json::Json&)>& show_saved_view) {
  RootState& s = window.state();
  window.window().resize(qRound(o.width), qRound(o.height));

  s.write_signed_in(true);
  s.write_user_name(QStringLiteral("Board1 · Layoutprüfung"));
  s.write_page(o.page);
  s.write_camera_device_labels({QStringLiteral("Kamera auswählen"), QStringLiteral("USB Kamera · 1920 × 1080")});
  s.write_camera_mode_labels({QStringLiteral("800 × 600 · 30 FPS · MJPEG")});
  apply_mode_fixture(s);
  s.write_scroll_to_bottom(o.bottom);
  s.write_camera_selection_saved(true);
  s.write_cameras_found(true);
  s.write_update_available(!o.no_update);
  s.write_update_version(QStringLiteral("0.55.33"));
  s.write_manual_editor_open(o.manual);
  set_rows(s, "manual_points",
           {{{"label", QStringLiteral("20 / 1")}, {"x", 0.5}, {"y", 0.18}},
            {{"label", QStringLiteral("6 / 10")}, {"x", 0.82}, {"y", 0.5}},
            {{"label", QStringLiteral("3 / 19")}, {"x", 0.5}, {"y", 0.82}},
            {{"label", QStringLiteral("11 / 14")}, {"x", 0.18}, {"y", 0.5}}});

  if (o.image) {
    QImage picture(QString::fromStdString(*o.image));
    // A file that Qt cannot load gives a null image; the preview then goes on without pictures and
    // preview_image_ready is not set here.
    if (!picture.isNull()) {
      for (const char* name : {"camera_image_1", "camera_image_2", "camera_image_3", "manual_image", "preview_image"}) {
        s.set_image(QString::fromLatin1(name), picture);
      }
      s.write_preview_image_ready(true);
      s.write_manual_image_width(800);
      s.write_manual_image_height(600);
      // The division is done in float and then widened, so the property gets about 1.33333337. The
      // ratio is that of the 800 × 600 set above, whatever the size of the loaded picture.
      s.write_camera_aspect(static_cast<double>(4.0f / 3.0f));
    }
  }
  if (o.saved_view) {
    // A file that cannot be read or parsed ends the function here: the base state above stays
    // written and none of the switches below is applied.
    auto text = core::read_file(*o.saved_view, 16u << 20);
    if (!text.ok()) return text.error();
    auto summary = core::json::parse(*text);
    if (!summary.ok()) return summary.error();
    // The callback may be empty; calling an empty std::function would throw.
    if (show_saved_view) show_saved_view(*summary);
  }

  if (o.saved_edit) s.write_saved_edit_mode(true);
  if (o.running) s.write_board_running(true);
  if (o.downloaded) s.write_update_downloaded(true);
  if (o.installing) s.write_update_installing(true);
  if (o.updated) {
    // An Options with only the version set goes through update_notice, so the preview shows the
    // same sentence as a run started with --updated=.
    Options updated;
    updated.updated_version = "0.55.114";
    s.write_message_text(QString::fromStdString(update_notice(updated).value_or("")));
  }
  if (o.quick) s.write_quick_calibration_open(true);
  if (o.admin) s.write_admin_account(true);
  // An administrator is shown with an account id as well, so --admin alone is enough for both.
  if (o.reporter || o.admin) s.write_account_id_present(true);
  // The values belong together: T20 is 60 and S19 is 19, which makes the 79 points, and two
  // labelled darts match the count of 2.
  if (o.demo) {
    s.write_dart_1_label(QStringLiteral("T20"));
    s.write_dart_2_label(QStringLiteral("S19"));
    s.write_dart_1_status(QStringLiteral("Cloud bestätigt"));
    s.write_dart_2_status(QStringLiteral("Cloud bestätigt"));
    s.write_round_dart_count(2);
    s.write_round_points(79);
    s.write_throw_latency_text(QStringLiteral("0,34 s"));
    s.write_camera_1_live(true);
    s.write_camera_2_live(true);
    s.write_camera_3_live(true);
    s.write_recognition_ready(true);
    s.write_web_game_synced(true);
    s.write_cloud_connected(true);
    s.write_config_path(QStringLiteral("demo"));
    s.write_play_status_text(QStringLiteral("Bereit für deinen nächsten Wurf"));
  }
  if (o.transport_review) {
    // A visit of game 219508's round 4957 while the game is in the next turn, with a dart the
    // game received without answering and one it refused late, a dart it holds twice and a
    // discarded dart it counts, through the worker's own reading of the review.
    const core::json::Json copy_a = {{"dart_number", 2}, {"game", "219508"}, {"turn", {1, 1, 4950, 0}}};
    // The two copies share the game but differ in dart number and turn (4950 and 4956), which
    // makes them two places for the same dart.
    const core::json::Json copy_b = {{"dart_number", 1}, {"game", "219508"}, {"turn", {1, 1, 4956, 0}}};
    // Turn 4957 is the bound one and 4958 the current one, so the visit is one turn behind. Both
    // missing fields have their explanation in the same entry: S20 is listed as received without
    // an answer, D5 as refused with turn_over. Keep these lists consistent when changing a field.
    const core::json::Json review = {
        {"requires_review", true},
        {"can_send", false},
        {"counters",
         {{"held_context_changed_total", 3}, {"held_context_changed_open", 3}, {"rejected_takeouts_total", 2}}},
        {"doubled", core::json::Json::array({{{"dart_id", "fixture:190:2"},
                                              {"field", "S13"},
                                              {"copies", core::json::Json::array({copy_a, copy_b})}}})},
        {"discarded_counted", core::json::Json::array({{{"dart_id", "fixture:185:3"},
                                                        {"field", "T19"},
                                                        {"transport_id", "fixture-copy-185-3"},
                                                        {"dart_number", 3},
                                                        {"game", "219508"},
                                                        {"turn", {1, 1, 4940, 0}}}})},
        {"reviews", core::json::Json::array({{{"key", "fixture:199"},
                                              {"reason", "CLOUD_DART_COUNT_UNKNOWN"},
                                              {"bound_game", "219508"},
                                              {"bound_turn", {1, 1, 4957, 0}},
                                              {"current_game", "219508"},
                                              {"current_turn", {1, 1, 4958, 0}},
                                              {"not_in_game", {"S20", "D5"}},
                                              {"received_unanswered", {"S20"}},
                                              {"refused", core::json::Json::array(
                                                              {{{"field", "D5"}, {"reason", "turn_over"}}})}}})}};
    // One review document feeds all three displays, each through its own reader, so the fixture
    // has to keep the key names those readers expect.
    RootStateView view(s, {});
    ui_controller::ui_status::capture_review(view, ui_controller::capture_review(review, core::json::Json::array()));
    ui_controller::ui_status::doubled_dart(view, ui_controller::doubled_dart(review));
    ui_controller::ui_status::discarded_dart(view, ui_controller::discarded_dart(review));
  }
  if (o.login) {
    // A returning user's sign-in page: the stored session can be checked again.
    s.write_signed_in(false);
    s.write_session_stored(true);
  }
  if (o.first) {
    s.write_needs_setup(true);
    s.write_setup_wizard_active(true);
    s.write_setup_wizard_step(1);
    s.write_board_running(true);
    s.write_preview_only(true);
    s.write_camera_selection_saved(true);
    s.write_camera_1_live(true);
    s.write_camera_2_live(true);
    s.write_camera_3_live(true);
  }
  if (o.step4 || o.recal) {
    // --step4 shows the step as part of the first setup, --recal as a repeat on a board already
    // set up. With both given, needs_setup is false.
    s.write_needs_setup(!o.recal);
    s.write_setup_wizard_active(true);
    s.write_setup_wizard_step(3);
    // Replaces the page chosen with --page, which was written at the start.
    s.write_page(ui_controller::page::kCalibration);
    s.write_board_running(true);
    s.write_preview_only(true);
    s.write_calibration_running(true);
    s.write_camera_1_calibrated(true);
    s.write_camera_2_calibrated(true);
    s.write_camera_3_calibrated(false);
    s.write_camera_1_result(QStringLiteral("Spinne & 20 erkannt"));
    s.write_camera_2_result(QStringLiteral("Spinne & 20 erkannt"));
    s.write_camera_3_result(QStringLiteral("20 nicht sicher · Bild anklicken und korrigieren"));
    s.write_board_empty_confirmed(true);
    // Counts from zero: 2 is the camera that the result and the message call Kamera 3, the one
    // left uncalibrated above.
    s.write_manual_camera(2);
    s.write_calibration_message(QStringLiteral("Kamera 3: 20 nicht sicher erkannt · Bild anklicken und korrigieren."));
    // Read back from the state after the --image block, so a loaded picture serves as the overlay
    // of all three cameras.
    const QImage first = s.image(QStringLiteral("camera_image_1"));
    for (const char* name : {"camera_1_overlay", "camera_2_overlay", "camera_3_overlay"}) {
      s.set_image(QString::fromLatin1(name), first);
    }
  }
  if (o.import_page) {
    // The import page after a refused file, while the board runs.
    s.write_page(ui_controller::page::kCalibration);
    s.write_calibration_import_open(true);
    s.write_board_running(true);
    s.write_import_path(QStringLiteral("/home/anna/Kalibrierungen/fehlt.json"));
    s.write_import_message(QString::fromUtf8(migration::kUnreadableImport));
  }
  if (o.interrupted) {
    // The question is built from a visit in state "ask" whose dart count matches its two fields,
    // and is then translated; the property takes finished text.
    s.write_interrupted_visit_text(tr(ui_controller::interrupted_visit_question(
        {{"state", "ask"}, {"darts", 2}, {"fields", core::json::Json::array({"T20", "S19"})}})));
  }
  if (o.consent) s.write_consent_required(true);
  if (o.diagnostics) apply_diagnostics_fixture(s);
  s.write_legal_info_text(QString::fromUtf8(kImprintFixture));
  // Stands last among the blocks that write signed_in, so the sign-in page appears whatever was
  // set before.
  if (o.takeover) {
    s.write_signed_in(false);
    s.write_takeover_available(true);
    s.write_takeover_account(QStringLiteral("Pemmick"));
    s.write_takeover_detail(QStringLiteral("••••••••"));
    s.write_login_message(QStringLiteral(
        "Orvane ist noch auf einem anderen Board-PC oder Gerät angemeldet. Du kannst die Sitzung "
        "dort beenden und dich hier anmelden."));
  }
  return {};
}

// Applies the fixture, lets the event loop run for 600 ms so that the screens can take up the new
// state, then writes the picture to `target` and quits. A fixture error returns before the loop
// starts.
core::Status run_layout_preview(MainWindow& window, const PreviewOptions& options,
                                const std::filesystem::path& target,
                                const std::function<void(const core::json::Json&)>& show_saved_view) {
  if (core::Status fixture = apply_preview_fixture(window, options, show_saved_view); !fixture.ok()) {
    return fixture;
  }
  core::Status written;
  QPointer<MainWindow> weak(&window);
  QTimer::singleShot(kPreviewSnapshotMs, [weak, target, &written] {
    if (MainWindow* w = weak.data()) {
      const QImage picture = w->snapshot();
      if (!picture.isNull()) {
        if (core::Status saved = write_ppm(picture, target); !saved.ok()) {
          written = core::Error("layout snapshot", saved.error());
        }
      }
    }
    // Outside the window test, so the loop also ends when the window is gone or the file could not
    // be written.
    QCoreApplication::quit();
  });
  const int code = QCoreApplication::exec();
  // A write error is returned before the loop's exit code is looked at, because it says more about
  // what went wrong.
  if (!written.ok()) return written;
  if (code != 0) return core::Error("the event loop ended with status " + std::to_string(code));
  return {};
}

// Walks the window through its states in steps of 300 ms, since the window system applies a change
// only some time after the request: maximise, check and minimise, check and restore, check and
// close. It emits the same signals as the screens' buttons, so wire_window_controls must have run
// before; otherwise the first check finds the window not maximised and fails.
core::Status run_window_check(MainWindow& window) {
  core::Status result;
  QPointer<MainWindow> weak(&window);
  // Holds `result` by reference, and the nested closures copy that reference. It stays valid while
  // exec() below blocks this function.
  auto fail = [&result](const char* text) {
    result = core::Error(text);
    QCoreApplication::exit(1);
  };
  // Dereferences the window without a test, so each step checks `weak` before calling it or
  // `minimized`.
  auto maximized = [weak] { return (weak->window().windowStates() & Qt::WindowMaximized) != 0; };
  auto minimized = [weak] { return (weak->window().windowStates() & Qt::WindowMinimized) != 0; };
  QTimer::singleShot(kWindowCheckStepMs, [=] {
    if (!weak) return;
    emit weak->state().toggle_maximized();
    QTimer::singleShot(kWindowCheckStepMs, [=] {
      if (!weak) return;
      if (!maximized()) return fail("assertion failed: a.window().is_maximized()");
      // The second toggle takes back the maximising before the window is minimised, so that it
      // should come back at normal size.
      emit weak->state().toggle_maximized();
      emit weak->state().minimize_window();
      QTimer::singleShot(kWindowCheckStepMs, [=] {
        if (!weak) return;
        if (!minimized()) return fail("assertion failed: a.window().is_minimized()");
        // Clears only the minimised bit and keeps the others. A maximised bit left over from
        // before would therefore survive and be caught by the next check.
        weak->window().setWindowStates(weak->window().windowStates() & ~Qt::WindowMinimized);
        QTimer::singleShot(kWindowCheckStepMs, [=] {
          if (!weak) return;
          if (maximized()) return fail("assertion failed: !a.window().is_maximized()");
          if (minimized()) return fail("assertion failed: !a.window().is_minimized()");
          emit weak->state().close_window();
        });
      });
    });
  });
  // The exit code is not needed: `result` stays successful unless `fail` replaced it with an
  // error.
  QCoreApplication::exec();
  return result;
}

// Only arms the run; the caller has to run the event loop. The camera selection comes at 800 ms
// and the end at 3000 ms, which leaves 2200 ms for the selection to take effect before the
// picture.
void arm_smoke_run(MainWindow& window, const Options& options) {
  QPointer<MainWindow> weak(&window);
  if (options.smoke_camera_selection) {
    QTimer::singleShot(kSmokeSelectionMs, [weak] {
      if (!weak) return;
      RootState& s = weak->state();
      s.write_camera_choice_1(1);
      s.write_camera_choice_2(2);
      s.write_camera_choice_3(3);
      // Emitted after the three writes, so whoever handles the signal finds the same choices in
      // the state as in the arguments.
      emit s.select_cameras(1, 2, 3);
    });
  }
  if (auto page = smoke_page(options)) window.state().write_page(*page);
  QTimer::singleShot(kSmokeRunMs, [weak] {
    // The environment variable names the picture's file. Without it the run takes no picture and
    // still quits at this point; a failed picture is reported on stderr only.
    const char* target = std::getenv("ORVANE_SMOKE_IMAGE");
    if (target != nullptr && weak) {
      const QImage picture = weak->snapshot();
      core::Status saved = picture.isNull() ? core::Status(core::Error("the window gave no picture"))
                                            : write_ppm(picture, target);
      if (!saved.ok()) std::fprintf(stderr, "snapshot: %s\n", saved.error().full().c_str());
    }
    QCoreApplication::quit();
  });
}

}  // namespace orv::main_window

namespace orv::main_window {

// Polls every 200 ms until the sign-in page can be used, fills it once and presses its button 800
// ms later. The timer belongs to the window, so the polling ends with it at the latest.
void arm_sign_in(MainWindow& window, std::string user, std::string password) {
  QPointer<MainWindow> weak(&window);
  auto* check = new QTimer(&window);
  check->setInterval(kSignInCheckMs);
  QObject::connect(check, &QTimer::timeout, &window,
                   [weak, check, user = std::move(user), password = std::move(password)]() mutable {
                     if (!weak) return;
                     RootState& s = weak->state();
                     // Already signed in, for example through a stored session: nothing is typed
                     // and the polling ends.
                     if (s.signed_in()) {
                       check->stop();
                       password.assign(password.size(), '\0');
                       return;
                     }
                     QQuickItem* area = visible_item(*weak, QStringLiteral("login_page"));
                     // Not ready yet, so the timer keeps running and the next tick looks again.
                     // The parent is required because sign_in is called on it, not on the
                     // login_page item itself.
                     if (s.login_busy() || area == nullptr || area->parentItem() == nullptr) return;
                     // Stopped before filling the page, so there is one attempt only; a refused
                     // sign-in is not tried again.
                     check->stop();
                     s.write_username_text(QString::fromStdString(user));
                     s.write_password_text(QString::fromStdString(password));
                     // The closure lives as long as the timer, which stays with the window after
                     // stopping, so its copy of the password is overwritten once the page has the
                     // text.
                     password.assign(password.size(), '\0');
                     QPointer<QQuickItem> page(area->parentItem());
                     QTimer::singleShot(kSignInPressMs, &*weak, [page] {
                       // The page can be unloaded during the 800 ms; the QPointer is then null and
                       // no press happens. sign_in is looked up by name, so renaming it in the
                       // screen breaks this call without a compile error.
                       if (page) QMetaObject::invokeMethod(page.data(), "sign_in");
                     });
                   });
  check->start();
}

void arm_play_pictures(MainWindow& window, std::filesystem::path folder) {
  std::error_code ec;
  // With the error code overload a failure does not throw. A folder that could not be made shows
  // up later, when a picture cannot be saved and the message goes to stderr.
  std::filesystem::create_directories(folder, ec);
  // Shared by the five connections below and by the picture timers, so all of them see one round
  // counter and one set of taken pictures.
  auto pictures = std::make_shared<PlayPictures>();
  pictures->folder = std::move(folder);
  QPointer<MainWindow> weak(&window);
  auto changed = [weak, pictures] {
    if (weak) follow_play_round(*weak, pictures);
  };
  RootState* s = &window.state();
  // These are the changes that can make a picture due: the dart count, a verdict, or the return to
  // the play page. A single throw may raise several of them, which follow_play_round tolerates.
  for (auto signal : {&RootState::round_dart_countChanged, &RootState::dart_1_statusChanged,
                      &RootState::dart_2_statusChanged, &RootState::dart_3_statusChanged, &RootState::pageChanged}) {
    QObject::connect(s, signal, &window, changed);
  }
}

}  // namespace orv::main_window
