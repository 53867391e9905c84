// The program's window with its UI worker, as the program runs them, on the real library with
// three virtual cameras replaying a rendered board and the cloud double: a new user signs in,
// accepts the privacy notice, goes from the set-up welcome to the cameras, chooses the three
// cameras and a mode, and the guided set-up calibrates the empty board by itself; the review page
// shows the result tiles; a camera whose 20 is not sure is corrected by a click on the red 20 in
// the calibration step's picture; the calibration is saved and the board starts; then the cameras
// see a round: its three darts appear on the play page with the game's verdict, the takeout is
// acknowledged by the game and clears the round, and the user signs out through the menu; the
// journal holds every throw with the game's receipt.
// Then a new installation takes that calibration over for another account from a file in the
// earlier application's format through the import page, and scores the round with it.
// Every step is a click or key press on the window but one: the calibration step page is reached
// from the set-up flow's review page by ending the flow in the root state (no screen of the set-up
// flow leads there; its result tiles open the crossing editor instead).
// Real time: run alone, not under the sanitizers.
// The service's headers name a function "emit": they come before Qt's, which make it a keyword.
#include "support/station.h"

#include "boardsim/boardsim.h"
#include "engine/boundary/rendered_board.h"
#include "core/files.h"
#include "core/ids.h"
#include "core/sqlite.h"
#include "support/scoped_env.h"
#include "ui_controller/ui_command.h"
#include "ui_controller/ui_worker.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

namespace orv::main_window {
namespace {

using namespace std::chrono_literals;
using namespace orv::main_window::testing;
namespace fs = std::filesystem;
namespace sim = orv::boardsim;

QString label_of_button(MainWindow& window, const char* name) {
  for (QQuickItem* item : all_items(item_named(window, name))) {
    if (item->inherits("QQuickText")) return item->property("text").toString();
  }
  return QString();
}

// Chooses `row` of the drop-down `field` as a user does: a click on the field, then on the row of
// its list; the list closes.
void choose_in_drop_down(MainWindow& window, const char* field, int row) {
  ASSERT_NE(item_named(window, field), nullptr) << field;
  ASSERT_TRUE(usable(item_named(window, field))) << field;
  click_on(window, field);
  settle(50);
  const std::string name = "drop_down_row_" + std::to_string(row);
  QQuickItem* item = item_named(window, name.c_str());
  ASSERT_NE(item, nullptr) << field << " " << name;
  click(window, centre_of(item));
  settle(50);
  ASSERT_EQ(item_named(window, "drop_down_row_0"), nullptr) << field << ": the list closed";
}

// The program's window and its worker (the station harness), waited on through its root state.
class ProgramWindow : public Station {
 public:
  explicit ProgramWindow(ui_controller::WorkerOptions options) : Station(std::move(options), {.height = 840}) {}

