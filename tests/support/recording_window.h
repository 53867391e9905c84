// RecordingWindow: the UI worker's window without Qt. Posted closures wait in a queue until the
// test runs them (on its own thread, as the UI thread would) against RecordingView, a map of
// the root state's properties seeded with their defaults. Writing a name the root state does not
// have fails the test, so only canonical names get through. The view records every write in
// order, the callbacks raised, the file dialogs asked for, the handlers installed and the window
// operations; its image loader reads a file's bytes (a PNG's size from its header).
//
// post() may be called from any thread; everything else belongs to the test's thread.
#pragma once

#include "ui_controller/window_port.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orv::testing {

using ui_controller::Picture;
using ui_controller::Row;
using ui_controller::Rows;
using ui_controller::StringList;
using ui_controller::Value;
using ui_controller::WindowView;

// The root state's writable properties (bindings are nobody's to write) with their defaults.
inline std::map<std::string, Value, std::less<>> root_state_defaults() {
  // The transparent comparator std::less<> lets a std::string_view look a name up without building
  // a std::string first. The helpers below write into this map, and the default each one stores
  // also fixes the type the property starts with.
  std::map<std::string, Value, std::less<>> p;
  // The explicit std::string puts text into the map as a string, which is the exact type
  // RecordingView::text() asks for, not as a bare pointer.
  auto text = [&](const std::string& name, const char* value = "") { p[name] = std::string(value); };
  auto flag = [&](const std::string& name, bool value = false) { p[name] = value; };
  auto number = [&](const std::string& name, int value = 0) { p[name] = value; };
  // Has no default of its own, so each call names one. The double matters: real() fails on a
  // property holding an int, as typed reads do not convert.
  auto real = [&](const std::string& name, double value) { p[name] = value; };
  auto list = [&](const std::string& name, StringList value = {}) { p[name] = std::move(value); };
  auto rows = [&](const std::string& name) { p[name] = Rows{}; };
  auto picture = [&](const std::string& name) { p[name] = Picture{}; };
  // "camera_N_live" for N = 1, 2, 3.
  auto three = [&](const std::string& pattern, const std::function<void(const std::string&)>& add) {
    // Replaces the first capital N, so a pattern must contain one: "camera_N_live" gives
    // "camera_1_live" to "camera_3_live", and "camera_image_N" works the same way at its end.
    for (char n : {'1', '2', '3'}) {
      // A fresh copy for each digit, as the replacement uses up the placeholder.
      std::string name = pattern;
      name[name.find('N')] = n;
      add(name);
    }
  };

  // Account, sign-in and cloud.
  text("user_name");
  flag("signed_in");
  flag("login_busy");
  flag("login_by_password");
  text("login_message", "Nicht angemeldet");
  text("username_text");
  text("password_text");
  flag("takeover_available");
  flag("session_stored");
  flag("account_id_present");
  flag("admin_account");
  flag("cloud_connected");
  flag("cloud_game_connected");
  flag("web_game_synced");
  flag("throws_held");
  number("held_throw_count");
  text("cloud_status_text", "Verbindung wird geprüft …");
  text("cloud_timing_text");
  text("media_status_text");
  text("timing_text");
  list("timed_entry_rows");
  text("last_delivery_text");
  text("board_id");
  text("app_version");
  flag("remote_controlled");
  text("miss_proof_text");
  text("correction_text", "Noch keine Web-Korrektur empfangen");
  text("connection_detail");
  list("hit_explanations");
  // Board and runtime.
  flag("board_running");
  flag("preview_only");
  flag("recognition_ready");
  flag("busy");
  text("config_path");
  flag("local_test");
  flag("needs_setup");
  text("play_status_text", "Kameras werden gesucht …");
  text("play_note_text");
  text("station_notice_text");
  text("engine_detail_text");
  // Cameras and modes.
  list("camera_device_labels", {"Kameras werden gesucht …"});
  // The lambda's argument is the finished name, such as "camera_choice_2", not the digit.
  three("camera_choice_N", [&](const std::string& n) { number(n); });
  flag("camera_selection_saved");
  text("camera_message", "Kameras werden gesucht …");
  flag("camera_advanced_open");
  list("camera_mode_labels", {"Zuerst Kameraformate laden"});
  list("resolution_labels", {"Formate laden"});
  number("selected_resolution");
  list("frame_rate_labels", {"FPS laden"});
  number("selected_frame_rate");
  number("selected_camera_mode");
  three("camera_N_rotation", [&](const std::string& n) { number(n); });
  three("camera_N_live", [&](const std::string& n) { flag(n); });
  three("camera_N_fps", [&](const std::string& n) { text(n, "Noch nicht geprüft"); });
  three("camera_N_details", [&](const std::string& n) { text(n); });
  three("camera_image_N", [&](const std::string& n) { picture(n); });
  real("camera_aspect", 1.777778);
  flag("board_view");
  picture("board_3d_image");
  flag("board_3d_available");
  // Calibration.
  text("calibration_message", "Starte zuerst unter Kameras die Vorschau. Entferne dann alle Pfeile.");
  flag("calibration_running");
  number("calibration_stage");
  three("camera_N_calibrated", [&](const std::string& n) { flag(n); });
  three("camera_N_result", [&](const std::string& n) { text(n, "Livebild"); });
  three("camera_N_overlay", [&](const std::string& n) { picture(n); });
  flag("calibration_checked");
  flag("board_empty_confirmed");
  flag("manual_calibration_mode");
  number("manual_camera");
  flag("calibration_import_open");
  text("import_path");
  flag("calibration_imported");
  flag("import_references_confirmed");
  text("import_message");
  flag("quick_calibration_open");
  flag("quick_calibration_running");
  text("quick_snapshot_wait_reason");
  // Manual editor.
  flag("manual_editor_open");
  flag("manual_correction_active");
  number("manual_editor_camera");
  rows("manual_points");
  picture("manual_image");
  picture("manual_overlay_image");
  number("manual_image_width", 1280);
  number("manual_image_height", 720);
  text("manual_message");
  flag("manual_points_changed");
  // Stored calibration view.
  list("saved_calibrations");
  number("saved_calibration_index");
  number("saved_view_index", -1);
  rows("saved_view_rows");
  flag("saved_view_shown");
  flag("saved_view_complete");
  text("saved_view_title");
  text("saved_view_status", "Noch keine Kalibrierung geladen");
  real("saved_view_aspect", 1.77778);
  // Play and throws.
  number("round_dart_count");
  number("round_points");
  three("dart_N_label", [&](const std::string& n) { text(n, "—"); });
  three("dart_N_status", [&](const std::string& n) { text(n); });
  text("round_summary_text", "—");
  text("round_detail_text", "—");
  text("throw_latency_text", "—");
  number("explained_dart", -1);
  text("review_key");
  text("review_summary_text");
  text("review_counters_text");
  flag("review_can_send");
  text("review_send_reason");
  text("review_send_warning");
  text("doubled_dart_text");
  text("doubled_dart_key");
  text("discarded_dart_text");
  text("discarded_dart_key");
  text("interrupted_visit_text");
  flag("visit_decision_pending");
  // Settings and consents.
  flag("auto_start_board", true);
  flag("auto_realign", true);
  number("settle_ms", 200);
  flag("record_reports", true);
  text("round_reports_text", "Aufzeichnung startet mit dem Board");
  text("round_reports_open_text");
  flag("share_calibration_samples");
  flag("share_correction_samples");
  flag("adaptive_threshold");
  flag("dart_3d");
  flag("consent_required");
  flag("consent_checked");
  flag("consent_share_calibration");
  text("privacy_summary", "…");
  text("legal_info_text");
  text("data_request_text");
  // Updates.
  flag("update_available");
  flag("update_busy");
  flag("update_downloaded");
  flag("update_dialog_dismissed");
  flag("update_installing");
  text("update_notes");
  text("update_status_text", "Nach der Anmeldung wird automatisch nach Updates gesucht");
  text("update_version");
  // Diagnostics and analysis.
  text("diagnostics_file");
  text("diagnostics_message");
  text("diagnostics_warning");
  rows("diagnostics_rows");
  flag("analysis_recording");
  text("analysis_recording_text", "Zusatzaufzeichnung aus");
  // Pages, dialogs and window.
  number("page");
  flag("setup_wizard_active");
  number("setup_wizard_step");
  flag("app_menu_open");
  flag("scroll_to_bottom");
  number("preview_camera", -1);
  picture("preview_image");
  flag("preview_image_ready");
  flag("preview_held");
  text("preview_text", "Originalbild wird geladen …");
  flag("reset_dialog_open");
  flag("local_data_dialog_open");
  flag("account_deletion_dialog_open");
  text("message_text");
  flag("window_maximized");
  // Returned by value, so each view starts from its own map and no test sees another's writes.
  return p;
}

