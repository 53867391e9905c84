#include "ui_controller/camera_page.h"
#include "ui_controller/models.h"
#include "support/standin.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <limits>

namespace orv::ui_controller {
namespace {

TEST(CameraPage, Labels) {
  const Json modes = Json::parse(R"([
    {"width":1280,"height":720,"fps":30,"fourcc":"MJPG"},
    {"width":640,"height":480,"fps":29.97,"fourcc":"YUY2","mode_verified":false},
    {"width":800,"height":600,"fps":15}
  ])");
  // The third mode has no fourcc, so its label ends in the bare separator. The second carries
  // mode_verified false and still gets no suffix: the flag passed as second argument decides that,
  // not the mode.
  EXPECT_EQ(camera_mode_labels(modes, false),
            (std::vector<std::string>{"1280 × 720 · 30 FPS · MJPG", "640 × 480 · 29.97 FPS · YUY2",
                                      "800 × 600 · 15 FPS · "}));
  EXPECT_EQ(camera_mode_labels(modes, true)[0], "1280 × 720 · 30 FPS · MJPG · Testmodus");
  // Missing numbers are printed as the word null, whereas a missing fourcc leaves an empty text.
  EXPECT_EQ(camera_mode_labels(Json::parse(R"([{"fourcc":"NV12"}])"), false)[0],
            "null × null · null FPS · NV12");
  EXPECT_TRUE(camera_mode_labels(Json::array(), true).empty());
}

TEST(CameraPage, DefaultMode) {
  const Json modes = Json::parse(R"([
    {"width":640,"height":480,"fps":30,"fourcc":"MJPG"},
    {"width":1280,"height":720,"fps":30,"fourcc":"MJPG"},
    {"width":1280,"height":960,"fps":30.0,"fourcc":"MJPG"},
    {"width":1280,"height":960,"fps":30,"fourcc":"YUY2"},
    {"width":800,"height":600,"fps":15,"fourcc":"MJPG"}
  ])");
  struct Case {
    const char* preferences;
    std::size_t index;
  };
  // The second stored mode shows both steps. Index 2 differs from it in 30.0 against 30 and index
  // 3 in YUY2 against MJPG, so nothing matches in all four keys. The fallback then takes index 3,
  // the 1280 × 960 entry with an integer 30, although its fourcc is not the stored one.
  const std::vector<Case> cases = {
      // A stored mode equal in all four keys wins over the order of sizes.
      {R"({"width":800,"height":600,"fps":15,"fourcc":"MJPG"})", 4},
      // 30 and 30.0 are different JSON values.
      {R"({"width":1280,"height":960,"fps":30,"fourcc":"MJPG"})", 3},
      // No stored match: 1280 × 960 at an integer 30 fps comes before 1280 × 720.
      {R"({})", 3},
      {R"({"width":1920})", 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(default_camera_mode_index(modes, Json::parse(c.preferences)), c.index) << c.preferences;
  }
  // Two missing keys count as equal.
  EXPECT_EQ(default_camera_mode_index(Json::parse(R"([{"width":1},{"width":2}])"),
                                      Json::parse(R"({"width":2})")),
            1u);
  // No 30 fps mode of the four sizes.
  EXPECT_EQ(default_camera_mode_index(
                Json::parse(R"([{"width":640,"height":480,"fps":30},{"width":1280,"height":720,"fps":60}])"),
                Json::object()),
            0u);
  // An empty list gives 0 as well, so the result alone does not prove that there is a mode at that
  // index; a caller has to check the list before using it.
  EXPECT_EQ(default_camera_mode_index(Json::array(), Json::object()), 0u);
}

TEST(CameraPage, WaitExplanation) {
  const std::string no_frames =
      "Die Kameras liefern noch keine Bilder. Bitte kurz warten und erneut kalibrieren.";
  const std::string settling =
      "Die Kamerabilder beruhigen sich gerade. Bitte zwei Sekunden warten und erneut kalibrieren.";
  const std::string marker = "Runtime: WAIT_FOR_THREE_QUIET_CAMERA_FRAMES ";
  struct Case {
    std::string status;
    std::string advice;
  };
  // The spread is judged before the motion: with the same 25 ‰, 120 ms blames a camera and 401 ms
  // blames the timing, while exactly 400 ms is still accepted. Among equal motion values the last
  // camera is named, hence camera 3 for 3,25,25. A motion value of 19.9 is not yet unrest. An
  // unreadable motion value such as x is tolerated, but a negative one, or a spread that is
  // missing, unreadable or negative, counts as no frames. A status without the marker comes back
  // unchanged.
  const std::vector<Case> cases = {
      {marker + "motion_permille=3,25,25 spread_ms=120",
       "Kamera 3: das Bild ist unruhig (25 ‰ Änderung von Bild zu Bild). Ursache ist meist "
       "flackerndes Licht, Bildrauschen bei wenig Licht oder etwas, das sich im Bild bewegt. Mehr "
       "und gleichmäßiges Licht hilft; nichts im Bild bewegen."},
      {marker + "motion_permille=3,25,25 spread_ms=401",
       "Die drei Kameras liefern ihre Bilder nicht gleichzeitig (Abstand 401 ms). Meist ist eine "
       "Kamera zu langsam: kleinere Auflösung wählen oder die Kamera an einen anderen "
       "USB-Anschluss stecken."},
      {marker + "motion_permille=3,19.9,1 spread_ms=400", settling},
      {marker + "spread_ms=12,motion_permille=x", settling},
      {marker + "motion_permille=30,x,2 spread_ms=5.5",
       "Kamera 1: das Bild ist unruhig (30 ‰ Änderung von Bild zu Bild). Ursache ist meist "
       "flackerndes Licht, Bildrauschen bei wenig Licht oder etwas, das sich im Bild bewegt. Mehr "
       "und gleichmäßiges Licht hilft; nichts im Bild bewegen."},
      {marker + "motion_permille=3,25,25", no_frames},
      {marker + "motion_permille=3 spread_ms=abc", no_frames},
      {marker + "motion_permille=-1,2 spread_ms=10", no_frames},
      {marker + "spread_ms=-0.5", no_frames},
      // Only the part from the marker on counts.
      {"spread_ms=10 WAIT_FOR_THREE_QUIET_CAMERA_FRAMES", no_frames},
      {"Runtime: CAMERA_START_FAILED spread_ms=900", "Runtime: CAMERA_START_FAILED spread_ms=900"},
  };
  for (const Case& c : cases) EXPECT_EQ(explain_camera_sync_wait(c.status), c.advice) << c.status;
}

TEST(SavedViewOfEntry, Texts) {
  struct Case {
    const char* summary;
    const char* line;
    const char* state;
    double aspect;
    bool reviewed;
  };
  // The line and the aspect ratio treat odd sizes differently. In the third case 640.9 is cut to
  // 640 and -3 is shown as 0, yet the ratio is computed from the raw 640.9 / -3. In the fourth,
  // 1e12 is capped at 4294967295 (2^32 - 1) in the text only. A frame rate that is fractional or
  // negative shows as a question mark. Flags must be real booleans: "yes" does not count as
  // reviewed, and a complete of 1 makes the view incomplete, which also overrides its true
  // reviewed and active.
  const std::vector<Case> cases = {
      {R"({"complete":true,"active":true,"reviewed":true,"width":1920,"height":1080,
           "date":"2026-03-01","fps":30,"fourcc":"MJPG"})",
       "Gespeichert: 2026-03-01 · 1920 × 1080 · 30 FPS · MJPG",
       "● Aktiv gespeichert · dieser Stand ist für dein Board ausgewählt", 1920.0 / 1080.0, true},
      {R"({"complete":true,"reviewed":true,"fps":29.97})",
       "Gespeichert: unbekannt · 1280 × 720 · ? FPS · Format unbekannt",
       "Archivansicht · die aktive Kalibrierung bleibt unverändert", 1280.0 / 720.0, true},
      {R"({"complete":true,"reviewed":"yes","width":640.9,"height":-3,"fps":-1})",
       "Gespeichert: unbekannt · 640 × 0 · ? FPS · Format unbekannt",
       "Archiv · Leerbilder noch nicht als geprüft bestätigt", 640.9 / -3.0, false},
      {R"({"complete":1,"reviewed":true,"active":true,"width":1e12,"height":720})",
       "Gespeichert: unbekannt · 4294967295 × 720 · ? FPS · Format unbekannt",
       "Ansicht unvollständig · Hinweise bei den Kameras beachten", 1e12 / 720.0, false},
  };
  for (const Case& c : cases) {
    const SavedViewTexts texts = saved_view_texts(Json::parse(c.summary));
    EXPECT_EQ(texts.summary, c.line);
    EXPECT_EQ(texts.state, c.state);
    EXPECT_DOUBLE_EQ(texts.aspect_ratio, c.aspect);
    EXPECT_EQ(texts.reviewed, c.reviewed);
  }
}

