/*
 * Drives the view of a saved calibration, and the start of an edit of it, against a temporary
 * folder on disk and a fake runtime. The fixture keeps the calibration as JSON in config; entry()
 * writes it out, so a change to config takes effect with the next entry() or view(). The tested
 * code then reads the file, checks the reference images, sends a calibration_view command for each
 * overlay it has to render and keeps the overlays in a preview cache under the profile. The fake
 * records the commands and writes the overlay files, so a test can tell cached overlays from new
 * ones.
 */
#include "calibration_view/saved_view.h"

#include "camera_setup/preview_cache.h"
#include "core/ids.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>

namespace orv::calibration_view {
namespace {

namespace fs = std::filesystem;
using camera_setup::SavedCalibration;
using orv::testing::TempFolder;

// The runtime's "calibration_view" as the library answers it: the overlay file is written at
// `output`. `fail_source` makes the render of that reference fail as the binding reports it.
class FakeRuntime {
 public:
  // The returned function holds a pointer to this object, so the fake has to outlive it. A command
  // is recorded before the hook and before a refusal, which means that renders() counts failed
  // renderings as well.
  RuntimeCall call() {
    return [this](const Json& command) -> core::Result<Json> {
      commands.push_back(command);
      // The hook runs before the overlay is written, so a test can change the disk in the middle
      // of a view.
      if (before_reply) before_reply(command);
      if (command["command"] == "calibration_view") {
        if (command["source"] == fail_source) {
          return core::Error(R"(Runtime: {"error":"SAVED_REFERENCE_SIZE_MISMATCH"})");
        }
        // The content names the source, so that a test can see which reference an overlay was made
        // from.
        TempFolder::write_file(command["output"].get<std::string>(), "overlay of " + command["source"].get<std::string>());
        return Json{{"output", command["output"]}, {"scoring", false}};
      }
      return Json{{"status", "SAVED_CALIBRATION_EDITING"}};
    };
  }
  std::size_t renders() const {
    return static_cast<std::size_t>(std::count_if(commands.begin(), commands.end(), [](const Json& c) {
      return c["command"] == "calibration_view";
    }));
  }