  using Station::until;
  // Runs the window's events until `done` holds for its state, for up to `timeout`.
  bool until(const std::function<bool(RootState&)>& done, std::chrono::seconds timeout = 120s) {
    return Station::until([&] { return done(state()); }, timeout);
  }
};

// Signs in with the form and accepts the privacy notice.
void sign_in(ProgramWindow& program, const char* user, const char* password) {
  MainWindow& window = program.window();
  RootState& s = window.state();
  ASSERT_TRUE(program.until([](RootState& r) { return !r.login_busy(); }));
  ASSERT_NE(item_named(window, "sign_in_button"), nullptr);
  auto type = [&](const char* field, const char* text) {
    click(window, centre_of(item_named(window, field)));
    settle(20);
    for (const char* c = text; *c != 0; ++c) QTest::keyClick(&window.window(), *c);
  };
  type("username_input", user);
  type("password_input", password);
  ASSERT_EQ(s.username_text().toStdString(), user);
  settle(50);
  click(window, centre_of(item_named(window, "sign_in_button")));
  ASSERT_TRUE(program.until([](RootState& r) { return r.signed_in(); })) << s.login_message().toStdString();
  ASSERT_TRUE(program.until([](RootState& r) { return r.consent_required(); }));
  settle(100);
  ASSERT_FALSE(s.consent_checked());
  click(window, centre_of(item_named(window, "consent_terms_card")));
  ASSERT_TRUE(s.consent_checked());
  settle(50);
  click(window, centre_of(item_named(window, "consent_accept_button")));
  ASSERT_TRUE(program.until([](RootState& r) { return !r.consent_required(); }));
}

// Chooses the three cameras with the camera tiles' drop-downs as a user does: tile n gets the
// found camera n (row 0 is the placeholder); the third choice raises the selection.
void choose_cameras_on_tiles(ProgramWindow& program) {
  MainWindow& window = program.window();
  ASSERT_TRUE(program.until([](RootState& r) { return !r.busy(); }));
  settle(100);
  for (int n = 1; n <= 3; ++n) {
    const std::string field = "camera_field_" + std::to_string(n);
    choose_in_drop_down(window, field.c_str(), n);
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(item_named(window, field.c_str())->property("current_text").toString(),
              window.state().camera_device_labels().value(n))
        << field;
  }
  RootState& s = window.state();
  ASSERT_EQ(std::tuple(s.camera_choice_1(), s.camera_choice_2(), s.camera_choice_3()), std::tuple(1, 2, 3));
}

// Starts or stops the board with the title bar's button.
void click_board_button(ProgramWindow& program, bool running) {
  MainWindow& window = program.window();
  QQuickItem* button = item_named(window, "board_button");
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(program.until([button](RootState&) { return usable(button); })) << "busy " << window.state().busy() << ", needs set-up "
                                   << window.state().needs_setup() << ", set-up open "
                                   << window.state().setup_wizard_active();
  click(window, centre_of(button));
  ASSERT_TRUE(program.until([running](RootState& r) { return r.board_running() == running && !r.preview_only(); }))
      << window.state().play_note_text().toStdString();
}

// The text at `key` of a game's event envelope, or of its "data" ("" when it is no text).
std::string envelope_text(const cloud_double::BoardEvent& event, const char* key, bool in_data = false) {
  const core::json::Json& value =
      core::json::member(in_data ? core::json::member(event.envelope, "data") : event.envelope, key);
  return value.is_string() ? value.get<std::string>() : std::string();
}

// Every event of the journal (kind, receipt, segment or takeout stage, transport id), in order.
struct JournalRow {
  std::string kind;
  std::string receipt;
  std::string what;
  std::string transport_id;
};
std::vector<JournalRow> journal_rows(const fs::path& file) {
  std::vector<JournalRow> rows;
  core::Result<core::sqlite::Database> db = core::sqlite::Database::open(file.string(), 5000, true);
  EXPECT_TRUE(db.ok()) << (db.ok() ? "" : db.error().full());
  if (!db.ok()) return rows;
  core::Result<core::sqlite::Statement> query =
      db->prepare("SELECT kind, COALESCE(receipt, 'pending'), COALESCE(json_extract(body, '$.payload.data.segment'), "
                  "json_extract(body, '$.payload.data.event'), ''), COALESCE(json_extract(body, "
                  "'$.payload.transportId'), '') FROM events ORDER BY rowid");
  EXPECT_TRUE(query.ok()) << (query.ok() ? "" : query.error().full());
  if (!query.ok()) return rows;
  for (core::Result<bool> more = query->step(); more.ok() && *more; more = query->step()) {
    rows.push_back({query->text(0), query->text(1), query->text(2), query->text(3)});
  }
  return rows;
}

// Waits until the round's first dart shows as `field` in the round display.
void expect_first_dart(ProgramWindow& program, const std::string& field) {
  RootState& s = program.state();
  std::set<std::string> seen;
  EXPECT_TRUE(program.until(
      [&](RootState& r) {
        seen.insert(r.dart_1_label().toStdString());
        return r.dart_1_label() == QString::fromStdString(field);
      },
      180s))
      << "seen: " << ::testing::PrintToString(seen) << " / " << s.play_status_text().toStdString();
}

TEST(WindowRoad, FirstStartToARoundAcknowledgedAndSignOutThenImport) {
  WarningRecorder warnings;
  orv::testing::TempFolder folder("orv-window-road");
  // The empty board the cameras show while they are set up, and the round they see afterwards.
  sim::SequenceOptions render;
  render.lead_in_frames = 100;
  const sim::Sequence round = sim::make_sequence(sim::SequenceKind::Round, 3, render);
  sim::Sequence empty = round;
  empty.frames.resize(30);
  empty.darts.clear();
  empty.events.clear();
  sim::WriteOptions write;
  write.fps = 30;
  ASSERT_EQ(sim::write_sequence((folder.path() / "cameras").string(), empty, write), "");
  ASSERT_EQ(sim::write_sequence((folder.path() / "round").string(), round, write), "");
  fs::remove(folder.path() / "cameras" / "ground_truth.json");
  orv::testing::ScopedEnv cameras("ORV_VIRTUAL_CAMERAS", (folder.path() / "cameras").c_str());

  orv::testing::LibraryCopy library("orv-window-road-library");  // no board model: the colours find the board
  orv::testing::SignInDouble cloud(folder.path() / "cloud");
  cloud.double_server().set_game_context({1001, core::json::Json::array({1, 1, 1, 0}), true});
  cloud.double_server().set_advance_turn_on_takeout(true);
  const cloud::CloudSetup setup = cloud.real_time_setup();

  ui_controller::WorkerOptions options;
  options.library = library.library;
  options.data_dir = folder.path() / "data";
  options.cloud_setup = setup;
  options.launch = [](const std::string&, const ui_controller::LaunchFailed&) { return core::Status(); };
  auto first_program = std::make_unique<ProgramWindow>(options);
  ProgramWindow& program = *first_program;
  ASSERT_TRUE(program.ok());
  MainWindow& window = program.window();
  RootState& s = window.state();

  sign_in(program, "anna", "geheim");
  if (::testing::Test::HasFatalFailure()) return;

  // The first start shows the set-up welcome; its button leads to the cameras. The camera search
  // lists the three cameras; they are chosen on the camera tiles; the guided set-up's camera step
  // starts the preview.
  ASSERT_TRUE(program.until([](RootState& r) { return r.camera_device_labels().size() == 4; }))
      << s.camera_message().toStdString();
  EXPECT_TRUE(s.needs_setup());
  ASSERT_TRUE(program.until([](RootState& r) { return r.page() == 8 && r.setup_wizard_active(); }));
  settle(100);
  click_on(window, "setup_intro_button");
  ASSERT_EQ(s.page(), 1);
  ASSERT_EQ(s.setup_wizard_step(), 1);
  choose_cameras_on_tiles(program);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(program.until([](RootState& r) { return r.camera_selection_saved(); })) << s.play_note_text().toStdString();
  ASSERT_TRUE(program.until([](RootState& r) { return r.preview_only() && r.board_running() && !r.busy(); }))
      << s.play_note_text().toStdString();
  // The resolution drop-down offers the cameras' 1280 × 720 and shows it chosen: the road needs
  // no other choice.
  const QStringList resolutions = s.resolution_labels();
  ASSERT_GE(resolutions.indexOf("1280 × 720"), 0) << resolutions.join(" | ").toStdString();
  EXPECT_EQ(item_named(window, "resolution_field")->property("current_text").toString(), "1280 × 720");

  // "Weiter · kalibrieren": the review page of the guided set-up calibrates by itself.
  ASSERT_TRUE(program.until([](RootState& r) { return !r.busy(); }));
  ASSERT_EQ(label_of_button(window, "setup_next_step_button"), "Weiter · kalibrieren");
  click_on(window, "setup_next_step_button");
  ASSERT_TRUE(program.until([](RootState& r) { return r.page() == 5 && r.setup_wizard_active(); }));
  ASSERT_TRUE(program.until([](RootState& r) { return r.calibration_stage() == 3 && !r.busy(); }, 600s))
      << s.calibration_message().toStdString();
  settle(300);
  ASSERT_NE(item_named(window, "calibration_review_page"), nullptr);
  ASSERT_NE(item_named(window, "result_tiles_a"), nullptr);
  for (int n = 1; n <= 3; ++n) {
    const std::string k = std::to_string(n);
    const bool calibrated = n == 1 ? s.camera_1_calibrated() : n == 2 ? s.camera_2_calibrated() : s.camera_3_calibrated();
    EXPECT_EQ(text_of(window, ("result_tile_badge_text_" + k).c_str()), calibrated ? "✓ erkannt" : "prüfen") << n;
    EXPECT_FALSE(item_named(window, ("result_tile_picture_" + k).c_str())->property("source").toString().isEmpty());
  }
  EXPECT_NEAR(item_named(window, "review_progress_fill")->width(), item_named(window, "review_progress_track")->width(),
              1e-6);

  // Each camera whose 20 is not sure: its picture on the calibration step, a click on the red 20.
  int corrected = 0;
  for (int c = 0; c < 3; ++c) {
    auto calibrated = [c](RootState& r) {
      return c == 0 ? r.camera_1_calibrated() : c == 1 ? r.camera_2_calibrated() : r.camera_3_calibrated();
    };
    if (calibrated(s)) continue;
    // No screen of the set-up flow leads to the step page: the flow is ended in the root state.
    s.write_setup_wizard_active(false);
    settle(100);
    ASSERT_NE(item_named(window, "calibration_step_page"), nullptr);
    const std::string button = "step_camera_button_" + std::to_string(c + 1);
    click_on(window, button.c_str());
    ASSERT_EQ(s.manual_camera(), c);
    scroll_to_item(window, "step_image_frame");
    QQuickItem* touch = item_named(window, "step_image_touch");
    ASSERT_TRUE(usable(touch));
    const cv::Point2d twenty = sim::project(round.cameras[static_cast<std::size_t>(c)], {0, 130, 0});
    const QRectF box = scene_rect(touch);
    const QPointF at(box.left() + box.width() * twenty.x / 1280, box.top() + box.height() * twenty.y / 720);
    click(window, at.toPoint());
    ASSERT_TRUE(program.until([&](RootState& r) { return calibrated(r) && !r.busy(); }, 120s))
        << s.calibration_message().toStdString();
    ++corrected;
  }
  // Without a board model the colours find the board but not the 20: every camera needs the click.
  EXPECT_GE(corrected, 1);
  std::printf("cameras corrected by a click on the 20: %d\n", corrected);
  if (!s.setup_wizard_active()) {
    EXPECT_EQ(label_of_button(window, "step_camera_button_1"), "Kamera 1 ✓");
  }

  // Saved with the save-and-start footer under the page, its check list ticked as far as it is
  // not yet: the board starts with the new calibration.
  settle(100);
  auto tick = [&](const char* name, bool ticked) {
    if (ticked) return;
    ASSERT_NE(item_named(window, name), nullptr) << name;
    ASSERT_TRUE(usable(item_named(window, name))) << name;
    click(window, centre_of(item_named(window, name)));
    settle(50);
  };
  const char* save_button = nullptr;
  if (s.setup_wizard_active()) {
    const char* list = s.wide_layout() ? "checklist_a_" : "checklist_b_";
    tick((std::string(list) + "empty_row").c_str(), s.board_empty_confirmed());
    if (::testing::Test::HasFatalFailure()) return;
    tick((std::string(list) + "wires_row").c_str(), s.calibration_checked());
    save_button = "footer_b_save_button";
  } else {
    tick("footer_a_check_button", s.calibration_checked());
    save_button = "footer_a_save_button";
  }
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(s.board_empty_confirmed());
  ASSERT_TRUE(s.calibration_checked());
  ASSERT_NE(item_named(window, save_button), nullptr) << save_button;
  ASSERT_TRUE(usable(item_named(window, save_button)))
      << save_button << ": running " << s.calibration_running() << ", busy " << s.busy();
  click(window, centre_of(item_named(window, save_button)));
  ASSERT_TRUE(program.until([](RootState& r) { return !r.config_path().isEmpty() && r.page() == 0; }))
      << s.play_note_text().toStdString();
  const std::string config = s.config_path().toStdString();
  EXPECT_EQ(fs::path(config).filename(), "native-config.json");
  // The preview keeps running until the board has started with the saved calibration.
  ASSERT_TRUE(program.until([](RootState& r) { return r.board_ready() && !r.busy(); }))
      << s.play_note_text().toStdString();

  // The cameras now see darts: stopped and started again from the title bar's button.
  click_board_button(program, false);
  if (::testing::Test::HasFatalFailure()) return;
  for (int c = 1; c <= 3; ++c) {
    const std::string name = "cam" + std::to_string(c) + ".avi";
    fs::copy_file(folder.path() / "round" / name, folder.path() / "cameras" / (name + ".new"));
    fs::rename(folder.path() / "cameras" / (name + ".new"), folder.path() / "cameras" / name);
  }
  click_board_button(program, true);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_EQ(s.page(), 0);
  ASSERT_EQ(round.darts.size(), 3u);

  // Each dart's card on the play page: its rendered field and the game's verdict.
  std::array<bool, 3> shown{};
  std::set<std::string> cards_seen, status_lines;
  std::vector<std::string> trace;  // what the board said meanwhile, for a failure's message
  const auto t0 = std::chrono::steady_clock::now();
  auto card = [&window](const char* part, int dart) {
    return text_of(window, (std::string(part) + std::to_string(dart)).c_str()).toStdString();
  };
  const bool round_shown = program.until(
      [&](RootState& r) {
        status_lines.insert(r.play_status_text().toStdString());
        const std::string now = r.engine_detail_text().left(40).toStdString() + " | " +
                                r.play_status_text().toStdString() + " | running " + std::to_string(r.board_running());
        if (trace.empty() || trace.back().substr(trace.back().find(" ms ") + 4) != now) {
          const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
          trace.push_back(std::to_string(ms.count()) + " ms " + now);
        }
        for (int d = 1; d <= 3; ++d) {
          const std::string score = card("dart_score_", d), verdict = card("dart_status_", d);
          cards_seen.insert(std::to_string(d) + " " + score + " " + verdict);
          if (score == round.darts[static_cast<std::size_t>(d - 1)].field && verdict == "Cloud bestätigt") {
            shown[static_cast<std::size_t>(d - 1)] = true;
          }
        }
        return shown[0] && shown[1] && shown[2];
      },
      120s);
  EXPECT_TRUE(round_shown) << "cards: " << ::testing::PrintToString(cards_seen)
                           << "\nboard: " << ::testing::PrintToString(trace);

  // The hand takes the darts out: the page asked for it, the game acknowledges the finished
  // takeout, and the cards wait for the next round's darts.
  auto takeout_acknowledged = [&cloud] {
    for (const cloud_double::BoardEvent& e : cloud.double_server().board_events()) {
      if (envelope_text(e, "kind") == "orv.takeout" && envelope_text(e, "event", true) == "finished" &&
          e.ack_status == "applied") {
        return true;
      }
    }
    return false;
  };
  const bool cleared = program.until(
      [&](RootState& r) {
        status_lines.insert(r.play_status_text().toStdString());
        for (int d = 1; d <= 3; ++d) {
          if (card("dart_score_", d) != "—" || card("dart_status_", d) != "wartet auf Wurf") return false;
        }
        return takeout_acknowledged();
      },
      120s);
  std::vector<std::string> game;
  for (const cloud_double::BoardEvent& e : cloud.double_server().board_events()) {
    game.push_back(cloud_double::describe_board_event(e));
  }
  EXPECT_TRUE(cleared) << ::testing::PrintToString(game) << " / " << ::testing::PrintToString(status_lines);
  EXPECT_EQ(status_lines.count("Drei Pfeile gezählt · bitte Pfeile ziehen"), 1u) << ::testing::PrintToString(status_lines);
  click_board_button(program, false);
  if (::testing::Test::HasFatalFailure()) return;

  // Signed out through the account card's menu: the sign-in page again.
  click_on(window, "account_card_touch");
  ASSERT_TRUE(program.until([](RootState& r) { return r.app_menu_open(); }));
  settle(100);
  click_on(window, "menu_logout_entry");
  ASSERT_TRUE(program.until([](RootState& r) { return !r.signed_in() && !r.busy(); })) << s.play_note_text().toStdString();
  settle(100);
  EXPECT_FALSE(s.app_menu_open());
  EXPECT_FALSE(s.board_running());
  EXPECT_NE(item_named(window, "sign_in_button"), nullptr);
  EXPECT_EQ(item_named(window, "play_page"), nullptr);

  // The journal: the round's three throws and the takeout, each with the game's receipt, as the
  // game received them; nothing waits for a receipt.
  const std::vector<JournalRow> rows = journal_rows(folder.path() / "data" / "events.sqlite");
  std::vector<std::string> throws, throw_ids, takeouts, pending;
  for (const JournalRow& row : rows) {
    if (row.kind == "orv.throw") {
      throws.push_back(row.what + " " + row.receipt);
      throw_ids.push_back(row.transport_id);
    }
    if (row.kind == "orv.takeout") takeouts.push_back(row.what + " " + row.receipt);
    if (row.receipt == "pending") pending.push_back(row.kind);
  }
  std::vector<std::string> game_throws, game_throw_ids;
  for (const cloud_double::BoardEvent& e : cloud.double_server().board_events()) {
    if (envelope_text(e, "kind") != "orv.throw") continue;
    game_throws.push_back(envelope_text(e, "segment", true) + " " + e.ack_status);
    game_throw_ids.push_back(envelope_text(e, "transportId"));
  }
  EXPECT_EQ(throws.size(), 3u) << ::testing::PrintToString(throws);
  EXPECT_EQ(throws, game_throws);
  EXPECT_EQ(throw_ids, game_throw_ids);
  for (const std::string& t : throws) EXPECT_TRUE(t.ends_with(" applied")) << t;
  EXPECT_EQ(takeouts, (std::vector<std::string>{"started applied", "finished applied"}));
  EXPECT_EQ(pending, std::vector<std::string>());
  // The screens of the whole road laid out without a binding loop.
  EXPECT_EQ(warnings.containing("Binding loop"), std::vector<std::string>());

  // The saved calibration in the earlier application's file: the matrices, each camera's
  // empty-board picture with its digest, the cameras by their paths.
  const std::string saved_text = core::read_file(config, 16u << 20).value();
  const core::json::Json saved = core::json::Json::parse(saved_text);
  core::json::Json earlier_cameras = core::json::Json::object();
  for (int k = 1; k <= 3; ++k) {
    const std::string png = core::read_file(fs::path(config).parent_path() / ("CAM_" + std::to_string(k) + ".png"),
                                            64u << 20)
                                .value();
    earlier_cameras["CAM_" + std::to_string(k)] = {
        {"image_size", {1280, 720}},
        {"image_png_base64", core::base64_encode(png)},
        {"image_sha256", core::sha256_hex(png)},
        {"calibration", {{"board_to_image", saved["calibrations"][k - 1]}}}};
  }
  core::json::Json devices = core::json::Json::array();
  for (int k = 1; k <= 3; ++k) devices.push_back("path=" + (folder.path() / "cameras" / ("cam" + std::to_string(k) + ".avi")).string());
  const core::json::Json earlier = {{"format", "ORVANECALI"},
                                    {"version", 1},
                                    {"preferences", {{"camera_mode", "1280x720@30"}}},
                                    {"calibration",
                                     {{"lens_fingerprint", "RAW"}, {"devices", devices}, {"cameras", earlier_cameras}}}};
  const fs::path file = folder.path() / "export" / "orvanecali.json";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << earlier.dump(2);
  first_program.reset();

  // A new installation takes it over for another account: sign in, the three cameras, then the
  // calibration page's import.
  cloud.double_server().add_account({"bert", "geheim", 43, "Bert"});
  options.data_dir = folder.path() / "data-new";
  ProgramWindow second(options);
  ASSERT_TRUE(second.ok());
  MainWindow& w2 = second.window();
  RootState& s2 = w2.state();
  sign_in(second, "bert", "geheim");
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(second.until([](RootState& r) { return r.camera_device_labels().size() == 4; }))
      << s2.camera_message().toStdString();
  // "Einrichten" in the navigation ends the set-up flow and shows the camera page; the cameras
  // are chosen on its tiles; "Erweitert" shows "Kalibrierung importieren".
  ASSERT_TRUE(second.until([](RootState& r) { return r.page() == 8 && !r.busy(); }));
  settle(100);
  ASSERT_NE(item_named(w2, "nav_setup"), nullptr);
  click(w2, centre_of(item_named(w2, "nav_setup")));
  ASSERT_TRUE(second.until([](RootState& r) { return r.page() == 1 && !r.busy(); }));
  ASSERT_FALSE(s2.setup_wizard_active());
  choose_cameras_on_tiles(second);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(second.until([](RootState& r) { return r.camera_selection_saved() && !r.busy(); }))
      << s2.play_note_text().toStdString();
  ASSERT_FALSE(s2.board_running());
  if (!s2.camera_advanced_open()) click_on(w2, "advanced_toggle");
  ASSERT_TRUE(s2.camera_advanced_open());
  settle(100);
  click_on(w2, "import_calibration_button");
  ASSERT_EQ(s2.page(), 5);
  ASSERT_TRUE(s2.calibration_import_open());
  settle(100);
  ASSERT_NE(item_named(w2, "calibration_import_page"), nullptr);
  click_on(w2, "import_path_input");
  QTest::keySequence(&w2.window(), QKeySequence::SelectAll);
  for (const QChar ch : QString::fromStdString(file.string())) QTest::keyClick(&w2.window(), ch.toLatin1());
  ASSERT_EQ(s2.import_path().toStdString(), file.string());
  const QString before = s2.config_path();
  click_on(w2, "import_file_button");
  ASSERT_TRUE(second.until([](RootState& r) { return r.calibration_imported(); })) << s2.play_note_text().toStdString();
  settle(100);
  // The board's calibration changes with the confirmation only.
  EXPECT_EQ(s2.config_path(), before);
  const std::string imported = s2.import_path().toStdString();
  EXPECT_EQ(fs::path(imported).filename(), "native-config.json");
  for (int k = 1; k <= 3; ++k) {
    const std::string name = "import_reference_" + std::to_string(k);
    EXPECT_GT(item_named(w2, name.c_str())->property("implicitWidth").toDouble(), 0) << name;
  }
  click_on(w2, "import_references_check_button");
  ASSERT_TRUE(s2.import_references_confirmed());
  click_on(w2, "import_confirm_button");
  // Confirmed: the imported calibration's references are marked empty, and it is activated.
  auto confirmed = [&imported](RootState& r) {
    const core::Result<std::string> text = core::read_file(imported, 16u << 20);
    return !r.busy() && text.ok() &&
           core::json::Json::parse(*text).value("reference_review", std::string()) == "CONFIRMED_EMPTY";
  };
  ASSERT_TRUE(second.until(confirmed)) << s2.play_note_text().toStdString() << " / "
                                       << s2.engine_detail_text().toStdString();
  settle(500);

  // The board starts from the title bar with the imported calibration and scores the round.
  ASSERT_EQ(s2.config_path().toStdString(), imported);
  click_board_button(second, true);
  if (::testing::Test::HasFatalFailure()) return;
  expect_first_dart(second, round.darts[0].field);
  click_board_button(second, false);
}

}  // namespace
}  // namespace orv::main_window