// A PNG's width and height from its header; none for another file.
inline std::optional<std::pair<int, int>> png_size(const std::string& bytes) {
  // The size check comes first because the reads below reach byte 23. Byte 0 of a PNG's signature
  // is not a letter, so the comparison starts at byte 1.
  if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return std::nullopt;
  // Reads four bytes, highest first: 00 00 05 00 gives 5 << 8 = 1280. The casts to unsigned char
  // are needed where char is signed; otherwise a byte from 0x80 up would be sign-extended and
  // spoil the higher bits.
  auto be = [&](std::size_t at) {
    return (static_cast<unsigned char>(bytes[at]) << 24) | (static_cast<unsigned char>(bytes[at + 1]) << 16) |
           (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
  };
  // The signature takes 8 bytes, the first chunk's length and type 4 each, so the width starts at
  // 16 and the height at 20.
  return std::pair<int, int>(be(16), be(20));
}

// Keeps two things side by side: the current value of each property, for the typed reads, and the
// history of what the program did, in the public members. Nothing here is locked.
class RecordingView : public WindowView {
 public:
  // The defaults go straight into the map and not through set(), so `writes` starts empty.
  RecordingView() : properties_(root_state_defaults()) {}

  // An unknown name does not fail the test here, unlike in set(); the caller gets a
  // default-constructed Value.
  Value get(std::string_view property) const override {
    auto it = properties_.find(property);
    return it == properties_.end() ? Value() : it->second;
  }
  // Checks the name, not the type: a value of another type is stored and shows up when a typed
  // read asks for the old one. Writing an equal value is recorded too.
  void set(std::string_view property, Value value) override {
    auto it = properties_.find(property);
    if (it == properties_.end()) {
      // ADD_FAILURE does not leave the function, so the return is what keeps the end iterator from
      // being dereferenced. A rejected write changes neither the map nor the history.
      ADD_FAILURE() << "the root state has no property " << property;
      return;
    }
    // Copies before the next line moves the value away; the other order would store a moved-from
    // value.
    it->second = value;
    writes.emplace_back(std::string(property), std::move(value));
  }
  // Goes from the program to the window, so it is just noted and runs no handler; raise() is the
  // opposite direction.
  void invoke(std::string_view callback, std::vector<Value> arguments) override {
    invoked.emplace_back(std::string(callback), std::move(arguments));
  }
  void choose_file(std::string title, std::vector<std::string> filters,
                   std::function<void(std::optional<std::string>)> chosen) override {
    // Noted before the answer is given, so a dialog asked for from within `chosen` comes after
    // this one in the list.
    dialogs.push_back({std::move(title), std::move(filters)});
    // The outer optional says whether to answer at once, the inner one is the answer itself,
    // possibly without a path. It stays set and answers later dialogs as well.
    if (answer_dialog) {
      chosen(*answer_dialog);
    } else {
      // Holds one callback: a second unanswered dialog replaces it, while `dialogs` keeps both
      // requests.
      held_dialog = std::move(chosen);
    }
  }
  std::optional<Picture> load_picture(const std::string& path) override {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An empty file counts as a failed load, like one that cannot be opened; neither gets into
    // `loaded`.
    if (bytes.empty()) return std::nullopt;
    // Other content still loads, as a 1 x 1 picture. A test file with the 13 bytes "empty board 1"
    // is too short for a PNG header and gets this size whatever its name ends in.
    const auto size = png_size(bytes).value_or(std::pair<int, int>(1, 1));
    loaded.push_back(path);
    // Hands over the file's bytes as read, not decoded pixels.
    return Picture{size.first, size.second, nullptr,
                   std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end())};
  }
  void set_handler(std::string_view callback, Handler handler) override {
    // A second handler for the same callback replaces the first.
    handlers[std::string(callback)] = std::move(handler);
  }
  // Counts the request and ends nothing, so the test goes on and can check the number.
  void quit() override { ++quits; }

  // Raises a callback the program installed a handler for; false without one.
  bool raise(const std::string& callback, const std::vector<Value>& arguments) {
    // Uses find() because operator[] would add an empty handler under a name nobody installed.
    auto it = handlers.find(callback);
    if (it == handlers.end() || !it->second) return false;
    // Runs the handler at once on the calling thread, so its effects on this view are there when
    // raise() returns.
    it->second(*this, arguments);
    return true;
  }

  // Typed reads for assertions (the test fails on another type).
  std::string text(std::string_view name) const { return as<std::string>(name); }
  bool flag(std::string_view name) const { return as<bool>(name); }
  int number(std::string_view name) const { return as<int>(name); }
  double real(std::string_view name) const { return as<double>(name); }
  StringList list(std::string_view name) const { return as<StringList>(name); }
  Rows rows(std::string_view name) const { return as<Rows>(name); }
  Picture picture(std::string_view name) const { return as<Picture>(name); }
  // The names written since the last clear, in order, without repeats.
  std::vector<std::string> written() const {
    // Order is that of the first write: writes to a, b, a give a, b.
    std::vector<std::string> names;
    for (const auto& [name, value] : writes) {
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return names;
  }
  // Clears these two histories between steps of a test. Property values, dialogs, loaded paths,
  // handlers and the quit count stay.
  void forget() {
    writes.clear();
    invoked.clear();
  }

  std::vector<std::pair<std::string, Value>> writes;
  std::vector<std::pair<std::string, std::vector<Value>>> invoked;
  struct Dialog {
    std::string title;
    std::vector<std::string> filters;
  };
  std::vector<Dialog> dialogs;
  std::optional<std::optional<std::string>> answer_dialog;  // set: answer at once with it
  // Empty until a dialog goes unanswered; the test calls it to answer later, and calling it does
  // not clear it.
  std::function<void(std::optional<std::string>)> held_dialog;
  std::vector<std::string> loaded;
  std::map<std::string, Handler> handlers;
  int quits = 0;

 private:
  template <typename T>
  T as(std::string_view name) const {
    // get() returns a copy, which needs a name here so that get_if can point into it.
    const Value value = get(name);
    if (const T* typed = std::get_if<T>(&value)) return *typed;
    ADD_FAILURE() << name << " does not hold the type asked for";
    // The failure does not stop the test, so the caller still needs a value: an empty one of the
    // type.
    return T{};
  }

  // The set of names is fixed at construction; set() replaces values and adds no keys.
  std::map<std::string, Value, std::less<>> properties_;
};

// Work passes from the posting threads to the test's thread through `queue_`. The mutex guards the
// queue, the accepting flag and the count, but not `view`, which is touched just while closures
// run or the test reads it.
class RecordingWindow : public ui_controller::WindowPort {
 public:
  void post(std::function<void(WindowView&)> work) override {
    {
      std::lock_guard lock(mutex_);
      // A post after close() is dropped without a sign to the caller and is not counted.
      if (!accepting_) return;
      queue_.push_back(std::move(work));
      ++posted_;
    }
    // Notifies after the lock is released, so the woken thread need not wait for it.
    changed_.notify_all();
  }
  bool accepting() const override {
    // The answer can be out of date once the lock is gone; post() therefore checks the flag again
    // itself.
    std::lock_guard lock(mutex_);
    return accepting_;
  }
  // The UI event loop ended: later posts are dropped.
  void close() {
    // The flag and the queue change under one lock, so no post can slip in between. Closures still
    // waiting are destroyed without running.
    std::lock_guard lock(mutex_);
    accepting_ = false;
    queue_.clear();
  }

  // Runs every closure posted so far, in posting order; returns how many ran.
  std::size_t run_posted() {
    // Looks at the queue anew after each closure, so work posted by a running closure is run and
    // counted in the same call.
    std::size_t ran = 0;
    while (true) {
      std::function<void(WindowView&)> work;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return ran;
        // Takes the closure out under the lock but runs it after unlocking: a closure may call
        // post(), which would deadlock on this non-recursive mutex.
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      work(view);
      ++ran;
    }
  }
  // Runs posted closures until `done` holds for the view or `timeout` passed.
  bool run_until(const std::function<bool(const RecordingView&)>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (true) {
      // Runs and checks before looking at the clock, so even a zero timeout gives `done` one
      // chance. A running closure is not interrupted, so the call can outlast the timeout.
      run_posted();
      // Called without the lock, so the condition may itself use posted() or waiting().
      if (done(view)) return true;
      std::unique_lock lock(mutex_);
      if (std::chrono::steady_clock::now() >= until) return false;
      // The predicate is tested under the lock, so a post made since run_posted() is not missed.
      // The 20 ms limit lets `done` and the deadline be looked at again without a post: with a 50
      // ms timeout and no posts, the call gives up after about 60 ms.
      changed_.wait_for(lock, std::chrono::milliseconds(20), [&] { return !queue_.empty(); });
    }
  }
  // A running total that neither running nor close() lowers: after five accepted posts, three of
  // them run, this is 5 and waiting() is 2.
  std::size_t posted() const {
    std::lock_guard lock(mutex_);
    return posted_;
  }
  std::size_t waiting() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

  RecordingView view;

 private:
  // Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void(WindowView&)>> queue_;
  bool accepting_ = true;
  std::size_t posted_ = 0;
};

}  // namespace orv::testing
