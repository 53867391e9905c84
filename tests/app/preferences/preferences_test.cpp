/*
 * Checks the preferences of one account against real files: loading, saving, the choice of the
 * active calibration, reset, removal and the pruning of calibration folders. Everything hangs
 * below a temporary data folder, in which an account's profile holds preferences.json, the pointer
 * file active-config.txt and the calibrations folder. The tests compare two views of the same
 * state, the raw file and the loaded result, because loading adds defaults and the active path and
 * can itself rewrite the file. Table tests that save clear the profiles before each row, since a
 * save depends on what is already stored. The pruning tests set file times by hand and measure
 * ages from one fixed moment.
 */
#include "preferences/preferences.h"

#include "core/ids.h"
#include "localization/localization.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

namespace orv::preferences {
namespace {

namespace fs = std::filesystem;
using orv::testing::TempFolder;

constexpr const char* kAccount = "42";

// Fixture for one signed-in account. A new temporary folder comes with each test, so no profile
// exists until a test writes one.
class Preferences : public ::testing::Test {
 protected:
  fs::path profile() const { return *profile_dir(temp.path(), kAccount); }
  // Goes through the real loading path, which can rewrite the file on the way. On failure the test
  // is marked as failed and gets an empty value, so a loop over rows can go on.
  Json load() {
    auto loaded = load_preferences(temp.path(), kAccount);
    EXPECT_TRUE(loaded.ok()) << loaded.error().full();
    return loaded.ok() ? *loaded : Json();
  }
  // Reads the file as it stands, without the defaults and the active path that loading adds. Use
  // it to check what was really written.
  Json stored() const { return Json::parse(TempFolder::read(profile() / "preferences.json")); }
  // Writes the file directly, past all validation, which lets a test start from a state that the
  // save functions would refuse or change.
  void store(const Json& preferences) const {
    temp.write(profile() / "preferences.json", preferences.dump(2));
  }
  // A calibration folder with a native configuration of this camera setup.
  fs::path calibration(const std::string& name, const Json& setup) const {
    return temp.write(profile() / "calibrations" / name / "native-config.json", setup.dump());
  }