// Each entry is identified in another way: by device_path, by moniker, or, with neither, by index
// and name as "2 | Dritte". The first two share a name, so the name alone cannot tell them apart.
const Json kThreeCameras = Json::parse(R"([
  {"dshow_index":0,"name":"USB Kamera","device_path":"/dev/v4l/by-path/a"},
  {"dshow_index":1,"name":"USB Kamera","moniker":"virtual:/x/cam2.avi"},
  {"dshow_index":2,"name":"Dritte"}
])");

TEST(CameraPage, CommonModesOfThreeCameras) {
  const Json report = Json::parse(R"({"status":"OK","modes":[
    {"width":1280,"height":720,"fourcc":"MJPG","fps":30},
    {"width":640,"height":480,"fourcc":"YUY2","fps":30}]})");
  {
    // One report serves all three cameras, so its modes are common to them. The engine is declared
    // after the library and is therefore destroyed before it; keep that order in each block.
    orv::testing::StandinLibrary library(Json{{"modes", report}});
    auto engine = native::NativeEngine::load(library.path());
    ASSERT_TRUE(engine.ok()) << engine.error().full();
    auto common = common_camera_modes(*engine, kThreeCameras);
    ASSERT_TRUE(common.ok()) << common.error().full();
    EXPECT_FALSE(common->test_mode);
    ASSERT_FALSE(common->modes.empty());
    // The key is absent for reported modes rather than true; code that reads it must treat a
    // missing key as verified.
    for (const Json& mode : common->modes) EXPECT_FALSE(mode.contains("mode_verified"));
    // Each camera's own index was asked for.
    const auto calls = library.calls_of("orv_capture_modes");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2]["device"], 2);
    // Other than three cameras: nothing to choose from.
    auto two = common_camera_modes(*engine, Json::array({kThreeCameras[0], kThreeCameras[1]}));
    // A wrong number of cameras is a success with an empty list here, whereas
    // build_camera_selection rejects the same two cameras with an error.
    ASSERT_TRUE(two.ok());
    EXPECT_TRUE(two->modes.empty());
    EXPECT_FALSE(two->test_mode);
  }
  {
    // No camera reports a mode: the built-in defaults, none verified.
    orv::testing::StandinLibrary library(
        Json{{"modes", {{"status", "OK"}, {"modes", Json::array()}}}});
    auto engine = native::NativeEngine::load(library.path());
    ASSERT_TRUE(engine.ok());
    auto common = common_camera_modes(*engine, kThreeCameras);
    ASSERT_TRUE(common.ok());
    EXPECT_TRUE(common->test_mode);
    ASSERT_FALSE(common->modes.empty());
    for (const Json& mode : common->modes) EXPECT_EQ(mode["mode_verified"], false);
  }
  {
    // The first failing report ends it.
    orv::testing::StandinLibrary library(
        Json{{"modes", {{"status", "UNKNOWN"}, {"error", "device not found"}}}});
    auto engine = native::NativeEngine::load(library.path());
    ASSERT_TRUE(engine.ok());
    auto common = common_camera_modes(*engine, kThreeCameras);
    ASSERT_FALSE(common.ok());
    // The inner quotes belong to the expected message: the report's error value is inserted as
    // JSON text.
    EXPECT_EQ(common.error().full(),
              "Kameraformate konnten nicht gelesen werden: \"device not found\"");
    EXPECT_EQ(library.calls_of("orv_capture_modes").size(), 1u);
    // This library answers with a failure, so getting the index error instead shows that the
    // missing index is noticed before the engine's answer matters. The list has three entries so
    // that the count does not end the call early.
    auto no_index = common_camera_modes(*engine, Json::parse(R"([{"name":"x"},{},{}])"));
    ASSERT_FALSE(no_index.ok());
    EXPECT_EQ(no_index.error().full(), "Kameraindex fehlt");
  }
}

