// The drop-down: the field's look, texts and keys, the list's size and place for the room the
// window leaves above and below the field, its rows (look, text, clicks and keys), scrolling,
// one list per field, and a choice whose handler rewrites the entries while the list is open.
#include "localization/localization.h"
#include "ui_test_support.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <memory>
#include <string>

namespace orv::main_window {
namespace {

using namespace orv::main_window::testing;

// A window of W × H with one drop-down field of `width` at (x, y), listing `entries`. The field
// counts its selected() and records the index each one reported.
struct Probe {
  std::unique_ptr<MainWindow> window;
  std::unique_ptr<QQuickItem> field;
};

Probe probe_at(int window_height, QPointF at, const QStringList& entries, double width = 300) {
  Probe probe;
  probe.window = make_window();
  if (!probe.window) return probe;
  show_at(*probe.window, 1000, window_height);
  QQmlComponent component(&probe.window->engine());
  component.setData(
      "import QtQuick\nimport Orvane.Ui\n"
      "DropDownField {\n"
      "  property int selections: 0\n"
      "  property var reported: []\n"
      "  onSelected: { selections++; reported = reported.concat([current_index]) }\n"
      "}\n",
      QUrl("qrc:/qt/qml/Orvane/Ui/DropDownProbe.qml"));
  probe.field.reset(qobject_cast<QQuickItem*>(component.create()));
  EXPECT_NE(probe.field, nullptr) << component.errorString().toStdString();
  if (!probe.field) return probe;
  probe.field->setParentItem(probe.window->window().contentItem());
  probe.field->setPosition(at);
  probe.field->setWidth(width);
  probe.field->setProperty("model", entries);
  settle(50);
  return probe;
}

QStringList entries(int n) {
  QStringList list;
  for (int i = 0; i < n; ++i) list << QString("%1 × %2").arg(640 + 160 * i).arg(480 + 120 * i);
  return list;
}

// The open list's frame (the popup's own rectangle), or nullptr.
QQuickItem* open_list(MainWindow& window) {
  for (QQuickItem* item : all_items(window.window().contentItem())) {
    if (item->objectName() == QLatin1String("drop_down_popup_frame") && item->isVisible()) return item;
  }
  return nullptr;
}

int open_lists(MainWindow& window) {
  int n = 0;
  for (QQuickItem* item : all_items(window.window().contentItem())) {
    if (item->objectName() == QLatin1String("drop_down_popup_frame") && item->isVisible()) ++n;
  }
  return n;
}

QQuickItem* row_of(MainWindow& window, int index) {
  return item_named(window, ("drop_down_row_" + std::to_string(index)).c_str());
}

std::string colour_of(QQuickItem* item) {
  return item == nullptr ? "(none)" : hex(item->property("color").value<QColor>());
}

// The list's height is min(42 · min(n, 6) + 8, the larger room) and it opens 4 px under the field
// unless it fits there only shortened and there is more room above; then it ends 4 px above the
// field. The room below is H − y − 40 − 12, the room above y − 62.
TEST(DropDown, ListSizeAndPlace) {
  struct Case {
    int height;     // window
    double y;       // field's top
    int n;          // entries
    double list_height, list_y;  // relative to the field
    bool scrolls;
  };
  const Case cases[] = {
      {700, 200, 1, 50, 44, false},
      {700, 200, 6, 260, 44, false},
      {700, 200, 7, 260, 44, true},
      {700, 200, 0, 8, 44, false},
      {700, 560, 6, 260, -264, false},    // 88 below, 498 above: above the field
      {700, 600, 2, 92, -96, false},      // two rows still fit above
      {480, 245, 6, 183, 44, true},       // equal rooms (183): below, shortened
      {500, 240, 10, 208, 44, true},      // 208 below, 178 above
      {500, 250, 10, 198, 44, true},      // 198 below, 188 above
      {500, 262, 10, 200, -204, true},    // 186 below, 200 above
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("H " + std::to_string(c.height) + ", y " + std::to_string(c.y) + ", n " + std::to_string(c.n));
    Probe probe = probe_at(c.height, QPointF(100, c.y), entries(c.n));
    ASSERT_TRUE(probe.field);
    MainWindow& window = *probe.window;
    click(window, QPoint(250, static_cast<int>(c.y) + 20));
    settle(50);
    QQuickItem* list = open_list(window);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(scene_rect(list), QRectF(100, c.y + c.list_y, 300, c.list_height));
    QQuickItem* bar = item_named(window, "drop_down_popup_vertical_bar");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->isVisible(), c.scrolls);
    EXPECT_EQ(item_named(window, "drop_down_popup_horizontal_bar")->isVisible(), false);
    // Rows 4 px in, 42 px high, one after the other; the list starts at its top.
    for (int i = 0; i < c.n; ++i) {
      QQuickItem* row = row_of(window, i);
      ASSERT_NE(row, nullptr) << i;
      EXPECT_EQ(row->mapToItem(list, QPointF(0, 0)), QPointF(4, 4 + 42 * i)) << i;
      EXPECT_EQ(row->height(), 42);
      // A scrolling list's rows end where its scroll bar begins (they lay under it before).
      EXPECT_EQ(row->width(), 300 - 8 - (c.scrolls ? 14 : 0));
      if (c.scrolls) {
        EXPECT_LE(row->mapToItem(list, QPointF(row->width(), 0)).x(), bar->mapToItem(list, QPointF(0, 0)).x());
      }
    }
    EXPECT_EQ(item_named(window, "drop_down_popup_scroll")->property("contentY").toDouble(), 0);
    EXPECT_EQ(probe.field->property("popup_handle").toInt(), 1);
  }
}

// The list's frame and a row as drawn: the frame #161e2d with a #34445e border, a row #161e2d
// with a #222c3d border; a hovered row lights up (#1e2839, border #3a4a66).
TEST(DropDown, ListAndRowColours) {
  Probe probe = probe_at(700, QPointF(100, 200), entries(3));
  ASSERT_TRUE(probe.field);
  MainWindow& window = *probe.window;
  click(window, QPoint(250, 220));
  QTest::mouseMove(&window.window(), QPoint(700, 600));
  settle(300);
  QImage shot = window.snapshot();
  // The list spans x 100–399, y 244–379; the first row x 104–395, y 248–289.
  EXPECT_EQ(hex(pixel(shot, 100, 300)), "#34445e");
  EXPECT_EQ(hex(pixel(shot, 102, 300)), "#161e2d");
  EXPECT_EQ(hex(pixel(shot, 104, 268)), "#222c3d");
  EXPECT_EQ(hex(pixel(shot, 106, 268)), "#161e2d");
  EXPECT_EQ(hex(pixel(shot, 250, 376)), "#161e2d");  // 4 px under the last row
  QTest::mouseMove(&window.window(), QPoint(300, 268));
  settle(300);
  QQuickItem* frame = child_named(row_of(window, 0), "drop_down_row_frame");
  EXPECT_EQ(colour_of(frame), "#1e2839");
  EXPECT_EQ(border_of(frame), "#3a4a66");
  shot = window.snapshot();
  EXPECT_EQ(hex(pixel(shot, 106, 268)), "#1e2839");
  EXPECT_EQ(hex(pixel(shot, 106, 310)), "#161e2d");  // the second row stays dark
  EXPECT_EQ(colour_of(child_named(row_of(window, 1), "drop_down_row_frame")), "#161e2d");
}

// The field: its value text (translated, empty for −1 or past the end), the chevron at w − 28,
// its colours, and dimmed while disabled.
TEST(DropDown, FieldTextChevronAndColours) {
  Probe probe = probe_at(700, QPointF(100, 200),
                         {"Kein gemeinsamer Kameramodus ab 640 × 480"}, 231);
  ASSERT_TRUE(probe.field);
  MainWindow& window = *probe.window;
  QQuickItem* field = probe.field.get();
  QQuickItem* text = child_named(field, "drop_down_text");
  QQuickItem* chevron = child_named(field, "drop_down_chevron");
  EXPECT_EQ(field->property("current_index").toInt(), -1);
  EXPECT_EQ(text->property("text").toString(), "");
  EXPECT_EQ(text->x(), 12);
  EXPECT_EQ(text->width(), 191);
  EXPECT_EQ(chevron->position(), QPointF(203, 11));
  EXPECT_EQ(chevron->size(), QSizeF(20, 20));
  field->setProperty("current_index", 0);
  EXPECT_EQ(text->property("text").toString(), "Kein gemeinsamer Kameramodus ab 640 × 480");
  window.language().select_language("en");
  EXPECT_EQ(text->property("text").toString(), "No common camera mode from 640 × 480");
  window.language().select_language("de");
  field->setProperty("current_index", 1);
  EXPECT_EQ(text->property("text").toString(), "");
  // Colours: at rest, hovered, focused; dimmed to 0.5 while disabled (no hover colour then).
  QTest::mouseMove(&window.window(), QPoint(700, 600));
  settle(50);
  QQuickItem* box = child_named(field, "drop_down_box");
  EXPECT_EQ(colour_of(box), "#161e2d");
  EXPECT_EQ(border_of(box), "#222c3d");
  QTest::mouseMove(&window.window(), QPoint(200, 220));
  settle(50);
  EXPECT_EQ(colour_of(box), "#1e2839");
  EXPECT_EQ(border_of(box), "#3a4a66");
  QImage shot = window.snapshot();
  EXPECT_EQ(hex(pixel(shot, 150, 202)), "#1e2839");
  EXPECT_EQ(hex(pixel(shot, 150, 200)), "#3a4a66");
  field->forceActiveFocus();
  EXPECT_EQ(border_of(box), "#3ec6ff");
  // Not usable: dimmed, no hover fill, no list; the focus and its border stay.
  field->setProperty("usable", false);
  EXPECT_EQ(colour_of(box), "#161e2d");
  EXPECT_DOUBLE_EQ(field->opacity(), 0.5);
  click(window, QPoint(200, 220));
  settle(50);
  EXPECT_EQ(open_list(window), nullptr);
  EXPECT_TRUE(field->hasActiveFocus());
  EXPECT_EQ(border_of(box), "#3ec6ff");
}

// Down and Up step the index (never past the ends, −1 counts as before the first) and raise
// selected() each time, also when the index stays; Return opens the list; other keys pass on;
// a disabled field takes no key.
TEST(DropDown, Keys) {
  Probe probe = probe_at(700, QPointF(100, 200), entries(3));
  ASSERT_TRUE(probe.field);
  MainWindow& window = *probe.window;
  QQuickItem* field = probe.field.get();
  field->forceActiveFocus();
  struct Step {
    Qt::Key key;
    int index;
  };
  const Step steps[] = {{Qt::Key_Down, 0}, {Qt::Key_Down, 1}, {Qt::Key_Down, 2}, {Qt::Key_Down, 2},
                        {Qt::Key_Up, 1},   {Qt::Key_Up, 0},   {Qt::Key_Up, 0}};
  int selections = 0;
  for (const Step& s : steps) {
    EXPECT_TRUE(key_accepted(window, s.key, QString()));
    ++selections;
    EXPECT_EQ(field->property("current_index").toInt(), s.index);
    EXPECT_EQ(field->property("selections").toInt(), selections);
  }
  EXPECT_EQ(open_list(window), nullptr);
  EXPECT_FALSE(key_accepted(window, Qt::Key_Space, " "));
  EXPECT_FALSE(key_accepted(window, Qt::Key_A, "a"));
  EXPECT_EQ(open_list(window), nullptr);
  EXPECT_TRUE(key_accepted(window, Qt::Key_Return, "\r"));
  settle(50);
  EXPECT_NE(open_list(window), nullptr);
  EXPECT_EQ(field->property("current_index").toInt(), 0);  // opening moves nothing
  EXPECT_TRUE(field->hasActiveFocus());                     // no row takes the focus

  // From −1: Down and Up both give 0; on an empty list Down gives −1 and Up 0.
  field->setProperty("current_index", -1);
  EXPECT_TRUE(key_accepted(window, Qt::Key_Down, QString()));
  EXPECT_EQ(field->property("current_index").toInt(), 0);
  field->setProperty("current_index", -1);
  EXPECT_TRUE(key_accepted(window, Qt::Key_Up, QString()));
  EXPECT_EQ(field->property("current_index").toInt(), 0);
  field->setProperty("model", QStringList());
  field->setProperty("current_index", -1);
  EXPECT_TRUE(key_accepted(window, Qt::Key_Down, QString()));
  EXPECT_EQ(field->property("current_index").toInt(), -1);
  EXPECT_TRUE(key_accepted(window, Qt::Key_Up, QString()));
  EXPECT_EQ(field->property("current_index").toInt(), 0);
  const int before = field->property("selections").toInt();
  field->setEnabled(false);
  EXPECT_FALSE(key_accepted(window, Qt::Key_Down, QString()));
  EXPECT_EQ(field->property("selections").toInt(), before);
}

// A click on a row sets the index, raises selected() once with it, and closes the list; Return
// or Space on a focused row does the same; the chosen row is not marked when the list opens
// again. Opening again while a list is open replaces it: never two lists from one field.
TEST(DropDown, RowsChooseAndCloseOneListPerField) {
  Probe probe = probe_at(700, QPointF(100, 200), entries(4));
  ASSERT_TRUE(probe.field);
  MainWindow& window = *probe.window;
  QQuickItem* field = probe.field.get();
  click(window, QPoint(250, 220));
  settle(50);
  ASSERT_NE(open_list(window), nullptr);
  click(window, centre_of(row_of(window, 2)));
  settle(50);
  EXPECT_EQ(field->property("current_index").toInt(), 2);
  EXPECT_EQ(field->property("selections").toInt(), 1);
  EXPECT_EQ(field->property("reported").toList().value(0).toInt(), 2);
  EXPECT_EQ(field->property("popup_handle").toInt(), 0);
  EXPECT_EQ(open_list(window), nullptr);

  // Open by click, then Return on the field: the first list goes, a fresh one comes.
  click(window, QPoint(250, 220));
  settle(50);
  EXPECT_EQ(field->property("popup_handle").toInt(), 2);
  EXPECT_TRUE(key_accepted(window, Qt::Key_Return, "\r"));
  settle(50);
  EXPECT_EQ(open_lists(window), 1);
  EXPECT_EQ(field->property("popup_handle").toInt(), 3);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(colour_of(child_named(row_of(window, i), "drop_down_row_frame")), "#161e2d") << i;
  }
  // Keys on a focused row: Space chooses it; a letter does nothing.
  row_of(window, 3)->forceActiveFocus();
  settle(200);  // the colours fade over 120 ms
  EXPECT_EQ(border_of(child_named(row_of(window, 3), "drop_down_row_frame")), "#3ec6ff");
  key_accepted(window, Qt::Key_A, "a");
  key_accepted(window, Qt::Key_Down, QString());
  EXPECT_EQ(field->property("selections").toInt(), 1);
  EXPECT_EQ(field->property("current_index").toInt(), 2);
  EXPECT_NE(open_list(window), nullptr);
  EXPECT_TRUE(key_accepted(window, Qt::Key_Space, " "));
  settle(50);
  EXPECT_EQ(field->property("current_index").toInt(), 3);
  EXPECT_EQ(field->property("selections").toInt(), 2);
  EXPECT_EQ(open_list(window), nullptr);

