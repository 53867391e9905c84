/*
 * Runs the camera reset against real temporary folders and checks what is left on disk, which
 * errors come back and what a repeated or interrupted run does. Fixture lays out a data folder and
 * a legacy folder, apply_reset works on them, and snapshot turns the result into a map that can be
 * compared between runs. FailingOps and RecordingOps pass through the FileOps parameter to break a
 * chosen change or to keep files that are gone by the end. The later tests check marker
 * validation, path resolution, the JSON size limit and the outer run_camera_setup_reset on their
 * own.
 */
#include "camera_profile_reset/camera_profile_reset.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace orv::camera_profile_reset {
namespace {

using orv::testing::ScopedEnv;
using orv::testing::TempFolder;

// An account folder name has 64 hexadecimal characters in either case. Upper-case B (0x42) sorts
// before lower-case a (0x61), so kAccountB comes first wherever accounts are listed in byte order.
const std::string kAccountA(64, 'a');                            // lower-case id
const std::string kAccountB = std::string(63, 'B') + "1";        // upper-case id
// At 63 characters this folder must be skipped by the reset, and refused when a marker names it.
const std::string kNotAccount = std::string(63, 'c');            // one character short

// Creates missing parent folders and replaces an existing file. The stream is a temporary that
// closes at the end of the statement, so the bytes can be read back by the next call.
void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file that can't be opened reads as an empty string, so a missing file shows up as a failed
// comparison rather than an exception.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every file and folder below `root` (links as "link:" and their target) with the backup
// folder's name and the root's path replaced, so that runs in other folders compare equal.
// Temporary files a failed write left behind are not part of the state.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  // The backup's name ends in a UUID that differs between runs, so it has to be found by its
  // prefix before any path or content can be compared. It stays empty when no such folder lies
  // directly under root.
  std::string backup;
  for (const auto& entry : fs::directory_iterator(root)) {
    const std::string name = entry.path().filename();
    if (name.rfind("camera-setup-backup-", 0) == 0) backup = name;
  }
  auto normalise = [&](std::string text) {
    for (const std::string& from : {fs::canonical(root).string(), backup}) {
      // Searching for an empty string matches at every position, so without this skip the inner
      // loop would not end when there is no backup.
      if (from.empty()) continue;
      for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        // File contents go through this as well as paths: with root /tmp/r, the text
        // "/tmp/r/camera-setup-backup-<uuid>" becomes "ROOT/BACKUP". Neither replacement contains
        // the text searched for, so the search can go on from the same position.
        text.replace(at, from.size(), from == backup ? "BACKUP" : "ROOT");
      }
    }
    return text;
  };
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string relative = normalise(fs::relative(it->path(), root).string());
    if (it->path().extension() == ".tmp") continue;
    // Links have to be tested first, because is_directory follows them and would record a link to
    // a folder as an ordinary folder.
    if (it->is_symlink()) {
      files[relative] = "link:" + fs::read_symlink(it->path()).string();
      it.disable_recursion_pending();
    } else if (it->is_directory()) {
      // Folders get an entry of their own, so an empty folder left behind or lost makes two
      // snapshots differ.
      files[relative] = "<folder>";
    } else {
      files[relative] = normalise(read(it->path()));
    }
  }
  return files;
}