TEST(CameraPage, CameraSelection) {
  const Json modes = Json::parse(R"([
    {"width":1280,"height":720,"fourcc":"MJPG","fps":30},
    {"width":640,"height":480,"fourcc":"YUY2","fps":15,"mode_verified":false}])");
  // The second camera had slot 3 rotated; the third turned by itself before.
  const Json preferences = Json::parse(R"({"cameras":{
    "device_bindings":["x","y","path=virtual:/x/cam2.avi"],"camera_rotations":[0,0,180],
    "rotations_by_device":{"2 | Dritte":180}}})");
  // Rotations follow the device, not the slot. The second camera's binding,
  // path=virtual:/x/cam2.avi, is stored in the third place, whose rotation is 180, so 180 moves to
  // the second slot. The third camera is not among the stored bindings and gets its 180 from
  // rotations_by_device under "2 | Dritte". The first matches nothing and gets 0.
  auto selection = build_camera_selection(modes, 1, kThreeCameras, preferences);
  ASSERT_TRUE(selection.ok()) << selection.error().full();
  EXPECT_EQ(*selection, Json::parse(R"({
    "width":640,"height":480,"fourcc":"YUY2","fps":15,"mode_verified":false,
    "devices":["0","1","2"],
    "device_bindings":["path=/dev/v4l/by-path/a","path=virtual:/x/cam2.avi","2 | Dritte"],
    "backend":700,"camera_rotations":[0,180,180]})"));

  struct Case {
    std::int64_t index;
    Json cameras;
    Json preferences;
    const char* error;
  };
  // Index 2 is one past the last of the two modes. The lists with empty objects still hold three
  // entries, so they pass the count and fail at the first camera's missing index or name. A stored
  // rotation of 90 is an error and is not replaced by 0.
  const std::vector<Case> cases = {
      {2, kThreeCameras, Json::object(), "Bitte zuerst Kameraformate laden"},
      {-1, kThreeCameras, Json::object(), "Bitte zuerst Kameraformate laden"},
      {0, Json::parse(R"([{"name":"a"},{},{}])"), Json::object(), "Kameraindex fehlt"},
      {0, Json::parse(R"([{"dshow_index":4},{},{}])"), Json::object(), "Kameraname fehlt"},
      {0, Json::array({kThreeCameras[0], kThreeCameras[1]}), Json::object(),
       "Drei Kameras erforderlich"},
      {0, kThreeCameras, Json::parse(R"({"cameras":{"rotations_by_device":{"2 | Dritte":90}}})"),
       "Gespeicherte Kameradrehung ungültig"},
  };
  for (const Case& c : cases) {
    auto failed = build_camera_selection(modes, c.index, c.cameras, c.preferences);
    ASSERT_FALSE(failed.ok()) << c.error;
    EXPECT_EQ(failed.error().full(), c.error);
  }
  // Without stored cameras every rotation is 0.
  auto fresh = build_camera_selection(modes, 0, kThreeCameras, Json::object());
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ((*fresh)["camera_rotations"], Json::parse("[0,0,0]"));
}

