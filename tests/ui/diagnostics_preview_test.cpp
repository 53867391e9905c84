// The layout preview's camera diagnostics (--diagnostics): the status dots of the bottom bar and
// the help page's camera columns filled from a station whose second camera runs at 17 of 30 fps.
#include "main_window/options.h"
#include "main_window/preview_modes.h"
#include "page_test_support.h"

namespace orv::main_window {
namespace {

using namespace orv::main_window::testing;

// Both windows of the test come from here and differ only in the diagnostics flag, so any
// difference between them comes from that flag.
std::unique_ptr<MainWindow> help_preview(bool diagnostics) {
  PreviewOptions options;
  options.width = 1280;
  options.height = 800;
  options.page = 2;
  options.diagnostics = diagnostics;
  // The point's x is counted back from the right edge, 1280 − 238 = 1042, so it has to change
  // together with options.width.
  return preview_window(options, QPoint(1280 - 238, 20), 100);
}

TEST(DiagnosticsPreview, TheChipsAndCameraLinesOfTheHelpPage) {
  auto window = help_preview(true);
  ASSERT_TRUE(window);
  RootState& s = window->state();
  const QList<QVariantMap>& rows = s.rows("diagnostics_rows")->rows();
  const std::vector<std::string> texts = {"Server 38 ms", "Kameras 30 · 17 · 30 fps", "Erkennung 42 ms",
                                          "Übertragung 118 ms", "PC · CPU 21 % · RAM 54 %"};
  // Stops the test on a wrong count, because the loop below indexes rows 0 to 4 unchecked.
  ASSERT_EQ(rows.size(), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(rows[i].value("text").toString().toStdString(), texts[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(rows[i].value("level").toInt(), 0) << i << ": 17 of 30 fps is no problem yet";
    const std::string dot = "status_item_" + std::to_string(i);
    // Each text and level is checked twice, in the state's row and in the item showing it, so a
    // broken link between the two fails here.
    QQuickItem* item = item_named(*window, dot.c_str());
    ASSERT_NE(item, nullptr) << dot;
    EXPECT_EQ(item->property("text").toString().toStdString(), texts[static_cast<std::size_t>(i)]) << dot;
    EXPECT_EQ(item->property("level").toInt(), 0) << dot;
  }
  // With every level at 0, the slower second camera leaves both the warning and the summary empty.
  EXPECT_EQ(s.diagnostics_warning(), "");
  EXPECT_EQ(s.camera_diagnostics_summary(), "");
  EXPECT_EQ(shown_text(*window, "camera_column_1_status"), "Kamera aktiv · 30,0 FPS · 21 ms");
  // The same rate reads "17" in the bottom bar but "17,0" here, with one decimal and a German
  // comma.
  EXPECT_EQ(shown_text(*window, "camera_column_2_status"), "Kamera aktiv · 17,0 FPS · 21 ms");
  EXPECT_EQ(s.camera_2_details(), "USB 046D:0825\n1280 × 720 · MJPG\nLesefehler: 0 · beschädigte Bilder: 0\nNeu verbunden: 0");

  // Without the switch the overview stays empty.
  auto plain = help_preview(false);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->state().rows("diagnostics_rows")->rows().size(), 0);
  EXPECT_EQ(item_named(*plain, "status_item_0"), nullptr);
}

}  // namespace
}  // namespace orv::main_window
