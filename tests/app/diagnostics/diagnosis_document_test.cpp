/*
 * Builds a diagnosis document from three JSON inputs (engine status, capture configuration, cloud
 * state), a clock and a USB id lookup, and checks what comes out. The fixtures supply one full set
 * of inputs whose result is compared as compact text, byte for byte. The other tests pass sparse
 * or null inputs and look at single derived members and their fallbacks. Clock and lookup are
 * handed in by the tests, so neither the machine's time nor its devices can change a result.
 */
#include "diagnostics/diagnosis_document.h"

#include "board_status/camera_diagnosis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orv::diagnostics {
namespace {

using core::json::Json;
using core::json::write_compact;
using namespace std::chrono_literals;

// sysfs as a test sets it: one bound device with known USB ids.
const migration::UsbIdLookup kUsbIds = [](std::string_view path) -> std::optional<platform::UsbIds> {
  // Only the path of the first fixture binding is known, and it stands here without "path=", so
  // that prefix has to be gone before the lookup is asked. The ids are in lower case, while the
  // label expected below shows 046D.
  if (path == "/dev/v4l/by-path/pci-0000:00:14.0-usb-0:2:1.0-video-index0") return platform::UsbIds{"046d", "0825"};
  return std::nullopt;
};

// A running engine with two entries, which become darts_detected 2. The score is NaN so that the
// document has to replace it with null, and the reason mixes cases and an umlaut so that
// reason_code has something to drop.
Json fixture_status() {
  return {{"running", true},
          {"setup_only", false},
          {"startup_pending", false},
          {"last_result",
           {{"status", "DETECTION"},
            {"reason", "Runtime: FRAME_TIMEOUT camera 2 (zu spät)"},
            {"entries", {{{"id", 1}}, {{"id", 2}}}}}},
          {"recognition_health", {{"busy", false}, {"age_ms", 12}, {"score", std::nan("")}}},
          {"round_reports", {{"recording", true}}},
          {"perf", {{"core_calls", 7}}},
          {"cameras",
           {{{"running", true}, {"recent_fps", 30.0}, {"codec", "MJPG"}, {"frame_age_ms", 20.0}},
            {{"running", true}, {"recent_fps", 29.5}, {"codec", "MJPG"}, {"frame_age_ms", 31.0}},
            {{"running", true}, {"recent_fps", 30.0}, {"codec", "MJPG"}, {"frame_age_ms", 12.0}}}}};
}

// Each binding takes another way to its label: the first goes through the lookup, the second
// carries its ids itself, and the third has neither and ends as a device type not reported. No
// backend is set, which appears as null under capture_requested.
Json fixture_configuration() {
  return {{"width", 1280},
          {"height", 720},
          {"fps", 30},
          {"fourcc", "MJPG"},
          {"calibrations", {"a.json", "b.json", "c.json"}},
          {"device_bindings",
           {"path=/dev/v4l/by-path/pci-0000:00:14.0-usb-0:2:1.0-video-index0", "usb=1BCF:2C99",
            "2 | Integrated Camera"}}};
}

// game_connected is text here, not a boolean, and must come out as false. The owner must not
// appear in the document at all, and transport returns under the name transport_timing.
Json fixture_cloud() {
  return {{"authenticated", true},
          {"connected", true},
          {"game_connected", "yes"},
          {"owner", "42"},
          {"correction_samples", {{"ignored", 0}, {"last_error", ""}, {"queued", 0}, {"received", 0}, {"uploaded", 0}}},
          {"journal_recovery", {{"review_required", false}}},
          {"transport", {{"pending", 2}, {"ack_p50_ms", 41}}},
          {"media", {{"connected", false}, {"streams", Json::array()}}}};
}

TEST(DiagnosisDocument, FixtureGivesTheDocumentByteForByte) {
  // The clock counts milliseconds. 1'700'000'123'999 becomes 1700000123 seconds: the last 999 ms
  // are cut off, not rounded up.
  const core::ManualClock clock(1'700'000'123'999);
  const Json document = diagnosis_document(fixture_status(), fixture_configuration(), fixture_cloud(), clock, kUsbIds);

  Json cameras = Json::array();
  for (std::size_t c = 0; c < 3; ++c) {
    // The camera entries are spliced into the expected text as this function returns them. This
    // test therefore fixes their place and order in the document, but of their content only the
    // USB labels.
    cameras.push_back(board_status::camera_diagnosis_entry(fixture_status(), fixture_configuration(), c, kUsbIds));
  }
  EXPECT_EQ(cameras[0]["usb_device"], "USB 046D:0825");
  EXPECT_EQ(cameras[1]["usb_device"], "USB 1BCF:2C99");
  EXPECT_EQ(cameras[2]["usb_device"], "Gerätetyp nicht gemeldet");
  // The members stand in key order, at the top and inside each object, so a renamed member also
  // moves to another place in this text.
  const std::string expected =
      R"({"app_version":"0.55.174","cameras":)" + write_compact(cameras) +
      R"(,"capture_requested":{"backend":null,"fourcc":"MJPG","fps":30,"height":720,"width":1280},)"
      R"("captured_at_unix_seconds":1700000123,)"
      R"("cloud":{"authenticated":true,"connected":true,"game_connected":false},)"
      R"("correction_samples":{"ignored":0,"last_error":"","queued":0,"received":0,"uploaded":0},)"
      R"("darts_detected":2,"engine_reason":"RFRAME_TIMEOUT2","engine_running":true,"engine_setup_only":false,)"
      R"("engine_status":"DETECTION","has_calibration":true,"journal_recovery":{"review_required":false},)"
      R"("media":{"connected":false,"streams":[]},"recognition_health":{"age_ms":12,"busy":false,"score":null},)"
      R"("schema":1,"transport_timing":{"ack_p50_ms":41,"pending":2},)"
      R"("usb_note":"USB-Typ aus Gerätekennung; Bildrate und Fehler werden gemessen. USB-Port-Geschwindigkeit und )"
      R"(Hub-Bandbreite werden nicht ermittelt."})";
  EXPECT_EQ(write_compact(document), expected);
  // size() counts bytes: the text has 131 characters, and its one umlaut takes two bytes in UTF-8.
  EXPECT_EQ(document["usb_note"].get<std::string>().size(), 132u);
  EXPECT_TRUE(document["recognition_health"]["score"].is_null());  // the value itself, not only its text
}