  // Choosing the current entry again still reports it; Return on a row chooses too.
  click(window, QPoint(250, 220));
  settle(50);
  row_of(window, 3)->forceActiveFocus();
  EXPECT_TRUE(key_accepted(window, Qt::Key_Return, "\r"));
  settle(50);
  EXPECT_EQ(field->property("selections").toInt(), 3);
  EXPECT_EQ(field->property("reported").toList().value(2).toInt(), 3);
  EXPECT_EQ(open_list(window), nullptr);

  // A click outside closes the list without a choice; its handle stays and is harmless.
  click(window, QPoint(250, 220));
  settle(50);
  click(window, QPoint(800, 650));
  settle(50);
  EXPECT_EQ(open_list(window), nullptr);
  EXPECT_EQ(field->property("selections").toInt(), 3);
  EXPECT_EQ(field->property("popup_handle").toInt(), 5);
  click(window, QPoint(250, 220));
  settle(50);
  EXPECT_EQ(open_lists(window), 1);
}

// Rows: the entry translated, centred while it fits, cut with an ellipsis within the 12 px
// paddings when it does not.
TEST(DropDown, RowLabels) {
  Probe probe = probe_at(700, QPointF(100, 200),
                         {"FPS laden", "Kein gemeinsamer Kameramodus ab 640 × 480"}, 135);
  ASSERT_TRUE(probe.field);
  MainWindow& window = *probe.window;
  click(window, QPoint(160, 220));
  settle(50);
  QQuickItem* list = open_list(window);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->width(), 135);
  // Narrower than 118 px the rows would scroll sideways; at 135 they fit.
  EXPECT_FALSE(item_named(window, "drop_down_popup_horizontal_bar")->isVisible());
  QQuickItem* first = child_named(row_of(window, 0), "drop_down_row_label");
  QQuickItem* second = child_named(row_of(window, 1), "drop_down_row_label");
  EXPECT_EQ(first->property("text").toString(), "FPS laden");
  EXPECT_NEAR(first->x() + first->width() / 2, 127.0 / 2, 0.5);
  EXPECT_LT(first->width(), 127 - 24);
  EXPECT_EQ(second->x(), 12);
  EXPECT_EQ(second->width(), 127 - 24);
  EXPECT_TRUE(second->property("truncated").toBool());
  window.language().select_language("en");
  EXPECT_EQ(first->property("text").toString(), "Load FPS");
  window.language().select_language("de");
}

