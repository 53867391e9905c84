// Helpers of the UI controller's tests: comparing and printing window values, small pictures,
// and the check that a closure wrote exactly the expected properties.
#pragma once

#include "core/clock.h"
#include "support/recording_window.h"
#include "ui_controller/worker_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace orv::testing {

using Expected = std::vector<std::pair<std::string, Value>>;

// The buffer holds width × height × 3 bytes, all equal to `fill`: picture(2, 2, 5) gives 12 bytes
// of 5. The pixels are shared and const, so copies of the picture can point to the same buffer.
inline Picture picture(int width, int height, std::uint8_t fill) {
  return Picture{width, height,
                 std::make_shared<const std::vector<std::uint8_t>>(static_cast<std::size_t>(width * height * 3), fill),
                 nullptr};
}

// Compares by content, so two pictures loaded or built separately can still match.
inline bool same_picture(const Picture& p, const Picture& q) {
  // Two empty pictures match whatever their sizes; an empty one never matches a filled one.
  if (p.empty() || q.empty()) return p.empty() == q.empty();
  // Both pointers null, or both set with equal contents. Comparing the pointers themselves would
  // tell equal pictures in separate buffers apart.
  const auto same = [](const auto& a, const auto& b) { return (!a && !b) || (a && b && *a == *b); };
  return p.width == q.width && p.height == q.height && same(p.rgb, q.rgb) && same(p.file, q.file);
}

inline bool same_cell(const ui_controller::Cell& a, const ui_controller::Cell& b) {
  // Cells of different types never match, even if they would print alike. This check also keeps
  // std::get<T>(b) below from throwing.
  if (a.index() != b.index()) return false;
  return std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        const T& w = std::get<T>(b);
        if constexpr (std::is_same_v<T, Picture>) {
          return same_picture(v, w);
        } else if constexpr (std::is_same_v<T, double>) {
          // An absolute tolerance for rounding: 0.5 and 0.5000001 match, 0.5 and 0.50001 do not. A
          // NaN matches nothing, itself included.
          return std::abs(v - w) < 1e-6;
        } else {
          return v == w;
        }
      },
      a);
}

// The counterpart of same_cell for whole property values. Lists of rows are walked cell by cell,
// so that the tolerance and the picture comparison also hold inside them.
inline bool same_value(const Value& a, const Value& b) {
  if (a.index() != b.index()) return false;
  return std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        const T& w = std::get<T>(b);
        if constexpr (std::is_same_v<T, Picture>) {
          return same_picture(v, w);
        } else if constexpr (std::is_same_v<T, double>) {
          return std::abs(v - w) < 1e-6;
        } else if constexpr (std::is_same_v<T, Rows>) {
          // The sizes are compared first because the loops index both sides with the same i and k.
          if (v.size() != w.size()) return false;
          for (std::size_t i = 0; i < v.size(); ++i) {
            const auto& x = v[i].cells;
            const auto& y = w[i].cells;
            if (x.size() != y.size()) return false;
            for (std::size_t k = 0; k < x.size(); ++k) {
              // Cells are matched by position: the same names in another order count as a
              // difference.
              if (x[k].first != y[k].first || !same_cell(x[k].second, y[k].second)) return false;
            }
          }
          return true;
        } else {
          return v == w;
        }
      },
      a);
}

inline std::string describe(const ui_controller::Cell& cell) {
  std::ostringstream out;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Picture>) {
          out << "picture " << v.width << "x" << v.height;
        } else if constexpr (std::is_same_v<T, std::string>) {
          out << '"' << v << '"';
        } else {
          out << std::boolalpha << v;
        }
      },
      cell);
  return out.str();
}

// Text for failure messages only; same_value decides equality. Pictures are given by size alone,
// so two that differ only in their pixels print the same.
inline std::string describe(const Value& value) {
  std::ostringstream out;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out << "(none)";
        } else if constexpr (std::is_same_v<T, StringList>) {
          out << "[";
          for (const std::string& s : v) out << '"' << s << "\" ";
          out << "]";
        } else if constexpr (std::is_same_v<T, Rows>) {
          out << "rows[";
          for (const Row& row : v) {
            out << "{";
            // Each cell goes through the Cell overload above, so a row prints like {name: "6/10"
            // x: 0.5 }.
            for (const auto& [name, cell] : row.cells) out << name << ": " << describe(cell) << " ";
            out << "}";
          }
          out << "]";
        } else if constexpr (std::is_same_v<T, Picture>) {
          out << "picture " << v.width << "x" << v.height;
        } else if constexpr (std::is_same_v<T, std::string>) {
          out << '"' << v << '"';
        } else {
          out << std::boolalpha << v;
        }
      },
      value);
  return out.str();
}

// The view wrote exactly the properties of `expected` (each at least once) and holds their
// values now.
inline void expect_written(const RecordingView& view, const Expected& expected, const std::string& what) {
  std::vector<std::string> names;
  for (const auto& [name, value] : expected) {
    names.push_back(name);
    // EXPECT rather than ASSERT, so one run reports every wrong property and still reaches the
    // comparison of names below.
    EXPECT_TRUE(same_value(view.get(name), value))
        << what << ": " << name << " is " << describe(view.get(name)) << ", expected " << describe(value);
  }
  std::vector<std::string> written = view.written();
  std::sort(written.begin(), written.end());
  // With both lists sorted, the order of the writes does not matter, but a property written beyond
  // `expected` fails the test even if its value is harmless.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(written, names) << what;
}

// A worker's state and environment on a test clock, its posts going to a recording window.
struct WorkerFixture {
  WorkerFixture() {
    env.clock = &clock;
    env.window = window;
    // One reading serves all the times below, so every interval measured from them starts at zero
    // and grows only through advance().
    const core::SteadyTime now = clock.now();
    state.last_cloud_status_at = state.last_diagnostics_at = state.last_poll_at = now;
    state.last_grid_preview_at = state.last_service_loss_at = now;
    state.context.calibrate_all_due = state.context.quick_snapshot_deadline = now;
    state.context.last_preview_fetch = now;
  }
  // Runs what was posted; the view then shows it.
  RecordingView& shown() {
    // Posts wait in the window until this runs them. Anything posted later needs another call
    // before the view shows it.
    window->run_posted();
    return window->view;
  }
  void advance(std::chrono::nanoseconds by) { clock.advance(by); }

  // env.clock points to this member and `context` refers into `state`, so a fixture must stay
  // where it was built.
  core::ManualClock clock;
  std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>();
  ui_controller::WorkerEnv env;
  ui_controller::WorkerState state;
  ui_controller::WorkerContext& context = state.context;
};

// Whether the worker wrote `text` into the text property `property` at any time (the last write
// may have replaced it since).
inline bool wrote(const RecordingView& view, const char* property, const std::string& text) {
  return std::any_of(view.writes.begin(), view.writes.end(), [&](const auto& w) {
    // The type is checked before std::get, which would throw on a write of another type. The text
    // must match in full, not in part.
    return w.first == property && std::holds_alternative<std::string>(w.second) && std::get<std::string>(w.second) == text;
  });
}

}  // namespace orv::testing

namespace orv::ui_controller {
using testing::RecordingView;
}  // namespace orv::ui_controller
