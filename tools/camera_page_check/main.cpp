// camera_page_check: the camera page of the real window, driven as a user would, with the UI
// worker, the recognition service and the library the program runs (its entry's wiring), three
// virtual cameras replaying a rendered empty board, and the cloud double as the cloud.
//
// It signs in on the sign-in page, accepts the privacy terms, goes on from the set-up welcome page
// to the camera page, chooses the three cameras in the tiles' lists, waits for the live tiles,
// then measures for --seconds each: the pictures each tile shows per second and the process's CPU
// (by thread) with the three tiles live, and the same preview with the tiles off screen (the
// play page). Then it clicks tile 1: the preview "Kamera 01 · Vorschau" opens and its pictures
// are counted; "Originalbild festhalten" holds the picture (no new one for a second),
// "Live fortsetzen" lets them come again, "Schließen" ends the preview. Each step is printed;
// status 1 names the step that failed.
//
//   camera_page_check [--seconds N] [--size WxH] [--fps N] [--keep]
#include "boardsim.h"
#include "cloud_double.h"
#include "core/files.h"
#include "core/ids.h"
#include "core/json.h"
#include "main_window/main_window.h"
#include "main_window/program_wiring.h"
#include "ui_controller/ui_command.h"
#include "ui_controller/ui_worker.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <fmt/format.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Must stand at global scope, outside the namespace. It refers to the statically linked QML
// plugin, which keeps the linker from dropping it; without it the module's QML types would not be
// found when the window loads.
Q_IMPORT_QML_PLUGIN(Orvane_UiPlugin)

namespace {

namespace fs = std::filesystem;
namespace sim = orv::boardsim;
using orv::main_window::MainWindow;
using orv::main_window::RootState;
using Clock = std::chrono::steady_clock;

// Width, height and fps shape the rendered clips, and fps also goes into the calibration. seconds
// is the length of the long measurements; the ones around the preview dialog are shorter.
struct Options {
  double seconds = 5.0;
  int width = 1280;
  int height = 720;
  int fps = 30;
  bool keep = false;
};

// Thrown by require() and caught in two places: in run() once the window exists, where a
// screenshot can still be taken, and in main() for the preparations before that.
struct Failed {
  std::string step;
};

// Flushed after every line, so the progress shows at once even when the output goes to a pipe or a
// log file.
void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Runs the UI thread's events until `done` holds or `seconds` passed.
bool wait_until(const std::function<bool()>& done, double seconds = 60) {
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  // The condition is tested before the first pass, so one that already holds returns at once. It
  // runs many times and once more after the loop, so it must be cheap and harmless to repeat.
  while (!done() && Clock::now() < until) {
    // Events are handled for up to 5 ms, then the thread sleeps for 2 ms. The sleep matters for
    // the figures too: measure() waits through this loop, and a loop without it would add its own
    // spinning to the CPU time being measured.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

// Waits on a condition that never holds, so the full time passes while the window goes on handling
// events. A plain sleep here would freeze the UI thread, and no picture would arrive meanwhile.
void run_for(double seconds) {
  wait_until([] { return false; }, seconds);
}

void require(bool ok, const std::string& step) {
  if (!ok) throw Failed{step};
}

// Breadth-first search through the window's visual tree. If several visible items share the name,
// the one nearest the root wins; hidden ones are passed over. Returns null when nothing matches,
// which callers use both to wait for an item and to check that it has gone.
QQuickItem* item_named(MainWindow& window, const char* name) {
  std::vector<QQuickItem*> items{window.window().contentItem()};
  // The list grows while it is walked, so the loop goes by index: push_back may move the storage
  // and would make iterators invalid.
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i]->objectName() == QLatin1String(name) && items[i]->isVisible()) return items[i];
    for (QQuickItem* child : items[i]->childItems()) items.push_back(child);
  }
  return nullptr;
}

