#include "board_status/camera_texts.h"
#include "board_status/throw_summary.h"

#include <gtest/gtest.h>

namespace orv::board_status {
namespace {

TEST(CaptureErrorText, KnownCodesAndTheirNumbers) {
  struct Case {
    const char* raw;
    const char* code;
  };
  const Case cases[] = {
      {"", ""},
      {"CAMERA_UNAVAILABLE: device gone away", "CAMERA_UNAVAILABLE"},
      {"MF_SAMPLE_TIMEOUT 0x8007001F and more words", "MF_SAMPLE_TIMEOUT 0x8007001F"},
      {"MF_SAMPLE_TIMEOUT 0X8007001F", "MF_SAMPLE_TIMEOUT"},
      {"MF_SAMPLE_TIMEOUT 0x8007001", "MF_SAMPLE_TIMEOUT"},
      {"DS_SET_FORMAT errno 16 (EBUSY)", "DS_SET_FORMAT"},
      {"CAMERA_STARTUP_CHECK_FAILED: black", "CAMERA_STARTUP_CHECK_FAILED"},
      {"CAMERA_STARTUP_CHECK_FAILED black", "CAPTURE_ERROR"},
      {"MF_SAMPLE: x", "CAPTURE_ERROR"},
      {"Kamera wurde getrennt", "CAPTURE_ERROR"},
      {"   ", "CAPTURE_ERROR"},
  };
  for (const Case& c : cases) EXPECT_EQ(capture_error_text(c.raw), c.code) << c.raw;
}

TEST(UsbIdsText, FromTheDevicePath) {
  EXPECT_EQ(usb_ids_text("\\\\?\\usb#vid_046d&pid_0825&mi_00#6&1"), "USB 046D:0825");
  EXPECT_EQ(usb_ids_text("usb#vid_046d&pid_08"), "Gerätetyp nicht gemeldet");
  EXPECT_EQ(usb_ids_text("/dev/v4l/by-path/pci-0000:00:14.0-usb-0:1:1.0-video-index0"), "Gerätetyp nicht gemeldet");
  EXPECT_EQ(usb_ids_text(""), "Gerätetyp nicht gemeldet");
}

TEST(CaptureStartingUp, OnlyWhileRunningYoungAndUnchecked) {
  EXPECT_TRUE(capture_starting_up({{"running", true}, {"capture_uptime_ms", 1999}}));
  EXPECT_FALSE(capture_starting_up({{"running", true}, {"capture_uptime_ms", 2000}}));
  EXPECT_FALSE(capture_starting_up({{"running", true}}));
  EXPECT_FALSE(capture_starting_up({{"running", true}, {"capture_uptime_ms", 10}, {"classic_startup_ready", true}}));
  EXPECT_FALSE(capture_starting_up({{"running", false}, {"capture_uptime_ms", 10}}));
}

TEST(ThrowSummary, FieldFallsBackToTheNominalText) {
  const Json entry = {{"id", 4}, {"event", "DART"}, {"round", {{"n", 2}}}, {"board_xy_nominal_mm", {1.5, 2}},
                      {"field", {{"selected_field", 17}, {"nominal_field", "S17"}}}, {"extra", true}};
  EXPECT_EQ(throw_summary(entry), Json({{"board_xy_mm", {1.5, 2}}, {"event", "DART"}, {"field", "S17"}, {"id", 4},
                                        {"round", {{"n", 2}}}}));
  EXPECT_EQ(throw_summary(Json::object()),
            Json({{"board_xy_mm", nullptr}, {"event", nullptr}, {"field", nullptr}, {"id", nullptr}, {"round", nullptr}}));
}

}  // namespace
}  // namespace orv::board_status