// A data folder of two accounts and a legacy folder, as an update finds them.
struct Fixture {
  // Both folders sit under the same base, so pointing XDG_DATA_HOME at the base lets the outer
  // function find the legacy folder beside the data folder.
  explicit Fixture(const fs::path& base) : data(base / "OrvaneNative"), legacy(base / "Orvane") {
    write(data / "active-config.txt", "calibrations/c1/native-config.json");
    write(data / "calibrations" / "c1" / "native-config.json", "{\"old\":1}");
    write(data / "cache" / "calibration-view" / "view.png", "png");
    // Shares its parent with calibration-view, which is moved. It shows that the reset takes the
    // one subfolder and not the whole cache.
    write(data / "cache" / "other.bin", "stays");
    write(data / "camera-legacy-directshow.txt", "root list");
    write(data / "events.sqlite", "journal stays");
    const fs::path a = data / "profiles" / kAccountA;
    // Mixes members that must survive the reset (legal, consent and report choices) with ones that
    // must go (device_bindings, width, auto_start). record_reports is deliberately an object, so
    // code that expects a particular type there would lose it.
    write(a / "preferences.json",
          R"({"legal_accepted_version":"3","legal_accepted_at":1700000000000,)"
          R"("share_calibration_samples":false,"record_reports":{"odd":"type kept"},)"
          R"("device_bindings":["path=/dev/video0","path=/dev/video2","path=/dev/video4"],)"
          R"("width":1280,"auto_start":true})");
    write(a / "active-config.txt", "calibrations/x");
    write(a / "calibrations" / "x" / "CAM_1.png", "cam1");
    write(a / "cache" / "calibration-view" / "a.png", "view");
    write(a / "session.json", "stays");
    // This account has no preferences file, so the reset has to create one instead of cutting one
    // down.
    const fs::path b = data / "profiles" / kAccountB;
    write(b / "calibrations" / "y" / "native-config.json", "{}");
    // Neither this 63-character name nor "notes" below is an account id, so both files must come
    // through unchanged.
    write(data / "profiles" / kNotAccount / "preferences.json", "{\"untouched\":true}");
    write(data / "profiles" / "notes" / "preferences.json", "{\"untouched\":true}");
    write(legacy / "camera-legacy-directshow.txt", "USB Kamera\nUSB Kamera 2\n");
  }
  fs::path data;
  fs::path legacy;
};

// The file system, failing at the n-th change (counting from 1). A failing write leaves half
// of its bytes behind, as a crash in the middle of it would.
class FailingOps : public FileOps {
 public:
  // Counting starts at 1, so a fail_at of 0 never matches and the object merely counts the changes
  // of a full run.
  explicit FailingOps(int fail_at) : fail_at_(fail_at) {}
  int calls() const { return calls_; }

  core::Status create_folders(const fs::path& folder) override {
    if (fails()) return core::Error("injected fault");
    return FileOps::create_folders(folder);
  }
  core::Status rename(const fs::path& from, const fs::path& to) override {
    if (fails()) return core::Error("injected fault");
    return FileOps::rename(from, to);
  }
  core::Status write_new(const fs::path& path, std::string_view bytes) override {
    // The half file goes to the real path before the error is returned, so the next run has to
    // cope with a truncated file there. For 100 bytes, the first 50 are written.
    if (fails()) {
      (void)FileOps::write_new(path, bytes.substr(0, bytes.size() / 2));
      return core::Error("injected fault");
    }
    return FileOps::write_new(path, bytes);
  }
  core::Status remove(const fs::path& path) override {
    if (fails()) return core::Error("injected fault");
    return FileOps::remove(path);
  }

 private:
  // Each override must call this exactly once, since the count is what numbers the steps. The
  // equality makes one call fail and lets later ones through: with fail_at_ 3, calls 1 and 2 work,
  // 3 fails and 4 works again, so any change attempted after the fault takes effect.
  bool fails() { return ++calls_ == fail_at_; }
  int fail_at_;
  int calls_ = 0;
};

// The file system, keeping what each file held when it was moved into place by name.
class RecordingOps : public FileOps {
 public:
  core::Status rename(const fs::path& from, const fs::path& to) override {
    // Has to be read before the rename, because the source path no longer exists afterwards. The
    // key is the bare file name, so a later move of the same name replaces the entry, as with the
    // active-config.txt of the root and of an account; look up only names that are moved once or
    // whose last content is wanted.
    placed[to.filename().string()] = read(from);
    return FileOps::rename(from, to);
  }
  std::map<std::string, std::string> placed;
};

