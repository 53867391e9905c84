/*
 * Drives a real MainWindow through show, placement, translation and cross-thread posting, then
 * runs the UI worker against that window's port. The tests run on the UI thread, which has no
 * event loop of its own here, so anything queued or done by another thread becomes visible only
 * while process_events_until or a direct processEvents call pumps events. Worker tests put a
 * prepared data folder in place through the environment before the window and worker start, wait
 * for the sign-in message, then drop the last command sender so that the thread can be joined. The
 * interface language is process-wide state shared by the tests, so tests that switch it go back to
 * German at the end.
 */
#include "journal/journal.h"
#include "localization/localization.h"
#include "main_window/main_window.h"
#include "main_window/string_model.h"
#include "ui_controller/ui_worker.h"
#include "support/temp_folder.h"

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

namespace orv::main_window {
namespace {

namespace fs = std::filesystem;
using orv::testing::ScopedEnv;
using orv::testing::TempFolder;

// A failed creation is recorded as a test failure here and yields null, so each caller checks the
// pointer with ASSERT_TRUE before using it.
std::unique_ptr<MainWindow> make_window(bool language_fixed = false) {
  auto created = MainWindow::create(language_fixed);
  EXPECT_TRUE(created.ok()) << (created.ok() ? "" : created.error().full());
  return created.ok() ? std::move(created).value() : nullptr;
}

// Every item of the window's visual tree.
std::vector<QQuickItem*> all_items(QQuickItem* root) {
  // Breadth-first walk in which the vector is both queue and result. The loop uses an index
  // because push_back may reallocate and would invalidate an iterator; size() is read again on
  // each pass, so newly added children are visited too.
  std::vector<QQuickItem*> items{root};
  for (std::size_t i = 0; i < items.size(); ++i) {
    for (QQuickItem* child : items[i]->childItems()) items.push_back(child);
  }
  return items;
}

// Processes the UI thread's events until `done` holds, for up to 30 seconds.
template <typename Done>
bool process_events_until(Done done) {
  // The steady clock keeps the limit unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Asked once more after the loop, so a condition fulfilled by the last round of events still
  // counts as success even if the deadline has passed.
  return done();
}

TEST(MainWindowTest, RaiseRestoresAMinimisedWindow) {
  auto window = make_window();
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->show().ok());
  window->window().showMinimized();
  // The window system may apply the minimised state later, so the test waits for it; otherwise
  // raise_to_front could run on a window that was not minimised yet and prove nothing.
  ASSERT_TRUE(process_events_until(
      [&] { return (window->window().windowStates() & Qt::WindowMinimized) != 0; }));
  EXPECT_TRUE(window->raise_to_front());
  EXPECT_FALSE(window->window().windowStates() & Qt::WindowMinimized);
  EXPECT_TRUE(window->window().isVisible());
}

TEST(MainWindowTest, FirstPlacementFitsTheScreen) {
  auto window = make_window();
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->show().ok());
  ASSERT_TRUE(window->fit_to_monitor());
  const QRect area = window->window().screen()->availableGeometry();
  // The size is 1280 × 840 unless the available area is smaller. With an area 1920 × 1040 at x = 0
  // the window is 1280 × 840 and its frame starts at (1920 − 1280) / 2 = 320; with one 1024 wide
  // the width becomes 1024 and the offset 0.
  EXPECT_EQ(window->window().width(), std::min(area.width(), 1280));
  EXPECT_EQ(window->window().height(), std::min(area.height(), 840));
  EXPECT_EQ(window->window().framePosition().x(),
            area.x() + (area.width() - window->window().width()) / 2);
}

// Texts from outside (versions, error texts) must never be read as markup.
TEST(MainWindowTest, EveryTextIsPlainText) {
  auto window = make_window();
  ASSERT_TRUE(window);
  window->window().resize(1280, 800);
  window->state().write_message_text("<b>bold</b> <img src=\"file:///etc/passwd\">");
  window->state().write_play_status_text("<a href=\"x\">link</a>");
  QCoreApplication::processEvents();
  // Counts the text items met, because the loop would also pass if the type name matched nothing;
  // the minimum of five at the end rules that out.
  int checked = 0;
  for (QQuickItem* item : all_items(window->window().contentItem())) {
    if (!item->inherits("QQuickText")) continue;
    ++checked;
    // 0 is Qt's PlainText; the automatic and rich formats have other values.
    EXPECT_EQ(item->property("textFormat").toInt(), 0) << item->property("text").toString().toStdString();
  }
  EXPECT_GE(checked, 5);
}

