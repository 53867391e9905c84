/*
 * Pins the exact German text camera_list_text builds from a device list, also for missing or
 * mistyped values.
 */
#include "main/headless.h"

#include <gtest/gtest.h>

namespace orv::main {
namespace {

using core::json::Json;

TEST(CameraList, Text) {
  EXPECT_EQ(camera_list_text(Json::parse(
                R"({"devices":[{"dshow_index":0,"name":"USB Kamera"},{"dshow_index":1},{"name":7}]})")),
            "Erkennungskern bereit.\n\nKamera 0: USB Kamera\nKamera 1: Unbekannt\nKamera null: "
            "Unbekannt\n\nDie Liste bestätigt noch keine angeschlossenen Boardkameras.\n");
  // With an object in place of the array, no camera lines appear but the surrounding text stays.
  EXPECT_EQ(camera_list_text(Json::parse(R"({"devices":{}})")),
            "Erkennungskern bereit.\n\n\n\nDie Liste bestätigt noch keine angeschlossenen "
            "Boardkameras.\n");
}

}  // namespace
}  // namespace orv::main
