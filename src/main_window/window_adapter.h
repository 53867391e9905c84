// The window as the UI worker sees it: WindowView over a RootState (property reads and writes by
// name, the invokers, the file dialog) and WindowPort over a weak handle of the MainWindow. The
// view lives only inside a posted closure, on the UI thread.
#pragma once

#include "main_window/root_state.h"
#include "ui_controller/window_port.h"

#include <QVariant>

#include <functional>

namespace orv::main_window {

class MainWindow;
class WeakWindow;

// Values between the worker's plain types and the root state's Qt types.
QVariant to_variant(const ui_controller::Value& value);
ui_controller::Value from_variant(const QVariant& value);
QImage to_image(const ui_controller::Picture& picture);

class RootStateView : public ui_controller::WindowView {
 public:
  // `file_dialog` shows the open-file dialog (the window's; tests pass their own).
  using FileDialog = std::function<void(std::string, std::vector<std::string>,
                                        std::function<void(std::optional<std::string>)>)>;
  RootStateView(RootState& state, FileDialog file_dialog);

  ui_controller::Value get(std::string_view property) const override;
  void set(std::string_view property, ui_controller::Value value) override;
  void invoke(std::string_view callback, std::vector<ui_controller::Value> arguments) override;
  void choose_file(std::string title, std::vector<std::string> name_filters,
                   std::function<void(std::optional<std::string>)> chosen) override;

 private:
  RootState& state_;
  FileDialog file_dialog_;
};

// Posts through the window's weak handle.
class WindowPortAdapter : public ui_controller::WindowPort {
 public:
  explicit WindowPortAdapter(std::function<void(std::function<void(MainWindow&)>)> post);
  void post(std::function<void(ui_controller::WindowView&)> work) override;

 private:
  std::function<void(std::function<void(MainWindow&)>)> post_;
};

}  // namespace orv::main_window