TEST(MainWindowTest, TextsFollowTheLanguage) {
  // With the language fixed, select_language changes the texts but writes no choice file, which
  // matters here because this test sets up no temporary data folder.
  auto window = make_window(true);
  ASSERT_TRUE(window);
  window->state().write_signed_in(true);
  window->state().write_update_available(true);
  EXPECT_EQ(window->window().title(), "Orvane · Update verfügbar");
  QSignalSpy changed(&window->language(), &UiLanguage::language_changed);
  window->language().select_language("en");
  EXPECT_EQ(window->language().language(), "en");
  EXPECT_EQ(window->window().title(), "Orvane · Update available");
  window->language().select_language("en");  // again: raised again
  EXPECT_EQ(changed.count(), 2);
  // Codes are matched exactly: upper case, a full name, an empty text and an unknown word leave
  // the language as it is and raise no signal, so the count stays at 2.
  for (const char* ignored : {"EN", "english", "", "klingon"}) {
    window->language().select_language(ignored);
    EXPECT_EQ(window->language().language(), "en") << ignored;
  }
  EXPECT_EQ(changed.count(), 2);
  window->state().write_signed_in(false);
  EXPECT_EQ(window->window().title(), "Orvane · Kelmora");
  window->language().select_language("de");
  // translate goes by the language passed in, not the selected one, which is German by now. For a
  // language without translations, such as "fr", the German source text comes back.
  EXPECT_EQ(window->language().translate("en", "Board stoppen"), "Stop board");
  EXPECT_EQ(window->language().translate("fr", "Board stoppen"), "Board stoppen");
  localization::set_ui_english(false);
}

