// The window as the UI worker sees it: WindowView over a RootState (property reads and writes by
// name, the invokers, the file dialog) and WindowPort over a weak handle of the MainWindow. The
// view lives only inside a posted closure, on the UI thread.
#pragma once

#include "main_window/root_state.h"
#include "ui_controller/window_port.h"

#include <QVariant>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orv::main_window {

class MainWindow;
class WeakWindow;

// Values between the worker's plain types and the root state's Qt types.
QVariant to_variant(const ui_controller::Value& value);
ui_controller::Value from_variant(const QVariant& value);
// A picture's pixels; a file's bytes decoded, a null image when they do not decode.
QImage to_image(const ui_controller::Picture& picture);

// The handlers the program installs for root callbacks at run time ("choose_resolution",
// "choose_frame_rate"): one per callback, replaced by the next. UI thread only.
class CallbackHandlers {
 public:
  void set(const std::string& callback, ui_controller::WindowView::Handler handler);
  // Runs the callback's handler, if one is set, with a view of `state`.
  void run(const std::string& callback, RootState& state, const std::vector<ui_controller::Value>& arguments);

 private:
  std::map<std::string, ui_controller::WindowView::Handler> handlers_;
};

class RootStateView : public ui_controller::WindowView {
 public:
  // `file_dialog` shows the open-file dialog (the window's; tests pass their own); `handlers`
  // keeps the handlers set through the view (none: set_handler does nothing).
  using FileDialog = std::function<void(std::string, std::vector<std::string>,
                                        std::function<void(std::optional<std::string>)>)>;
  RootStateView(RootState& state, FileDialog file_dialog, CallbackHandlers* handlers = nullptr);

  ui_controller::Value get(std::string_view property) const override;
  void set(std::string_view property, ui_controller::Value value) override;
  void invoke(std::string_view callback, std::vector<ui_controller::Value> arguments) override;
  void choose_file(std::string title, std::vector<std::string> name_filters,
                   std::function<void(std::optional<std::string>)> chosen) override;
  std::optional<ui_controller::Picture> load_picture(const std::string& path) override;
  void set_handler(std::string_view callback, Handler handler) override;
  void quit() override;

 private:
  RootState& state_;
  FileDialog file_dialog_;
  CallbackHandlers* handlers_;
};

// Posts through the window's weak handle; takes posts until the window is gone.
class WindowPortAdapter : public ui_controller::WindowPort {
 public:
  WindowPortAdapter(std::function<void(std::function<void(MainWindow&)>)> post,
                    std::shared_ptr<const std::atomic<bool>> window_alive);
  void post(std::function<void(ui_controller::WindowView&)> work) override;
  bool accepting() const override;

 private:
  std::function<void(std::function<void(MainWindow&)>)> post_;
  std::shared_ptr<const std::atomic<bool>> window_alive_;
};

}  // namespace orv::main_window