TEST(SavedViewOfEntry, OwnRuntimeNeedsTheLibraryBesideTheProgram) {
  // The test program has no library beside it: the error, and nothing loaded.
  orv::testing::TempFolder temp;
  // Nothing here writes the configuration file, so an error that names the library also shows that
  // the library's absence is reported ahead of the file's.
  camera_setup::SavedCalibration entry;
  entry.path = temp.path() / "native-config.json";
  auto view = load_calibration_view_with_runtime(entry, temp.path());
  ASSERT_FALSE(view.ok());
  EXPECT_NE(view.error().full().find("liborvane_native.so"), std::string::npos) << view.error().full();
}

TEST(CameraLookup, ByIndexText) {
  const Json cameras = Json::parse(R"([
    {"dshow_index":0,"name":"A"}, {"name":"no index"}, {"dshow_index":-1}, {"dshow_index":2},
    {"dshow_index":2.0}
  ])");
  // The result is a position in the list, not a camera index: "2" is found at position 3. Without
  // a text, the first entry lacking an index is returned. The text must be the index exactly as
  // written, so "02" finds nothing, and a negative index is not found even by its own text.
  EXPECT_EQ(find_camera_by_dshow_index(cameras, "0"), 0u);
  EXPECT_EQ(find_camera_by_dshow_index(cameras, "2"), 3u);
  EXPECT_EQ(find_camera_by_dshow_index(cameras, std::nullopt), 1u);
  EXPECT_EQ(find_camera_by_dshow_index(cameras, "-1"), std::nullopt);
  EXPECT_EQ(find_camera_by_dshow_index(cameras, "02"), std::nullopt);
}

