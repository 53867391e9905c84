// WindowPort: the UI worker's only way to the window, in plain C++. The worker posts closures;
// each runs later on the UI thread with a WindowView of the root state, or not at all once the
// window is gone. Inside a closure the view reads and writes root properties by their names,
// raises root callbacks through the window's invokers and asks the window for the things only the
// UI thread can do (the file dialog). The Qt window implements both; tests use a recording twin.
//
// Values: bool, int, double and text properties as themselves (colours as "#rrggbb" text);
// strings models as a list of texts; rows models as rows of named cells; pictures as RGB bytes.
// Pictures named by a file (reference images, overlays) are loaded by the view's image loader,
// which keeps the file's bytes.
// Writing a property replaces its value (a binding of a list's first row ends with the first
// write). Reading an unknown name gives std::monostate; writing one is a programming error that
// the window reports once on standard error and otherwise ignores.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orv::ui_controller {

// A picture for the window: width × height pixels of 3 bytes (red, green, blue), rows from the
// top without padding; or, as the image loader gives it, the bytes of the picture file (PNG,
// JPEG) that decodes to width × height. Empty (no bytes) clears the picture.
struct Picture {
  int width = 0;
  int height = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> rgb;
  std::shared_ptr<const std::vector<std::uint8_t>> file;

  bool empty() const {
    return width <= 0 || height <= 0 || ((!rgb || rgb->empty()) && (!file || file->empty()));
  }
};

using Cell = std::variant<bool, int, double, std::string, Picture>;

// One row of a rows model: its cells by role name, in the model's role order.
struct Row {
  std::vector<std::pair<std::string, Cell>> cells;
};

using StringList = std::vector<std::string>;
using Rows = std::vector<Row>;
using Value = std::variant<std::monostate, bool, int, double, std::string, StringList, Rows, Picture>;

// The root state as the UI thread sees it. Only ever used inside a posted closure.
class WindowView {
 public:
  virtual ~WindowView() = default;

  virtual Value get(std::string_view property) const = 0;
  virtual void set(std::string_view property, Value value) = 0;

  // The window's invokers: raise the root callback of that name from program code
  // ("select_cameras", "start_preview", "change_resolution", "import_calibration") with its
  // arguments; nothing happens when the window has no handler for it.
  virtual void invoke(std::string_view callback, std::vector<Value> arguments) = 0;

  // Shows the open-file dialog for a calibration file; `chosen` runs on the UI thread with the
  // chosen path, or with nothing when the user cancelled. The worker waits for the answer: run
  // `chosen` once, or drop it unrun when the window goes or the dialog cannot be built or shown
  // (the worker then reports the dialog as not opened).
  virtual void choose_file(std::string title, std::vector<std::string> name_filters,
                           std::function<void(std::optional<std::string>)> chosen) = 0;

  // The UI toolkit's image loader: the picture in the file at `path` as the file's bytes, none
  // when the file does not load (does not decode).
  virtual std::optional<Picture> load_picture(const std::string& path) = 0;

  // Replaces the program's handler of a root callback ("choose_resolution", "choose_frame_rate");
  // the window then runs `handler` on the UI thread with its arguments whenever it raises it.
  using Handler = std::function<void(WindowView&, const std::vector<Value>&)>;
  virtual void set_handler(std::string_view callback, Handler handler) = 0;

  // Ends the UI event loop (the window closes as if the user closed it).
  virtual void quit() = 0;

  // Typed reads for the closures' convenience; a missing or other-typed value gives the fallback.
  bool get_bool(std::string_view property, bool fallback = false) const;
  int get_int(std::string_view property, int fallback = 0) const;
  std::string get_text(std::string_view property) const;
};

class WindowPort {
 public:
  virtual ~WindowPort() = default;
  // Any thread. Runs `work` on the UI thread if the window still exists then; never waits.
  virtual void post(std::function<void(WindowView&)> work) = 0;
  // Any thread. False once no UI event loop takes posted closures any more (they are dropped).
  virtual bool accepting() const { return true; }
};

inline bool WindowView::get_bool(std::string_view property, bool fallback) const {
  const Value v = get(property);
  if (const bool* b = std::get_if<bool>(&v)) return *b;
  return fallback;
}

inline int WindowView::get_int(std::string_view property, int fallback) const {
  const Value v = get(property);
  if (const int* i = std::get_if<int>(&v)) return *i;
  return fallback;
}

inline std::string WindowView::get_text(std::string_view property) const {
  const Value v = get(property);
  if (const std::string* s = std::get_if<std::string>(&v)) return *s;
  return {};
}

}  // namespace orv::ui_controller
