// The widths of a row's cells as WidthShares computes them: equal and weighted shares of the room
// left over, shrinking in equal, weighted or proportional shares down to the minimums, cells that
// all prefer the whole room, and a room too short for the minimums.
#include "ui_test_support.h"

#include <QQmlComponent>

#include <memory>
#include <string>
#include <vector>

namespace orv::main_window {
namespace {

using namespace orv::main_window::testing;

// Reads the result through the property system, so no C++ type for the QML object is needed. A
// missing property gives an empty list, which the caller's size check turns into a failure.
std::vector<double> widths_of(QObject& shares) {
  std::vector<double> widths;
  for (const QVariant& w : shares.property("widths").toList()) widths.push_back(w.toDouble());
  return widths;
}

TEST(WidthShares, CellsShareTheRoomByTheirWeights) {
  struct Case {
    const char* what;
    // QML source pasted into the object's braces; a property left out keeps the component's own
    // default.
    const char* properties;
    std::vector<double> widths;
  };
  // Minimums make the shares uneven. Short by 60 at 16 : 10, the second cell can give only 10 of
  // its 23, so the first gives 50: 50 and 90. Three cells wanting all 900 would get 300 each; the
  // first is held at 400 and the others split the remaining 500.
  const Case cases[] = {
      {"room left over in equal shares", "available: 350; preferred: [100, 50, 50]", {150, 100, 100}},
      {"without grows the cells keep their widths", "available: 400; preferred: [100, 50]; grows: false",
       {100, 50}},
      {"room left over 16 : 10", "available: 360; preferred: [100, 0]; weights: [16, 10]", {260, 100}},
      {"short room given up in equal shares, none below its minimum",
       "available: 200; preferred: [150, 150]; minimum: [120, 0]", {120, 80}},
      {"short room given up 16 : 10 down to a minimum",
       "available: 140; preferred: [100, 100]; minimum: [0, 90]; weights: [16, 10]", {50, 90}},
      {"short room given up in proportion to the preferred widths",
       "available: 150; preferred: [200, 100]; shrink_weights: preferred", {100, 50}},
      {"cells that prefer the whole room share it equally above their minimums",
       "available: 900; preferred: [900, 900, 900]; minimum: [400, 100, 100]", {400, 250, 250}},
      {"a room too short for the minimums leaves every cell at its minimum",
       "available: 100; preferred: [100, 100, 100]; minimum: [60, 40, 30]", {60, 40, 30}},
  };
  // Never shown: it only lends its QML engine, and is declared first so that it outlives each
  // component and object.
  std::unique_ptr<MainWindow> window = make_window();
  ASSERT_TRUE(window);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QQmlComponent component(&window->engine());
    component.setData(QByteArray("import QtQuick\nimport Orvane.Ui\nWidthShares { ") + c.properties + " }\n",
                      QUrl("qrc:/qt/qml/Orvane/Ui/WidthSharesProbe.qml"));
    // The caller owns what create() returns; a QML error gives null.
    std::unique_ptr<QObject> shares(component.create());
    ASSERT_NE(shares, nullptr) << component.errorString().toStdString();
    const std::vector<double> widths = widths_of(*shares);
    // Fatal, because the loop indexes both lists by the same count.
    ASSERT_EQ(widths.size(), c.widths.size());
    for (std::size_t i = 0; i < widths.size(); ++i) EXPECT_NEAR(widths[i], c.widths[i], 1e-6) << "cell " << i;
  }
}

}  // namespace
}  // namespace orv::main_window
