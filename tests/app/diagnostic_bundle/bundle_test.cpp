// Diagnostic bundles: the engine's evidence, the round-report copies and the bundle itself, with a
// scripted runtime and files dated relative to a fixed "now"; links planted in the round-report
// folders are never followed.
#include "diagnostic_bundle/bundle.h"
#include "diagnostic_bundle/classic_evidence.h"

#include "core/ids.h"
#include "diagnostic_bundle/bundle_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace orv::diagnostic_bundle {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kNow = 1'700'000'000'000;

// The size is always 4 by 2 and has nothing to do with the bytes; it only shows that the reply's
// numbers reach the record.
Json png_reply(const std::string& bytes) {
  return {{"content_type", "image/png"}, {"data", core::base64_encode(bytes)}, {"height", 2}, {"width", 4}};
}

// The binding's error for the runtime's refusal: the library's code.
Result<Json> image_missing() { return Error("IMAGE_NOT_AVAILABLE"); }

Json read_json(const fs::path& file) { return *core::json::parse(TempFolder::read(file)); }

TEST(ClassicEvidence, AsksForEveryDocumentAndImageAndRecordsEachOutcome) {
  TempFolder folder("orv-evidence");
  ScriptedRuntime runtime;
  runtime.answer = [](const Json& request) -> Result<Json> {
    const std::string path = request["path"];
    // Only image requests carry a camera, so its absence marks a document request. One document is
    // refused to show that the collection goes on.
    if (!request.contains("camera")) {
      if (path == "/api/state/motion") return Error("RUNTIME_BUSY");
      return Json{{"document", path}};
    }
    const int camera = request["camera"];
    if (camera == 0 && path == "/api/img/motion/board-mask") return png_reply("PNG-board");
    // This reply lacks its width: the image is still saved, and its record holds null there.
    if (camera == 0 && path == "/api/img/motion/takeout" && request["support"] == "known") {
      Json reply = png_reply("PNG-known");
      reply.erase("width");
      return reply;
    }
    // The data decodes, but the type is not PNG. Such a reply is recorded with the same reason as
    // a refused image, and no file is saved for it.
    if (camera == 2 && request.value("slot", -1) == 1 && path == "/api/img/detection/diff") {
      return Json{{"content_type", "image/jpeg"}, {"data", core::base64_encode("JPEG")}};
    }
    return image_missing();
  };
  const Result<Json> evidence = collect_classic_evidence(folder.path(), runtime.access());
  ASSERT_TRUE(evidence.ok()) << evidence.error().full();

  // Five documents, then fifteen images per camera, in that order.
  ASSERT_EQ(runtime.requests.size(), 50u);
  EXPECT_EQ(runtime.requests[0], Json({{"command", "classic_inspect"}, {"path", "/api/state"}}));
  EXPECT_EQ(runtime.requests[4], Json({{"command", "classic_inspect"}, {"path", "/api/config/dynamic"}}));
  EXPECT_EQ(runtime.requests[5], Json({{"camera", 0}, {"command", "classic_inspect"}, {"path", "/api/img/motion/board-mask"},
                                       {"support", "remaining"}}));
  // The three motion images come before the slots: 5 is the board mask, 6 the takeout with known
  // support, 7 the takeout with remaining support. The twelve detection images, four for each of
  // three slots, begin at 8.
  EXPECT_EQ(runtime.requests[7]["support"], "remaining");
  EXPECT_EQ(runtime.requests[8]["path"], "/api/img/detection/before");
  // classic-cam-1-slot-2-skeleton.png: camera 1 (after 15 images of camera 0), 3 + 2 * 4 + 3.
  const Json& records = (*evidence)["records"];
  ASSERT_EQ(records.size(), 50u);
  const Json skeleton = {{"camera", 1}, {"command", "classic_inspect"}, {"path", "/api/img/detection/skeleton"}, {"slot", 2}};
  EXPECT_EQ(runtime.requests[5 + 15 + 14], skeleton);
  // The record keeps the full request even when the image was refused, as it was here.
  EXPECT_EQ(records[5 + 15 + 14]["request"], skeleton);

  // A saved document is recorded with its file name; a refused one has a reason in its place and
  // leaves no file.
  EXPECT_EQ(records[0], Json({{"file", "classic-state.json"}, {"path", "/api/state"}, {"saved", true}}));
  EXPECT_EQ(records[1], Json({{"path", "/api/state/motion"}, {"reason", "RUNTIME_BUSY"}, {"saved", false}}));
  EXPECT_EQ(read_json(folder / "classic-dynamic.json"), Json({{"document", "/api/config/dynamic"}}));
  EXPECT_FALSE(fs::exists(folder / "classic-motion.json"));
  EXPECT_EQ(records[5], Json({{"file", "classic-cam-0-board-mask.png"}, {"height", 2}, {"request", runtime.requests[5]},
                              {"saved", true}, {"width", 4}}));
  EXPECT_TRUE(records[6]["width"].is_null());  // saved without a width
  EXPECT_EQ(records[6]["file"], "classic-cam-0-takeout-known.png");
  EXPECT_EQ(TempFolder::read(folder / "classic-cam-0-board-mask.png"), "PNG-board");
  EXPECT_EQ(records[7]["reason"], "IMAGE_NOT_AVAILABLE");
  // The index is 5 documents, 30 images of cameras 0 and 1, 3 motion images, 4 of slot 0, then the
  // third of slot 1: 44.
  EXPECT_EQ(records[5 + 30 + 3 + 4 + 2]["reason"], "IMAGE_NOT_AVAILABLE");  // the JPEG reply of camera 2, slot 1
  EXPECT_EQ(records[5 + 30 + 3 + 4 + 2]["saved"], false);

  EXPECT_EQ((*evidence)["images"], 2);
  // Counts the decoded bytes, 9 + 9 = 18, not the longer base64 text.
  EXPECT_EQ((*evidence)["bytes"], std::string("PNG-board").size() + std::string("PNG-known").size());
  // This is 96 MiB: 96 * 1024 * 1024.
  EXPECT_EQ((*evidence)["limit_bytes"], 100663296);
  EXPECT_EQ((*evidence)["schema"], "orvane-classic-original-evidence-v1");
  EXPECT_EQ((*evidence)["image_role"], "RETAINED_CURRENT_ROUND_SLOTS_AND_MOTION_MASKS");
  EXPECT_EQ((*evidence)["takeout_pixels_semantics"], "REMAINING_SUPPORT");
  EXPECT_EQ((*evidence)["camera_and_slot_index_base"], 0);
  // The returned value and the index on disk must be the same document.
  EXPECT_EQ(read_json(folder / "classic-evidence.json"), *evidence);
}