// Clicks the middle of the item `name` once it is there.
void click(MainWindow& window, const char* name) {
  QQuickItem* item = nullptr;
  // The pointer is assigned inside the condition, so the evaluation that ends the wait also leaves
  // the item found in it. Throws Failed when it hasn't appeared within 30 seconds.
  require(wait_until([&] { return (item = item_named(window, name)) != nullptr; }, 30),
          std::string("the window shows ") + name);
  // Item coordinates become window coordinates. For an unscaled 200x40 item whose corner is at
  // (100, 50), the middle (100, 20) becomes (200, 70).
  const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  QTest::mouseClick(&window.window(), Qt::LeftButton, {}, at.toPoint());
  QCoreApplication::processEvents();
}

// CPU seconds per thread name of this process (user and system time of /proc/self/task/*).
std::map<std::string, double> thread_cpu() {
  // The times count from the start of each thread, so one call alone says little; measure() takes
  // the difference of two. Threads with the same name are added together.
  std::map<std::string, double> cpu;
  // The kernel gives the times in clock ticks. With 100 ticks per second, 250 ticks are 2.5
  // seconds.
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::error_code ec;
  for (const fs::directory_entry& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The second field is the thread's name in parentheses, and it may itself contain spaces or
    // parentheses. Counting from the last ')' keeps the field numbers right for any name.
    const std::size_t close = line.rfind(')');
    // A thread can end between the listing and this read. Its line is then empty, and it is left
    // out.
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    // The text after ") " begins with field 3, the state, so the count starts at 3. Fields 14 and
    // 15 are the user and the system time; nothing after them is needed.
    for (int n = 3; fields >> field; ++n) {
      if (n == 14) utime = std::stod(field);
      if (n == 15) {
        stime = std::stod(field);
        break;
      }
    }
    cpu[name] += (utime + stime) / tick;
  }
  return cpu;
}

// What one measuring window saw. wall_s is the time that really passed, which can be a little more
// than was asked for, so rates must be divided by it and not by the requested seconds.
struct Sample {
  double wall_s = 0;
  std::map<std::string, double> cpu;  // per thread name, seconds in the window
  double total = 0;
  int pictures[3] = {0, 0, 0};
  int preview_pictures = 0;
};

// Counts the pictures the window gets and the CPU the process spends during `seconds`.
Sample measure(MainWindow& window, double seconds) {
  RootState& s = window.state();
  Sample sample;
  // The handlers write to the local sample by reference, and they count change signals of the
  // image properties, not frames captured by the cameras.
  QMetaObject::Connection c[4] = {
      QObject::connect(&s, &RootState::camera_image_1Changed, [&] { ++sample.pictures[0]; }),
      QObject::connect(&s, &RootState::camera_image_2Changed, [&] { ++sample.pictures[1]; }),
      QObject::connect(&s, &RootState::camera_image_3Changed, [&] { ++sample.pictures[2]; }),
      QObject::connect(&s, &RootState::preview_imageChanged, [&] { ++sample.preview_pictures; }),
  };
  // Taken after the handlers are connected and right before the clock starts, so the CPU time and
  // the wall time cover nearly the same span.
  const auto before = thread_cpu();
  const auto start = Clock::now();
  run_for(seconds);
  sample.wall_s = std::chrono::duration<double>(Clock::now() - start).count();
  for (const auto& [name, seconds_used] : thread_cpu()) {
    const auto it = before.find(name);
    // A name missing from the first reading belongs to a thread that began during the window, so
    // its whole time counts. Otherwise 2.0 s before and 3.5 s after give 1.5 s.
    const double used = seconds_used - (it == before.end() ? 0.0 : it->second);
    if (used > 0) sample.cpu[name] = used;
    // The difference can be negative when a thread ended during the window and took its time out
    // of the sum for its name. Such a name counts as zero and doesn't lower the total.
    sample.total += std::max(0.0, used);
  }
  // Needed before returning: the handlers refer to this call's local sample, and a later picture
  // would otherwise write to a variable that no longer exists.
  for (auto& connection : c) QObject::disconnect(connection);
  return sample;
}