// The capture state and the other derived members, one case per row.
TEST(DiagnosisDocument, EngineStatusAndDerivedMembers) {
  const Json camera_error = {{"running", false}, {"error", "MF_SAMPLE_TIMEOUT 0x80070005 device lost"}};
  const Json camera_stopped = {{"running", false}, {"error", ""}};
  struct Case {
    const char* name;
    Json status;
    const char* engine_status;
  };
  // The rows fix the order of the checks: running first, then a camera error, setup_only,
  // startup_pending and last the runtime's own status. Several rows set two of them at once to
  // show which wins, such as setup_only with startup_pending giving PREVIEW_ONLY.
  const Case cases[] = {
      {"stopped despite a capture error", {{"running", false}, {"cameras", {camera_error}}}, "STOPPED"},
      {"running given as text", {{"running", "true"}, {"last_result", {{"status", "DETECTION"}}}}, "STOPPED"},
      {"capture error wins over set-up",
       {{"running", true}, {"setup_only", true}, {"cameras", {Json::object(), camera_error}}}, "CAPTURE_ERROR"},
      {"a stopped camera without a code", {{"running", true}, {"cameras", {camera_stopped}}}, "WAIT_FIRST_RESULT"},
      {"preview only", {{"running", true}, {"setup_only", true}, {"startup_pending", true}}, "PREVIEW_ONLY"},
      {"start-up pending",
       {{"running", true}, {"startup_pending", true}, {"last_result", {{"status", "DETECTION"}}}}, "STARTUP_PENDING"},
      {"the runtime's code", {{"running", true}, {"last_result", {{"status", "READY"}}}}, "READY"},
      {"a code that is no text", {{"running", true}, {"last_result", {{"status", 3}}}}, "WAIT_FIRST_RESULT"},
  };
  const core::ManualClock clock;
  for (const Case& c : cases) {
    const Json document = diagnosis_document(c.status, nullptr, nullptr, clock, kUsbIds);
    EXPECT_EQ(document["engine_status"], c.engine_status) << c.name;
    // Only the boolean true counts as running; the text "true" gives false on both sides. c is
    // const, and operator[] on a const object needs an existing key, so every row has to set
    // "running".
    EXPECT_EQ(document["engine_running"], c.status["running"] == Json(true)) << c.name;
  }

  // Nothing known: every member in its fallback.
  const Json empty = diagnosis_document(nullptr, nullptr, nullptr, clock, kUsbIds);
  EXPECT_EQ(empty["darts_detected"], 0);
  EXPECT_EQ(empty["engine_reason"], "");
  EXPECT_EQ(empty["engine_setup_only"], false);
  EXPECT_EQ(empty["cloud"], Json({{"authenticated", false}, {"connected", false}, {"game_connected", false}}));
  // These members stay in the document as null when their source is missing; they are not left
  // out.
  for (const char* key : {"correction_samples", "journal_recovery", "media", "recognition_health", "transport_timing"}) {
    EXPECT_TRUE(empty[key].is_null()) << key;
  }
  // Three camera entries appear even without a configuration. Their numbers start at 1, so index 2
  // is camera 3.
  EXPECT_EQ(empty["cameras"].size(), 3u);
  EXPECT_EQ(empty["cameras"][2]["camera"], 3);

  // One fewer and one more than the fixture's three calibrations: both must give false.
  for (const std::size_t n : {2u, 4u}) {
    Json configuration = fixture_configuration();
    configuration["calibrations"] = Json(std::vector<int>(n, 1));
    EXPECT_EQ(diagnosis_document(nullptr, configuration, nullptr, clock, kUsbIds)["has_calibration"], false) << n;
  }
}