TEST(ClassicEvidence, ARuntimeRefusingEveryImageStillGivesTheIndex) {
  TempFolder folder("orv-evidence");
  ScriptedRuntime runtime;
  runtime.answer = [](const Json& request) -> Result<Json> {
    if (request.contains("camera")) return Error("RUNTIME_REPLY_TIMEOUT");
    return Json::object();
  };
  const Result<Json> evidence = collect_classic_evidence(folder.path(), runtime.access());
  ASSERT_TRUE(evidence.ok()) << evidence.error().full();
  EXPECT_EQ((*evidence)["images"], 0);
  EXPECT_EQ((*evidence)["bytes"], 0);
  int refused = 0;
  for (const Json& record : (*evidence)["records"]) refused += record["saved"] == false ? 1 : 0;
  // Three cameras with fifteen images each; the five documents were answered and count as saved.
  EXPECT_EQ(refused, 45);
}

// Images of 40 MiB: two fit the 96 MiB budget, the third does not, smaller later ones still do.
TEST(ClassicEvidence, ImagesStopAtTheBudgetWhileSmallerOnesStillFit) {
  TempFolder folder("orv-evidence");
  const std::string big = core::base64_encode(std::string(40u << 20, 'x'));
  int asked = 0;
  ScriptedRuntime runtime;
  runtime.answer = [&](const Json& request) -> Result<Json> {
    if (!request.contains("camera")) return Json::object();
    // The counter stands after the document check, so it counts images only: the first three are
    // the big ones.
    if (++asked <= 3) return Json{{"content_type", "image/png"}, {"data", big}};
    return png_reply("small");
  };
  const Result<Json> evidence = collect_classic_evidence(folder.path(), runtime.access());
  ASSERT_TRUE(evidence.ok()) << evidence.error().full();
  const Json& records = (*evidence)["records"];
  EXPECT_EQ(records[5]["saved"], true);
  EXPECT_EQ(records[6]["saved"], true);
  // After two images 80 MiB are used; a third would make 120 MiB. It is refused by its own size,
  // and the 16 MiB left stay open for later images.
  EXPECT_EQ(records[7]["reason"], "CLASSIC_EVIDENCE_LIMIT");
  EXPECT_FALSE(fs::exists(folder / "classic-cam-0-takeout-remaining.png"));
  EXPECT_EQ(records[8]["saved"], true);
  // 45 images less the refused one. The bytes are two of 40 MiB and 42 of 5 bytes ("small"); the
  // refused one adds nothing.
  EXPECT_EQ((*evidence)["images"], 44);
  EXPECT_EQ((*evidence)["bytes"], (80u << 20) + 42u * 5u);
  EXPECT_EQ(fs::file_size(folder / "classic-cam-0-board-mask.png"), 40u << 20);
}

