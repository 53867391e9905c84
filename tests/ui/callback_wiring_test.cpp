// The handlers of the window's callbacks: each sending callback offers its command and marks
// the window as its row says; a full channel changes nothing; the UI-thread handlers.
#include "main_window/callback_wiring.h"

#include <QMetaMethod>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <tuple>
#include <string>
#include <variant>
#include <vector>

namespace orv::main_window {
namespace {

namespace cmd = ui_controller::command;
using ui_controller::UiCommand;
using ui_controller::UiCommandChannel;
using ui_controller::UiCommandSender;

// Each test builds its own window state, channel and sender, so queued commands and busy marks
// never carry over from one Wired to another. Nothing drains the channel in the background: a
// command stays queued until the test calls next().
struct Wired {
  // Must be declared before sender, whose initialiser reads it; members are built in declaration
  // order. The fixture keeps its own pointer so that it can act as the receiving end.
  std::shared_ptr<UiCommandChannel> channel = std::make_shared<UiCommandChannel>(ui_controller::kUiCommandSlots);
  UiCommandSender sender{channel};
  RootState state;
  // With kBothWirings the UI-thread handlers too (the manual editor's two sending callbacks).
  enum Wirings { kCommandWiring, kBothWirings };
  explicit Wired(Wirings wirings = kCommandWiring) {
    wire_command_callbacks(state, sender);
    // Runs second, on the same state and sender. The default leaves it out, so a test that needs
    // the manual editor or the preview flags has to pass kBothWirings or make this call itself.
    if (wirings == kBothWirings) wire_ui_thread_callbacks(state, sender, {});
  }
  // Takes the oldest queued command off the channel, or gives an empty optional when nothing is
  // queued. The tests use the empty result to prove that no command, or no second one, was sent.
  std::optional<UiCommand> next() { return channel->try_receive(); }
};

// One row of the table: how to raise a callback, how to recognise the command it must queue, and
// what busy() must be afterwards. The first word of name must be the exact signal name, because
// the completeness test compares it with the meta-object; text after a space only tells rows of
// one signal apart.
struct SendCase {
  const char* name;
  std::function<void(RootState&)> raise;
  std::function<bool(const UiCommand&)> matches;
  bool busy;
};

// Builds a matcher that holds for a command of type T whose fields pass check. T is named by the
// caller and Check is deduced, so the table can pass generic lambdas taking auto&.
template <typename T, typename Check>
std::function<bool(const UiCommand&)> is(Check check) {
  // check is captured by copy because the matcher outlives this call inside the table row.
  return [check](const UiCommand& c) {
    const T* v = std::get_if<T>(&c);
    // The null test has to come first: get_if gives null when the command is another alternative,
    // and check would then dereference it.
    return v != nullptr && check(*v);
  };
}
// Overload for rows that compare the command's type alone, mostly commands raised without
// arguments.
template <typename T>
std::function<bool(const UiCommand&)> is() {
  return [](const UiCommand& c) { return std::holds_alternative<T>(c); };
}

// Every callback that sends a command, with the command it sends (its fields from the
// callback's arguments) and whether the window is busy afterwards. Login and take-over mark the
// sign-in busy instead (LoginAndTakeOverDifferOnlyInTakeover).
std::vector<SendCase> send_cases() {
  // Every call builds a new table, and each row expects a freshly wired state. For example
  // preview_manual_points expects an empty array because no points were set, and
  // finish_manual_edit expects next_camera to be false because calibration mode was never switched
  // on. The coordinates 0.5 and 0.25 are exact in binary, so comparing them with == against float
  // literals holds.
  return {
      {"accept_legal", [](RootState& s) { emit s.accept_legal(true); },
       is<cmd::AcceptLegal>([](auto& c) { return c.share_calibration_samples; }), false},
      {"calibrate_all_cameras", [](RootState& s) { emit s.calibrate_all_cameras(); },
       is<cmd::CalibrateAllCameras>(), true},
      {"capture_empty_references", [](RootState& s) { emit s.capture_empty_references(); },
       is<cmd::CaptureEmptyReferences>(), true},
      {"change_resolution", [](RootState& s) { emit s.change_resolution(3); },
       is<cmd::ChangeResolution>([](auto& c) { return c.mode == 3; }), true},
      {"check_for_update", [](RootState& s) { emit s.check_for_update(); }, is<cmd::CheckForUpdate>(), false},
      {"choose_calibration_file", [](RootState& s) { emit s.choose_calibration_file(); },
       is<cmd::ChooseCalibrationFile>(), false},
      {"close_quick_calibration", [](RootState& s) { emit s.close_quick_calibration(); },
       is<cmd::CloseQuickCalibration>(), false},
      {"confirm_imported_calibration", [](RootState& s) { emit s.confirm_imported_calibration("/x/ä b.json"); },
       is<cmd::ConfirmImportedCalibration>([](auto& c) { return c.path == "/x/ä b.json"; }), false},
      {"data_request", [](RootState& s) { emit s.data_request("export"); },
       is<cmd::DataRequest>([](auto& c) { return c.kind == "export"; }), false},
      {"download_update", [](RootState& s) { emit s.download_update(); }, is<cmd::DownloadUpdate>(), false},
      {"export_analysis", [](RootState& s) { emit s.export_analysis(); }, is<cmd::ExportAnalysis>(), false},
      {"export_diagnostics", [](RootState& s) { emit s.export_diagnostics(); }, is<cmd::ExportDiagnostics>(),
       false},
      {"finish_manual_edit", [](RootState& s) { emit s.finish_manual_edit(true); },
       is<cmd::FinishManualEdit>([](auto& c) { return c.commit && !c.next_camera; }), true},
      {"hold_preview_image", [](RootState& s) { emit s.hold_preview_image(true); },
       is<cmd::HoldPreviewImage>([](auto& c) { return c.hold; }), false},
      {"import_calibration", [](RootState& s) { emit s.import_calibration("/x/ä b.json"); },
       is<cmd::ImportCalibration>([](auto& c) { return c.path == "/x/ä b.json"; }), false},
      {"install_update", [](RootState& s) { emit s.install_update(); }, is<cmd::InstallUpdate>(), true},
      {"load_saved_calibrations", [](RootState& s) { emit s.load_saved_calibrations(); },
       is<cmd::LoadSavedCalibrations>(), true},
      {"login", [](RootState& s) { emit s.login("anna", "geheim"); },
       is<cmd::Login>([](auto& c) { return c.username == "anna" && c.password == "geheim" && !c.takeover; }),
       false},
      {"logout", [](RootState& s) { emit s.logout(); }, is<cmd::Logout>(), false},
      {"mark_twenty", [](RootState& s) { emit s.mark_twenty(1, 0.5, 0.25); },
       is<cmd::MarkTwenty>([](auto& c) { return c.camera == 1 && c.x == 0.5f && c.y == 0.25f; }), true},
      {"open_calibration_for_correction", [](RootState& s) { emit s.open_calibration_for_correction(2); },
       is<cmd::OpenCalibrationForCorrection>([](auto& c) { return c.camera == 2; }), true},
      {"open_manual_editor", [](RootState& s) { emit s.open_manual_editor(1); },
       is<cmd::OpenManualEditor>([](auto& c) { return c.camera == 1; }), true},
      {"open_round_reports", [](RootState& s) { emit s.open_round_reports(); }, is<cmd::OpenRoundReports>(),
       false},
      {"prepare_manual_calibration", [](RootState& s) { emit s.prepare_manual_calibration(2); },
       is<cmd::PrepareManualCalibration>([](auto& c) { return c.mode == 2; }), true},
      {"prepare_setup_cameras", [](RootState& s) { emit s.prepare_setup_cameras(4); },
       is<cmd::PrepareSetupCameras>([](auto& c) { return c.mode == 4; }), true},
      {"preview_manual_points", [](RootState& s) { emit s.preview_manual_points(); },
       is<cmd::PreviewManualPoints>([](auto& c) { return c.points.is_array() && c.points.empty(); }), true},
      {"reset_all", [](RootState& s) { emit s.reset_all(); }, is<cmd::ResetAll>(), false},
      {"reset_reference", [](RootState& s) { emit s.reset_reference(); }, is<cmd::ResetReference>(), true},
      {"restore_session", [](RootState& s) { emit s.restore_session(); }, is<cmd::RestoreSession>(), false},
      {"review_capture", [](RootState& s) { emit s.review_capture("fixture:199", "send"); },
       is<cmd::ReviewCapture>([](auto& c) { return c.key == "fixture:199" && c.action == "send"; }), true},
      {"answer_interrupted_visit", [](RootState& s) { emit s.answer_interrupted_visit("empty"); },
       is<cmd::AnswerInterruptedVisit>([](auto& c) { return c.action == "empty"; }), true},
      {"rotate_camera", [](RootState& s) { emit s.rotate_camera(2, 5); },
       is<cmd::RotateCamera>([](auto& c) { return c.camera == 2 && c.mode == 5; }), true},
      {"save_calibration", [](RootState& s) { emit s.save_calibration(); }, is<cmd::SaveCalibration>(), true},
      {"save_camera_setup", [](RootState& s) { emit s.save_camera_setup(3); },
       is<cmd::SaveCameraSetup>([](auto& c) { return c.mode == 3; }), false},
      {"save_dump", [](RootState& s) { emit s.save_dump(); }, is<cmd::SaveDump>(), false},
      {"save_start_behaviour", [](RootState& s) { emit s.save_start_behaviour(false, true); },
       is<cmd::SaveStartBehaviour>([](auto& c) { return !c.auto_start && c.local_test; }), false},
      {"search_cameras", [](RootState& s) { emit s.search_cameras(); }, is<cmd::SearchCameras>(), true},
      {"select_cameras", [](RootState& s) { emit s.select_cameras(3, 1, 2); },
       is<cmd::SelectCameras>([](auto& c) { return c.first == 3 && c.second == 1 && c.third == 2; }), true},
      {"set_adaptive_threshold", [](RootState& s) { emit s.set_adaptive_threshold(true); },
       is<cmd::SetAdaptiveThreshold>([](auto& c) { return c.enabled; }), false},
      {"set_analysis_recording", [](RootState& s) { emit s.set_analysis_recording(true); },
       is<cmd::SetAnalysisRecording>([](auto& c) { return c.enabled; }), false},
      {"set_auto_realign", [](RootState& s) { emit s.set_auto_realign(true); },
       is<cmd::SetAutoRealign>([](auto& c) { return c.enabled; }), false},
      {"set_dart_3d", [](RootState& s) { emit s.set_dart_3d(true); },
       is<cmd::SetDart3d>([](auto& c) { return c.enabled; }), false},
      {"set_preview_camera -1", [](RootState& s) { emit s.set_preview_camera(-1); },
       is<cmd::SetPreviewCamera>([](auto& c) { return c.index == -1; }), false},
      {"set_preview_camera", [](RootState& s) { emit s.set_preview_camera(2); },
       is<cmd::SetPreviewCamera>([](auto& c) { return c.index == 2; }), false},
      {"set_record_reports", [](RootState& s) { emit s.set_record_reports(true); },
       is<cmd::SetRecordReports>([](auto& c) { return c.enabled; }), false},
      {"set_settle_time", [](RootState& s) { emit s.set_settle_time(100); },
       is<cmd::SetSettleTime>([](auto& c) { return c.ms == 100; }), false},
      {"set_share_calibration_samples", [](RootState& s) { emit s.set_share_calibration_samples(true); },
       is<cmd::SetShareCalibrationSamples>([](auto& c) { return c.enabled; }), false},
      {"set_share_correction_samples", [](RootState& s) { emit s.set_share_correction_samples(true); },
       is<cmd::SetShareCorrectionSamples>([](auto& c) { return c.enabled; }), false},
      {"show_diagnostics_file", [](RootState& s) { emit s.show_diagnostics_file(); },
       is<cmd::ShowDiagnosticsFile>(), false},
      {"show_saved_calibration", [](RootState& s) { emit s.show_saved_calibration(1); },
       is<cmd::ShowSavedCalibration>([](auto& c) { return c.index == 1; }), true},
      {"start_board", [](RootState& s) { emit s.start_board("/c/native-config.json", true); },
       is<cmd::StartBoard>([](auto& c) { return c.config == "/c/native-config.json" && c.local_test; }), true},
      {"start_preview", [](RootState& s) { emit s.start_preview(2); },
       is<cmd::StartPreview>([](auto& c) { return c.mode == 2; }), true},
      {"start_quick_calibration", [](RootState& s) { emit s.start_quick_calibration(); },
       is<cmd::StartQuickCalibration>(), true},
      {"stop_board", [](RootState& s) { emit s.stop_board(); }, is<cmd::StopBoard>(), true},
      {"take_over_session", [](RootState& s) { emit s.take_over_session("anna", "geheim"); },
       is<cmd::Login>([](auto& c) { return c.username == "anna" && c.password == "geheim" && c.takeover; }),
       false},
      {"wipe_local_data", [](RootState& s) { emit s.wipe_local_data(); }, is<cmd::WipeLocalData>(), false},
  };
}

// The name a case raises: its first word.
std::string callback_of(const SendCase& c) {
  const std::string name = c.name;
  // Without a space find gives npos and substr keeps the whole name. "set_preview_camera -1"
  // becomes "set_preview_camera", so it and the plain row count as one callback.
  return name.substr(0, name.find(' '));
}

// Walks the table with a new Wired per row, so a busy mark set by one row cannot satisfy the next.
// Both wirings are needed because finish_manual_edit and preview_manual_points are sent by the
// UI-thread handlers.
TEST(CallbackWiring, EachCallbackSendsItsCommand) {
  for (const SendCase& c : send_cases()) {
    Wired w{Wired::kBothWirings};
    c.raise(w.state);
    auto sent = w.next();
    if (!sent) {
      // Reports and moves on instead of asserting, so one silent callback doesn't hide the results
      // of the rows after it. The continue also keeps the empty optional from being dereferenced
      // below.
      ADD_FAILURE() << c.name << " sent nothing";
      continue;
    }
    EXPECT_TRUE(c.matches(*sent)) << c.name << " sent alternative " << sent->index();
    // With both wirings connected this also catches a callback that is handled in both and would
    // queue its command twice.
    EXPECT_FALSE(w.next()) << c.name << ": one command per raise";
    // For login and take_over_session the expected value is false, since they raise login_busy()
    // instead.
    EXPECT_EQ(w.state.busy(), c.busy) << c.name;
  }
}

// The table above lists every callback of the root state that is neither a property's change
// signal nor one of the callbacks handled on the UI thread or by the root itself, so that a new
// sending callback cannot go untested.
TEST(CallbackWiring, TheTableListsEverySendingCallback) {
  // A new signal that sends no command must be added here, otherwise it lands in the sending set
  // and the comparison below fails. preview_visible_changed needs its entry because its ending is
  // lower case and so misses the "Changed" test below.
  const std::set<std::string> not_sending = {
      "board_view_toggled", "choose_frame_rate", "choose_resolution", "close_window",
      "drag_window", "load_legal_info", "minimize_window", "move_manual_point",
      "open_document", "open_web_game", "preview_visible_changed", "toggle_maximized",
      "request_close", "request_install_update", "request_minimize", "request_toggle_maximize",
      "window_sizeChanged"};
  // A set, because the meta-object may list a signal name more than once, for instance for
  // overloads or default arguments.
  std::set<std::string> sending;
  const QMetaObject& meta = RootState::staticMetaObject;
  // Starting at methodOffset() skips what is inherited, such as QObject's destroyed and
  // objectNameChanged.
  for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
    const QMetaMethod method = meta.method(i);
    // The meta-object also lists slots and invokable methods, which are not callbacks the window
    // raises.
    if (method.methodType() != QMetaMethod::Signal) continue;
    const std::string name = method.name().toStdString();
    // The suffix "Changed" has 7 characters. The size test comes first so that size() - 7 cannot
    // wrap around and the stem is never empty. A name counts as a change signal only if its stem
    // is a property: "fooChanged" is skipped if there is a property "foo", and otherwise must be
    // in the table or in not_sending.
    const bool change_signal = name.size() > 7 && name.compare(name.size() - 7, 7, "Changed") == 0 &&
                               meta.indexOfProperty(name.substr(0, name.size() - 7).c_str()) >= 0;
    if (!change_signal && !not_sending.count(name)) sending.insert(name);
  }
  std::set<std::string> tabled;
  for (const SendCase& c : send_cases()) tabled.insert(callback_of(c));
  // Fails in both directions: for a sending signal without a row, and for a row whose first word
  // is no sending signal.
  EXPECT_EQ(tabled, sending);
  // The table has 56 rows, but the two set_preview_camera rows share one name, which leaves 55.
  // The fixed number must be changed by hand whenever a sending callback is added or removed, even
  // if table and signals still agree.
  EXPECT_EQ(tabled.size(), 55u);
}

// Both callbacks queue the same command type, so the takeover field is what tells the receiver
// which one was raised.
TEST(CallbackWiring, LoginAndTakeOverDifferOnlyInTakeover) {
  Wired w;
  // Empty credentials are queued too: the handler does not filter them out.
  emit w.state.login("", "");
  emit w.state.take_over_session("anna", "geheim");
  // Commands come out in the order they were raised, so the first is the login and the second the
  // take-over.
  auto login = w.next();
  auto takeover = w.next();
  ASSERT_TRUE(login && takeover);
  // These pointers look into the two optionals above and stay valid because those live until the
  // end of the test.
  const auto* l = std::get_if<cmd::Login>(&*login);
  const auto* t = std::get_if<cmd::Login>(&*takeover);
  ASSERT_TRUE(l && t);
  EXPECT_FALSE(l->takeover);
  EXPECT_EQ(l->username, "");
  EXPECT_TRUE(t->takeover);
  EXPECT_EQ(t->username, "anna");
  EXPECT_EQ(t->password, "geheim");
  EXPECT_TRUE(w.state.login_busy());
  EXPECT_FALSE(w.state.takeover_available());
  EXPECT_FALSE(w.state.busy());
}

// Regression: the password was emptied as soon as the sign-in was queued, so that after a
// refusal the take-over button stayed dimmed until it was typed again. Both typed texts stay in
// the form while the sign-in runs; the command carries the password to the worker.
TEST(CallbackWiring, TheTypedCredentialsStayWhileTheSignInRuns) {
  for (const bool takeover : {false, true}) {
    SCOPED_TRACE(takeover ? "take_over_session" : "login");
    Wired w;
    w.state.write_username_text("anna");
    w.state.write_password_text("geheim");
    // Set beforehand so that the check further down shows the handler withdrawing the offer, not
    // merely a value that was false all along.
    if (takeover) w.state.write_takeover_available(true);
    // Passes the texts held by the state as arguments, so the checks afterwards cover both the
    // copy in the command and the original in the form.
    auto raise = [&] {
      if (takeover) {
        emit w.state.take_over_session(w.state.username_text(), w.state.password_text());
      } else {
        emit w.state.login(w.state.username_text(), w.state.password_text());
      }
    };
    raise();
    auto sent = w.next();
    ASSERT_TRUE(sent);
    const auto* l = std::get_if<cmd::Login>(&*sent);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->password, "geheim");
    // The same loop body covers both callbacks; takeover is false for login and true for
    // take_over_session.
    EXPECT_EQ(l->takeover, takeover);
    EXPECT_EQ(w.state.password_text(), "geheim");
    EXPECT_EQ(w.state.username_text(), "anna");
    EXPECT_TRUE(w.state.login_busy());
    EXPECT_TRUE(w.state.login_by_password()) << "the sign-in button reads \"Anmeldung läuft …\"";
    EXPECT_FALSE(w.state.takeover_available());
    // A check of the stored session is no sign-in with the password.
    emit w.state.restore_session();
    // The flag was true just above, so this shows that restore_session clears it even while the
    // earlier sign-in still counts as running.
    EXPECT_FALSE(w.state.login_by_password());

    // A full channel: nothing queued, nothing changes.
    Wired full;
    // Fills every slot with a command that leaves busy() alone. Since nothing is received from
    // this channel, the sign-in raised next finds no room.
    for (std::size_t i = 0; i < ui_controller::kUiCommandSlots; ++i) emit full.state.set_settle_time(100);
    full.state.write_username_text("anna");
    full.state.write_password_text("geheim");
    if (takeover) {
      emit full.state.take_over_session("anna", "geheim");
    } else {
      emit full.state.login("anna", "geheim");
    }
    EXPECT_EQ(full.state.password_text(), "geheim");
    // The mark may only be set once the command is queued. Otherwise the form would wait for an
    // answer to a sign-in that no worker ever received.
    EXPECT_FALSE(full.state.login_busy());
  }
}

