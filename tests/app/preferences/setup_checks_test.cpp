/*
 * Checks the rules that decide whether saved camera settings still fit a calibration: parsing
 * rotations, comparing two setups, choosing rotations for newly picked cameras, checking settings
 * against the calibration, and confirming reference images by digest. Most tests walk a table in
 * which a null error text marks a case that must succeed and any other text must match the
 * reported message exactly. Inputs are JSON documents built in place; only the reference tests
 * touch the disk, through a fixture that writes small files into a temporary folder and records
 * their digests.
 */
#include "preferences/setup_checks.h"

#include "core/ids.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <functional>

namespace orv::preferences {
namespace {

namespace fs = std::filesystem;
using orv::testing::TempFolder;

TEST(CameraRotations, Parsing) {
  struct Case {
    Json rotations;  // absent when discarded
    const char* error;
    Rotations expected;
  };
  // The number type is checked as well as the value: 180.0 and "180" are refused although they
  // read as 180. -180 is an integer but still refused, even though it describes the same
  // orientation as 180. A null value counts as no rotation at all.
  const Case cases[] = {
      {Json::array({0, 90, 180}), "Kameradrehung nur 0 oder 180 Grad", {}},
      {Json::array({0, 180.0, 0}), "Kameradrehung ungültig", {}},
      {Json::array({0, "180", 0}), "Kameradrehung ungültig", {}},
      {Json::array({0, 180}), "Drei Kameradrehungen erforderlich", {}},
      {Json("0,0,0"), "Drei Kameradrehungen erforderlich", {}},
      {Json::array({-180, 0, 0}), "Kameradrehung nur 0 oder 180 Grad", {}},
      {Json::array({180, 0, 180}), nullptr, {180, 0, 180}},
      {nullptr, nullptr, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    auto parsed = parse_camera_rotations({{"camera_rotations", c.rotations}});
    if (c.error != nullptr) {
      // ASSERT rather than EXPECT, because the next line reads the error, which exists only if
      // parsing failed.
      ASSERT_FALSE(parsed.ok()) << c.rotations;
      EXPECT_EQ(parsed.error().text(), c.error) << c.rotations;
    } else {
      ASSERT_TRUE(parsed.ok()) << c.rotations;
      EXPECT_EQ(*parsed, c.expected);
    }
  }
  // A missing key gives the same zeros as the null value in the table.
  EXPECT_EQ(*parse_camera_rotations(Json::object()), (Rotations{0, 0, 0}));
}

TEST(CameraSetups, Comparison) {
  const Json base = {{"device_bindings", {"a", "b", "c"}}, {"width", 1280}, {"height", 720},
                     {"fps", 30}, {"fourcc", "MJPG"}};
  struct Case {
    const char* name;
    Json other;
    bool same_bindings;
    bool same_setup;
  };
  // Each variant starts from a fresh copy of base, so a case differs from it only in the keys it
  // names.
  auto with = [&](const char* key, Json value) {
    Json copy = base;
    copy[key] = std::move(value);
    return copy;
  };
  // Frame rate and fourcc take part in neither comparison, while width counts only for the full
  // setup. Width is compared by type too, so 1280 and 1280.0 differ. Base has no rotations, which
  // must equal explicit zeros. Swapping slots matters because the bindings are ordered.
  const Case cases[] = {
      {"fps and fourcc differ", [&] {
         Json other = with("fps", 25);
         other["fourcc"] = "YUY2";
         return other;
       }(), true, true},
      {"width differs", with("width", 1920), true, false},
      {"width as a floating value", with("width", 1280.0), true, false},
      {"rotations given as zeros", with("camera_rotations", {0, 0, 0}), true, true},
      {"a camera rotated", with("camera_rotations", {0, 180, 0}), false, false},
      {"slots swapped", with("device_bindings", {"b", "a", "c"}), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(same_bindings_and_rotations(base, c.other), c.same_bindings) << c.name;
    EXPECT_EQ(same_camera_setup(base, c.other), c.same_setup) << c.name;
  }
  // Passing the same document twice shows that validity comes before equality: 90 is not an
  // allowed rotation, so even identical inputs do not match.
  const Json invalid = with("camera_rotations", {0, 90, 0});
  EXPECT_FALSE(same_camera_setup(invalid, invalid)) << "an invalid rotation equals nothing";
  EXPECT_FALSE(same_bindings_and_rotations(invalid, invalid));
  EXPECT_TRUE(same_camera_setup(Json::object(), Json::object()));
}

TEST(CameraSetups, RotationsForANewCameraChoice) {
  // Camera a has conflicting values on purpose: its slot says 180, its own entry says 0. The own
  // entry must win, and the slot value is only the fallback.
  const Json saved = {{"device_bindings", {"a", "b", "c"}},
                      {"camera_rotations", {180, 0, 180}},
                      {"rotations_by_device", {{"a", 0}, {"x", 180}}}};
  struct Case {
    Json keys;
    Json saved;
    const char* error;
    Rotations expected;
  };
  const Case cases[] = {
      // a has its own entry (0), c its old slot's rotation (180), new camera n gets 0, x its entry.
      {{"c", "a", "n"}, saved, nullptr, {180, 0, 0}},
      {{"x", "b", "c"}, saved, nullptr, {180, 0, 180}},
      {{"a", "b"}, saved, "Drei Kameras erforderlich", {}},
      {{"a", 5, "c"}, saved, "Kamerazuordnung ungültig", {}},
      {{"a", "b", "c"}, Json{{"rotations_by_device", {{"b", 90}}}}, "Gespeicherte Kameradrehung ungültig", {}},
      {{"a", "b", "c"}, Json{{"camera_rotations", {1}}}, "Drei Kameradrehungen erforderlich", {}},
      {{"a", "b", "c"}, nullptr, nullptr, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    auto rotations = rotations_for_devices(c.saved, c.keys);
    if (c.error != nullptr) {
      ASSERT_FALSE(rotations.ok()) << c.keys;
      EXPECT_EQ(rotations.error().text(), c.error);
    } else {
      // The streamed error text is evaluated only when the assertion fails, so error() is not
      // called on a successful result.
      ASSERT_TRUE(rotations.ok()) << c.keys << rotations.error().text();
      EXPECT_EQ(*rotations, c.expected) << c.keys;
    }
  }
}

TEST(CameraSetups, SettingsCheckAtBoardStart) {
  const Json config = {{"device_bindings", {"a", "b", "c"}}, {"width", 1280}, {"height", 720}, {"fps", 30}};
  struct Case {
    Json saved;
    const char* error;
  };
  // A null fourcc leaves the key out of the saved settings instead of storing null.
  auto saved_with = [&](Json fps, Json fourcc) {
    Json saved = config;
    saved["fps"] = std::move(fps);
    if (!fourcc.is_null()) saved["fourcc"] = std::move(fourcc);
    return saved;
  };
  Json wider = config;
  wider["width"] = 1920;
  const Case cases[] = {
      {saved_with(30.0, "NV12"), nullptr},
      {saved_with(25, nullptr), nullptr},
      {saved_with(0, nullptr), "Bildrate ungültig"},
      {saved_with(-5, nullptr), "Bildrate ungültig"},
      {saved_with(241, nullptr), "Bildrate ungültig"},
      {saved_with("30", nullptr), "Bildrate fehlt"},
      {saved_with(30, "h264"), "Kameraformat wird nicht unterstützt. Bitte einen gemeldeten Kameramodus wählen."},
      {wider, "Kameraeinstellungen passen nicht zur Kalibrierung"},
  };
  for (const Case& c : cases) {
    // The check writes into its first argument, so every case needs a new copy. MJPG is set
    // beforehand so that a replaced or dropped fourcc can be seen.
    Json native = config;
    native["fourcc"] = "MJPG";
    auto checked = check_settings_match_calibration(native, c.saved);
    if (c.error != nullptr) {
      ASSERT_FALSE(checked.ok()) << c.saved;
      EXPECT_EQ(checked.error().text(), c.error);
      EXPECT_EQ(native["fourcc"], "MJPG") << "a failing check changes nothing";
      EXPECT_EQ(native["fps"], 30);
      continue;
    }
    ASSERT_TRUE(checked.ok()) << c.saved;
    // Strict equality also compares the number type: a saved 30.0 must arrive as 30.0, not as the
    // calibration's integer 30.
    EXPECT_TRUE(core::json::strictly_equal(native["fps"], c.saved["fps"])) << c.saved;
    // If the saved settings have no fourcc, the old MJPG must not survive. The saved document is
    // const, so the key is tested before it is read.
    EXPECT_EQ(native["fourcc"], c.saved.contains("fourcc") ? c.saved["fourcc"] : Json(nullptr));
  }
  // Without saved settings the check passes and leaves the configuration as it was.
  Json untouched = config;
  EXPECT_TRUE(check_settings_match_calibration(untouched, nullptr).ok());
  EXPECT_EQ(untouched, config);
}

class References : public ::testing::Test {
 protected:
  // A calibration folder of three references named as the import names them (bare file names).
  void SetUp() override {
    // Appends to config, so a second call needs config reset first, or it would hold six
    // references. The digest is taken from the same text that is written to the file.
    for (int k = 1; k <= 3; ++k) {
      const std::string name = "CAM_" + std::to_string(k) + ".png";
      temp.write(folder / name, "image " + name);
      config["references"].push_back(name);
      config["reference_sha256"].push_back(core::sha256_hex("image " + name));
    }
  }

  TempFolder temp;
  // Built from temp, so it must stay declared after it: members are initialised in declaration
  // order.
  fs::path folder = temp / "import-1";
  Json config = {{"device_bindings", {"a", "b", "c"}}, {"reference_review", "CONFIRMED_EMPTY"}};
  // Width appears here but not in config, and the references still count as confirmed, so it plays
  // no part in that decision.
  Json setup = {{"device_bindings", {"a", "b", "c"}}, {"width", 640}};
};

// Relative reference names belong to the calibration's own folder, and stored digests may be
// written in upper case: both used to make a sound calibration look changed.
TEST_F(References, RelativeNamesAndUpperCaseDigestsMatch) {
  EXPECT_TRUE(references_confirmed(config, folder, setup));
  for (Json& digest : config["reference_sha256"]) {
    std::string upper = digest.get<std::string>();
    // The cast to unsigned char is required because toupper is undefined for negative char values.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    digest = upper;
  }
  EXPECT_TRUE(references_confirmed(config, folder, setup));
  Json absolute = config;
  for (Json& reference : absolute["references"]) reference = (folder / reference.get<std::string>()).string();
  // Absolute references must be found without the folder argument, hence the unrelated path.
  EXPECT_TRUE(references_confirmed(absolute, temp / "elsewhere", setup));
}

TEST_F(References, WhatMakesReferencesUnconfirmed) {
  struct Case {
    const char* name;
    // Receives copies of config and setup; the two image cases ignore them and change the files on
    // disk instead.
    std::function<void(Json&, Json&)> change;
  };
  const Case cases[] = {
      {"review pending", [](Json& c, Json&) { c["reference_review"] = "REVIEW_REQUIRED"; }},
      {"other cameras", [](Json&, Json& s) { s["device_bindings"][2] = "z"; }},
      {"rotated", [](Json&, Json& s) { s["camera_rotations"] = {0, 0, 180}; }},
      {"two digests", [](Json& c, Json&) { c["reference_sha256"].erase(2); }},
      {"digest is no text", [](Json& c, Json&) { c["reference_sha256"][1] = 5; }},
      {"image replaced", [this](Json&, Json&) { temp.write(folder / "CAM_3.png", "other"); }},
      {"image missing", [this](Json&, Json&) { fs::remove(folder / "CAM_2.png"); }},
  };
  for (const Case& c : cases) {
    // Undoes the previous case: the reset empties the lists that SetUp fills, and SetUp writes the
    // images again after one was replaced or removed.
    config = {{"device_bindings", {"a", "b", "c"}}, {"reference_review", "CONFIRMED_EMPTY"}};
    SetUp();
    // Confirms the starting state first, so that the later refusal can only come from the change.
    ASSERT_TRUE(references_confirmed(config, folder, setup)) << c.name;
    Json changed_config = config, changed_setup = setup;
    c.change(changed_config, changed_setup);
    EXPECT_FALSE(references_confirmed(changed_config, folder, changed_setup)) << c.name;
  }
}

}  // namespace
}  // namespace orv::preferences