// A list narrower than its rows' 110 px scrolls sideways.
TEST(DropDown, NarrowListScrollsSideways) {
  Probe probe = probe_at(700, QPointF(100, 200), entries(2), 100);
  ASSERT_TRUE(probe.field);
  MainWindow& window = *probe.window;
  click(window, QPoint(150, 220));
  settle(50);
  ASSERT_NE(open_list(window), nullptr);
  EXPECT_TRUE(item_named(window, "drop_down_popup_horizontal_bar")->isVisible());
  EXPECT_EQ(row_of(window, 0)->width(), 110);
}

// The wheel scrolls a long list between its top and its end, never past them; when the entries
// get fewer while the list is scrolled, the list moves back to its new end.
TEST(DropDown, WheelScrollsTheListWithinItsEnds) {
  Probe probe = probe_at(700, QPointF(100, 200), entries(12));
  ASSERT_TRUE(probe.field);
  MainWindow& window = *probe.window;
  click(window, QPoint(250, 220));
  settle(50);
  QQuickItem* list = open_list(window);
  ASSERT_NE(list, nullptr);
  QQuickItem* scroll = item_named(window, "drop_down_popup_scroll");
  ASSERT_NE(scroll, nullptr);
  const auto turn = [&](int notches, int angle) {
    const QPointF at = scene_rect(list).center();
    for (int n = 0; n < notches; ++n) {
      QWheelEvent wheel(at, at, QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
      QCoreApplication::sendEvent(&window.window(), &wheel);
    }
    settle(50);
    return scroll->property("contentY").toDouble();
  };
  const auto end = [&] {
    return scroll->property("contentHeight").toDouble() - scroll->height();
  };
  EXPECT_EQ(scroll->property("contentY").toDouble(), 0);
  EXPECT_EQ(turn(1, -120), 60);  // half the wheel's angle a notch
  EXPECT_EQ(turn(40, -120), end());
  EXPECT_GT(end(), 60);
  EXPECT_EQ(turn(40, 120), 0);

  turn(40, -120);
  probe.field->setProperty("model", entries(8));
  settle(50);
  EXPECT_EQ(scroll->property("contentY").toDouble(), end());
  probe.field->setProperty("model", entries(3));
  settle(50);
  EXPECT_EQ(end(), 0);
  EXPECT_EQ(scroll->property("contentY").toDouble(), 0);
}

// The list follows its entries while open: rows come and go, the height follows; the field's
// handler may rewrite the entries from within a choice (the controller does) without harm.
TEST(DropDown, EntriesChangeWhileOpenAndDuringAChoice) {
  Probe probe = probe_at(700, QPointF(100, 200), entries(2));
  ASSERT_TRUE(probe.field);
  MainWindow& window = *probe.window;
  QQuickItem* field = probe.field.get();
  click(window, QPoint(250, 220));
  settle(50);
  EXPECT_EQ(open_list(window)->height(), 92);
  field->setProperty("model", entries(5));
  settle(50);
  EXPECT_EQ(open_list(window)->height(), 218);
  EXPECT_NE(row_of(window, 4), nullptr);

  // The handler of the choice rewrites the entries at once, as the controller's does.
  QQmlComponent rewrite(&window.engine());
  rewrite.setData("import QtQuick\nConnections { function onSelected() { target.model = ['A', 'B', 'C'] } }",
                  QUrl("qrc:/qt/qml/Orvane/Ui/RewriteProbe.qml"));
  std::unique_ptr<QObject> connections(
      rewrite.createWithInitialProperties({{"target", QVariant::fromValue<QObject*>(field)}}));
  ASSERT_NE(connections, nullptr) << rewrite.errorString().toStdString();
  click(window, centre_of(row_of(window, 4)));
  settle(100);
  EXPECT_EQ(open_list(window), nullptr);
  EXPECT_EQ(field->property("current_index").toInt(), 4);
  EXPECT_EQ(field->property("selections").toInt(), 1);
  EXPECT_EQ(field->property("count").toInt(), 3);

  // A field that goes while its list is open takes the list with it.
  click(window, QPoint(250, 220));
  settle(50);
  ASSERT_NE(open_list(window), nullptr);
  connections.reset();
  probe.field.reset();
  settle(50);
  EXPECT_EQ(open_list(window), nullptr);
}

}  // namespace
}  // namespace orv::main_window