TEST(CallbackWiring, AFullChannelDropsTheCommandAndChangesNothing) {
  Wired w;
  for (int i = 0; i < 9; ++i) emit w.state.set_settle_time(100);  // the ninth is dropped
  // The literals 9 and 8 rest on kUiCommandSlots being 8, so changing the capacity means changing
  // them as well.
  EXPECT_EQ(w.channel->size(), 8u);
  // With room in the channel this would set busy(), as its row in the table says, so the false
  // below comes from the refused send.
  emit w.state.start_board("c", false);
  EXPECT_FALSE(w.state.busy());
  emit w.state.login("a", "b");
  EXPECT_FALSE(w.state.login_busy());
  // A marker text: a load that is queued would overwrite it with its own loading message.
  w.state.write_saved_view_status("kept");
  emit w.state.load_saved_calibrations();
  EXPECT_EQ(w.state.saved_view_status(), "kept");
  // The install request's own failure text.
  w.state.write_update_installing(true);
  // The one callback here that does write to the state when refused. It takes back the installing
  // mark, which was set to true just before, and asks the user to install again, so the window
  // doesn't stay stuck in the installing state.
  emit w.state.install_update();
  EXPECT_FALSE(w.state.update_installing());
  EXPECT_EQ(w.state.update_status_text(), "Anwendung ist beschäftigt · bitte erneut installieren");
}