TEST(EntryModels, CameraLabelsPointsAndReplyErrors) {
  EXPECT_EQ(camera_slot_labels({false, true, true}),
            (std::vector<std::string>{"Kamera 2", "Kamera 3"}));
  EXPECT_TRUE(camera_slot_labels({false, false, false}).empty());

  // NaN and infinity have no JSON number and become null without dropping the row. 0.1f widens to
  // the double 0.10000000149011612, while 0.25, 0.5 and 0.75 are exact in both types.
  const std::vector<ManualPointRow> rows = {
      {"20/1", 0.25f, 0.5f}, {"6/10", std::numeric_limits<float>::quiet_NaN(), 0.75f},
      {"3/19", 0.1f, std::numeric_limits<float>::infinity()}};
  // Returning nothing past the end stands for a model whose row count is larger than its data; the
  // conversion has to skip such rows.
  auto row = [&](std::size_t i) -> std::optional<ManualPointRow> {
    if (i < rows.size()) return rows[i];
    return std::nullopt;
  };
  // The model claims five rows but delivers three.
  EXPECT_EQ(manual_points_json(row, 0, 5),
            Json::parse(R"([[0.25,0.5],[null,0.75],[0.10000000149011612,null]])"));
  // The bounds are half open: 1 to 2 yields row 1 alone.
  EXPECT_EQ(manual_points_json(row, 1, 2), Json::parse("[[null,0.75]]"));

  EXPECT_EQ(reply_error_or_missing_reference(Json::parse(R"({"error":"Kamera 2 fehlt"})")).full(),
            "Kamera 2 fehlt");
  // An empty error text is still a text and is passed on as it is. Only a missing or non-string
  // error, or a reply that is no object, leads to the fallback message.
  EXPECT_EQ(reply_error_or_missing_reference(Json::parse(R"({"error":""})")).full(), "");
  EXPECT_EQ(reply_error_or_missing_reference(Json::parse(R"({"error":5})")).full(),
            "Referenzbild fehlt");
  EXPECT_EQ(reply_error_or_missing_reference(Json::parse("[]")).full(), "Referenzbild fehlt");
}

}  // namespace
}  // namespace orv::ui_controller