// Percentages are of one core, so several busy threads can exceed 100. For example, 1.5 CPU
// seconds in a window of 5 seconds print as 30 %.
void report(const char* what, const Sample& sample) {
  say(fmt::format("{}: {:.1f} s, pictures per second per tile {:.1f} / {:.1f} / {:.1f}, preview {:.1f}; "
                  "CPU {:.0f} % of a core",
                  what, sample.wall_s, sample.pictures[0] / sample.wall_s, sample.pictures[1] / sample.wall_s,
                  sample.pictures[2] / sample.wall_s, sample.preview_pictures / sample.wall_s,
                  100.0 * sample.total / sample.wall_s));
  // The time comes first in the pair, so the pairs sort by time; sorting through reverse iterators
  // puts the busiest thread at the front.
  std::vector<std::pair<double, std::string>> threads;
  for (const auto& [name, used] : sample.cpu) threads.emplace_back(used, name);
  std::sort(threads.rbegin(), threads.rend());
  for (std::size_t i = 0; i < threads.size() && i < 8; ++i) {
    // The list is in falling order, so the first thread below half a percent ends it: the ones
    // after it use no more.
    if (threads[i].first / sample.wall_s < 0.005) break;
    say(fmt::format("    {:5.1f} %  {}", 100.0 * threads[i].first / sample.wall_s, threads[i].second));
  }
}

// An argument that matches no branch is skipped without a message, and so is an option whose value
// is missing.
Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) o.seconds = std::stod(argv[++i]);
    else if (a == "--fps" && i + 1 < argc) o.fps = std::stoi(argv[++i]);
    else if (a == "--size" && i + 1 < argc && std::sscanf(argv[i + 1], "%dx%d", &o.width, &o.height) == 2) ++i;
    else if (a == "--keep") o.keep = true;
  }
  return o;
}

// The renderer's start configuration made a reviewed calibration in the profile folder of the
// signed-in account (the only one under data/profiles): its references copied beside it with
// their digests. Returns the configuration file's path.
std::string reviewed_calibration(const sim::Sequence& sequence, const fs::path& cameras, const fs::path& data, int fps) {
  // With a missing profiles folder the iterator is empty and no exception is thrown; profile stays
  // unset, and the check after the loop names the step.
  std::optional<fs::path> profile;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(data / "profiles", ec)) {
    if (entry.is_directory()) profile = entry.path();
  }
  require(profile.has_value(), "the account's profile folder");
  const fs::path calibration = *profile / "calibrations" / "rendered";
  fs::create_directories(calibration);
  orv::core::json::Json config = sim::start_config(cameras.string(), sequence, fps);
  // Both lists are filled in the same pass, so the digest at a position belongs to the reference
  // at that position. The digest is taken from the copy, which is the file the configuration will
  // name.
  orv::core::json::Json references = orv::core::json::Json::array(), digests = orv::core::json::Json::array();
  for (const auto& reference : config["references"]) {
    const fs::path copy = calibration / fs::path(reference.get<std::string>()).filename();
    fs::copy_file(reference.get<std::string>(), copy, fs::copy_options::overwrite_existing);
    auto bytes = orv::core::read_file(copy, 64u << 20);
    require(bytes.ok(), "read a reference picture");
    references.push_back(copy.string());
    digests.push_back(orv::core::sha256_hex(*bytes));
  }
  // Replaced only after the loop, because the loop walks over this very array.
  config["references"] = std::move(references);
  config["reference_sha256"] = std::move(digests);
  config["reference_review"] = "CONFIRMED_EMPTY";
  config["lens_pipeline"] = "RAW";
  // The cameras as the page saved them (devices, mode, rotations), which a start checks against.
  auto preferences = orv::core::read_file(*profile / "preferences.json", 1u << 20);
  require(preferences.ok(), "the account's preferences");
  auto parsed = orv::core::json::parse(*preferences);
  require(parsed.ok() && (*parsed)["cameras"].is_object(), "the saved cameras");
  // Runs after the renderer's values are in place, so where both have a key, the saved camera
  // settings win. That is why the cameras must have been chosen and saved on the page before this
  // function is called.
  for (const auto& [key, value] : (*parsed)["cameras"].items()) config[key] = value;
  const fs::path file = calibration / "native-config.json";
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before its path is returned.
  std::ofstream(file) << config.dump(2);
  return file.string();
}

