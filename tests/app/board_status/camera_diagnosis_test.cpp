#include "board_status/camera_diagnosis.h"

#include <gtest/gtest.h>

namespace orv::board_status {
namespace {

Json healthy_camera() {
  return {{"opened", true},          {"running", true},         {"frame_age_ms", 40},
          {"recent_fps", 29.8},      {"requested_fps", 30},     {"format_matches_requested", true},
          {"classic_startup_ready", true}, {"capture_uptime_ms", 60000}, {"codec", "MJPG"}};
}

Json status_with(const Json& camera, bool running = true) {
  Json status = {{"cameras", {healthy_camera(), camera, healthy_camera()}}};
  if (running) status["running"] = true;
  return status;
}

TEST(CameraDiagnosis, StateTextsAndFlags) {
  struct Case {
    const char* name;
    Json changes;
    bool running;
    const char* state;
    bool delivering;
  };
  const Case cases[] = {
      {"healthy", Json::object(), true, "Kamera aktiv", true},
      {"board not running", Json::object(), false, "Gestoppt", false},
      {"starting up", {{"classic_startup_ready", false}, {"capture_uptime_ms", 1999}}, true, "Kamera startet", true},
      {"up 2000 ms", {{"classic_startup_ready", false}, {"capture_uptime_ms", 2000}}, true, "Kamera aktiv", true},
      {"frame age 500", {{"frame_age_ms", 500}}, true, "Kamera aktiv", true},
      {"frame age 700", {{"frame_age_ms", 700}}, true, "Kein aktuelles Bild", true},
      {"frame age 1200", {{"frame_age_ms", 1200}}, true, "Kein aktuelles Bild", false},
      {"no frame age", {{"frame_age_ms", nullptr}}, true, "Kein aktuelles Bild", false},
      {"camera not running", {{"running", false}}, true, "Kein aktuelles Bild", false},
      {"reconnecting", {{"reconnecting", true}}, true, "Verbindet neu", false},
      {"dark", {{"image_quality", "DARK_FRAME"}}, true, "Dunkles Kamerabild", true},
      {"format differs", {{"format_matches_requested", false}}, true, "Aufnahmeformat abweichend", true},
      {"format unknown", {{"format_matches_requested", nullptr}}, true, "Aufnahmeformat abweichend", true},
      {"slow", {{"recent_fps", 11.9}}, true, "Bildrate unter Soll", true},
      {"15 of 60 is not below 12", {{"recent_fps", 15}, {"requested_fps", 60}}, true, "Kamera aktiv", true},
      {"rate not measured yet", {{"recent_fps", 3}, {"fps_measurement_ready", false}}, true, "Kamera aktiv", true},
  };
  for (const Case& c : cases) {
    Json camera = healthy_camera();
    camera.update(c.changes);
    const Json entry = camera_diagnosis_entry(status_with(camera, c.running), Json::object(), 1);
    EXPECT_EQ(entry["camera"], 2) << c.name;
    EXPECT_EQ(entry["state"], c.state) << c.name;
    EXPECT_EQ(entry["healthy"], std::string(c.state) == "Kamera aktiv") << c.name;
    EXPECT_EQ(entry["delivering"], c.delivering) << c.name;
  }
  // Without `running` every entry is stopped.
  for (std::size_t i = 0; i < 3; ++i) {
    const Json entry = camera_diagnosis_entry({{"cameras", {healthy_camera(), healthy_camera(), healthy_camera()}}},
                                              Json::object(), i);
    EXPECT_EQ(entry["state"], "Gestoppt");
    EXPECT_EQ(entry["healthy"], false);
    EXPECT_EQ(entry["delivering"], false);
  }
}

TEST(CameraDiagnosis, MembersAreCopiedCleanedOrDefaulted) {
  Json camera = healthy_camera();
  camera["brightness_mean"] = "12";
  camera["brightness_stddev"] = 4.5;
  camera["startup_replaced_frames"] = 2;
  camera["unknown_statistic"] = 9;
  camera["codec"] = "MJPG (\u00fcnicode) \u2192 x";
  camera["backend"] = std::string(100, 'b');
  camera["direct_fallback"] = "fmt=YUY2 (640x480), w:1 -> x; ok?";
  camera["exposure_lock"] = "exposure=manual(-6): x>y";
  camera["error"] = "MF_SAMPLE_TIMEOUT 0x8007001f waited too long";
  camera["direct_graph"] = "yes";
  const Json config = {{"device_bindings", {"a", "\\\\?\\usb#vid_046d&pid_0825#1"}}};
  const Json entry = camera_diagnosis_entry(status_with(camera), config, 1);
  EXPECT_FALSE(entry.contains("brightness_mean"));
  EXPECT_EQ(entry["brightness_stddev"], 4.5);
  EXPECT_EQ(entry["startup_replaced_frames"], 2);
  EXPECT_EQ(entry["frame_age_ms"], 40);
  EXPECT_FALSE(entry.contains("unknown_statistic"));
  EXPECT_FALSE(entry.contains("reported_width"));
  EXPECT_EQ(entry["codec"], "MJPG nicode  x");
  EXPECT_EQ(entry["backend"], std::string(60, 'b'));
  EXPECT_EQ(entry["direct_fallback"], "fmt=YUY2 (640x480), w:1 -> x ok");
  EXPECT_EQ(entry["exposure_lock"], "exposure=manual(-6) xy");
  EXPECT_EQ(entry["capture_error_code"], "MF_SAMPLE_TIMEOUT 0x8007001f");
  EXPECT_EQ(entry["usb_device"], "USB 046D:0825");
  EXPECT_EQ(entry["direct_graph"], false);
  EXPECT_EQ(entry["opened"], true);
  EXPECT_EQ(entry["fps_measurement_ready"], true);
  for (const char* empty : {"transport_format", "frame_format", "adapter_requested", "capture_api", "image_quality",
                            "media_foundation_fallback", "format_before_retry"}) {
    EXPECT_EQ(entry[empty], "") << empty;
  }
  // A camera beyond the bindings and beyond the status.
  const Json third = camera_diagnosis_entry({{"running", true}}, config, 2);
  EXPECT_EQ(third["usb_device"], "Gerätetyp nicht gemeldet");
  EXPECT_EQ(third["camera"], 3);
  EXPECT_EQ(third["state"], "Kein aktuelles Bild");
  EXPECT_EQ(third["capture_error_code"], "");
  EXPECT_EQ(third["opened"], false);
}

TEST(CameraDiagnosis, UsbIdsOfLinuxDeviceKeys) {
  const migration::UsbIdLookup sysfs = [](std::string_view path) -> std::optional<platform::UsbIds> {
    if (path == "/dev/v4l/by-path/pci-0000:00:14.0-usb-0:1:1.0-video-index0") return platform::UsbIds{"0c45", "6366"};
    return std::nullopt;
  };
  const Json config = {{"device_bindings",
                        {"path=/dev/v4l/by-path/pci-0000:00:14.0-usb-0:1:1.0-video-index0", "usb=046d:0825",
                         "path=/clips/cam3.avi"}}};
  const char* expected[] = {"USB 0C45:6366", "USB 046D:0825", "Gerätetyp nicht gemeldet"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(camera_diagnosis_entry({{"running", true}}, config, i, sysfs)["usb_device"], expected[i]) << i;
  }
  EXPECT_EQ(camera_diagnosis_entry(Json::object(), {{"device_bindings", {"usb=zz:1"}}}, 0, sysfs)["usb_device"],
            "Gerätetyp nicht gemeldet");
}

TEST(CameraDiagnosis, Cleaners) {
  EXPECT_EQ(clean_text_narrow("a=b(c),d.e:f>g", 60), "abcdefg");
  EXPECT_EQ(clean_text_medium("a=b(c),d.e:f>g", 60), "a=b(c),d.efg");
  EXPECT_EQ(clean_text_wide("a=b(c),d.e:f>g", 60), "a=b(c),d.e:f>g");
  EXPECT_EQ(clean_text_narrow("\u00e4\u00f6\u00fc_- 9", 3), "_- ");
  EXPECT_EQ(clean_text_wide("x", 0), "");
}

}  // namespace
}  // namespace orv::board_status