TEST(CameraSetupReset, MovesCameraDataIntoTheBackupAndCutsThePreferences) {
  TempFolder temp;
  Fixture fx(temp.path());
  // The pending marker is deleted by the end of a successful run, so its content can only be
  // checked through this recording.
  RecordingOps files;
  auto done = apply_reset(fx.data, fx.legacy, files);
  ASSERT_TRUE(done.ok()) << done.error().full();

  const auto state = snapshot(fx.data);
  const std::string root = fs::canonical(fx.data).string();
  const std::string a = "profiles/" + kAccountA;
  const std::string b = "profiles/" + kAccountB;
  const std::map<std::string, std::string> moved = {
      {"BACKUP/active-config.txt", "calibrations/c1/native-config.json"},
      {"BACKUP/calibrations/c1/native-config.json", "{\"old\":1}"},
      {"BACKUP/cache/calibration-view/view.png", "png"},
      {"BACKUP/camera-legacy-directshow.txt", "root list"},
      {"BACKUP/" + a + "/active-config.txt", "calibrations/x"},
      {"BACKUP/" + a + "/calibrations/x/CAM_1.png", "cam1"},
      {"BACKUP/" + a + "/cache/calibration-view/a.png", "view"},
      {"BACKUP/" + b + "/calibrations/y/native-config.json", "{}"},
      {"BACKUP/legacy-camera-selection.txt", "USB Kamera\nUSB Kamera 2\n"},
      {"cache/other.bin", "stays"},
      {"events.sqlite", "journal stays"},
      {a + "/session.json", "stays"},
      {"profiles/" + kNotAccount + "/preferences.json", "{\"untouched\":true}"},
      {"profiles/notes/preferences.json", "{\"untouched\":true}"},
  };
  // state.at throws when a path is missing, so an item that was not moved fails the test as surely
  // as one with changed content.
  for (const auto& [path, content] : moved) EXPECT_EQ(state.at(path), content) << path;
  // The backup copies were checked above; these counts show that the originals are gone, meaning
  // the items were moved and not copied.
  EXPECT_EQ(state.count("active-config.txt"), 0u);
  EXPECT_EQ(state.count("calibrations"), 0u);
  EXPECT_EQ(state.count("cache/calibration-view"), 0u);
  EXPECT_EQ(state.count(a + "/calibrations"), 0u);
  EXPECT_FALSE(fs::exists(fx.legacy / "camera-legacy-directshow.txt"));

  // The old preferences are kept in the backup; the new ones hold the reset's members and the
  // legal, consent and report choices, whatever their JSON type.
  EXPECT_EQ(Json::parse(state.at("BACKUP/" + a + "/preferences.json"))["width"], 1280);
  // Comparing the whole parsed object also catches members that should have been dropped: a
  // leftover width or device_bindings makes it unequal, while key order and spacing don't matter.
  EXPECT_EQ(Json::parse(state.at(a + "/preferences.json")), Json::parse(R"({
      "camera_reset_backup": "ROOT/BACKUP", "camera_reset_generation": "camera-setup-2026-10-16-v1",
      "legacy_config_ignored": true, "legal_accepted_at": 1700000000000,
      "legal_accepted_version": "3", "record_reports": {"odd": "type kept"},
      "share_calibration_samples": false})"));
  // An account without preferences gets the three reset members alone.
  EXPECT_EQ(Json::parse(state.at(b + "/preferences.json")), Json::parse(R"({
      "camera_reset_backup": "ROOT/BACKUP", "camera_reset_generation": "camera-setup-2026-10-16-v1",
      "legacy_config_ignored": true})"));
  // Indented by two spaces, keys in order.
  EXPECT_EQ(state.at(b + "/preferences.json").substr(0, 28), "{\n  \"camera_reset_backup\": \"");

  // The pending marker served the run and is gone once the complete one stands.
  EXPECT_EQ(state.count("camera-setup-reset-v1.pending.json"), 0u);
  const Json pending = Json::parse(files.placed.at("camera-setup-reset-v1.pending.json"));
  EXPECT_EQ(pending["generation"], "camera-setup-2026-10-16-v1");
  EXPECT_EQ(pending["profiles"], Json::array({kAccountB, kAccountA}));  // ascending bytes
  // profiles_reset is 2 because only kAccountA and kAccountB have valid names; the two other
  // folders under profiles don't count. Unlike the pending marker, which holds the backup's bare
  // folder name, this one holds its full path.
  EXPECT_EQ(Json::parse(state.at("camera-setup-reset-v1.complete.json")), Json::parse(R"({
      "backup": "ROOT/BACKUP", "complete": true, "generation": "camera-setup-2026-10-16-v1",
      "profiles_reset": 2})"));
  // rfind with position 0 can match only at the start, so this is a prefix test: the returned path
  // must be the canonical data folder followed by the backup's name.
  EXPECT_EQ((*done)["backup"].get<std::string>().rfind(root + "/camera-setup-backup-", 0), 0u);
}