TEST(ClassicEvidence, UndecodableImageDataEndsTheCollection) {
  TempFolder folder("orv-evidence");
  ScriptedRuntime runtime;
  runtime.answer = [&](const Json& request) -> Result<Json> {
    if (!request.contains("camera")) return Json::object();
    // Unlike a refusal or a wrong type, data that is not base64 is an error of the whole
    // collection, not a record in the index.
    if (request["support"] == "known") return Json{{"content_type", "image/png"}, {"data", "not base64!"}};
    return png_reply("PNG");
  };
  const Result<Json> evidence = collect_classic_evidence(folder.path(), runtime.access());
  ASSERT_FALSE(evidence.ok());
  // Five documents, the board mask and the bad image make seven.
  EXPECT_EQ(runtime.requests.size(), 7u);  // nothing asked after the bad image
  EXPECT_TRUE(fs::exists(folder / "classic-cam-0-board-mask.png"));
  // The index is missing after a failure although earlier images stay, so its presence marks a
  // collection that ran to its end.
  EXPECT_FALSE(fs::exists(folder / "classic-evidence.json"));
}

// The round-report root of a profile with one run folder.
struct Reports {
  // Must stay the first member: the paths below are built from it in declaration order.
  TempFolder temp{"orv-reports"};
  fs::path root = temp / "round-reports";
  fs::path run = root / "orv-1700-1-1";
  fs::path out = temp / "out";
  // Creates the output folder only. The root stays missing until a test writes a report, which the
  // test of a missing root relies on.
  Reports() { fs::create_directories(out); }
};