TEST(MainWindowTest, LanguageSwitchStoresTheChoiceUnlessFixed) {
  TempFolder temp;
  const fs::path data = temp.path() / "data";
  // Set before any window exists, so that the choice is stored in the temporary folder. The folder
  // itself is not created here; finding the file later also shows that storing creates the folder.
  ScopedEnv env("ORVANE_NATIVE_DATA_DIR", data.c_str());
  {
    auto fixed = make_window(true);
    ASSERT_TRUE(fixed);
    fixed->language().select_language("en");
    EXPECT_TRUE(localization::ui_is_english());
    EXPECT_FALSE(fs::exists(data / "ui-language.txt"));
  }
  auto window = make_window(false);
  ASSERT_TRUE(window);
  // Kept to show that a successful store leaves the status line alone; only the failure further
  // down writes to it.
  const QString before = window->state().play_status_text();
  window->language().select_language("en");
  std::ifstream stored(data / "ui-language.txt");
  std::string content((std::istreambuf_iterator<char>(stored)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "en");
  EXPECT_TRUE(localization::detect_ui_language());  // the next start uses it
  EXPECT_EQ(window->state().play_status_text(), before);

  // A data folder that cannot be written: the language changes, the window says why it was not
  // stored.
  fs::remove_all(data);
  // A plain file now occupies the folder's path, so nothing can be created beneath it. Unlike
  // removed write permissions, this also fails for a privileged user.
  std::ofstream(data) << "a file";
  window->language().select_language("de");
  EXPECT_FALSE(localization::ui_is_english());
  EXPECT_TRUE(window->state().play_status_text().startsWith("Sprache konnte nicht gespeichert werden: "))
      << window->state().play_status_text().toStdString();
}

TEST(MainWindowTest, PostedWorkRunsOnTheUiThreadWhileTheWindowExists) {
  auto window = make_window();
  ASSERT_TRUE(window);
  const WeakWindow weak = window->as_weak();
  EXPECT_TRUE(weak.on_ui_thread());
  std::atomic<bool> ran_on_ui{false};
  const auto ui_thread = std::this_thread::get_id();
  std::thread worker([&] {
    EXPECT_FALSE(weak.on_ui_thread());
    weak.post([&](MainWindow& w) {
      ran_on_ui = std::this_thread::get_id() == ui_thread;
      w.state().write_play_status_text("posted");
    });
  });
  // Joined before any event is processed, so post must queue the work and return; if it waited for
  // the UI thread, this would deadlock.
  worker.join();
  ASSERT_TRUE(process_events_until([&] { return ran_on_ui.load(); }));
  EXPECT_EQ(window->state().play_status_text(), "posted");

  bool ran_after_close = false;
  // Posted while the window still exists but destroyed before events run again: the queued call
  // has to be dropped, as the reference it would receive no longer refers to a window.
  weak.post([&](MainWindow&) { ran_after_close = true; });
  window.reset();
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents();
  EXPECT_FALSE(ran_after_close);
}

// The worker through the window's own port: a service that cannot start (a broken camera-reset
// marker in the data folder) is shown on the sign-in page; the worker ends with the last sender.
TEST(UiWorker, ShowsAFailedStartAndEndsWhenNoSenderIsLeft) {
  TempFolder temp;
  const fs::path data = temp.path() / "data";
  fs::create_directories(data);
  std::ofstream(data / "camera-setup-reset-v1.complete.json") << "{\"complete\":false}";
  ScopedEnv env("ORVANE_NATIVE_DATA_DIR", data.c_str());
  auto window = make_window();
  ASSERT_TRUE(window);
  auto commands = std::make_shared<ui_controller::UiCommandChannel>(ui_controller::kUiCommandSlots);
  // Held in an optional so that the test can end the sender's life at a chosen moment. The channel
  // itself stays shared by test and worker, so it is the loss of senders, not of the channel, that
  // ends the worker.
  std::optional<ui_controller::UiCommandSender> sender(std::in_place, commands);
  std::atomic<bool> ended{false};
  std::thread worker([port = window->port(), commands, &ended] {
    ui_controller::run_ui_worker(port, commands);
    ended = true;
  });
  // From the thread's start to its join only EXPECT is used: an ASSERT would return early and
  // destroy a joinable std::thread, which terminates the whole test program.
  EXPECT_TRUE(process_events_until(
      [&] { return window->state().login_message().startsWith("Dienst konnte"); }));
  EXPECT_EQ(window->state().login_message().toStdString(),
            "Dienst konnte nicht gestartet werden: Camera setup migration failed; camera data "
            "remains in its original folder or the recovery backup: Invalid camera reset "
            "completion marker");
  // After the failed start the worker is still running and its channel still accepts commands, so
  // the window does not lose its counterpart.
  EXPECT_EQ(sender->try_send(ui_controller::command::Logout{}),
            ui_controller::UiCommandChannel::SendResult::Sent);
  EXPECT_FALSE(ended.load());
  sender.reset();  // the last sender
  worker.join();
  EXPECT_TRUE(ended.load());
}

// A journal cut short, one without its events table, one without the receipt column, one without
// another table (delivery_times) and one of a newer program: the sign-in page names the file, what
// is wrong and what to do, in German and in English, never only SQLite's or the schema's finding
// ("database disk image is malformed", "no such table: events", "journal schema version 99 …"),
// which stays out of it, and never stays on "Sitzung wird geprüft …" with every button disabled.
TEST(UiWorker, ShowsADamagedOrIncompleteJournalWithItsFileAndTheWayOut) {
  const std::string way_out =
      " Orvane beenden, die Datei und, falls vorhanden, events.sqlite-wal und events.sqlite-shm daneben in einen "
      "anderen Ordner verschieben und Orvane neu starten; dann wird ein neues Journal angelegt. Noch nicht gesendete "
      "Würfe bleiben in der verschobenen Datei.";
  const std::string english_way_out =
      " Close Orvane, move the file and, if present, events.sqlite-wal and events.sqlite-shm beside it into another "
      "folder and start Orvane again; a new journal is then created. Throws not yet sent stay in the moved file.";
  // Each case pairs one change to a valid journal with the sentence expected after the file name;
  // the way out is appended to it. The receipt case drops indexes first because SQLite refuses to
  // drop a column that an index still uses.
  const struct {
    const char* change;
    const char* sql;  // run on the filled journal; none: the file is cut short
    std::string german;
    std::string english;
  } cases[] = {
      {"cut short", nullptr, " ist beschädigt.", " is damaged."},
      {"events table dropped", "DROP TABLE events",
       " ist unvollständig: ihm fehlen Tabellen oder Spalten, die Orvane braucht.",
       " is incomplete: it lacks tables or columns that Orvane needs."},
      {"receipt column dropped",
       "DROP INDEX events_pending; DROP INDEX events_undelivered; DROP INDEX events_review_open; "
       "ALTER TABLE events DROP COLUMN receipt",
       " ist unvollständig: ihm fehlen Tabellen oder Spalten, die Orvane braucht.",
       " is incomplete: it lacks tables or columns that Orvane needs."},
      {"delivery_times table dropped", "DROP TABLE delivery_times",
       " ist unvollständig: ihm fehlen Tabellen oder Spalten, die Orvane braucht.",
       " is incomplete: it lacks tables or columns that Orvane needs."},
      {"round_boundaries table dropped", "DROP TABLE round_boundaries",
       " ist unvollständig: ihm fehlen Tabellen oder Spalten, die Orvane braucht.",
       " is incomplete: it lacks tables or columns that Orvane needs."},
      {"transport_ack_details table dropped", "DROP TABLE transport_ack_details",
       " ist unvollständig: ihm fehlen Tabellen oder Spalten, die Orvane braucht.",
       " is incomplete: it lacks tables or columns that Orvane needs."},
      {"written by a newer version", "PRAGMA user_version=99",
       " wurde von einer neueren Orvane-Version geschrieben und kann mit dieser Version nicht gelesen werden. Bitte "
       "die neueste Orvane-Version installieren. Oder ohne Update:",
       " was written by a newer Orvane version and cannot be read by this one. Please install the newest Orvane "
       "version. Or, without an update:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    TempFolder temp;
    const fs::path data = temp.path() / "data";
    const fs::path file = data / "events.sqlite";
    fs::create_directories(data);
    {
      auto journal = journal::open(file.string());
      ASSERT_TRUE(journal.ok()) << journal.error().full();
      // Inserts 200 rows with a 300-character payload each, about 60,000 bytes, so that cutting
      // the file to 8192 bytes really removes data. The values are matched to the columns by
      // position, and 'd'||i makes the rows distinct (d1 to d200).
      ASSERT_TRUE(journal->db()
                      .exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<200) "
                            "INSERT INTO events SELECT 'u', 'b', 's', 'd'||i, 1, 'orv.throw', printf('%.300c', 'x'), "
                            "'applied' FROM n")
                      .ok());
      if (c.sql != nullptr) {
        ASSERT_TRUE(journal->db().exec(c.sql).ok()) << journal->db().last_error();
      }
      // Moves the write-ahead log into the main file and empties it, so that the change, the cut
      // and the size measured below all concern events.sqlite itself. The block then closes the
      // journal before the file is touched.
      ASSERT_TRUE(journal->db().exec("PRAGMA wal_checkpoint(TRUNCATE)").ok());
    }
    // The first 8192 bytes stay, so SQLite's header is still there while the pages after them are
    // gone.
    if (c.sql == nullptr) fs::resize_file(file, 2 * 4096);
    // Taken after the damage: the worker's failed start must neither repair, replace nor extend
    // the file.
    const auto size = fs::file_size(file);
    ScopedEnv env("ORVANE_NATIVE_DATA_DIR", data.c_str());
    auto window = make_window();
    ASSERT_TRUE(window);
    auto commands = std::make_shared<ui_controller::UiCommandChannel>(ui_controller::kUiCommandSlots);
    std::optional<ui_controller::UiCommandSender> sender(std::in_place, commands);
    ::testing::internal::CaptureStderr();
    std::thread worker([port = window->port(), commands] { ui_controller::run_ui_worker(port, commands); });
    EXPECT_TRUE(process_events_until([&] { return window->state().login_message().startsWith("Dienst konnte"); }));
    const std::string message = window->state().login_message().toStdString();
    EXPECT_EQ(message, "Dienst konnte nicht gestartet werden: Ereignisjournal " + file.string() + c.german + way_out);
    // Translates the finished message, file path included, so the translation has to carry a
    // variable part through unchanged.
    EXPECT_EQ(localization::translate_text(message),
              "The service could not be started: The event journal " + file.string() + c.english + english_way_out);
    EXPECT_EQ(message.find("no such"), std::string::npos) << message;
    EXPECT_EQ(message.find("schema"), std::string::npos) << message;
    EXPECT_EQ(fs::file_size(file), size) << "the journal is kept as it was";
    sender.reset();
    worker.join();
    // Read after the join, when the worker can write no more. It also ends the capture, which the
    // next case needs before it can begin its own.
    const std::string log = ::testing::internal::GetCapturedStderr();
    // The finding kept off the sign-in page goes to the log instead, under the journal's path.
    EXPECT_NE(log.find("journal " + file.string() + ": "), std::string::npos) << log;
  }
}

TEST(StringModel, RowsInOrder) {
  // An empty list still gives a model, with no rows, rather than null.
  auto empty = string_model({});
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->rowCount(), 0);
  auto model = string_model({"Kamera 2", "Kamera 3"});
  ASSERT_EQ(model->rowCount(), 2);
  EXPECT_EQ(model->data(model->index(1)).toString(), "Kamera 3");
}

}  // namespace
}  // namespace orv::main_window