TEST(CameraSetupReset, ASecondRunChangesNothing) {
  TempFolder temp;
  Fixture fx(temp.path());
  auto first = apply_reset(fx.data, fx.legacy);
  ASSERT_TRUE(first.ok());
  // New accounts and calibrations after the reset are left alone.
  write(fx.data / "profiles" / std::string(64, 'd') / "calibrations" / "z" / "a.json", "{}");
  write(fx.data / "calibrations" / "new" / "native-config.json", "{}");
  write(fx.legacy / "camera-legacy-directshow.txt", "new list");
  const auto before = snapshot(fx.data);
  auto second = apply_reset(fx.data, fx.legacy);
  ASSERT_TRUE(second.ok()) << second.error().full();
  // The result must be that of the first run, with profiles_reset still 2 although a third valid
  // account folder now exists. A second run that counted or moved anything anew would return
  // something else.
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(snapshot(fx.data), before);
  EXPECT_EQ(read(fx.legacy / "camera-legacy-directshow.txt"), "new list");
}

TEST(CameraSetupReset, WithoutAccounts) {
  TempFolder temp;
  // Neither "fresh" nor OrvaneNative is created here, so the reset has to make the whole path
  // itself.
  const fs::path data = temp.path() / "fresh" / "OrvaneNative";
  RecordingOps files;
  auto done = apply_reset(data, std::nullopt, files);
  ASSERT_TRUE(done.ok()) << done.error().full();
  EXPECT_EQ((*done)["profiles_reset"], 0);
  // The pending marker is written even when there is no account to list, with an empty array
  // rather than a missing field, which would be rejected on reading.
  EXPECT_EQ(Json::parse(files.placed.at("camera-setup-reset-v1.pending.json"))["profiles"], Json::array());
  // Nothing was moved: neither the empty backup folder nor the pending marker stays.
  const auto state = snapshot(data);
  EXPECT_EQ(state.count("camera-setup-reset-v1.complete.json"), 1u);
  // snapshot lists folders too, so an empty backup left behind would raise the size to 2.
  EXPECT_EQ(state.size(), 1u);
}

// A data folder that an earlier version finished the reset in: the pending marker beside the
// complete one and an empty backup folder (holding empty folders at most) are removed; a backup
// with any file in it, another reset's pending marker and everything else stay.
TEST(CameraSetupReset, AFinishedResetLeavesNoPendingMarkerOrEmptyBackup) {
  struct Case {
    const char* name;
    const char* backup_file;  // a file inside the backup, or nullptr
    bool same_reset;          // the pending marker names the completed reset's backup
    bool backup_stays;
    bool pending_stays;
  };
  const Case cases[] = {
      {"empty backup", nullptr, true, false, false},
      {"backup with a moved file", "profiles/x/calibrations/c/CAM_1.png", true, true, false},
      {"another reset's pending marker", nullptr, false, false, true},
  };
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string other = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    const fs::path data = temp.path() / "OrvaneNative";
    // The nested empty folders mean the backup is not empty to a plain folder removal. The reset
    // has to look through the whole tree for files before deciding.
    fs::create_directories(data / ("camera-setup-backup-" + uuid) / "profiles" / "empty");
    if (c.backup_file) write(data / ("camera-setup-backup-" + uuid) / c.backup_file, "png");
    const std::string root = fs::canonical(data).string();
    // The complete marker names the backup by full path and the pending marker by folder name
    // alone, so whether both belong to one reset has to be decided from the last part of the path.
    write(data / "camera-setup-reset-v1.complete.json",
          R"({"backup":")" + root + "/camera-setup-backup-" + uuid +
              R"(","complete":true,"generation":"camera-setup-2026-10-16-v1","profiles_reset":0})");
    // With the other UUID the pending marker must stay, while the completed reset's own empty
    // backup is still removed; the two decisions are independent.
    write(data / "camera-setup-reset-v1.pending.json",
          R"({"backup":"camera-setup-backup-)" + (c.same_reset ? uuid : other) +
              R"(","generation":"camera-setup-2026-10-16-v1","profiles":[]})");
    write(data / "events.sqlite", "journal stays");
    auto done = apply_reset(data, std::nullopt);
    ASSERT_TRUE(done.ok()) << done.error().full();
    EXPECT_EQ(fs::exists(data / ("camera-setup-backup-" + uuid)), c.backup_stays);
    if (c.backup_file) {
      EXPECT_EQ(read(data / ("camera-setup-backup-" + uuid) / c.backup_file), "png");
    }
    EXPECT_EQ(fs::exists(data / "camera-setup-reset-v1.pending.json"), c.pending_stays);
    EXPECT_TRUE(fs::exists(data / "camera-setup-reset-v1.complete.json"));
    EXPECT_EQ(read(data / "events.sqlite"), "journal stays");
  }
}