  std::vector<Json> commands;
  std::string fail_source;
  std::function<void(const Json&)> before_reply;
};

class SavedView : public ::testing::Test {
 public:
  // Also called by hand within a test to restore the fixture. Assigning config drops the arrays
  // filled below, so push_back starts again from absent keys, which become new arrays, and each
  // list ends up with three items instead of six.
  void SetUp() override {
    config = {{"width", 1280}, {"height", 720}, {"fps", 30}, {"fourcc", "MJPG"}, {"lens_pipeline", "RAW"},
              {"reference_review", "CONFIRMED_EMPTY"}, {"ring_radii", {6.0, 16.75, 96.5, 106.5, 160.0, 170.0}}};
    for (int k = 1; k <= 3; ++k) {
      const std::string name = "CAM_" + std::to_string(k) + ".png";
      temp.write(folder / name, "empty board " + name);
      config["references"].push_back(name);
      config["reference_sha256"].push_back(core::sha256_hex("empty board " + name));
      config["calibrations"].push_back({{1, 0, k}, {0, 1, 0}, {0, 0, 1}});
    }
  }
  // Writes config as it is now and describes the file written. The tested code is given the path,
  // not the JSON in memory, and the time is read back from the file after the write.
  SavedCalibration entry(bool active = true) {
    const fs::path file = temp.write(folder / "native-config.json", config.dump(2));
    return {fs::canonical(file), "05.03.2026 \u00b7 14:07:09", fs::last_write_time(file), active};
  }
  core::Result<Json> view(bool active = true) {
    return load_saved_calibration_view(entry(active), profile, runtime.call());
  }
  fs::path cache() { return **camera_setup::preview_cache_dir(profile, false); }
  std::vector<std::string> cached_names() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(cache())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Members are built in this order, and each path needs the one above it: profile uses temp, and
  // folder uses profile.
  TempFolder temp;
  fs::path profile = temp / "profile";
  fs::path folder = profile / "calibrations" / "run-1";
  Json config;
  FakeRuntime runtime;
};

TEST_F(SavedView, ShowsEachCameraAndCachesTheOverlays) {
  // One entry per camera. The third method is a number instead of text, so that camera falls back
  // to "Gespeicherte Geometrie".
  temp.write(folder / "calibration-quality.json",
             Json::array({{{"method", "ORVANE_VISION_V1"}}, {{"method", "MANUAL_FOUR_POINTS"}}, {{"method", 5}}}).dump());
  auto first = view();
  ASSERT_TRUE(first.ok()) << first.error().full();
  EXPECT_EQ((*first)["complete"], true);
  EXPECT_EQ((*first)["active"], true);
  EXPECT_EQ((*first)["reviewed"], true);
  EXPECT_EQ((*first)["date"], "05.03.2026 \u00b7 14:07:09");
  EXPECT_EQ((*first)["width"], 1280);
  EXPECT_EQ((*first)["fourcc"], "MJPG");
  EXPECT_EQ((*first)["preview_cache"], Json({{"maximum_generated_previews", 3}, {"removed", 0}, {"retry_files", 0}}));
  const Json& cameras = (*first)["cameras"];
  ASSERT_EQ(cameras.size(), 3u);
  const char* methods[] = {"Automatisch kalibriert", "Manuell ausgerichtet", "Gespeicherte Geometrie"};
  for (std::size_t i = 0; i < 3; ++i) {
    const fs::path raw = folder / ("CAM_" + std::to_string(i + 1) + ".png");
    EXPECT_EQ(cameras[i]["raw"], raw.string()) << "a relative reference is read from the calibration folder";
    EXPECT_EQ(cameras[i]["method"], methods[i]);
    EXPECT_EQ(cameras[i]["lens"], "Ohne Linsenprofil");
    EXPECT_EQ(cameras[i]["verified"], true);
    const fs::path overlay = cameras[i]["overlay"].get<std::string>();
    EXPECT_EQ(overlay.parent_path(), cache());
    EXPECT_TRUE(camera_setup::is_rendered_overlay_name(overlay.filename().string()));
    EXPECT_EQ(TempFolder::read(overlay), "overlay of " + raw.string());
  }
  ASSERT_EQ(runtime.renders(), 3u);
  const Json& sent = runtime.commands[0];
  EXPECT_EQ(sent["camera_model"], nullptr);
  EXPECT_EQ(sent["board_to_image"], config["calibrations"][0]);
  EXPECT_EQ(sent["ring_radii"], config["ring_radii"]);
  EXPECT_EQ(sent["width"], 1280);
  EXPECT_EQ(sent["height"], 720);
  // The runtime is told to write to a temporary name, while the overlay checked above has a final
  // name and the same content: the file gets its final name only after the rendering. A rendering
  // that breaks off thus does not pass for a finished overlay.
  const std::string output = fs::path(sent["output"].get<std::string>()).filename();
  EXPECT_TRUE(camera_setup::is_left_over_rendering_name(output)) << output << " renders under a temporary name";
  EXPECT_EQ(output.substr(output.size() - 8), ".tmp.png");

  // The same calibration again: nothing is rendered, the same overlays are shown.
  auto second = view();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(runtime.renders(), 3u);
  EXPECT_EQ((*second)["cameras"], cameras);
  EXPECT_EQ(cached_names().size(), 3u);
}

TEST_F(SavedView, AChangedConfigurationRendersAnewAndDropsTheOldOverlays) {
  auto first = view();
  ASSERT_TRUE(first.ok());
  const std::vector<std::string> before = cached_names();
  config["fps"] = 25;  // any byte of the file changes every key
  auto second = view();
  ASSERT_TRUE(second.ok());
  // The count runs through the whole test: three renderings for the first view and three for the
  // second.
  EXPECT_EQ(runtime.renders(), 6u);
  const std::vector<std::string> after = cached_names();
  ASSERT_EQ(after.size(), 3u);
  for (const std::string& name : before) {
    EXPECT_EQ(std::find(after.begin(), after.end(), name), after.end()) << name;
  }
  // With a maximum of three previews, three old and three new overlays leave three to remove.
  EXPECT_EQ((*second)["preview_cache"]["removed"], 3);
}

TEST_F(SavedView, CameraFailuresLeaveTheOthersShown) {
  using Change = std::function<void(SavedView&)>;
  struct Case {
    const char* name;
    Change change;
    std::size_t camera;
    const char* error;  // the failing camera's error text, from its start
  };
  const Case cases[] = {
      {"reference replaced after the calibration", [](SavedView& t) { t.temp.write(t.folder / "CAM_2.png", "other"); },
       1, "Referenzbild wurde nach der Kalibrierung verändert"},
      {"reference missing", [](SavedView& t) { fs::remove(t.folder / "CAM_3.png"); }, 2,
       "Gespeichertes Referenzbild fehlt: "},
      {"reference no text", [](SavedView& t) { t.config["references"][0] = 1; }, 0, "Referenzbild fehlt"},
      {"pinhole without a model", [](SavedView& t) {
         // Under this pipeline each camera needs a model, so the null in the middle fails the
         // second camera alone. Under OPENCV_LENS_HOMOGRAPHY_V1 a null model is accepted and reads
         // as "Ohne Linsenprofil".
         t.config["lens_pipeline"] = "OPENCV_PINHOLE_V1";
         t.config["camera_models"] = {{{"K", 1}}, nullptr, {{"K", 3}}};
       }, 1, "Linsenprofil fehlt"},
      {"the runtime refuses", [](SavedView& t) { t.runtime.fail_source = (t.folder / "CAM_1.png").string(); }, 0,
       "Runtime: {\"error\":\"SAVED_REFERENCE_SIZE_MISMATCH\"}"},
  };
  for (const Case& c : cases) {
    // The cases share one fixture, so each has to start afresh: old overlays would upset the count
    // at the end, SetUp brings back images that a case removed or replaced, and a new fake forgets
    // fail_source.
    fs::remove_all(profile / "cache");
    SetUp();
    runtime = FakeRuntime();
    c.change(*this);
    auto shown = view();
    ASSERT_TRUE(shown.ok()) << c.name;
    EXPECT_EQ((*shown)["complete"], false) << c.name;
    for (std::size_t i = 0; i < 3; ++i) {
      const Json& camera = (*shown)["cameras"][i];
      if (i == c.camera) {
        EXPECT_EQ(camera["method"], "Ansicht nicht verfügbar") << c.name;
        // rfind from position 0 tests for "begins with", which leaves room for details behind the
        // expected text.
        EXPECT_EQ(camera["error"].get<std::string>().rfind(c.error, 0), 0u) << c.name << ": " << camera["error"];
        EXPECT_FALSE(camera.contains("overlay"));
      } else {
        EXPECT_EQ(camera["verified"], true) << c.name;
        EXPECT_TRUE(fs::exists(camera["overlay"].get<std::string>())) << c.name;
      }
    }
    // The two files are the overlays of the cameras that worked; a third would be a leftover of
    // the failed one.
    EXPECT_EQ(cached_names().size(), 2u) << c.name << ": no temporary file stays behind";
  }
}

TEST_F(SavedView, DigestsLensLabelsAndImportedCalibrations) {
  // Digests in upper case stand for the same bytes, so the images must still count as verified.
  for (Json& digest : config["reference_sha256"]) {
    std::string upper = digest;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    digest = upper;
  }
  config["lens_pipeline"] = "OPENCV_LENS_HOMOGRAPHY_V1";
  config["camera_models"] = {{{"K", 1}}, nullptr, {{"K", 3}}};
  // With this key set and no calibration-quality.json in the folder, the method reads as imported.
  config["source_sha256"] = core::sha256_hex("earlier file");
  auto shown = view();
  ASSERT_TRUE(shown.ok());
  EXPECT_EQ((*shown)["complete"], true) << "upper-case digests match";
  EXPECT_EQ((*shown)["cameras"][0]["lens"], "Linsenprofil vorhanden");
  EXPECT_EQ((*shown)["cameras"][1]["lens"], "Ohne Linsenprofil");
  EXPECT_EQ((*shown)["cameras"][1]["method"], "Importierte Kalibrierung");
  EXPECT_EQ(runtime.commands[0]["camera_model"], Json({{"K", 1}}));
  EXPECT_EQ(runtime.commands[1]["camera_model"], nullptr);

  // Without digests there is nothing to check an image against: the replaced CAM_1.png is still
  // shown and complete stays true, but verified is false for each camera.
  config.erase("reference_sha256");
  temp.write(folder / "CAM_1.png", "changed, but nothing is compared");
  auto unverified = view();
  ASSERT_TRUE(unverified.ok());
  EXPECT_EQ((*unverified)["complete"], true);
  for (const Json& camera : (*unverified)["cameras"]) EXPECT_EQ(camera["verified"], false);
}

// The preview cache vanishes while the last camera renders: that camera fails, the cleanup cannot
// list the folder, and the view is returned all the same.
TEST_F(SavedView, AFailedCleanupStillShowsTheView) {
  // The hook acts on the third camera, when the first two are done. Their results stand, verified
  // included, although their overlay files are gone by then.
  runtime.before_reply = [this](const Json& command) {
    if (command["source"] == (folder / "CAM_3.png").string()) fs::remove_all(profile / "cache");
  };
  auto shown = view();
  ASSERT_TRUE(shown.ok()) << shown.error().full();
  EXPECT_EQ((*shown)["preview_cache"], Json({{"cleanup_failed", true}}));
  EXPECT_EQ((*shown)["complete"], false);
  EXPECT_EQ((*shown)["cameras"][0]["verified"], true);
  EXPECT_EQ((*shown)["cameras"][2]["method"], "Ansicht nicht verfügbar");
}

TEST_F(SavedView, CalibrationsThatCannotBeShown) {
  struct Case {
    const char* name;
    std::function<void(SavedView&)> change;
    const char* error;
  };
  // These cases concern the calibration as a whole, so the view is refused outright, whereas
  // trouble with one image costs only that camera. The name of the pipeline is matched with its
  // case.
  const Case cases[] = {
      {"two references", [](SavedView& t) { t.config["references"].erase(2); }, "Drei gespeicherte Kameras erforderlich"},
      {"no calibrations", [](SavedView& t) { t.config.erase("calibrations"); }, "Drei gespeicherte Kameras erforderlich"},
      {"no pipeline", [](SavedView& t) { t.config.erase("lens_pipeline"); }, "Unbekanntes Kalibrierformat"},
      {"lower-case pipeline", [](SavedView& t) { t.config["lens_pipeline"] = "raw"; }, "Unbekanntes Kalibrierformat"},
  };
  for (const Case& c : cases) {
    Json saved = config;
    c.change(*this);
    auto shown = view();
    config = saved;
    ASSERT_FALSE(shown.ok()) << c.name;
    EXPECT_EQ(shown.error().text(), c.error) << c.name;
  }
  // entry() writes a valid file first, and its content is then replaced under the same path, so
  // the description is right and the file behind it is not. The error underneath is kept as the
  // cause.
  SavedCalibration broken = entry();
  temp.write(broken.path, "{not json");
  auto corrupt = load_saved_calibration_view(broken, profile, runtime.call());
  ASSERT_FALSE(corrupt.ok());
  EXPECT_EQ(corrupt.error().text(), "Kalibrierdatei beschädigt");
  ASSERT_NE(corrupt.error().cause(), nullptr);
  fs::remove(broken.path);
  auto missing = load_saved_calibration_view(broken, profile, runtime.call());
  EXPECT_EQ(missing.error().text(), "Gespeicherte Kalibrierung nicht lesbar");
  // Covers the whole test: each refusal comes before the first rendering.
  EXPECT_EQ(runtime.renders(), 0u);
}

TEST_F(SavedView, EditStartOfTheActiveCalibration) {
  // The path leads to no file, yet the answer is about the active calibration: that check comes
  // before the file is read.
  EXPECT_EQ(start_saved_calibration_edit({temp / "nothing.json", "", {}, false}, profile, runtime.call()).error().text(),
            "Nur die aktuelle Kalibrierung kann korrigiert werden");
  auto sent = start_saved_calibration_edit(entry(), profile, runtime.call());
  ASSERT_TRUE(sent.ok()) << sent.error().full();
  // The configuration sent carries full paths, while the file on disk has bare names that are
  // relative to its own folder.
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ((*sent)["references"][k], (folder / ("CAM_" + std::to_string(k + 1) + ".png")).string());
  }
  ASSERT_EQ(runtime.commands.size(), 1u);
  const Json command = runtime.commands[0];
  EXPECT_EQ(command["command"], "calibration_edit_saved");
  EXPECT_EQ(command["config"], *sent);
  const fs::path new_folder = command["folder"].get<std::string>();
  EXPECT_EQ(new_folder.parent_path(), profile / "calibrations");
  EXPECT_EQ(new_folder.filename().string().substr(0, 7), "manual-");
  EXPECT_FALSE(fs::exists(new_folder)) << "the runtime creates it";
  // A second start from the same calibration must get a folder name of its own, otherwise two
  // edits would share one folder.
  ASSERT_TRUE(start_saved_calibration_edit(entry(), profile, runtime.call()).ok());
  EXPECT_NE(runtime.commands[1]["folder"], command["folder"]);