TEST(DiagnosisDocument, ReasonCodes) {
  // Capitals, digits and underscores stay and the rest is dropped without a separator, so R,
  // FRAME_TIMEOUT and 2 run together.
  EXPECT_EQ(reason_code("Runtime: FRAME_TIMEOUT camera 2"), "RFRAME_TIMEOUT2");
  EXPECT_EQ(reason_code("lauter kleine wörter"), "");
  // 71 characters go in and the code ends after 60, so the B is lost.
  EXPECT_EQ(reason_code(std::string(70, 'A') + "B"), std::string(60, 'A'));
  EXPECT_EQ(reason_code("ÄÖÜ_ß-9"), "_9");
}

TEST(DiagnosisDocument, DocumentsASecondApartDifferInTheirTimeOnly) {
  core::ManualClock clock(5'000);
  const Json first = diagnosis_document(fixture_status(), fixture_configuration(), fixture_cloud(), clock, kUsbIds);
  // The manual clock moves from 5000 ms to 6000 ms, the only difference between the inputs of the
  // two documents.
  clock.advance(1s);
  Json second = diagnosis_document(fixture_status(), fixture_configuration(), fixture_cloud(), clock, kUsbIds);
  EXPECT_EQ(first["captured_at_unix_seconds"], 5);
  EXPECT_EQ(second["captured_at_unix_seconds"], 6);
  second["captured_at_unix_seconds"] = 5;
  EXPECT_EQ(write_compact(second), write_compact(first));

  // A time before the epoch is given as 0, not as -2 or -3.
  const core::ManualClock before_1970(-2'500);
  EXPECT_EQ(diagnosis_document(nullptr, nullptr, nullptr, before_1970, kUsbIds)["captured_at_unix_seconds"], 0);
}

TEST(DiagnosisDocument, CopiesKeepIntegersAndDropNonFiniteFloats) {
  // A non-finite number becomes null in its place, at any depth shown here, so the array keeps its
  // length. The last value is above the largest signed 64-bit integer (about 9.22e18) and would
  // change if it were copied through one.
  const Json copied = finite_copy({{"a", -3},
                                   {"b", {1.5, std::numeric_limits<double>::infinity()}},
                                   {"c", {{"d", -std::numeric_limits<double>::infinity()}}},
                                   {"e", std::uint64_t{18'000'000'000'000'000'000ULL}}});
  EXPECT_EQ(write_compact(copied), R"({"a":-3,"b":[1.5,null],"c":{"d":null},"e":18000000000000000000})");
  EXPECT_TRUE(copied["b"][1].is_null());
}

}  // namespace
}  // namespace orv::diagnostics