// The reset stopped after each of its changes, then run again, ends where an uninterrupted run
// ends.
TEST(CameraSetupReset, AnInterruptionAtAnyStepFinishesOnTheNextRun) {
  TempFolder reference_folder;
  Fixture reference(reference_folder.path());
  // A first run without faults gives both the state to compare with and the number of changes,
  // which sets how many interruptions are tried below.
  FailingOps counting(0);
  ASSERT_TRUE(apply_reset(reference.data, reference.legacy, counting).ok());
  const auto expected = snapshot(reference.data);
  const auto expected_legacy = snapshot(reference.legacy);
  // Makes sure the loop has real steps to try. If the reset bypassed the FileOps object, the count
  // would be 0 and the loop would pass without testing anything.
  ASSERT_GT(counting.calls(), 20);

  // With 25 changes, for example, steps 1 to 24 must make the run fail and step 25 must still let
  // it succeed. Every step starts from a new fixture, so faults don't add up.
  for (int step = 1; step <= counting.calls(); ++step) {
    TempFolder temp;
    Fixture fx(temp.path());
    FailingOps failing(step);
    auto interrupted = apply_reset(fx.data, fx.legacy, failing);
    // The last change, the pending marker's removal, is left to the next run when it fails.
    ASSERT_EQ(interrupted.ok(), step == counting.calls()) << "step " << step;
    // Uses the plain file system, so this run meets whatever the interrupted one left, including
    // half-written files, and has to finish without help.
    auto finished = apply_reset(fx.data, fx.legacy);
    ASSERT_TRUE(finished.ok()) << "step " << step << ": " << finished.error().full();
    // The two runs have different roots and backup UUIDs; they compare equal because snapshot
    // replaces both. Leftover .tmp files are ignored, so their cleanup is not checked here.
    EXPECT_EQ(snapshot(fx.data), expected) << "step " << step;
    EXPECT_EQ(snapshot(fx.legacy), expected_legacy) << "step " << step;
  }
}

TEST(CameraSetupReset, LinksAndForeignEntriesStopItBeforeAnythingMoves) {
  struct Case {
    const char* what;
    // Runs on a complete fixture and swaps one part of it for a link or a foreign entry. outside
    // stands for a place the reset must not reach through a link.
    std::function<void(const Fixture&, const fs::path& outside)> prepare;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"linked data folder",
       [](const Fixture& fx, const fs::path& outside) {
         fs::rename(fx.data, outside / "real");
         fs::create_symlink(outside / "real", fx.data);
       },
       "Linked native data folder"},
      {"linked root item",
       [](const Fixture& fx, const fs::path& outside) {
         fs::remove_all(fx.data / "calibrations");
         // The link takes the place of an item that would be moved, whereas in the next case the
         // item's parent folder, cache, is the link. Every part of a path has to be checked, not
         // only the last.
         fs::create_symlink(outside, fx.data / "calibrations");
       },
       "Camera reset refuses a linked path"},
      {"linked folder on the way to an account item",
       [](const Fixture& fx, const fs::path& outside) {
         fs::remove_all(fx.data / "profiles" / kAccountA / "cache");
         fs::create_symlink(outside, fx.data / "profiles" / kAccountA / "cache");
       },
       "Camera reset refuses a linked path"},
      {"linked profiles folder",
       [](const Fixture& fx, const fs::path& outside) {
         fs::rename(fx.data / "profiles", outside / "profiles");
         fs::create_symlink(outside / "profiles", fx.data / "profiles");
       },
       "Camera reset refuses a linked path"},
      {"linked account folder",
       [](const Fixture& fx, const fs::path& outside) {
         // The name is a valid account id and the link leads to a real folder, so a check that
         // follows links would accept it.
         fs::create_symlink(outside, fx.data / "profiles" / std::string(64, 'e'));
       },
       "Camera account folder is not a normal directory"},
      {"file named like an account",
       [](const Fixture& fx, const fs::path&) {
         // Has a valid account name but is a file, so the name alone can't decide what is treated
         // as an account.
         write(fx.data / "profiles" / std::string(64, 'f'), "x");
       },
       "Camera account folder is not a normal directory"},
  };
  for (const Case& c : cases) {
    TempFolder temp;
    Fixture fx(temp.path());
    const fs::path outside = temp.path() / "outside";
    fs::create_directories(outside);
    write(outside / "keep.txt", "outside");
    c.prepare(fx, outside);
    // Taken after prepare and from the common base, so it covers the data, the legacy and the
    // outside folder. Equality afterwards means the refusal came before a backup folder or pending
    // marker was made, not just before the first move.
    const auto before = snapshot(temp.path());
    auto result = apply_reset(fx.data, fx.legacy);
    ASSERT_FALSE(result.ok()) << c.what;
    EXPECT_EQ(result.error().full(), c.error) << c.what;
    EXPECT_EQ(snapshot(temp.path()), before) << c.what;
  }
}