  struct Case {
    const char* name;
    std::function<void(SavedView&)> change;
    const char* error;
  };
  // An edit is stricter than the view: one changed image refuses the whole start, where the view
  // would lose a single camera.
  const Case cases[] = {
      {"imported, not yet confirmed", [](SavedView& t) { t.config["reference_review"] = "REVIEW_REQUIRED"; },
       "Gespeicherte Leerbilder fehlen"},
      {"two references", [](SavedView& t) { t.config["references"].erase(0); }, "Drei Referenzbilder erforderlich"},
      {"a reference no text", [](SavedView& t) { t.config["references"][1] = nullptr; }, "Referenzpfad fehlt"},
      {"an image changed", [](SavedView& t) { t.temp.write(t.folder / "CAM_3.png", "x"); }, "Referenzbild wurde verändert"},
  };
  for (const Case& c : cases) {
    const Json saved = config;
    c.change(*this);
    auto refused = start_saved_calibration_edit(entry(), profile, runtime.call());
    config = saved;
    // Undoes the last case's change on disk. config is restored above, but the image is not part
    // of it.
    temp.write(folder / "CAM_3.png", "empty board CAM_3.png");
    ASSERT_FALSE(refused.ok()) << c.name;
    EXPECT_EQ(refused.error().text(), c.error) << c.name;
  }
  // The two commands are those of the accepted starts above.
  EXPECT_EQ(runtime.commands.size(), 2u) << "a refused start sends nothing";
}

}  // namespace
}  // namespace orv::calibration_view