TEST(ReportCopies, RecentEventsWithTheirRunFilesOnlyRegularFilesInsideTheRunFolders) {
  Reports r;
  // The window used below is 75 s. This event lies inside it and so also brings in the manifest
  // and the references of its run, whatever their age.
  dated_file(r.run / "event-1.json", "{}", kNow, 10'000);
  dated_file(r.run / "event-1-cam-1.png", "png", kNow, 11'000);
  dated_file(r.run / "event-2.PNG", "upper", kNow, 5'000);       // extension case
  // The window is closed at both ends: a file dated after "now" is left out as well.
  dated_file(r.run / "event-3.json", "{}", kNow, -5'000);        // written in the future
  dated_file(r.run / "event-4.txt", "text", kNow, 1'000);        // extension
  dated_file(r.run / "manifest.json", "{}", kNow, 900'000);      // old, but the run's
  dated_file(r.run / "reference-1.png", "ref1", kNow, 900'000);
  dated_file(r.run / "reference-3.png", "ref3", kNow, 900'000);
  fs::create_directories(r.run / "event-5.json");                // a folder
  // A run whose newest event is 76 s old contributes nothing, not even its manifest.
  const fs::path stale = r.root / "orv-1700-1-2";
  dated_file(stale / "event-1.json", "{}", kNow, 76'000);
  // The manifest is only 1 s old, but a run is chosen by its events, so this does not bring it in.
  dated_file(stale / "manifest.json", "{}", kNow, 1'000);
  dated_file(r.root / "run-1" / "event-1.json", "{}", kNow, 1'000);  // not a run folder
  // Links planted among the reports: to a secret file, and to a whole folder.
  const fs::path outside = r.temp / "outside";
  dated_file(outside / "event-1.json", "secret", kNow, 1'000);
  // The target is dated 1 s before "now", so following the link would put it inside the window and
  // into the copies.
  fs::create_symlink(outside / "event-1.json", r.run / "event-6.json");
  // The link's name has the form of a run folder, so the name alone would not keep it out.
  fs::create_directory_symlink(outside, r.root / "orv-1700-1-3");

  const Result<ReportCopies> copies = export_reports_and_references(r.root, r.out, 75, kNow);
  ASSERT_TRUE(copies.ok()) << copies.error().full();
  // Two files of event 1, the manifest and two references; the three PNG files among them are the
  // images.
  EXPECT_EQ(copies->files, 5u);
  EXPECT_EQ(copies->images, 3u);
  // Each copy is prefixed with its run folder, so event-1.json of two runs cannot collide in the
  // one output folder.
  EXPECT_EQ(folder_names(r.out),
            (std::vector<std::string>{"orv-1700-1-1-event-1-cam-1.png", "orv-1700-1-1-event-1.json",
                                      "orv-1700-1-1-manifest.json", "orv-1700-1-1-reference-1.png",
                                      "orv-1700-1-1-reference-3.png"}));
  EXPECT_EQ(TempFolder::read(r.out / "orv-1700-1-1-reference-3.png"), "ref3");
}

TEST(ReportCopies, AtMost512FilesTheRunFilesFirstThenTheNewestEvents) {
  Reports r;
  // The ages run from 0 to 59.9 s, all within the window, so only the file limit can leave any
  // out. A higher number means an older event.
  for (int i = 0; i < 600; ++i) dated_file(r.run / ("event-" + std::to_string(i) + ".json"), "{}", kNow, i * 100);
  dated_file(r.run / "manifest.json", "{}", kNow, 0);
  const Result<ReportCopies> copies = export_reports_and_references(r.root, r.out, 75, kNow);
  ASSERT_TRUE(copies.ok()) << copies.error().full();
  EXPECT_EQ(copies->files, 512u);
  EXPECT_EQ(copies->images, 0u);
  EXPECT_EQ(folder_names(r.out).size(), 512u);
  // The manifest takes one of the 512 places, leaving 511 for events: 0 to 510 are copied and 511
  // is the first left out.
  EXPECT_TRUE(fs::exists(r.out / "orv-1700-1-1-manifest.json"));
  EXPECT_TRUE(fs::exists(r.out / "orv-1700-1-1-event-510.json"));
  EXPECT_FALSE(fs::exists(r.out / "orv-1700-1-1-event-511.json"));
}

TEST(ReportCopies, AFileOverTheByteLimitIsLeftOutAndSmallerOlderOnesAreCopied) {
  Reports r;
  const fs::path big = dated_file(r.run / "event-1.png", "", kNow, 1'000);
  // 100 MiB is more than the whole 96 MiB budget, so this file cannot fit even as the first one.
  fs::resize_file(big, 100u << 20);  // sparse: costs no disk
  // Resizing sets the file's date to the real time, far after kNow. Without dating it again it
  // would be left out for its date, and the size limit would go untested.
  testing::set_age(big, kNow, 1'000);
  dated_file(r.run / "event-2.png", "small", kNow, 2'000);
  const Result<ReportCopies> copies = export_reports_and_references(r.root, r.out, 75, kNow);
  ASSERT_TRUE(copies.ok()) << copies.error().full();
  // The big file is newer and so comes first; it is skipped without ending the copying.
  EXPECT_EQ(copies->files, 1u);
  EXPECT_EQ(folder_names(r.out), std::vector<std::string>{"orv-1700-1-1-event-2.png"});
}

TEST(ReportCopies, AMissingOrLinkedRootCopiesNothing) {
  Reports r;
  // Nothing has created the root yet: a profile without reports is a success with no copies, not
  // an error.
  Result<ReportCopies> copies = export_reports_and_references(r.root, r.out, 75, kNow);
  ASSERT_TRUE(copies.ok());
  EXPECT_EQ(copies->files, 0u);
  const fs::path elsewhere = r.temp / "elsewhere";
  dated_file(elsewhere / "orv-1-1-1" / "event-1.json", "{}", kNow, 1'000);
  // The linked folder holds an event recent enough to be copied, so a count of zero shows that the
  // link was not followed.
  fs::create_directory_symlink(elsewhere, r.root);
  copies = export_reports_and_references(r.root, r.out, 75, kNow);
  ASSERT_TRUE(copies.ok());
  EXPECT_EQ(copies->files, 0u);
  EXPECT_TRUE(fs::is_empty(r.out));
}

// A runtime that answers the bundle's commands as the library does: the snapshot writes its
// camera images into the folder it is given.
ScriptedRuntime bundle_runtime() {
  ScriptedRuntime runtime;
  runtime.answer = [](const Json& request) -> Result<Json> {
    const std::string command = request["command"];
    if (command == "motion_dump") return Json{{"frames", 12}, {"schema", "orvane-motion-dump-v1"}};
    if (command == "diagnostic_snapshot") {
      TempFolder::write_file(fs::path(request["folder"].get<std::string>()) / "current-cam-1.jpg", "jpeg");
      // Two of three cameras are saved, so the number of current images differs from the number of
      // cameras.
      return Json{{"cameras", {{{"saved", true}}, {{"saved", false}}, {{"saved", true}}}},
                  {"running", true},
                  {"setup_only", false}};
    }
    if (!request.contains("camera")) return Json{{"ok", true}};
    // Exactly one classic image is answered in a whole bundle. The support is read with a default
    // because slot requests do not have one.
    if (request["camera"] == 0 && request.value("support", "") == "remaining" &&
        request["path"] == "/api/img/motion/board-mask") {
      return png_reply("PNG");
    }
    return image_missing();
  };
  return runtime;
}

TEST(Bundle, WritesEveryPartAndItsIndex) {
  TempFolder profile("orv-bundle");
  dated_file(profile / "round-reports" / "orv-1-1-1" / "event-1.json", "{}", kNow, 3'000);
  dated_file(profile / "round-reports" / "orv-1-1-1" / "event-1-cam-1.png", "png", kNow, 3'000);
  ScriptedRuntime runtime = bundle_runtime();
  const core::ManualClock clock(kNow);
  // The non-ASCII note must come back unchanged from diagnosis.json.
  const Json diagnosis = {{"schema", 1}, {"note", "ä"}};
  const Result<Json> written = write_bundle(runtime.access(), profile.path(), diagnosis, clock);
  ASSERT_TRUE(written.ok()) << written.error().full();

  const fs::path folder = (*written)["path"].get<std::string>();
  EXPECT_EQ(folder.parent_path(), profile / "diagnostics");
  EXPECT_EQ(folder.filename().string().rfind("Orvane-dump-", 0), 0u);
  // The runtime gets the path of the final bundle folder, the same one the caller is given.
  EXPECT_EQ(runtime.requests_of("diagnostic_snapshot")[0]["folder"], folder.string());
  const Json cameras = {{{"saved", true}}, {{"saved", false}}, {{"saved", true}}};
  // The total is one round-report image, two saved current images and one classic image. The JSON
  // event is not an image; it only counts as a historical file in the index.
  EXPECT_EQ(*written, Json({{"cameras", cameras},
                            {"classic_images", 1},
                            {"current_images", 2},
                            {"frames", 12},
                            {"images", 1 + 2 + 1},
                            {"path", folder.string()}}));
  const std::vector<std::string> names = folder_names(folder);
  for (const char* name : {"state.json", "diagnosis.json", "current-images.json", "current-cam-1.jpg",
                           "classic-state.json", "classic-history.json", "classic-cam-0-board-mask.png",
                           "classic-evidence.json", "orv-1-1-1-event-1.json", "orv-1-1-1-event-1-cam-1.png",
                           "bundle.json"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  EXPECT_EQ(read_json(folder / "diagnosis.json"), diagnosis);
  EXPECT_EQ(read_json(folder / "state.json")["frames"], 12);
  const std::string index = TempFolder::read(folder / "bundle.json");
  // The index is written indented by two spaces and, as the next check shows, without a newline at
  // its end.
  EXPECT_EQ(index.substr(0, 22), "{\n  \"app_version\": \"0.");
  EXPECT_EQ(index.back(), '}');
  EXPECT_EQ(*core::json::parse(index), Json({{"app_version", "0.55.174"},
                                             {"cameras", cameras},
                                             {"classic_evidence", "classic-evidence.json"},
                                             {"classic_images", 1},
                                             {"current_image_role", "CURRENT_AT_EXPORT_NOT_ORIGINAL_THROW"},
                                             {"current_images", 2},
                                             {"historical_files", 2},
                                             {"historical_images", 1},
                                             {"historical_limit_bytes", 100663296},
                                             {"motion_frames", 12},
                                             {"running", true},
                                             {"schema", "orvane-diagnostic-bundle-v1"},
                                             {"setup_only", false}}));

  // Every bundle is a folder of its own.
  const Result<Json> again = write_bundle(runtime.access(), profile.path(), diagnosis, clock);
  // The clock still shows the same time, so the folder name cannot depend on the time alone.
  ASSERT_TRUE(again.ok());
  EXPECT_NE((*again)["path"], (*written)["path"]);
}

TEST(Bundle, AFailedStepEndsTheBundleAndLeavesWhatWasWritten) {
  TempFolder profile("orv-bundle");
  const core::ManualClock clock(kNow);
  for (const char* failing : {"motion_dump", "diagnostic_snapshot"}) {
    SCOPED_TRACE(failing);
    ScriptedRuntime runtime = bundle_runtime();
    // Taken as a copy before the handler is replaced. The new one holds it by value; calling
    // runtime.answer from inside it would call itself without end.
    auto normal = runtime.answer;
    runtime.answer = [&, normal](const Json& request) -> Result<Json> {
      if (request["command"] == failing) return Error("RUNTIME_REPLY_TIMEOUT");
      return normal(request);
    };
    const Result<Json> written = write_bundle(runtime.access(), profile.path(), Json::object(), clock);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().text(), "RUNTIME_REPLY_TIMEOUT");
    // Classic evidence comes after both of these steps, so a failure in either one means it is
    // never asked for.
    EXPECT_TRUE(runtime.requests_of("classic_inspect").empty());
  }
  // Two folders stay: an empty one, and one with the motion dump and the diagnosis.
  std::vector<std::size_t> sizes;
  for (const std::string& name : folder_names(profile / "diagnostics")) {
    sizes.push_back(folder_names(profile / "diagnostics" / name).size());
  }
  // Sorted because the order of the folder names need not be the order of the two failures. A
  // failed motion dump leaves 0 files; a failed snapshot leaves state.json and diagnosis.json.
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{0, 2}));
}

TEST(Bundle, ALinkInPlaceOfTheDiagnosticsFolderIsRefused) {
  TempFolder profile("orv-bundle");
  const fs::path elsewhere = profile / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, profile / "diagnostics");
  ScriptedRuntime runtime = bundle_runtime();
  const Result<Json> written = write_bundle(runtime.access(), profile.path(), Json::object(), core::ManualClock(kNow));
  EXPECT_FALSE(written.ok());
  // The link is noticed before the runtime is asked for anything, and nothing is written through
  // it.
  EXPECT_TRUE(runtime.requests.empty());
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

// The runtime is told the bundle folder as JSON text, which cannot carry a name that is not
// UTF-8 (it would name another folder): such a profile folder is refused before anything else.
TEST(Bundle, AProfileFolderThatIsNotUtf8IsRefused) {
  TempFolder temp("orv-bundle");
  // The byte 0xff cannot occur in UTF-8 text.
  const fs::path profile = temp / "profile-\xff";
  fs::create_directories(profile);
  ScriptedRuntime runtime = bundle_runtime();
  const Result<Json> written = write_bundle(runtime.access(), profile, Json::object(), core::ManualClock(kNow));
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().full(), "path contains invalid UTF-8 characters");
  EXPECT_TRUE(runtime.requests.empty());
  // Not even the diagnostics folder was created: the path is checked first.
  EXPECT_TRUE(fs::is_empty(profile));
}

}  // namespace
}  // namespace orv::diagnostic_bundle