TEST(CameraSetupReset, LinkedLegacyFolderIsRefused) {
  TempFolder temp;
  Fixture fx(temp.path());
  fs::rename(fx.legacy, temp.path() / "elsewhere");
  fs::create_symlink(temp.path() / "elsewhere", fx.legacy);
  auto result = apply_reset(fx.data, fx.legacy);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().full(), "Linked legacy camera folder");
  // The list must still be in the real folder, which shows that it was not moved away through the
  // link.
  EXPECT_TRUE(fs::exists(temp.path() / "elsewhere" / "camera-legacy-directshow.txt"));
}

TEST(CameraSetupReset, TwoCopiesAreNeverMerged) {
  TempFolder temp;
  Fixture fx(temp.path());
  // A reset begun (its pending marker written) and a copy of a root item already in its backup.
  const std::string name = "camera-setup-backup-0b0e3f5a-6f3c-4c1e-9d6e-0f0a1b2c3d4e";
  // A valid pending marker makes the reset continue with the backup it names instead of choosing a
  // new one; otherwise it would never meet the copy placed there below.
  write(fx.data / "camera-setup-reset-v1.pending.json",
        Json{{"backup", name}, {"generation", std::string(kGeneration)}, {"profiles", Json::array()}}
            .dump());
  const fs::path backup = fx.data / name;
  write(backup / "active-config.txt", "another copy");
  auto result = apply_reset(fx.data, fx.legacy);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().full(), "Camera reset found two different copies; both were preserved");
  // Both texts must survive: overwriting either would destroy data that exists nowhere else.
  EXPECT_EQ(read(fx.data / "active-config.txt"), "calibrations/c1/native-config.json");
  EXPECT_EQ(read(backup / "active-config.txt"), "another copy");
}

TEST(CameraSetupReset, ChangedLegacyListStopsIt) {
  TempFolder temp;
  Fixture fx(temp.path());
  // A reset of the data folder alone, then interrupted before its end (no complete marker): the
  // next run compares the legacy list with a copy that differs.
  RecordingOps files;
  ASSERT_TRUE(apply_reset(fx.data, std::nullopt, files).ok());
  fs::remove(fx.data / "camera-setup-reset-v1.complete.json");
  // The finished run deleted its pending marker, so the recorded bytes are put back. With the
  // complete marker gone as well, the folder looks like a reset that stopped just before its end.
  write(fx.data / "camera-setup-reset-v1.pending.json", files.placed.at("camera-setup-reset-v1.pending.json"));
  const Json pending = Json::parse(read(fx.data / "camera-setup-reset-v1.pending.json"));
  const fs::path backup = fx.data / pending["backup"].get<std::string>();
  // The first run was given no legacy folder and so made no such copy. This one differs from the
  // list in the legacy folder, and the reset must stop instead of choosing between them.
  write(backup / "legacy-camera-selection.txt", "different");
  auto result = apply_reset(fx.data, fx.legacy);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().full(), "Legacy camera selection changed; both files were preserved");
  EXPECT_EQ(read(fx.legacy / "camera-legacy-directshow.txt"), "USB Kamera\nUSB Kamera 2\n");
}