TEST(CallbackWiring, InstallAndSavedViewHandlers) {
  Wired w;
  emit w.state.install_update();
  EXPECT_TRUE(w.state.busy());
  EXPECT_EQ(w.state.update_status_text(), "Kameras werden gestoppt; Installation wird vorbereitet …");
  // Also empties the channel, so that the next receive yields the command of
  // show_saved_calibration and not this one.
  ASSERT_TRUE(w.next());

  // One row with one field. The rows, the shown mark and the index 2 are given values that differ
  // from the expected result, so each reset below is visible.
  w.state.rows("saved_view_rows")->set_rows({{{"title", "Kamera 1"}}});
  w.state.write_saved_view_shown(true);
  w.state.write_saved_view_index(2);
  emit w.state.show_saved_calibration(1);
  auto shown = w.next();
  ASSERT_TRUE(shown);
  EXPECT_EQ(std::get<cmd::ShowSavedCalibration>(*shown).index, 1);
  // The previous view is cleared as soon as the request is queued, before any answer arrives, so
  // old pictures don't stand under the loading text.
  EXPECT_EQ(w.state.rows("saved_view_rows")->count(), 0);
  EXPECT_FALSE(w.state.saved_view_shown());
  // The index goes to -1, not to the requested 1; the requested index travels only in the command.
  EXPECT_EQ(w.state.saved_view_index(), -1);
  EXPECT_EQ(w.state.saved_view_status(), "Gespeicherte Bilder werden geladen …");
  // busy() is still true from the calls above, and the handler goes ahead nevertheless: only its
  // status text changes to the one for the whole list.
  emit w.state.load_saved_calibrations();
  EXPECT_EQ(w.state.saved_view_status(), "Gespeicherte Kalibrierungen werden geladen …");
}