  TempFolder temp;
};

// The defaults form a valid setup, so a row of a table names just the value it is about. No
// rotations or fourcc are given; saving fills them in.
Json setup(int width = 1280, int fps = 30, Json bindings = {"path=a", "path=b", "path=c"}) {
  return {{"device_bindings", std::move(bindings)}, {"width", width}, {"height", 720}, {"fps", fps}};
}

TEST_F(Preferences, ProfileFolderIsTheDigestOfTheAccount) {
  // The folder name is the SHA-256 of the account text, so the account itself does not show up in
  // the path.
  EXPECT_EQ(profile(), temp / "profiles" / core::sha256_hex("42"));
  auto nobody = profile_dir(temp.path(), "");
  ASSERT_FALSE(nobody.ok());
  EXPECT_EQ(nobody.error().text(), "Bitte zuerst anmelden");
  // Every operation with an account refuses an empty one the same way.
  EXPECT_EQ(load_preferences(temp.path(), "").error().text(), "Bitte zuerst anmelden");
  EXPECT_EQ(save_workflow(temp.path(), "", true, false).error().text(), "Bitte zuerst anmelden");
  EXPECT_EQ(write_active_config(temp.path(), "", "").error().text(), "Bitte zuerst anmelden");
  EXPECT_EQ(remove_profile_dir(temp.path(), "").error().text(), "Bitte zuerst anmelden");
  // The refusals above must come before any folder is created.
  EXPECT_FALSE(fs::exists(temp / "profiles"));
}

TEST_F(Preferences, LoadingWithoutAFileWritesNothing) {
  EXPECT_EQ(load(), Json({{"camera_lock_on", false}, {"dart_3d", false}}));
  // Reading alone must not create the profile folder; the defaults exist only in the returned
  // value.
  EXPECT_FALSE(fs::exists(temp / "profiles"));
  // A file with JSON null or another top-level value reads as no preferences.
  for (const char* text : {"null", "[1,2]", "7"}) {
    temp.write(profile() / "preferences.json", text);
    EXPECT_EQ(load(), Json({{"camera_lock_on", false}, {"dart_3d", false}})) << text;
  }
}

// A damaged file used to answer every caller with the parser's raw text, and `[]` read as "nothing
// accepted" while a remote start went on regardless.
TEST_F(Preferences, DamagedFileGivesAClearTextAndIsKeptThroughEveryWrite) {
  // The text starts as valid JSON with an accepted version and breaks off later. The whole file
  // has to be refused, without using the part that could still be read.
  const std::string damaged = "{\"legal_accepted_version\": \"2026-10-01\", broken";
  temp.write(profile() / "preferences.json", damaged);
  auto loaded = load_preferences(temp.path(), kAccount);
  ASSERT_FALSE(loaded.ok());
  // Regression: the text said "in the profile folder" without saying where that is.
  const std::string text = "Einstellungsdatei preferences.json ist beschädigt und wurde nicht verändert. Bitte die "
                           "Datei im Profilordner " +
                           profile().string() +
                           " reparieren oder entfernen; danach gelten die Standardeinstellungen.";
  EXPECT_EQ(loaded.error().full(), text);
  // The folder in the sentence differs from profile to profile, so the translation has to carry it
  // over and cannot rest on one fixed sentence.
  EXPECT_EQ(localization::translate_text(text),
            "The settings file preferences.json is damaged and was left unchanged. Please repair or remove the file "
            "in the profile folder " +
                profile().string() + "; the default settings then apply.");
  // No write replaces the file the user may still want to repair.
  EXPECT_EQ(save_workflow(temp.path(), kAccount, true, false).error().full(), text);
  EXPECT_EQ(accept_legal(temp.path(), kAccount, false).error().full(), text);
  EXPECT_EQ(save_engine_options(temp.path(), kAccount, {{"auto_realign", false}}).error().full(), text);
  // The comparison is byte for byte, so even rewriting the file with equal meaning would fail.
  EXPECT_EQ(TempFolder::read(profile() / "preferences.json"), damaged);
}

// Regression: a preferences.json above the size limit answered "file too large: <path>".
TEST_F(Preferences, AFileThatCannotBeReadSaysSoInPlainWordsAndIsKept) {
  const fs::path file = profile() / "preferences.json";
  temp.write(file, "{}");
  // Growing the file to one byte above the limit is enough to have it refused; the added bytes are
  // zeros.
  fs::resize_file(file, kMaxPreferencesBytes + 1);
  auto loaded = load_preferences(temp.path(), kAccount);
  ASSERT_FALSE(loaded.ok());
  const std::string text = preferences_unreadable_text(profile());
  EXPECT_EQ(loaded.error().full(), text);
  EXPECT_NE(text.find("im Profilordner " + profile().string() + " prüfen"), std::string::npos) << text;
  EXPECT_NE(localization::translate_text(text).find("in the profile folder " + profile().string() + ";"),
            std::string::npos);
  // A save has to read the old preferences first, so it fails with the same text and must leave
  // the oversized file as it is.
  EXPECT_EQ(save_workflow(temp.path(), kAccount, true, false).error().full(), text);
  EXPECT_EQ(fs::file_size(file), kMaxPreferencesBytes + 1);
}

TEST_F(Preferences, LegalTermsCheckOfAStart) {
  struct Case {
    const char* file;
    bool accepted;
  };
  // The version must match exactly, so a trailing space counts as not accepted. An array or null
  // at the top level reads as no preferences and is therefore refused as well, not passed as an
  // error of the file.
  const Case cases[] = {{"[]", false},
                        {"null", false},
                        {"{}", false},
                        {"{\"legal_accepted_version\": \"2026-10-01 \"}", false},
                        {"{\"legal_accepted_version\": \"2026-10-01\"}", true}};
  for (const Case& c : cases) {
    temp.write(profile() / "preferences.json", c.file);
    const core::Status checked = check_legal_terms(load());
    EXPECT_EQ(checked.ok(), c.accepted) << c.file;
    if (!checked.ok()) { EXPECT_EQ(checked.error().full(), kLegalNotAccepted) << c.file; }
  }
}

// The first load turns dart_3d and camera_lock_on off, drops the stored active_config and keeps
// auto_start, which was already chosen by the user. The file as it was before goes to a copy
// beside it.
TEST_F(Preferences, OneTimeOptionResetKeepsTheFirstCopy) {
  const Json original = {{"dart_3d", true}, {"auto_start", false}, {"active_config", "/stale"}};
  store(original);
  const Json first = load();
  EXPECT_EQ(first, Json({{"auto_start", false}, {"camera_lock_on", false}, {"dart_3d", false}}));
  EXPECT_EQ(Json::parse(TempFolder::read(profile() / "preferences-before-option-reset.json")), original);
  // The reset is written back to the file, not just applied to the returned value.
  EXPECT_EQ(stored(), Json({{"auto_start", false}, {"camera_lock_on", false}, {"dart_3d", false}}));

  // A later reset (someone stored true again) never replaces the first copy.
  store({{"camera_lock_on", true}});
  // Called for its effect on the file; the result is not needed.
  load();
  EXPECT_EQ(Json::parse(TempFolder::read(profile() / "preferences-before-option-reset.json")), original);
  EXPECT_EQ(stored()["camera_lock_on"], false);
}

// The profile's pointer file decides first, and the earlier layout's pointer in the data folder is
// consulted only when the profile has none. A pointer counts if its target exists and lies in the
// calibrations folder that belongs to it.
TEST_F(Preferences, ActiveCalibrationComesFromThePointerFiles) {
  const fs::path config = profile() / "calibrations" / "cal" / "native-config.json";
  const fs::path legacy = temp.write(temp / "calibrations" / "legacy" / "native-config.json", "{}");
  const fs::path outside = temp.write(temp / "elsewhere" / "native-config.json", "{}");
  // No value means that the pointer file is missing, while an empty string writes an empty file.
  // The two differ: an empty profile pointer means that nothing is active and blocks the earlier
  // layout's.
  struct Case {
    const char* name;
    std::optional<std::string> profile_pointer;
    std::optional<std::string> legacy_pointer;
    bool legacy_ignored;
    std::optional<std::string> expected;
  };
  // In the climbing row the path leaves calibrations, the profile and profiles by its three ".."
  // parts and ends at the existing file in elsewhere. It begins with the allowed folder, so
  // comparing the unresolved text would let it through.
  const Case cases[] = {
      {"trimmed pointer", "  " + config.string() + " \r\n", std::nullopt, false, config.string()},
      {"a deleted file", (profile() / "calibrations" / "gone.json").string(), std::nullopt, false, std::nullopt},
      {"the profile's empty pointer wins", "", legacy.string(), false, std::nullopt},
      {"no profile pointer: the earlier layout's", std::nullopt, legacy.string(), false, legacy.string()},
      {"the earlier layout is ignored after a reset", std::nullopt, legacy.string(), true, std::nullopt},
      {"a stored active_config never counts", std::nullopt, std::nullopt, false, std::nullopt},
      // A stored path is confined to the folder its pointer belongs to, like a requested one.
      {"profile pointer outside the profile", outside.string(), std::nullopt, false, std::nullopt},
      {"profile pointer into the earlier layout", legacy.string(), std::nullopt, false, std::nullopt},
      {"profile pointer climbing out", (profile() / "calibrations" / ".." / ".." / ".." / "elsewhere" /
                                        "native-config.json").string(),
       std::nullopt, false, std::nullopt},
      {"relative profile pointer", "elsewhere/native-config.json", std::nullopt, false, std::nullopt},
      {"earlier layout pointer outside its folder", std::nullopt, outside.string(), false, std::nullopt},
      {"earlier layout pointer into a profile", std::nullopt, config.string(), false, std::nullopt},
  };
  for (const Case& c : cases) {
    // The configuration lies below profiles and goes with it, so it is written again for each row.
    // The two other targets lie outside and stay for the whole table.
    fs::remove_all(temp / "profiles");
    fs::remove(temp / "active-config.txt");
    temp.write(config, "{}");
    // Each row also stores the path of an existing calibration here. If loading ever took the
    // value from this file, the rows that expect nothing would show it.
    Json preferences = {{"active_config", legacy.string()}};
    if (c.legacy_ignored) preferences["legacy_config_ignored"] = true;
    store(preferences);
    if (c.profile_pointer) temp.write(profile() / "active-config.txt", *c.profile_pointer);
    if (c.legacy_pointer) temp.write(temp / "active-config.txt", *c.legacy_pointer);
    const Json loaded = load();
    if (c.expected) {
      EXPECT_EQ(loaded.value("active_config", ""), *c.expected) << c.name;
    } else {
      EXPECT_FALSE(loaded.contains("active_config")) << c.name;
    }
  }
}

// A symlink inside the calibrations folder that leads out of it does not make its target active.
TEST_F(Preferences, PointerThroughASymlinkOutOfTheProfileIsRefused) {
  const fs::path outside = temp.write(temp / "elsewhere" / "native-config.json", "{}");
  fs::create_directories(profile() / "calibrations");
  // The pointer's text stays inside the calibrations folder and only the link leads out, so the
  // check has to resolve links before it compares folders.
  fs::create_directory_symlink(temp / "elsewhere", profile() / "calibrations" / "linked");
  temp.write(profile() / "active-config.txt", (profile() / "calibrations" / "linked" / "native-config.json").string());
  EXPECT_FALSE(load().contains("active_config"));
  (void)outside;
}

TEST_F(Preferences, WritesArePrettyAtomicAndNeverStoreTheActivePath) {
  const fs::path config = profile() / "calibrations" / "cal" / "native-config.json";
  // The pointer may be written before its calibration exists. Whether the target is there is
  // checked on loading, as the deleted file in the table above shows.
  ASSERT_TRUE(write_active_config(temp.path(), kAccount, config.string()).ok());
  EXPECT_EQ(TempFolder::read(profile() / "active-config.txt"), config.string());
  temp.write(config, "{}");
  ASSERT_TRUE(save_workflow(temp.path(), kAccount, false, true).ok());
  const std::string text = TempFolder::read(profile() / "preferences.json");
  // The exact text fixes sorted keys, an indent of two spaces and no final line break. It also
  // shows that the active path, which is set by now, is not stored here.
  EXPECT_EQ(text, "{\n  \"auto_start\": false,\n  \"camera_lock_on\": false,\n  \"dart_3d\": false,\n"
                  "  \"local_test\": true\n}");
  EXPECT_EQ(load()["active_config"], config.string());
  // Nothing but the two files (and the calibration) remains in the profile: no temporary names left behind.
  std::vector<std::string> names;
  // A temporary file left over from replacing either file would show up as an extra name in this
  // list.
  for (const auto& entry : fs::directory_iterator(profile())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"active-config.txt", "calibrations", "preferences.json"}));
  struct stat st {};
  ASSERT_EQ(::stat(profile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Each row breaks one rule, and the message tells which check refused it. Sizes and rates have to
// be JSON integers, so 640.0 is refused although it is a whole number.
TEST_F(Preferences, CameraSetupValidation) {
  struct Case {
    Json setup;
    const char* error;
  };
  Json with_rotations = setup();
  with_rotations["camera_rotations"] = {0, 90, 180};
  Json float_width = setup();
  float_width["width"] = 640.0;
  Json no_fps = setup();
  no_fps.erase("fps");
  // The last row has a fourcc and nothing else, yet gets the fourcc message. That check therefore
  // comes before those for cameras and size.
  const Case cases[] = {
      {setup(4098), "Ungültiges Kameraformat"},
      {setup(161), "Ungültiges Kameraformat"},
      {setup(1280, 4), "Ungültiges Kameraformat"},
      {setup(1280, 121), "Ungültiges Kameraformat"},
      {float_width, "Ungültiges Kameraformat"},
      {no_fps, "Ungültiges Kameraformat"},
      {{{"device_bindings", {"a", "b", "c"}}, {"width", 1280}, {"height", 118}, {"fps", 30}}, "Ungültiges Kameraformat"},
      {setup(1280, 30, {"a", "b"}), "Drei Kameras erforderlich"},
      {setup(1280, 30, {"a", "a", "c"}), "Drei unterschiedliche Kameras erforderlich"},
      {setup(1280, 30, {"a", 2, "c"}), "Kamerazuordnung ungültig"},
      {with_rotations, "Kameradrehung nur 0 oder 180 Grad"},
      {{{"fourcc", "H264"}}, "Kameraformat wird nicht unterstützt. Bitte einen gemeldeten Kameramodus wählen."},
  };
  for (const Case& c : cases) {
    auto saved = save_camera_setup(temp.path(), kAccount, c.setup);
    ASSERT_FALSE(saved.ok()) << c.setup;
    EXPECT_EQ(saved.error().text(), c.error) << c.setup;
    // Validation comes before any writing, so a refused setup leaves no file behind.
    EXPECT_FALSE(fs::exists(profile() / "preferences.json")) << c.setup;
  }
  // The upper limits themselves are allowed: 4096 and 120 pass here, while 4098 and 121 are
  // refused above.
  Json largest = setup(4096, 120);
  largest["height"] = 3072;
  ASSERT_TRUE(save_camera_setup(temp.path(), kAccount, largest).ok());
  // The stored setup is complete although the input had no rotations or fourcc. The rotation list
  // follows the order of the cameras, while the map keeps the same angles by device.
  EXPECT_EQ(stored()["cameras"],
            Json({{"backend", 700}, {"camera_rotations", {0, 0, 0}}, {"device_bindings", {"path=a", "path=b", "path=c"}},
                  {"fourcc", "MJPG"}, {"fps", 120}, {"height", 3072},
                  {"rotations_by_device", {{"path=a", 0}, {"path=b", 0}, {"path=c", 0}}}, {"width", 4096}}));
}

// Rotations are remembered by device even while a camera is not in use. After a, b, c with 180, 0,
// 180 the save of d, b, e must not lose the 180 of a and c.
TEST_F(Preferences, RotationsOfCamerasThatComeBack) {
  Json first = setup(1280, 30, {"path=a", "path=b", "path=c"});
  first["camera_rotations"] = {180, 0, 180};
  ASSERT_TRUE(save_camera_setup(temp.path(), kAccount, first).ok());
  ASSERT_TRUE(save_camera_setup(temp.path(), kAccount, setup(1280, 30, {"path=d", "path=b", "path=e"})).ok());
  const Json cameras = stored()["cameras"];
  // The list covers only the three cameras now in use, in their order: d, b, e.
  EXPECT_EQ(cameras["camera_rotations"], Json({0, 0, 0}));
  EXPECT_EQ(cameras["rotations_by_device"],
            Json({{"path=a", 180}, {"path=b", 0}, {"path=c", 180}, {"path=d", 0}, {"path=e", 0}}));
}

TEST_F(Preferences, WhatASavedSetupDoesToTheActiveCalibration) {
  // A calibration depends on the cameras and the picture size but not on fps or fourcc. When it
  // ends, candidate_is_path tells whether its geometry is still offered: yes for another size,
  // null for another camera.
  struct Case {
    const char* name;
    Json next;
    bool stays_active;
    bool candidate_is_path;
  };
  Json other_fourcc = setup();
  other_fourcc["fourcc"] = "YUY2";
  const Case cases[] = {
      {"only fps changes", setup(1280, 25), true, false},
      {"only fourcc changes", other_fourcc, true, false},
      {"the width changes", setup(1920), false, true},
      {"a camera changes", setup(1280, 30, {"path=a", "path=b", "path=z"}), false, false},
  };
  for (const Case& c : cases) {
    fs::remove_all(temp / "profiles");
    ASSERT_TRUE(save_camera_setup(temp.path(), kAccount, setup()).ok());
    // The calibration records the same setup as the one just saved, so the only difference the
    // next save can find is the row's own.
    const fs::path config = calibration("run", setup());
    ASSERT_TRUE(write_active_config(temp.path(), kAccount, config.string()).ok());
    ASSERT_TRUE(save_camera_setup(temp.path(), kAccount, c.next).ok()) << c.name;
    const Json loaded = load();
    EXPECT_EQ(loaded.contains("active_config"), c.stays_active) << c.name;
    EXPECT_EQ(stored()["cameras"]["width"], c.next["width"]) << c.name;
    if (c.stays_active) {
      EXPECT_FALSE(loaded.contains("geometry_candidate")) << c.name;
    } else {
      // The pointer is emptied, not deleted. Without the file, loading would turn to the earlier
      // layout's pointer and could activate an unrelated calibration.
      EXPECT_EQ(TempFolder::read(profile() / "active-config.txt"), "") << c.name;
      EXPECT_EQ(loaded["geometry_candidate"], c.candidate_is_path ? Json(config.string()) : Json(nullptr)) << c.name;
    }
  }
  // An unreadable active calibration fails the save after the new setup is stored.
  fs::remove_all(temp / "profiles");
  // The order of steps shows here: the new setup is stored first, then the active calibration is
  // read and fails, so the pointer still names it.
  const fs::path config = calibration("run", setup());
  ASSERT_TRUE(write_active_config(temp.path(), kAccount, config.string()).ok());
  temp.write(config, "{not json");
  EXPECT_FALSE(save_camera_setup(temp.path(), kAccount, setup(1920)).ok());
  EXPECT_EQ(stored()["cameras"]["width"], 1920);
  EXPECT_EQ(TempFolder::read(profile() / "active-config.txt"), config.string());
}

// Regression: choosing other cameras (or another size or turn) for a moment threw the working
// calibration away for good; it now comes back once the cameras it was made with are saved again.
TEST_F(Preferences, ACalibrationEndedByAChangeOfCamerasComesBackWithThem) {
  // The same cameras and size with the middle one turned, so the rotation alone has to end the
  // calibration.
  Json turned = setup();
  turned["camera_rotations"] = {0, 180, 0};
  // The review field goes into the calibration's own file, not into the preferences. It decides
  // whether an ended calibration may become active again without the user.
  struct Case {
    const char* name;
    Json between;
    Json review;
    bool comes_back;
  };
  const Case cases[] = {
      {"another camera", setup(1280, 30, {"path=a", "path=b", "path=z"}), "CONFIRMED_EMPTY", true},
      {"another width", setup(1920), "CONFIRMED_EMPTY", true},
      {"a turned camera", turned, "CONFIRMED_EMPTY", true},
      {"references not reviewed", setup(1920), "REVIEW_REQUIRED", false},
  };
  for (const Case& c : cases) {
    // Names the row in each failure below, including those that do not print it themselves.
    SCOPED_TRACE(c.name);
    fs::remove_all(temp / "profiles");
    ASSERT_TRUE(save_camera_setup(temp.path(), kAccount, setup()).ok());
    Json made = setup();
    made["reference_review"] = c.review;
    const fs::path config = calibration("run", made);
    ASSERT_TRUE(write_active_config(temp.path(), kAccount, config.string()).ok());

    // This save ends the calibration and sets its path aside, so that a later save can find it
    // again.
    ASSERT_TRUE(save_camera_setup(temp.path(), kAccount, c.between).ok());
    EXPECT_FALSE(load().contains("active_config"));
    // Other cameras again: still none active.
    ASSERT_TRUE(save_camera_setup(temp.path(), kAccount, setup(1280, 30, {"path=x", "path=y", "path=z"})).ok());
    EXPECT_FALSE(load().contains("active_config"));

    // The original setup comes without rotations, which has to count as not turned. Otherwise the
    // 180 remembered for path=b would keep the calibration of the turned row from matching.
    ASSERT_TRUE(save_camera_setup(temp.path(), kAccount, setup()).ok());
    const Json loaded = load();
    if (c.comes_back) {
      EXPECT_EQ(loaded["active_config"], config.string());
      // Once the calibration is active again, the note about it must go, or a later save could act
      // on an outdated path.
      EXPECT_FALSE(stored().contains("set_aside_config"));
    } else {
      EXPECT_FALSE(loaded.contains("active_config"));
    }
  }
  // A calibration removed meanwhile does not come back.
  fs::remove_all(temp / "profiles");
  ASSERT_TRUE(save_camera_setup(temp.path(), kAccount, setup()).ok());
  // A confirmed review rules that out as the reason, so what keeps the calibration from returning
  // is its deleted folder.
  Json made = setup();
  made["reference_review"] = "CONFIRMED_EMPTY";
  const fs::path config = calibration("run", made);
  ASSERT_TRUE(write_active_config(temp.path(), kAccount, config.string()).ok());
  ASSERT_TRUE(save_camera_setup(temp.path(), kAccount, setup(1920)).ok());
  // Deleted while it is set aside. The save that follows must still succeed and must not point to
  // a file that is gone.
  fs::remove_all(config.parent_path());
  ASSERT_TRUE(save_camera_setup(temp.path(), kAccount, setup()).ok());
  EXPECT_FALSE(load().contains("active_config"));
}

// Options are refused, ignored or changed before they are stored, and the caller gets back what
// was really applied. A wrong type, such as "100" or "yes", is left out without an error. A wrong
// value of the right type, such as 150, fails the whole call.
TEST_F(Preferences, EngineOptions) {
  struct Case {
    Json options;
    Json applied;        // null: refused with `error`
    const char* error;
  };
  // dart_3d and lock_camera are accepted but applied as false, so asking for true still returns
  // false. In the row with three options the two valid ones are stored although the third is
  // dropped.
  const Case cases[] = {
      {{{"surround_enabled", false}}, nullptr,
       "Die Engine nutzt dauerhaft den bisherigen Suchbereich; ein Surround-Schalter ist nicht verfügbar"},
      {{{"settle_ms", 150}}, nullptr, "Ruhezeit nur 100 oder 200 ms"},
      {{{"settle_ms", "100"}}, Json::object(), nullptr},
      {{{"dart_3d", true}}, {{"dart_3d", false}}, nullptr},
      {{{"lock_camera", true}}, {{"lock_camera", false}}, nullptr},
      {{{"settle_ms", 100}, {"record_reports", false}, {"auto_realign", "yes"}},
       {{"settle_ms", 100}, {"record_reports", false}}, nullptr},
      {{{"surround_enabled", true}, {"adaptive_threshold", true}, {"share_correction_samples", true}},
       {{"surround_enabled", true}, {"adaptive_threshold", true}, {"share_correction_samples", true}}, nullptr},
  };
  for (const Case& c : cases) {
    // Each row needs an empty profile, since a file from the row before would hide that a refused
    // one writes nothing.
    fs::remove_all(temp / "profiles");
    auto applied = save_engine_options(temp.path(), kAccount, c.options);
    if (c.applied.is_null()) {
      ASSERT_FALSE(applied.ok()) << c.options;
      EXPECT_EQ(applied.error().text(), c.error);
      EXPECT_FALSE(fs::exists(profile() / "preferences.json")) << c.options;
      continue;
    }
    ASSERT_TRUE(applied.ok()) << c.options;
    EXPECT_EQ(*applied, c.applied) << c.options;
    const Json file = stored();
    // These two values are written even when no option was applied, as in the row with the text
    // "100".
    EXPECT_EQ(file["plant_mode"], false) << c.options;
    EXPECT_EQ(file["camera_lock_on"], false);
    for (const auto& [key, value] : c.applied.items()) {
      // lock_camera is stored under camera_lock_on; the other options keep their names in the
      // file.
      EXPECT_EQ(file[key == "lock_camera" ? "camera_lock_on" : key], value) << key;
    }
  }
  // The surround check comes before the sign-in check.
  EXPECT_EQ(save_engine_options(temp.path(), "", {{"surround_enabled", 0}}).error().text(),
            "Die Engine nutzt dauerhaft den bisherigen Suchbereich; ein Surround-Schalter ist nicht verfügbar");
}

TEST_F(Preferences, LegalAcceptanceAndPredicates) {
  // The clock counts milliseconds and the file stores whole seconds, so 1790000123456 becomes
  // 1790000123.
  core::ManualClock clock(1'790'000'123'456);
  ASSERT_TRUE(accept_legal(temp.path(), kAccount, true, clock).ok());
  const Json loaded = load();
  EXPECT_EQ(loaded["legal_accepted_version"], "2026-10-01");
  EXPECT_EQ(loaded["legal_accepted_at"], 1'790'000'123);
  EXPECT_TRUE(legal_terms_accepted(loaded));
  // The flag given on acceptance covers calibration samples only; sharing corrections stays off
  // until it is chosen as an engine option.
  EXPECT_TRUE(calibration_sharing_enabled(loaded));
  EXPECT_FALSE(correction_sharing_enabled(loaded));
  EXPECT_FALSE(legal_terms_accepted({{"legal_accepted_version", "2026-10-01 "}}));
  // The sharing flag does not count on its own: without accepted terms nothing is shared.
  EXPECT_FALSE(calibration_sharing_enabled({{"share_calibration_samples", true}}));
  // A clock before 1970 would give -5 seconds; the stored time stops at 0.
  clock.set_wall_ms(-5000);
  ASSERT_TRUE(accept_legal(temp.path(), kAccount, false, clock).ok());
  EXPECT_EQ(load()["legal_accepted_at"], 0);

  struct Reports {
    const char* account;
    Json preferences;
    bool expected;
  };
  // Reports are on by default, and only a real false turns them off, so the text "false" has no
  // effect. Sharing corrections turns them on again even then, as in the third row. An account
  // that is no valid number never gets them.
  const Reports reports[] = {
      {"42", Json::object(), true},
      {"42", {{"record_reports", false}}, false},
      {"42", {{"record_reports", false}, {"share_correction_samples", true}}, true},
      {"42", {{"record_reports", "false"}}, true},
      {"abc", Json::object(), false},
  };
  for (const Reports& r : reports) {
    EXPECT_EQ(round_reports_enabled(r.account, r.preferences), r.expected) << r.preferences;
  }
}

TEST(AccountIds, ParseAccountId) {
  struct Case {
    const char* text;
    bool expected;
  };
  // The largest accepted value is 2^64 - 1, and one more overflows and is refused. One plus sign
  // and leading zeros are fine, but spaces, a second sign and zero are not.
  const Case cases[] = {{"0", false}, {"-5", false}, {"12a", false}, {"", false}, {"+", false},
                        {"+42", true}, {"42", true}, {"007", true}, {"18446744073709551615", true},
                        {"18446744073709551616", false}, {" 42", false}, {"++42", false}};
  for (const Case& c : cases) EXPECT_EQ(parse_account_id(c.text), c.expected) << c.text;
}

TEST_F(Preferences, BackupBeforeAFullReset) {
  store({{"legal_accepted_version", "2026-10-01"}});
  const fs::path config = calibration("run", setup());
  ASSERT_TRUE(write_active_config(temp.path(), kAccount, config.string()).ok());
  // The 999 milliseconds tell cutting from rounding: the folder name must end in 1790000000, not
  // 1790000001.
  core::ManualClock clock(1'790'000'000'999);
  auto backup = backup_before_reset(temp.path(), kAccount, clock);
  ASSERT_TRUE(backup.ok()) << backup.error().full();
  EXPECT_EQ(*backup, fs::absolute(profile() / "reset-backup-1790000000"));
  EXPECT_TRUE(fs::exists(*backup / "preferences.json"));
  EXPECT_TRUE(fs::exists(*backup / "active-config.txt"));
  EXPECT_TRUE(fs::exists(*backup / "calibrations" / "run" / "native-config.json"));
  // The calibrations are moved into the backup, not copied, so the profile starts without any.
  EXPECT_FALSE(fs::exists(profile() / "calibrations"));
  // Nothing of the old preferences remains, not even the accepted terms. The new file only blocks
  // the earlier layout's pointer and records where the backup lies.
  EXPECT_EQ(stored(), Json({{"legacy_config_ignored", true}, {"reset_backup", backup->string()}}));
  // The earlier layout's pointer is no longer consulted.
  temp.write(temp / "active-config.txt", config.string());
  EXPECT_FALSE(load().contains("active_config"));
}

TEST_F(Preferences, RemovingTheProfileFolder) {
  EXPECT_TRUE(remove_profile_dir(temp.path(), kAccount).ok()) << "a missing folder is no failure";
  store({{"auto_start", true}});
  calibration("run", setup());
  ASSERT_TRUE(remove_profile_dir(temp.path(), kAccount).ok());
  EXPECT_FALSE(fs::exists(profile()));
  // Only the account's own folder goes; the folder shared with other profiles stays.
  EXPECT_TRUE(fs::exists(temp / "profiles"));

  // A profile folder that is a link to a folder outside "profiles" is refused and left alone.
  const fs::path outside = temp / "outside";
  temp.write(outside / "keep.txt", "x");
  // The profile was removed just above, so the link can take its exact place. Deleting through it
  // would reach a folder that belongs to no profile.
  fs::create_directory_symlink(outside, profile());
  auto refused = remove_profile_dir(temp.path(), kAccount);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "Profilpfad ungültig");
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

// Fixture for calibration folders of a chosen age. A folder counts as complete when it holds
// native-config.json, and its age is then that file's time; without the file the folder's own time
// counts.
class Pruning : public ::testing::Test {
 protected:
  // A complete calibration folder whose configuration is `minutes` old.
  fs::path complete(const std::string& name, int minutes, const Json& config = Json::object()) {
    const fs::path file = temp.write(folder / name / "native-config.json", config.dump());
    // The time is set after writing, since writing sets it to the present.
    fs::last_write_time(file, now - std::chrono::minutes(minutes));
    return folder / name;
  }
  fs::path incomplete(const std::string& name, std::chrono::seconds age) {
    fs::create_directories(folder / name);
    // Must be the last step on the folder: adding a file to it later would renew its time and make
    // it look recent.
    fs::last_write_time(folder / name, now - age);
    return folder / name;
  }

  TempFolder temp;
  // The helpers read this when they are called, so a test can point them at a real profile. It is
  // built from the temporary folder and must stay declared after it.
  fs::path folder = temp / "calibrations";
  // Taken once and also handed to the pruning, so an age of exactly an hour does not drift while
  // the test runs.
  fs::file_time_type now = fs::file_time_type::clock::now();
};

TEST_F(Pruning, KeepsTheActiveAndTheThreeNewest) {
  // At 500 minutes this is the oldest complete folder, so it can survive only because it is the
  // active one.
  const fs::path active = complete("active", 500);
  std::vector<fs::path> complete_folders;
  // The ages are 10, 20, 30, 40 and 50 minutes, so run-0 to run-2 are the three newest and run-3
  // and run-4 have to go.
  for (int i = 0; i < 5; ++i) complete_folders.push_back(complete("run-" + std::to_string(i), 10 * (i + 1)));
  const fs::path recent = incomplete("partial-recent", std::chrono::minutes(59));
  const fs::path old = incomplete("partial-old", std::chrono::minutes(61));
  const fs::path exactly = incomplete("partial-exact", std::chrono::seconds(3600));
  // These three are snapshots by name and go even though their folder is kept. The names after
  // them each miss the pattern in one way: another ending, another beginning or, further down, a
  // place in a subfolder.
  temp.write(complete_folders[0] / "overlay-1.png", "x");
  temp.write(complete_folders[0] / "manual-cam2.png", "x");
  temp.write(complete_folders[0] / "manual-.png", "x");
  for (const char* kept : {"overlay-1.jpg", "preview-overlay.png", "manual-.txt", "CAM_1.png"}) {
    temp.write(complete_folders[0] / kept, "x");
  }
  temp.write(complete_folders[0] / "sub" / "overlay-2.png", "x");

  auto removed = prune_calibration_folders(folder, (active / "native-config.json").string(), 3, now);
  ASSERT_TRUE(removed.ok());
  // The count covers folders, namely run-3, run-4 and partial-old. The snapshots deleted from a
  // kept folder are not part of it.
  EXPECT_EQ(*removed, 3u) << "two old complete folders and one incomplete folder older than an hour";
  EXPECT_TRUE(fs::exists(active));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(fs::exists(complete_folders[i])) << i;
  EXPECT_FALSE(fs::exists(complete_folders[3]));
  EXPECT_FALSE(fs::exists(complete_folders[4]));
  EXPECT_TRUE(fs::exists(recent));
  EXPECT_TRUE(fs::exists(exactly)) << "exactly an hour is not more than an hour";
  EXPECT_FALSE(fs::exists(old));
  for (const char* gone : {"overlay-1.png", "manual-cam2.png", "manual-.png"}) {
    EXPECT_FALSE(fs::exists(complete_folders[0] / gone)) << gone;
  }
  for (const char* kept : {"overlay-1.jpg", "preview-overlay.png", "manual-.txt", "CAM_1.png", "sub/overlay-2.png"}) {
    EXPECT_TRUE(fs::exists(complete_folders[0] / kept)) << kept;
  }
  // A missing folder is an error here, unlike in the sweep at start, which returns 0.
  EXPECT_FALSE(prune_calibration_folders(temp / "missing", "", 3, now).ok());
}

// An imported calibration waits for the user to confirm its empty-board images; pruning must
// not delete it before that, however many newer calibrations there are.
TEST_F(Pruning, NeverRemovesAnImportThatAwaitsReview) {
  // Both imports are far older than the three runs, which fill all the places to keep. Their
  // review state is what decides, and no calibration is active to shield either of them.
  const fs::path import =
      complete("import-1", 1000, {{"source_sha256", "ab"}, {"reference_review", "REVIEW_REQUIRED"}});
  const fs::path reviewed =
      complete("import-2", 900, {{"source_sha256", "cd"}, {"reference_review", "CONFIRMED_EMPTY"}});
  for (int i = 0; i < 3; ++i) complete("run-" + std::to_string(i), i + 1);
  auto removed = prune_calibration_folders(folder, "", 3, now);
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(*removed, 1u);
  EXPECT_TRUE(fs::exists(import / "native-config.json"));
  EXPECT_FALSE(fs::exists(reviewed)) << "once confirmed it ages out like any calibration";
}

TEST_F(Pruning, ActivatingACalibrationPrunesTheProfile) {
  TempFolder data;
  const fs::path profile = *profile_dir(data.path(), kAccount);
  // Points the helpers at the profile's folder, because activation prunes there and not in the
  // fixture's default place.
  folder = profile / "calibrations";
  for (int i = 0; i < 5; ++i) complete("run-" + std::to_string(i), i + 1);
  // run-4 is the oldest at five minutes and is activated on purpose. It stays beside the three
  // newest, run-0 to run-2, which leaves four folders and removes run-3.
  ASSERT_TRUE(write_active_config(data.path(), kAccount, (folder / "run-4" / "native-config.json").string()).ok());
  std::size_t left = 0;
  for (const auto& entry : fs::directory_iterator(folder)) left += entry.is_directory() ? 1 : 0;
  EXPECT_EQ(left, 4u);
  EXPECT_TRUE(fs::exists(folder / "run-4"));
  EXPECT_FALSE(fs::exists(folder / "run-3"));
}

// A saved calibration's folder: its references and files stay, the snapshots drawn while it
// was made go once it is activated.
TEST_F(Pruning, TheActivatedFolderKeepsOnlyWhatItNeeds) {
  TempFolder data;
  const fs::path profile = *profile_dir(data.path(), kAccount);
  folder = profile / "calibrations";
  const fs::path saved = complete("setup-1", 0);
  // Listed in sorted order, capitals before small letters, because it is compared directly with
  // the sorted names found at the end.
  const std::vector<std::string> needed = {"CAM_1.png", "CAM_2.png", "CAM_3.png", "calibration-quality.json",
                                           "native-config.json", "notes.txt"};
  for (const std::string& name : needed) {
    // The configuration already exists with valid content, and writing "x" over it would damage
    // it.
    if (name != "native-config.json") temp.write(saved / name, "x");
  }
  // The last digit keeps the ten names apart, since the number in the middle runs only from 0 to
  // 2.
  for (int n = 0; n < 10; ++n) temp.write(saved / ("manual-" + std::to_string(n % 3) + "-12345" + std::to_string(n) + ".png"), "x");
  temp.write(saved / "overlay-0-99.png", "x");
  ASSERT_TRUE(write_active_config(data.path(), kAccount, (saved / "native-config.json").string()).ok());
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(saved)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  // Equality works both ways: a snapshot that stays fails the test, and so does a needed file that
  // goes.
  EXPECT_EQ(left, needed);
}

// The snapshot folders a run left without saving are swept at start; a saved calibration, a
// folder holding anything the runtime does not write, other names and other files stay.
TEST_F(Pruning, TheStartSweepsOnlyUnsavedSnapshotFolders) {
  TempFolder data;
  const fs::path profile = *profile_dir(data.path(), kAccount);
  // A second account shows that the sweep goes through all profiles, not just one.
  const fs::path other_profile = *profile_dir(data.path(), "7");
  struct Case {
    fs::path folder;
    std::vector<std::string> files;
    bool stays;
  };
  std::vector<std::string> left_unsaved = {"CAM_1.png", "CAM_2.png", "CAM_3.png"};
  for (int n = 0; n < 10; ++n) left_unsaved.push_back("manual-" + std::to_string(n % 3) + "-" + std::to_string(n) + ".png");
  // A folder goes only if its name begins like one the runtime makes and it holds nothing but
  // pictures the runtime writes; an empty one goes too. A single foreign file such as notes.txt
  // keeps the whole folder, and so does a configuration.
  const std::vector<Case> cases = {
      {profile / "calibrations" / "setup-a", left_unsaved, false},
      {profile / "calibrations" / "quick-a", {"CAM_1.png", "overlay-0-5.png"}, false},
      {profile / "calibrations" / "manual-a", {"CAM_1.png", "CAM_2.png", "CAM_3.png", "manual-2-7.png"}, false},
      {other_profile / "calibrations" / "remote-c-1", {"CAM_1.png"}, false},
      {profile / "calibrations" / "setup-empty", {}, false},
      {profile / "calibrations" / "setup-saved", {"CAM_1.png", "manual-0-1.png", "native-config.json"}, true},
      {profile / "calibrations" / "setup-notes", {"CAM_1.png", "notes.txt"}, true},
      {profile / "calibrations" / "import-a", {"CAM_1.png"}, true},
      {profile / "calibrations" / "mine", {"CAM_1.png"}, true},
  };
  for (const Case& c : cases) {
    // Needed for the row without files, whose folder would otherwise never exist.
    fs::create_directories(c.folder);
    for (const std::string& name : c.files) temp.write(c.folder / name, "x");
  }
  // Has a matching name but is no folder, so the sweep must pass over it.
  temp.write(profile / "calibrations" / "setup-file", "a file, not a folder");
  temp.write(profile / "preferences.json", "{}");
  // A linked folder is never followed.
  const fs::path outside = data.path() / "outside";
  temp.write(outside / "CAM_1.png", "x");
  // The link has a matching name and its target holds nothing but a camera picture, so only the
  // fact that it is a link protects the target.
  fs::create_directory_symlink(outside, profile / "calibrations" / "setup-link");

  // Five rows are marked as not staying, four in the first profile and one in the other. The plain
  // file and the link must not add to the count.
  EXPECT_EQ(sweep_unsaved_snapshots(data.path()), 5u);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(c.folder), c.stays) << c.folder;
  EXPECT_TRUE(fs::exists(profile / "calibrations" / "setup-saved" / "manual-0-1.png")) << "saved: left to the prune";
  EXPECT_TRUE(fs::exists(profile / "calibrations" / "setup-file"));
  EXPECT_TRUE(fs::exists(profile / "preferences.json"));
  EXPECT_TRUE(fs::exists(outside / "CAM_1.png"));
  // At the first start there may be no data folder yet, which counts as nothing to sweep.
  EXPECT_EQ(sweep_unsaved_snapshots(data.path() / "missing"), 0u);
}

}  // namespace
}  // namespace orv::preferences