TEST(CameraSetupReset, BrokenMarkersStopIt) {
  struct Case {
    const char* file;
    std::string content;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"camera-setup-reset-v1.complete.json", R"({"generation":"camera-setup-2026-10-16-v1"})",
       "Invalid camera reset completion marker"},
      {"camera-setup-reset-v1.complete.json",
       R"({"generation":"other","complete":true})", "Invalid camera reset completion marker"},
      {"camera-setup-reset-v1.pending.json",
       R"({"generation":"camera-setup-2026-10-16-v1","profiles":[]})", "missing field `backup`"},
      {"camera-setup-reset-v1.pending.json",
       R"({"backup":"camera-setup-backup-0b0e3f5a-6f3c-4c1e-9d6e-0f0a1b2c3d4e",)"
       R"("generation":"camera-setup-2026-10-16-v1","profiles":"x"})",
       "invalid type for field `profiles`"},
      {"camera-setup-reset-v1.pending.json",
       R"({"backup":"../escape","generation":"camera-setup-2026-10-16-v1","profiles":[]})",
       "Invalid camera reset backup"},
  };
  for (const Case& c : cases) {
    TempFolder temp;
    Fixture fx(temp.path());
    write(fx.data / c.file, c.content);
    auto result = apply_reset(fx.data, fx.legacy);
    ASSERT_FALSE(result.ok()) << c.content;
    EXPECT_EQ(result.error().full(), c.error);
    // A marker that can't be trusted must stop the reset before it moves anything, so the first
    // root item is still in its place.
    EXPECT_TRUE(fs::exists(fx.data / "active-config.txt"));
  }
}

TEST(CameraSetupReset, MarkerValidation) {
  const std::string good_backup = "camera-setup-backup-0b0e3f5a-6f3c-4c1e-9d6e-0f0a1b2c3d4e";
  struct Case {
    // Filled in the order generation, backup, accounts. Most invalid rows break a single field and
    // leave the others valid, so the expected message shows which check refused it.
    ResetMarker marker;
    const char* error;  // nullptr: valid
  };
  // The valid row lists kAccountA before kAccountB, so validation doesn't require the ascending
  // order that the reset itself writes. The "../" row has 3 + 61 = 64 characters: its length is
  // right and only the check of the characters can refuse it.
  const std::vector<Case> cases = {
      {{"camera-setup-2026-10-16-v1", good_backup, {kAccountA, kAccountB}}, nullptr},
      {{"camera-setup-2025", good_backup, {}}, "Unknown camera reset generation"},
      {{"camera-setup-2026-10-16-v1", "camera-setup-backup", {}}, "Invalid camera reset backup"},
      {{"camera-setup-2026-10-16-v1", "x-setup-backup-0b0e3f5a-6f3c-4c1e-9d6e-0f0a1b2c3d4e", {}},
       "Invalid camera reset backup"},
      {{"camera-setup-2026-10-16-v1", "camera-setup-backup-", {}},
       "invalid UUID in the camera reset backup name"},
      {{"camera-setup-2026-10-16-v1", "camera-setup-backup-../../x", {}},
       "invalid UUID in the camera reset backup name"},
      {{"camera-setup-2026-10-16-v1", good_backup, {kNotAccount}}, "Invalid camera reset account path"},
      {{"camera-setup-2026-10-16-v1", good_backup, {"../" + std::string(61, 'a')}},
       "Invalid camera reset account path"},
      {{"camera-setup-2026-10-16-v1", good_backup, {kAccountA, kAccountA}},
       "Duplicate camera reset account"},
  };
  for (const Case& c : cases) {
    const core::Status status = c.marker.validate();
    if (c.error == nullptr) {
      EXPECT_TRUE(status.ok()) << status.error().full();
    } else {
      ASSERT_FALSE(status.ok()) << c.error;
      EXPECT_EQ(status.error().full(), c.error);
    }
  }
}