int run(const Options& o, const fs::path& folder) {
  // Three cameras replaying an empty board (two seconds, looped).
  sim::SequenceOptions render;
  render.width = o.width;
  render.height = o.height;
  render.lead_in_frames = 2 * o.fps;
  // A whole round is made and then cut back to its lead-in, the part before the first dart. At 30
  // fps that is 60 frames, or two seconds. The darts and events are cleared as well, so the
  // sequence doesn't describe throws that its frames no longer show.
  sim::Sequence empty = sim::make_sequence(sim::SequenceKind::Round, 1, render);
  empty.frames.resize(static_cast<std::size_t>(2 * o.fps));
  empty.darts.clear();
  empty.events.clear();
  sim::WriteOptions write;
  write.fps = o.fps;
  // write_sequence returns an error text; an empty one means success.
  require(sim::write_sequence((folder / "cameras").string(), empty, write).empty(), "render the cameras' clips");
  fs::remove(folder / "cameras" / "ground_truth.json");

  orv::cloud_double::Options double_options;
  double_options.folder = folder / "cloud";
  // Started before the environment is set, because the host entry needs the port that the double
  // is listening on.
  auto started = orv::cloud_double::CloudDouble::start(double_options);
  require(started.ok(), "start the cloud double");
  std::unique_ptr<orv::cloud_double::CloudDouble> cloud = std::move(*started);
  // The name and password must match what is typed on the sign-in page below.
  cloud->add_account({"anna", "geheim", 42, "Anna"});

  const fs::path data = folder / "data";
  fs::create_directories(data);
  ::setenv("ORV_VIRTUAL_CAMERAS", (folder / "cameras").c_str(), 1);
  ::setenv("ORVANE_CLOUD_HOST", fmt::format("localhost:{}", cloud->port()).c_str(), 1);
  ::setenv("ORVANE_CLOUD_CA_FILE", cloud->ca().ca_file.c_str(), 1);
  ::setenv("ORVANE_NATIVE_DATA_DIR", data.c_str(), 1);

  // Created after the environment variables above are set, so that the window, the worker and the
  // library see the virtual cameras, the cloud double and the temporary data folder from the
  // start.
  auto created = MainWindow::create(true);
  require(created.ok(), "create the window");
  std::unique_ptr<MainWindow> window = std::move(created).value();
  window->window().resize(1280, 800);
  require(window->show().ok(), "show the window");
  RootState& s = window->state();

  // The program's wiring: the worker on its thread, the callbacks' handlers.
  orv::ui_controller::WorkerOptions worker_options;
  worker_options.library = fs::path(ORV_LIBRARY_PATH);
  // Replaces the launch step with one that starts nothing and reports a default Status.
  worker_options.launch = [](const std::string&, const orv::ui_controller::LaunchFailed&) { return orv::core::Status(); };
  orv::main_window::WindowWorker worker(*window, std::move(worker_options));

  int status = 0;
  // From here on a failed step is caught while the window still exists, so its last state can be
  // saved as a picture and the shutdown below still runs.
  try {
    say("signing in on the sign-in page");
    require(wait_until([&] { return item_named(*window, "sign_in_button") != nullptr && !s.login_busy(); }),
            "the sign-in page");
    s.write_username_text("anna");
    s.write_password_text("geheim");
    click(*window, "sign_in_button");
    require(wait_until([&] { return s.signed_in(); }), "signed in: " + s.login_message().toStdString());
    // The terms are optional: if they haven't been asked for within 10 seconds, the run goes on
    // without failing.
    if (wait_until([&] { return s.consent_required(); }, 10)) {
      say("accepting the privacy terms");
      s.write_consent_checked(true);
      click(*window, "consent_accept_button");
      require(wait_until([&] { return !s.consent_required(); }), "the privacy terms accepted");
    }
    // Four labels for three cameras: the list has one entry that isn't a camera, which is why the
    // choices below are 1, 2 and 3 and not 0, 1 and 2.
    require(wait_until([&] { return s.camera_device_labels().size() == 4; }),
            "the search lists three cameras: " + s.camera_message().toStdString());
    say("camera search: " + s.camera_message().toStdString());
    if (s.page() == 8) {
      say("set-up welcome page: going on to the cameras");
      click(*window, "setup_intro_button");
    } else {
      s.write_page(1);
    }
    require(wait_until([&] { return item_named(*window, "camera_field_1") != nullptr; }), "the camera page");

    say("choosing cameras 1, 2, 3 in the tiles' lists");
    // Tile n takes row n, so no camera is chosen twice. The short run after each choice lets the
    // window deal with it before the next list is opened.
    for (int tile = 1; tile <= 3; ++tile) {
      click(*window, fmt::format("camera_field_{}", tile).c_str());
      click(*window, fmt::format("drop_down_row_{}", tile).c_str());
      run_for(0.1);
    }
    require(s.camera_choice_1() == 1 && s.camera_choice_2() == 2 && s.camera_choice_3() == 3, "the three choices");
    require(wait_until([&] { return s.camera_selection_saved(); }), "the cameras' common modes");
    // The preview may start by itself once the selection is saved. The button is clicked only if
    // that hasn't happened within 10 seconds.
    if (!wait_until([&] { return s.board_running(); }, 10)) {
      say("starting the preview with the set-up's next step");
      click(*window, "setup_next_step_button");
    }
    // A running board isn't enough: all three image properties must be filled, or the measurement
    // would include the time before the first pictures.
    require(wait_until([&] {
              return s.board_running() && s.live_preview_running() && !s.camera_image_1().isEmpty() &&
                     !s.camera_image_2().isEmpty() && !s.camera_image_3().isEmpty();
            }, 90),
            "three live tiles");
    require(item_named(*window, "tile_state_text_1")->property("text").toString() == "live", "tile 1 reads live");
    say(fmt::format("live tiles: {} · {}", s.camera_1_fps().toStdString(), s.play_status_text().toStdString()));
    window->snapshot().save(QString::fromStdString((folder / "camera-page.png").string()));

    // A second to settle, so that the start-up load stays out of the measurement.
    run_for(1.0);
    const Sample live = measure(*window, o.seconds);
    report("three live tiles (camera page)", live);
    // The same cameras with no picture on screen: the play page outside the set-up (the set-up
    // keeps the pictures coming on every page).
    const bool wizard = s.setup_wizard_active();
    s.write_setup_wizard_active(false);
    s.write_page(0);
    require(wait_until([&] { return !s.previews_visible(); }, 5), "no pictures needed on the play page");
    run_for(1.0);
    const Sample hidden = measure(*window, o.seconds);
    report("the same cameras, no pictures on screen (play page)", hidden);
    // Both windows have the same cameras running, so subtracting the CPU shares leaves the cost of
    // showing the tiles. With 0.90 of a core live and 0.60 hidden, the result is 0.30, printed as
    // 30 %.
    const double tiles = live.total / live.wall_s - hidden.total / hidden.wall_s;
    say(fmt::format("cost of the three live tiles: {:.0f} % of a core", 100.0 * tiles));
    s.write_setup_wizard_active(wizard);
    s.write_page(1);
    require(wait_until([&] { return item_named(*window, "image_frame_1") != nullptr; }), "the camera page again");
    run_for(0.5);

    say("clicking tile 1's picture");
    click(*window, "image_frame_1");
    require(wait_until([&] { return item_named(*window, "camera_preview_dialog") != nullptr; }, 10), "the preview opens");
    const QString title = item_named(*window, "camera_preview_title")->property("text").toString();
    say("preview title: " + title.toStdString());
    require(title == "Kamera 01 · Vorschau", "the preview's title");
    require(wait_until([&] { return s.preview_image_ready(); }, 30), "the preview's first picture");
    // At most three seconds, shorter if --seconds is smaller: the default of 5 gives 3, and 2
    // stays 2.
    const Sample dialog = measure(*window, std::min(o.seconds, 3.0));
    window->snapshot().save(QString::fromStdString((folder / "camera-preview.png").string()));
    report("preview dialog (tiles behind it)", dialog);
    require(dialog.preview_pictures > 0, "the preview's pictures come");
    say("status: " + s.preview_text().toStdString());

    // The same button holds the picture and later releases it; preview_held tells which state it
    // is in.
    click(*window, "camera_preview_freeze");
    require(wait_until([&] { return s.preview_held(); }, 10), "the picture is held");
    // Lets a picture that was already on its way arrive before the reference is taken.
    run_for(1.0);
    const QString still = s.preview_image();
    const Sample held = measure(*window, 1.5);
    say(fmt::format("held: {} new preview pictures in {:.1f} s · {}", held.preview_pictures, held.wall_s,
                    s.preview_text().toStdString()));
    // Two conditions, since each could miss something alone: the count catches any change during
    // the window, and the comparison shows that the property still has the value from before it.
    require(held.preview_pictures == 0 && s.preview_image() == still, "no new picture while held");
    require(s.preview_image_ready() && s.preview_text().contains("Originalaufnahme · Standbild"),
            "the held picture is the original capture");
    require(item_named(*window, "camera_preview_freeze") != nullptr, "the freeze button");

    click(*window, "camera_preview_freeze");
    require(wait_until([&] { return !s.preview_held(); }, 10), "live again");
    const Sample resumed = measure(*window, 1.5);
    say(fmt::format("resumed: {} new preview pictures in {:.1f} s", resumed.preview_pictures, resumed.wall_s));
    require(resumed.preview_pictures > 0, "pictures come again after the hold");

    click(*window, "camera_preview_close");
    // item_named() skips invisible items, so the dialog counts as closed whether it was destroyed
    // or just hidden.
    require(wait_until([&] { return item_named(*window, "camera_preview_dialog") == nullptr; }, 5), "the preview closes");
    require(s.preview_camera() == -1, "no preview camera");
    // A picture already on its way may still arrive; after it none comes, and the dialog stays shut.
    run_for(0.5);
    // The tiles are counted in the same window, so the line also shows whether they keep moving
    // while the preview stays silent.
    const Sample after = measure(*window, 1.5);
    say(fmt::format("closed: {} preview pictures in {:.1f} s; tiles go on at {:.1f} per second", after.preview_pictures,
                    after.wall_s, after.pictures[0] / after.wall_s));
    require(after.preview_pictures == 0, "no preview pictures after closing");
    require(item_named(*window, "camera_preview_dialog") == nullptr, "the preview stays closed");

    // The board scoring with the renderer's calibration: the recognition's cost beside the tiles'.
    say("starting the board for real with the renderer's calibration");
    // Uses the same empty sequence and folder the cameras replay, so the references fit what the
    // cameras show. It must come after the selection was saved, because it reads the account's
    // preferences.
    const std::string config = reviewed_calibration(empty, folder / "cameras", data, o.fps);
    s.write_setup_wizard_active(false);
    emit s.stop_board();
    // The running preview has to be over before the new start is sent. Waiting for busy as well
    // covers the time in which the stop is still being worked on.
    require(wait_until([&] { return !s.board_running() && !s.busy(); }, 60), "the preview stops");
    s.write_config_path(QString::fromStdString(config));
    emit s.start_board(QString::fromStdString(config), false);
    const auto board_start = Clock::now();
    // Up to 15 rounds of at most 10 seconds, so 150 seconds in all, with a line of progress after
    // each. preview_only must be false, because a running preview also sets board_running.
    for (int i = 0; i < 15 && !(s.board_running() && !s.preview_only() && !s.busy()); ++i) {
      wait_until([&] { return s.board_running() && !s.preview_only() && !s.busy(); }, 10);
      say(fmt::format("  … {} · {} (running {}, busy {})", s.play_status_text().toStdString(),
                      s.engine_detail_text().toStdString(), s.board_running(), s.busy()));
    }
    require(s.board_running() && !s.preview_only() && !s.busy(),
            "the board scores: " + s.play_status_text().toStdString() + " · " + s.play_note_text().toStdString() +
                " · " + s.message_text().toStdString() + " · " + s.engine_detail_text().toStdString() +
                fmt::format(" (running {}, preview {}, busy {})", s.board_running(), s.preview_only(), s.busy()));
    say(fmt::format("board scoring after {:.1f} s: {}",
                    std::chrono::duration<double>(Clock::now() - board_start).count(), s.play_status_text().toStdString()));
    s.write_page(1);
    require(wait_until([&] { return s.live_preview_running() && item_named(*window, "camera_tile_grid_a"); }, 10),
            "live tiles while the board scores");
    // A longer pause than for the preview, so the load of the page change and the board's start
    // weighs less on the figures.
    run_for(2.0);
    const Sample scoring_live = measure(*window, o.seconds);
    report("three live tiles while the board scores", scoring_live);
    s.write_page(0);
    require(wait_until([&] { return !s.previews_visible(); }, 5), "no pictures needed while playing");
    run_for(1.0);
    const Sample scoring = measure(*window, o.seconds);
    report("the board scores, no pictures on screen (play page)", scoring);
    // CPU seconds per second of wall time, which makes windows of different lengths comparable.
    const auto core_share = [](const Sample& x) { return x.total / x.wall_s; };
    // Neither window shows pictures, so the cameras' own cost cancels out. With 1.40 cores scoring
    // and 0.60 in the hidden preview, recognition is 0.80.
    const double recognition = core_share(scoring) - core_share(hidden);
    // Here both windows score and differ in the tiles: 1.65 cores with them and 1.40 without give
    // 0.25.
    const double tiles_scoring = core_share(scoring_live) - core_share(scoring);
    say(fmt::format("recognition (scoring an empty board, beyond the cameras' own cost): {:.0f} % of a core",
                    100.0 * recognition));
    say(fmt::format("three live tiles: {:.0f} % of a core beside the preview, {:.0f} % beside the scoring board; "
                    "{:.1f} pictures per second per tile",
                    100.0 * tiles, 100.0 * tiles_scoring,
                    (scoring_live.pictures[0] + scoring_live.pictures[1] + scoring_live.pictures[2]) / 3.0 /
                        scoring_live.wall_s));
    // The dearer of the two tile figures is compared. The result is printed but doesn't change the
    // exit status, since the figures vary with the machine and its load.
    say(std::max(tiles, tiles_scoring) < recognition ? "goal met: the live tiles cost less than the recognition"
                                                     : "goal missed: the live tiles cost more than the recognition");
    say("camera page check passed");
  } catch (const Failed& failed) {
    say("FAILED: " + failed.step);
    window->snapshot().save(QString::fromStdString((folder / "failed.png").string()));
    // Doesn't return here, so the window and the worker are shut down in the same way after a
    // success and after a failed step.
    status = 1;
  }

  window.reset();
  worker.finish();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  // Set before the application object is built, since Qt picks its platform there. A platform
  // chosen in the environment is kept, so the run can also be watched on a real screen.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Must come before the first window is created. The software renderer needs no GPU, but its
  // drawing is then part of the CPU time measured for the tiles.
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  QGuiApplication app(argc, argv);
  // A writable array and not a string constant, because mkdtemp replaces the X characters in
  // place; afterwards it holds the path of the new folder.
  char pattern[] = "/tmp/orv-camera-page-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path folder(pattern);
  // Starts as a failure, so a step that throws before run() can return leaves the exit status at
  // 1.
  int status = 1;
  try {
    status = run(options, folder);
  } catch (const Failed& failed) {
    say("FAILED: " + failed.step);
  }
  // run() has returned by now and its window, worker and cloud double are gone, so nothing of them
  // still uses the folder. With --keep the clips, data and screenshots stay for a closer look.
  if (options.keep) {
    say("kept " + folder.string());
  } else {
    // With an error code, a file that can't be deleted raises no exception and leaves the result
    // of the check as it is.
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  return status;
}