TEST(CallbackWiring, ManualEditorHandlers) {
  Wired w;
  RootState& s = w.state;
  // Same effect as kBothWirings. The move, preview and finish callbacks raised below depend on
  // this second wiring.
  wire_ui_thread_callbacks(s, w.sender, {});
  // The picture size sets the upper limit for a moved point, so it has to be in the state before
  // the first move.
  s.write_manual_image_width(1280);
  s.write_manual_image_height(720);
  s.rows("manual_points")->set_rows({{{"label", "20/1"}, {"x", 0.5}, {"y", 0.5}},
                                     {{"label", "6/10"}, {"x", 0.6}, {"y", 0.5}}});
  // A requested position and the position the row must hold afterwards, all as fractions of the
  // picture's width and height.
  struct Move {
    int index;
    double x, y, want_x, want_y;
  };
  // The upper limit is one pixel short of the full size: x = 1.0 becomes 1 - 1/1280 = 0.99921875
  // and y = 1.0 becomes 1 - 1/720, about 0.99861. A negative value becomes 0, a value in range
  // such as 0.3 stays as it is, and a NaN becomes 0 as well.
  for (const Move m : {Move{0, 1.0, 1.0, 1.0 - 1.0 / 1280, 1.0 - 1.0 / 720}, Move{0, -0.2, 0.3, 0.0, 0.3},
                       Move{1, 0.25, std::nan(""), 0.25, 0.0}}) {
    // Both marks are raised again before every move, so each pass proves that the move itself
    // lowered them.
    s.write_manual_points_changed(true);
    s.write_calibration_checked(true);
    emit s.move_manual_point(m.index, m.x, m.y);
    const QVariantMap row = s.rows("manual_points")->get(m.index);
    EXPECT_DOUBLE_EQ(row.value("x").toDouble(), m.want_x);
    EXPECT_DOUBLE_EQ(row.value("y").toDouble(), m.want_y);
    // A move replaces x and y only; the label that names the point has to survive in its row.
    EXPECT_EQ(row.value("label").toString(), m.index == 0 ? "20/1" : "6/10");
    EXPECT_FALSE(s.manual_points_changed());
    EXPECT_FALSE(s.calibration_checked());
  }
  s.write_manual_points_changed(true);
  emit s.move_manual_point(7, 0.1, 0.1);  // no such point: nothing changes
  // Still true, so the handler left before lowering the marks. The index 7 is outside the two
  // rows.
  EXPECT_TRUE(s.manual_points_changed());

  // A picture size of 0 leaves the point at 0, a number, not minus infinity.
  s.write_manual_image_width(0);
  s.write_manual_image_height(0);
  // 1 - 1/0 would make the upper limit minus infinity, and limiting 0.7 to it would pass that on
  // to the row.
  emit s.move_manual_point(1, 0.7, 0.4);
  EXPECT_EQ(s.rows("manual_points")->get(1).value("x").toDouble(), 0.0);
  EXPECT_EQ(s.rows("manual_points")->get(1).value("y").toDouble(), 0.0);
  // Restores a real picture size and moves point 1 back to 0.25, the value the preview check below
  // looks for.
  s.write_manual_image_width(1280);
  s.write_manual_image_height(720);
  emit s.move_manual_point(1, 0.25, 0.0);

  // The move just above lowered the mark, so it is raised again to show that the preview lowers it
  // too.
  s.write_manual_points_changed(true);
  emit s.preview_manual_points();
  auto preview = w.next();
  ASSERT_TRUE(preview);
  const auto& points = std::get<cmd::PreviewManualPoints>(*preview).points;
  ASSERT_EQ(points.size(), 2u);
  // The points are sent as an array in row order, each one an array with x first, so [1][0] is the
  // x of the second row.
  EXPECT_DOUBLE_EQ(points[1][0].get<double>(), 0.25);
  EXPECT_FALSE(s.manual_points_changed());
  EXPECT_TRUE(s.busy());

  // next_camera is not an argument of the callback; the handler derives it from the state. In
  // calibration mode camera 1 is followed by another and camera 2 is not, and outside that mode
  // there is no next camera.
  for (const auto& [mode, camera, next] : {std::tuple{true, 1, true}, std::tuple{true, 2, false},
                                          std::tuple{false, 0, false}}) {
    s.write_manual_calibration_mode(mode);
    s.write_manual_editor_camera(camera);
    emit s.finish_manual_edit(true);
    // Received within the loop, so each pass checks its own command and the channel never fills
    // up.
    auto finished = w.next();
    ASSERT_TRUE(finished);
    EXPECT_EQ(std::get<cmd::FinishManualEdit>(*finished).next_camera, next);
    EXPECT_TRUE(std::get<cmd::FinishManualEdit>(*finished).commit);
  }
}

// The two flags belong to the ui_controller namespace and not to RootState, so they outlive this
// Wired and are shared by everything in the process.
TEST(CallbackWiring, PreviewFlagsFollowTheirCallbacks) {
  Wired w;
  RootState& s = w.state;
  wire_ui_thread_callbacks(s, w.sender, {});
  emit s.preview_visible_changed(true);
  emit s.board_view_toggled(true);
  EXPECT_TRUE(ui_controller::PREVIEW_VISIBLE.load());
  EXPECT_TRUE(ui_controller::BOARD_VIEW_ENABLED.load());
  // Lowering them again tests the other direction and leaves both flags false for whatever runs
  // next in the same process.
  emit s.preview_visible_changed(false);
  emit s.board_view_toggled(false);
  EXPECT_FALSE(ui_controller::PREVIEW_VISIBLE.load());
  EXPECT_FALSE(ui_controller::BOARD_VIEW_ENABLED.load());
}

}  // namespace
}  // namespace orv::main_window