TEST(CameraSetupReset, PathsStayUnderTheRoot) {
  TempFolder temp;
  fs::create_directories(temp.path() / "a" / "b");
  // The link leads back to the root itself, so following it would not leave the root. It must be
  // refused all the same, because the rule is against links as such.
  fs::create_symlink(temp.path(), temp.path() / "a" / "up");
  // Backslashes count as separators here even where the platform allows them in file names, and
  // "." is refused like "..", so "a/./b" is an error and is not shortened to "a/b".
  for (const char* bad : {"", "/etc", "..", "a/../..", "./a", "a\\..\\..", "\\x", "a/./b", "//"}) {
    auto r = resolve_under_root(temp.path(), bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().full(), "Invalid camera reset path") << bad;
  }
  auto linked = resolve_under_root(temp.path(), "a/up/b");
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().full(), "Camera reset refuses a linked path");
  // Both separators may be mixed, and parts that don't exist yet are accepted, since destinations
  // have to be resolved before they are created.
  auto fine = resolve_under_root(temp.path(), "a\\b/not-yet/c.json");
  ASSERT_TRUE(fine.ok());
  EXPECT_EQ(*fine, temp.path() / "a" / "b" / "not-yet" / "c.json");
}

TEST(CameraSetupReset, JsonFilesUpToFourMebibytes) {
  TempFolder temp;
  constexpr std::size_t kLimit = 4 * 1024 * 1024;
  // A byte order mark (3 bytes) and "[1]" (3 bytes) are padded with spaces to exactly 4,194,304
  // bytes. Spaces after the value are valid JSON, so only the size can decide, and the mark has to
  // be skipped before parsing.
  std::string exact = "\xEF\xBB\xBF[1]";
  exact.resize(kLimit, ' ');
  write(temp.path() / "exact.json", exact);
  auto read_exact = read_json_limited(temp.path() / "exact.json");
  ASSERT_TRUE(read_exact.ok()) << read_exact.error().full();
  EXPECT_EQ(*read_exact, Json::parse("[1]"));
  // One byte more, 4,194,305 in all, must be refused, which makes the limit inclusive.
  write(temp.path() / "over.json", exact + " ");
  auto over = read_json_limited(temp.path() / "over.json");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().full(), "Camera reset metadata too large");
  EXPECT_FALSE(read_json_limited(temp.path() / "missing.json").ok());
}

TEST(CameraSetupReset, RunWrapsItsErrorAndPicksTheLegacyFolder) {
  TempFolder temp;
  Fixture fx(temp.path());
  {
    // The data folder named by the override: the legacy folder is not looked at.
    ScopedEnv data("ORVANE_NATIVE_DATA_DIR", fx.data.c_str());
    // Points at a base that does hold a legacy folder, so the list checked below stays put because
    // of the override and not because there was nothing to find.
    ScopedEnv xdg("XDG_DATA_HOME", temp.path().c_str());
    auto done = run_camera_setup_reset(fx.data);
    ASSERT_TRUE(done.ok()) << done.error().full();
    EXPECT_TRUE(fs::exists(fx.legacy / "camera-legacy-directshow.txt"));
  }
  TempFolder other;
  Fixture fy(other.path());
  {
    ScopedEnv data("ORVANE_NATIVE_DATA_DIR", nullptr);
    // Without the override the legacy folder is looked for under XDG_DATA_HOME, which is where the
    // fixture put it, so this time the list is moved.
    ScopedEnv xdg("XDG_DATA_HOME", other.path().c_str());
    ASSERT_TRUE(run_camera_setup_reset(fy.data).ok());
    EXPECT_FALSE(fs::exists(fy.legacy / "camera-legacy-directshow.txt"));
  }
  // Replaces the marker of the run that has just succeeded, so the next call fails while reading
  // it.
  write(fy.data / "camera-setup-reset-v1.complete.json", "not json");
  auto failed = run_camera_setup_reset(fy.data);
  ASSERT_FALSE(failed.ok());
  // text() is compared here, not full() as elsewhere: the outer message is fixed and tells the
  // user where the data is, while the detailed error stays reachable through cause().
  EXPECT_EQ(failed.error().text(),
            "Camera setup migration failed; camera data remains in its original folder or the "
            "recovery backup");
  ASSERT_NE(failed.error().cause(), nullptr);
}

}  // namespace
}  // namespace orv::camera_profile_reset
