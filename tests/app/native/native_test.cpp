/*
 * Checks the bindings that load the native library, call it with JSON and fetch frames and
 * previews. Apart from one test on the real library, each test builds a scripted library from a
 * JSON document, loads an engine or a runtime from its path, makes calls, and then reads back
 * which exports were called and with what arguments. An empty script gives default replies.
 * Scripted replies are used up one per call, so the order of calls in a test has to follow the
 * order of its script.
 */
#include "native/native.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "app/support/standin.h"

namespace orv::native {
namespace {

using nlohmann::json;
using orv::testing::StandinLibrary;

// Also serves for "unloaded", which the scripted library records like a call.
bool has_call(const StandinLibrary& lib, const std::string& fn) { return !lib.calls_of(fn).empty(); }

// ---- loading ----

TEST(NativeLoad, EngineAndRuntimeLoadCheckAndStayPinnedAfterRelease) {
  StandinLibrary lib(json::object());
  {
    // The inner block ends the life of both bindings before the record is read, so their destroy
    // calls are already in it.
    Result<NativeEngine> engine = NativeEngine::load(lib.path());
    ASSERT_TRUE(engine.ok()) << engine.error().full();
    Result<NativeRuntime> runtime = NativeRuntime::load(lib.path());
    ASSERT_TRUE(runtime.ok()) << runtime.error().full();
    Result<Json> status = runtime->call({{"command", "status"}});
    ASSERT_TRUE(status.ok()) << status.error().full();
    EXPECT_EQ(*status, json({{"running", false}}));
  }
  // The report is read before any object exists; dropping destroys the objects.
  const std::vector<std::string> trail = lib.trail();
  // Guards the indexing below, which would otherwise read past a short trail.
  ASSERT_GE(trail.size(), 4u);
  EXPECT_EQ(trail[0], "orv_abi_info");
  // The engine is loaded first, so its creation directly follows the first report.
  EXPECT_EQ(trail[1], "orv_create");
  EXPECT_TRUE(has_call(lib, "orv_destroy"));
  EXPECT_TRUE(has_call(lib, "orv_runtime_destroy"));
  // A library that passed the check is never unloaded: its threads may outlive a binding.
  EXPECT_FALSE(has_call(lib, "unloaded"));
  EXPECT_TRUE(lib.mapped());
}

TEST(NativeLoad, ReportsThatFailTheCheckAreRefusedWithTheReportAndUnloaded) {
  // The ABI must be an integer and the OpenCV version a text that matches in full: 1.0, "1", a
  // longer version and the bare "4" are all refused. The array shows that a report which is no
  // object is refused in the same way.
  const json reports[] = {
      {{"abi", 1.0}, {"opencv", kExpectedOpenCv}},
      {{"abi", 2}, {"opencv", kExpectedOpenCv}},
      {{"abi", "1"}, {"opencv", kExpectedOpenCv}},
      {{"opencv", kExpectedOpenCv}},
      {{"abi", 1}},
      {{"abi", 1}, {"opencv", std::string(kExpectedOpenCv) + ".1"}},
      {{"abi", 1}, {"opencv", "4.12.0"}},
      {{"abi", 1}, {"opencv", "4"}},
      {{"abi", 1}, {"opencv", 4.6}},
      json::array({1, "4.6.0"}),
  };
  for (const json& report : reports) {
    for (bool runtime : {false, true}) {
      StandinLibrary lib(json{{"abi", report}});
      // Holds the error by value, because the Result it comes from is a temporary that ends with
      // this statement.
      const Error error = runtime ? NativeRuntime::load(lib.path()).error() : NativeEngine::load(lib.path()).error();
      // The message carries the report as compact JSON, which dump() reproduces here.
      EXPECT_EQ(error.full(), "UNSUPPORTED_NATIVE_ABI: " + report.dump()) << report;
      // The check comes before creation, so a refused library never has an object to destroy.
      EXPECT_FALSE(has_call(lib, "orv_create") || has_call(lib, "orv_runtime_create")) << report;
      EXPECT_TRUE(has_call(lib, "unloaded")) << report;
      EXPECT_FALSE(lib.mapped()) << report;
    }
  }
}

TEST(NativeLoad, AbiIntegerAboveTheSignedRangeIsRefused) {
  // The number is 2^64 + 1, which would wrap to the accepted value 1 if it were cut to 64 bits. It
  // is scripted as raw text because no 64-bit integer can hold it.
  StandinLibrary lib(json{{"abi_text", R"({"abi":18446744073709551617,"opencv":")" + std::string(kExpectedOpenCv) + "\"}"}});
  Result<NativeRuntime> runtime = NativeRuntime::load(lib.path());
  ASSERT_FALSE(runtime.ok());
  // Searching backwards from position 0 can only match at the start, so this tests the prefix. The
  // rest is not compared, since the parser reads so large a number as a float and prints it
  // differently.
  EXPECT_EQ(runtime.error().text().rfind("UNSUPPORTED_NATIVE_ABI: ", 0), 0u) << runtime.error().text();
  EXPECT_FALSE(lib.mapped());
}

TEST(NativeLoad, NullOrUnreadableReportIsRefusedAndUnloaded) {
  struct Case {
    json script;
    std::string expected;  // empty: the JSON reader's own text
  };
  // A null report has a fixed text of its own. A malformed one passes on the parser's message, of
  // which only the words "parse error" are relied on.
  const Case cases[] = {{{{"abi_null", true}}, "NULL_ABI_REPLY"}, {{{"abi_text", "{abi"}}, ""}};
  for (const Case& c : cases) {
    StandinLibrary lib(c.script);
    Result<NativeEngine> engine = NativeEngine::load(lib.path());
    ASSERT_FALSE(engine.ok());
    if (c.expected.empty()) {
      EXPECT_NE(engine.error().text().find("parse error"), std::string::npos) << engine.error().text();
    } else {
      EXPECT_EQ(engine.error().full(), c.expected);
    }
    EXPECT_FALSE(lib.mapped()) << c.script;
  }
}

TEST(NativeLoad, MissingExportIsTheLoadersErrorAndUnloads) {
  for (bool runtime : {false, true}) {
    StandinLibrary lib(json::object(), /*partial=*/true);
    const Error error = runtime ? NativeRuntime::load(lib.path()).error() : NativeEngine::load(lib.path()).error();
    // The two bindings need different exports, so the same partial library fails each of them on a
    // different name.
    const std::string missing = runtime ? "orv_runtime_destroy" : "orv_destroy";
    // The wording is that of the Linux loader, so the test looks for a part of the text and not
    // for the whole.
    EXPECT_NE(error.full().find("undefined symbol: " + missing), std::string::npos) << error.full();
    // All exports are looked up before anything is created; otherwise an object could exist
    // without the function that destroys it.
    EXPECT_FALSE(has_call(lib, "orv_create") || has_call(lib, "orv_runtime_create"));
    EXPECT_FALSE(lib.mapped());
  }
}

TEST(NativeLoad, MissingFileNamesThePathForAnEngineAndIsTheLoadersErrorForARuntime) {
  StandinLibrary lib(json::object());
  const std::filesystem::path absent = lib.folder() / "nothing" / kLibraryFileName;
  Result<NativeEngine> engine = NativeEngine::load(absent);
  ASSERT_FALSE(engine.ok());
  // An engine puts its own message with the path on top and keeps the loader's error as the cause.
  EXPECT_EQ(engine.error().text(), "Native DLL: " + absent.string());
  ASSERT_NE(engine.error().cause(), nullptr);
  EXPECT_NE(engine.error().cause()->text().find("No such file or directory"), std::string::npos);

  Result<NativeRuntime> runtime = NativeRuntime::load(absent);
  ASSERT_FALSE(runtime.ok());
  // A runtime has no such layer: the loader's text is the error itself, and it already names the
  // path.
  EXPECT_EQ(runtime.error().cause(), nullptr);
  EXPECT_NE(runtime.error().text().find(absent.string()), std::string::npos);
  EXPECT_NE(runtime.error().text().find("No such file or directory"), std::string::npos);
  EXPECT_EQ(library_path(lib.folder()), lib.path());
}

// A library whose object cannot be created is unloaded again like any failed load: it is pinned
// only once its object exists.
TEST(NativeLoad, ObjectThatCannotBeCreatedIsAnAllocationErrorAndUnloads) {
  for (bool runtime : {false, true}) {
    // Both switches are set, so one script serves either binding.
    StandinLibrary lib(json{{"create_null", true}, {"runtime_create_null", true}});
    const Error error = runtime ? NativeRuntime::load(lib.path()).error() : NativeEngine::load(lib.path()).error();
    EXPECT_EQ(error.full(), runtime ? "RUNTIME_ALLOCATION_FAILED" : "NATIVE_ALLOCATION_FAILED");
    // Unlike the refusals by the report, this failure comes after the create call, and the library
    // must still be unloaded.
    EXPECT_TRUE(has_call(lib, runtime ? "orv_runtime_create" : "orv_create"));
    EXPECT_TRUE(has_call(lib, "unloaded")) << runtime;
    EXPECT_FALSE(lib.mapped()) << runtime;
  }
}

TEST(NativeLoad, TheRealLibraryPassesItsOwnBuildsCheck) {
  // No script controls the replies here, so the checks below stick to what holds on any machine.
  Result<NativeRuntime> runtime = NativeRuntime::load(ORV_LIBRARY_PATH);
  ASSERT_TRUE(runtime.ok()) << runtime.error().full();
  Result<Json> status = runtime->call({{"command", "status"}});
  ASSERT_TRUE(status.ok()) << status.error().full();
  EXPECT_EQ((*status)["running"], false);
  Result<Json> unknown = runtime->call({{"command", "no_such_command"}});
  ASSERT_FALSE(unknown.ok());
  // A brace in the text would mean that the error object was handed on as JSON instead of its
  // message.
  EXPECT_EQ(unknown.error().text().find('{'), std::string::npos) << "the library's text, no JSON: " << unknown.error().text();
  EXPECT_FALSE(unknown.error().text().empty());

  Result<NativeEngine> engine = NativeEngine::load(ORV_LIBRARY_PATH);
  ASSERT_TRUE(engine.ok()) << engine.error().full();
  Result<Json> warmed = engine->warm();
  EXPECT_TRUE(warmed.ok()) << warmed.error().full();
  Result<Json> cameras = enumerate_cameras(*engine);
  ASSERT_TRUE(cameras.ok()) << cameras.error().full();
  // Only the type is checked, since the number of cameras depends on the machine.
  EXPECT_TRUE((*cameras)["devices"].is_array()) << *cameras;
}

// ---- calls ----

class NativeCalls : public ::testing::Test {
 protected:
  // The ASSERT macros compile only in a function that returns void, so the bindings are stored in
  // members and not returned.
  void load(const json& script) {
    lib_ = std::make_unique<StandinLibrary>(script);
    Result<NativeEngine> engine = NativeEngine::load(lib_->path());
    ASSERT_TRUE(engine.ok()) << engine.error().full();
    engine_.emplace(std::move(engine).value());
    Result<NativeRuntime> runtime = NativeRuntime::load(lib_->path());
    ASSERT_TRUE(runtime.ok()) << runtime.error().full();
    runtime_.emplace(std::move(runtime).value());
  }
  // Declared first and therefore destroyed last: both bindings release their objects while the
  // scripted library's own object still exists.
  std::unique_ptr<StandinLibrary> lib_;
  std::optional<NativeEngine> engine_;
  std::optional<NativeRuntime> runtime_;
};

OwnedImage image(std::uint32_t width, std::uint32_t height, std::uint8_t fill) {
  // Three bytes per pixel. Widening the width first makes the whole product use std::size_t and
  // not wrap at 32 bits.
  return {Bytes(std::size_t{width} * height * 3, fill), width, height};
}

TEST_F(NativeCalls, BadImagesStopTheCallBeforeTheLibrary) {
  load(json::object());
  // A 4 x 4 image needs 48 bytes; this one is left with 47.
  OwnedImage short_by_one = image(4, 4, 1);
  short_by_one.pixels.pop_back();
  // The last entry puts a good image ahead of a bad one, so it passes only if every image is
  // checked, not just the first.
  const std::vector<OwnedImage> bad[] = {
      {image(0, 4, 1)}, {image(4, 8193, 1)}, {short_by_one}, {image(2, 2, 1), image(8193, 1, 1)}};
  for (const auto& images : bad) {
    Result<Json> reply = engine_->call({{"command", "detect"}}, images);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().full(), "INVALID_OWNED_IMAGE");
  }
  EXPECT_TRUE(lib_->calls_of("orv_call").empty());
}

TEST_F(NativeCalls, ImagesAreLentAsDescriptorsReplacingAnyGivenValue) {
  load(json::object());
  // A side of 8192 is accepted, while 8193 is refused in the test above, so the limit is
  // inclusive.
  std::vector<OwnedImage> images = {image(8192, 1, 3), image(5, 2, 0)};
  // Fills the 5 * 2 * 3 = 30 bytes with 1 to 30, which gives the sum 30 * 31 / 2 = 465 expected
  // below.
  std::iota(images[1].pixels.begin(), images[1].pixels.end(), std::uint8_t{1});
  // The "images" value in the request is there to be overwritten: the library must see only the
  // descriptors.
  Result<Json> reply = engine_->call({{"command", "detect"}, {"images", "old"}}, images);
  ASSERT_TRUE(reply.ok()) << reply.error().full();
  const auto calls = lib_->calls_of("orv_call", "detect");
  ASSERT_EQ(calls.size(), 1u);
  const json& sent = calls[0]["request"]["images"];
  ASSERT_EQ(sent.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    // The address is that of the caller's own buffer, so the pixels are not copied and must stay
    // in place until the call returns.
    EXPECT_EQ(sent[i]["pointer"], reinterpret_cast<std::uintptr_t>(images[i].pixels.data()));
    EXPECT_EQ(sent[i]["width"], images[i].width);
    EXPECT_EQ(sent[i]["height"], images[i].height);
    EXPECT_EQ(sent[i]["length"], images[i].pixels.size());
  }
  // The library read the caller's pixels during the call.
  EXPECT_EQ(calls[0]["image_sums"], json::array({8192 * 3 * 3, 30 * 31 / 2}));

  ASSERT_TRUE(engine_->warm().ok());
  const auto warm = lib_->calls_of("orv_call", "warm");
  ASSERT_EQ(warm.size(), 1u);
  // Even a call without images sends the key, as an empty array.
  EXPECT_EQ(warm[0]["request"], json({{"command", "warm"}, {"images", json::array()}}));
}

TEST_F(NativeCalls, ErrorAndNullRepliesBecomeErrorsAndTheBindingStaysUsable) {
  // The script lists steps per binding and command. Each call of "a" uses up the next step: a
  // reply, a null pointer, then raw text that is no JSON.
  load({{"engine", {{"a", {{{"reply", {{"error", nullptr}}}}, {{"null", true}}, {{"raw", "{oops"}}}}}},
        {"runtime", {{"a", {{{"reply", {{"error", "BAD"}, {"x", 1}}}}, {{"null", true}}, {{"raw", "]"}}}}}}});
  const json a = {{"command", "a"}};
  // An error of null still counts, so the presence of the key decides and not its value.
  EXPECT_EQ(engine_->call(a, {}).error().full(), R"(Native: {"error":null})");
  EXPECT_EQ(runtime_->call(a).error().full(), R"(Runtime: {"error":"BAD","x":1})");
  EXPECT_EQ(engine_->call(a, {}).error().full(), "NULL_NATIVE_REPLY");
  EXPECT_EQ(runtime_->call(a).error().full(), "NULL_RUNTIME_REPLY");
  EXPECT_NE(engine_->call(a, {}).error().text().find("parse error"), std::string::npos);
  EXPECT_NE(runtime_->call(a).error().text().find("parse error"), std::string::npos);
  // Past the scripted steps the default replies come back.
  EXPECT_EQ(*runtime_->call(a), json({{"command", "a"}, {"status", "OK"}}));
  // After three failures in a row the same binding still answers, so an error reply leaves it
  // usable.
  EXPECT_EQ(*engine_->call(a, {}), json({{"command", "a"}, {"status", "OK"}}));
}

// Regression: the library's error object reached users and clients as JSON inside a string,
// twice over when the runtime wrapped a session's error; the binding now gives the library's text.
TEST_F(NativeCalls, AnErrorReplyGivesTheLibrarysOwnText) {
  struct Case {
    json reply;
    std::string runtime_error;
  };
  // A text as the only content of the reply is the message. If that text is itself a JSON object
  // with an "error" text, the inner text is taken and its other keys, such as "camera", are
  // dropped; if it does not parse or has no "error", it is kept as it stands. A number, or further
  // keys beside the outer error, give the whole reply with a prefix so that nothing is lost.
  const Case cases[] = {
      {{{"error", "IMAGE_NOT_AVAILABLE"}}, "IMAGE_NOT_AVAILABLE"},
      {{{"error", R"({"error":"IMAGE_NOT_AVAILABLE"})"}}, "IMAGE_NOT_AVAILABLE"},
      {{{"error", R"({"error":"Reihenfolge oder Abstand ungültig: 20/1, 6/10, 3/19, 11/14","camera":1})"}},
       "Reihenfolge oder Abstand ungültig: 20/1, 6/10, 3/19, 11/14"},
      {{{"error", "{no json"}}, "{no json"},
      {{{"error", R"({"reason":"X"})"}}, R"({"reason":"X"})"},
      {{{"error", 7}}, R"(Runtime: {"error":7})"},
      {{{"error", "BAD"}, {"x", 1}}, R"(Runtime: {"error":"BAD","x":1})"},
  };
  // One step per case and in the same order, so the nth call in the loop below gets the nth reply.
  json steps = json::array();
  for (const Case& c : cases) steps.push_back({{"reply", c.reply}});
  load({{"runtime", {{"a", steps}}}, {"engine", {{"a", {{{"reply", cases[1].reply}}}}}}});
  for (const Case& c : cases) {
    // Adds the reply to the message of any failure in this pass, since the cases have no names.
    SCOPED_TRACE(c.reply.dump());
    Result<Json> reply = runtime_->call({{"command", "a"}});
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().full(), c.runtime_error);
  }
  // The engine has to unwrap the nested text by the same rule as the runtime.
  EXPECT_EQ(engine_->call({{"command", "a"}}, {}).error().full(), "IMAGE_NOT_AVAILABLE");
}

TEST_F(NativeCalls, CameraListIsReturnedWhateverItsStatus) {
  // The document has an "error" key and a status other than "OK", yet the call succeeds: for the
  // camera list, the caller has to look at the status. Camera modes are stricter, as the next test
  // shows.
  load({{"enumerate", {{"status", "UNKNOWN"}, {"devices", json::array()}, {"error", "E"}}}});
  Result<Json> list = enumerate_cameras(*engine_);
  ASSERT_TRUE(list.ok());
  EXPECT_EQ((*list)["status"], "UNKNOWN");
}

TEST(NativeCameraLists, NullListsAndModesThatAreNotOk) {
  struct Case {
    json script;
    std::string expected;  // empty: the modes document comes back
  };
  // Only the exact status "OK" passes; "ok" in lower case is an error. The library's error is
  // appended as JSON, so a text keeps its quotes, an object keeps its form and a missing one reads
  // null.
  const Case cases[] = {
      {{{"modes", {{"status", "OK"}, {"modes", {1}}}}}, ""},
      {{{"modes", {{"status", "UNKNOWN"}, {"modes", json::array()}, {"error", "busy"}}}},
       R"(Kameraformate konnten nicht gelesen werden: "busy")"},
      {{{"modes", {{"status", "UNKNOWN"}, {"modes", json::array()}}}},
       "Kameraformate konnten nicht gelesen werden: null"},
      {{{"modes", {{"status", "ok"}, {"error", {{"code", 5}}}}}},
       R"(Kameraformate konnten nicht gelesen werden: {"code":5})"},
      {{{"modes_null", true}}, "NULL_CAMERA_MODES"},
  };
  for (const Case& c : cases) {
    StandinLibrary lib(c.script);
    Result<NativeEngine> engine = NativeEngine::load(lib.path());
    ASSERT_TRUE(engine.ok());
    Result<Json> modes = camera_modes(*engine, 2);
    if (c.expected.empty()) {
      ASSERT_TRUE(modes.ok()) << modes.error().full();
      EXPECT_EQ(*modes, c.script["modes"]);
      // The camera index must arrive at the library unchanged.
      EXPECT_EQ(lib.calls_of("orv_capture_modes")[0]["device"], 2);
    } else {
      ASSERT_FALSE(modes.ok());
      EXPECT_EQ(modes.error().full(), c.expected);
    }
  }
  // A null list has a text of its own, distinct from that for null modes.
  StandinLibrary lib(json{{"enumerate_null", true}});
  Result<NativeEngine> engine = NativeEngine::load(lib.path());
  ASSERT_TRUE(engine.ok());
  EXPECT_EQ(enumerate_cameras(*engine).error().full(), "NULL_CAMERA_LIST");
}

FrameFacts facts() {
  FrameFacts f;
  f.frame_number = 12;
  f.width = 1280;
  f.height = 720;
  f.capture_time = 3.5;
  // Ascending values make a swapped or transposed element visible when compared with numbers(9).
  f.board_to_image = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  return f;
}

// Gives the array 1, 2, ... up to count, used both as lens input and as the expected arguments.
json numbers(int count) {
  json out = json::array();
  for (int i = 0; i < count; ++i) out.push_back(i + 1);
  return out;
}

TEST(NativeFrames, I420ArgumentsLensAndResults) {
  struct Case {
    std::string name;
    json script;
    // Validated together with the output width: camera 3 gives the same error as a bad size.
    std::uint32_t camera = 0;
    std::uint32_t output = 320;
    bool warped = true;
    std::optional<json> model;
    std::string error;  // empty: no error
    // False stands for a call that succeeds without a frame, which is not an error.
    bool frame = true;
  };
  // The first seven cases fail on their arguments. After that the library's result decides: -6
  // means that another frame is the latest and gives an empty result, while other negative codes
  // are errors. A positive count must fit the reported size: 321 * 320 * 3 / 2 = 154080 agrees but
  // the width is odd, 1000 does not agree, and 2048 * 2048 * 3 / 2 = 6291456 agrees but exceeds
  // the buffer of 4194304 bytes.
  const Case cases[] = {
      {"width 161", {}, 0, 161, true, std::nullopt, "INVALID_RTC_SIZE"},
      {"width 962", {}, 0, 962, true, std::nullopt, "INVALID_RTC_SIZE"},
      {"width 158", {}, 0, 158, true, std::nullopt, "INVALID_RTC_SIZE"},
      {"camera 3", {}, 3, 320, true, std::nullopt, "INVALID_RTC_SIZE"},
      {"K of 8", {}, 0, 320, true, json{{"K", numbers(8)}, {"dist", numbers(5)}}, "Invalid lens intrinsics"},
      {"K text", {}, 0, 320, true, json{{"K", {1, 2, 3, 4, "5", 6, 7, 8, 9}}, {"dist", numbers(5)}}, "Invalid lens intrinsics"},
      {"dist of 4", {}, 0, 320, true, json{{"K", numbers(9)}, {"dist", numbers(4)}}, "Invalid distortion"},
      {"not the latest frame", {{"i420", {{"result", -6}}}}, 0, 320, true, std::nullopt, "", false},
      {"odd width", {{"i420", {{"result", 321 * 320 * 3 / 2}, {"width", 321}}}}, 0, 320, true, std::nullopt,
       "RTC_FRAME_FAILED: 154080"},
      {"wrong count", {{"i420", {{"result", 1000}}}}, 0, 320, true, std::nullopt, "RTC_FRAME_FAILED: 1000"},
      {"other failure", {{"i420", {{"result", -4}}}}, 0, 320, true, std::nullopt, "RTC_FRAME_FAILED: -4"},
      {"too big", {{"i420", {{"result", 2048 * 2048 * 3 / 2}, {"width", 2048}, {"height", 2048}}}}, 0, 960, true,
       std::nullopt, "RTC_FRAME_FAILED: 6291456"},
      {"ok", {}, 2, 960, true, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    StandinLibrary lib(c.script);
    Result<NativeEngine> engine = NativeEngine::load(lib.path());
    ASSERT_TRUE(engine.ok());
    FrameFacts f = facts();
    f.camera_model = c.model;
    auto frame = capture_i420_lens(*engine, c.camera, f, c.warped, c.output);
    if (!c.error.empty()) {
      ASSERT_FALSE(frame.ok()) << c.name;
      EXPECT_EQ(frame.error().full(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(frame.ok()) << c.name << ": " << frame.error().full();
    EXPECT_EQ(frame->has_value(), c.frame) << c.name;
    if (c.frame) {
      // The size comes from the library's reply and not from the requested width, which is 960 in
      // this case.
      EXPECT_EQ((*frame)->width, 320u);
      EXPECT_EQ((*frame)->height, 320u);
      EXPECT_EQ((*frame)->bytes.size(), 320u * 320 * 3 / 2);
      // Only the "ok" case gets here, so the expected arguments are written out as its constants.
      // The radius of 225 and the buffer length are supplied by the binding, as the caller passes
      // neither.
      const json call = lib.calls_of("orv_capture_i420_lens").at(0);
      EXPECT_EQ(call["camera"], 2);
      EXPECT_EQ(call["frame"], 12);
      EXPECT_EQ(call["time"], 3.5);
      EXPECT_EQ(call["radius"], 225.0);
      EXPECT_EQ(call["output"], 960);
      EXPECT_EQ(call["length"], 4 * 1024 * 1024);
      EXPECT_EQ(call["board_to_image"], numbers(9));
    }
  }
}

TEST(NativeFrames, I420LensOnlyWhenWarpedAndTheFirstNineAndFiveNumbers) {
  StandinLibrary lib(json::object());
  Result<NativeEngine> engine = NativeEngine::load(lib.path());
  ASSERT_TRUE(engine.ok());
  FrameFacts f = facts();
  // Surplus numbers are ignored: the tenth K value is dropped, and the text at the sixth place of
  // dist is never looked at. The same kind of text among the first nine K values is refused in the
  // test above.
  f.camera_model = json{{"K", numbers(10)}, {"dist", {1, 2, 3, 4, 5.5, "x"}}};
  ASSERT_TRUE(capture_i420_lens(*engine, 0, f, true, 320).ok());
  ASSERT_TRUE(capture_i420_lens(*engine, 0, f, false, 320).ok());
  const auto calls = lib.calls_of("orv_capture_i420_lens");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["K"], numbers(9));
  EXPECT_EQ(calls[0]["dist"], json({1, 2, 3, 4, 5.5}));
  // Without warping neither the homography nor the lens is passed, although the frame has both.
  EXPECT_TRUE(calls[1]["board_to_image"].is_null());
  EXPECT_TRUE(calls[1]["K"].is_null());
  EXPECT_TRUE(calls[1]["dist"].is_null());
}

TEST(NativeFrames, JpegArgumentsAndResults) {
  struct Case {
    std::string name;
    json script;
    std::uint32_t camera = 1;
    FrameFacts frame = facts();
    std::string error;
    bool has_frame = true;
  };
  FrameFacts zero_number = facts();
  zero_number.frame_number = 0;
  FrameFacts wide = facts();
  wide.width = 4097;
  FrameFacts tall = facts();
  tall.height = 3073;
  FrameFacts bad_model = facts();
  bad_model.camera_model = json{{"K", numbers(9)}, {"dist", "none"}};
  // The first five cases are refused for their arguments. A result of 0 is a failure, since no
  // picture has zero bytes. A result of 4194304 fills the buffer exactly and is accepted; one byte
  // more cannot have fitted and is an error.
  const Case cases[] = {
      {"camera 3", {}, 3, facts(), "INVALID_MEDIA_FRAME"},
      {"frame 0", {}, 1, zero_number, "INVALID_MEDIA_FRAME"},
      {"width 4097", {}, 1, wide, "INVALID_MEDIA_FRAME"},
      {"height 3073", {}, 1, tall, "INVALID_MEDIA_FRAME"},
      {"bad model", {}, 1, bad_model, "Invalid distortion"},
      {"not the latest", {{"jpeg", {{"result", -6}}}}, 1, facts(), "", false},
      {"zero bytes", {{"jpeg", {{"result", 0}}}}, 1, facts(), "MEDIA_ENCODE_FAILED: 0"},
      {"beyond the buffer", {{"jpeg", {{"result", 4 * 1024 * 1024 + 1}}}}, 1, facts(), "MEDIA_ENCODE_FAILED: 4194305"},
      {"ok", {{"jpeg", {{"result", 4 * 1024 * 1024}}}}, 1, facts(), ""},
  };
  for (const Case& c : cases) {
    StandinLibrary lib(c.script);
    Result<NativeEngine> engine = NativeEngine::load(lib.path());
    ASSERT_TRUE(engine.ok());
    auto jpeg = capture_jpeg_lens(*engine, c.camera, c.frame, true, 300.0);
    if (!c.error.empty()) {
      ASSERT_FALSE(jpeg.ok()) << c.name;
      EXPECT_EQ(jpeg.error().full(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(jpeg.ok()) << c.name;
    EXPECT_EQ(jpeg->has_value(), c.has_frame) << c.name;
    if (c.has_frame) {
      // The result is cut to the count that the library returned, here the full buffer.
      EXPECT_EQ((*jpeg)->bytes.size(), 4u * 1024 * 1024);
    }
    // Reached with and without a frame: the library is asked in both cases and must get the same
    // arguments.
    const json call = lib.calls_of("orv_capture_jpeg_lens").at(0);
    EXPECT_EQ(call["radius"], 300.0);
    EXPECT_EQ(call["board_to_image"], numbers(9));
    // These frames have no camera model, so the lens stays null even though the picture is warped.
    EXPECT_TRUE(call["K"].is_null());
  }
}

// A raw picture passes neither homography nor lens, even when the frame has a camera model; a
// warped one passes both.
TEST(NativeFrames, RawJpegWithoutHomographyOrLens) {
  StandinLibrary lib(json::object());
  Result<NativeEngine> engine = NativeEngine::load(lib.path());
  ASSERT_TRUE(engine.ok());
  FrameFacts f = facts();
  f.camera_model = json{{"K", numbers(9)}, {"dist", numbers(5)}};
  auto raw = capture_jpeg_lens(*engine, 2, f, false, 255.0);
  ASSERT_TRUE(raw.ok() && raw->has_value());
  // FF D8 are the two bytes that open every JPEG file.
  EXPECT_EQ((*raw)->bytes[0], 0xFF);
  EXPECT_EQ((*raw)->bytes[1], 0xD8);
  ASSERT_TRUE(capture_jpeg_lens(*engine, 2, f, true, 255.0).ok());
  const auto calls = lib.calls_of("orv_capture_jpeg_lens");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0]["board_to_image"].is_null());
  EXPECT_TRUE(calls[0]["K"].is_null());
  EXPECT_TRUE(calls[0]["dist"].is_null());
  EXPECT_EQ(calls[1]["board_to_image"], numbers(9));
  EXPECT_EQ(calls[1]["K"], numbers(9));
  EXPECT_EQ(calls[1]["dist"], numbers(5));
}

TEST(NativePreviews, SizesExportsAndCodes) {
  struct Case {
    std::string name;
    json script;
    // Selects the function under test and, for 0 and 1, the flag that tells the plain export from
    // the full one.
    int kind;  // 0 plain, 1 full, 2 board, 3 scaled
    std::uint32_t width;
    std::uint32_t height;
    std::string error;
    // Empty for sizes that are refused before the library is called.
    std::string export_name;
  };
  // Board sizes from 120 to 720 are accepted with both ends included, since 119 and 721 are
  // refused. Scaled previews go up to 1280 x 960. The stale case passes the size check and fails
  // on the library's code -2. The height of 0 in the board cases is unused, as a board picture is
  // square.
  const Case cases[] = {
      {"board 119", {}, 2, 119, 0, "INVALID_PREVIEW_SIZE", ""},
      {"board 721", {}, 2, 721, 0, "INVALID_PREVIEW_SIZE", ""},
      {"plain 4097", {}, 0, 4097, 10, "INVALID_PREVIEW_SIZE", ""},
      {"full height 0", {}, 1, 10, 0, "INVALID_PREVIEW_SIZE", ""},
      {"scaled 1281", {}, 3, 1281, 10, "INVALID_PREVIEW_SIZE", ""},
      {"scaled height 961", {}, 3, 10, 961, "INVALID_PREVIEW_SIZE", ""},
      {"stale", {{"previews", {{"orv_runtime_board_preview", -2}}}}, 2, 120, 0, "PREVIEW_NOT_READY",
       "orv_runtime_board_preview"},
      {"plain", {}, 0, 320, 180, "", "orv_runtime_preview"},
      {"full", {}, 1, 1280, 720, "", "orv_runtime_full_preview"},
      {"board", {}, 2, 720, 0, "", "orv_runtime_board_preview"},
      {"scaled", {}, 3, 1280, 960, "", "orv_runtime_scaled_preview"},
  };
  for (const Case& c : cases) {
    StandinLibrary lib(c.script);
    Result<NativeRuntime> runtime = NativeRuntime::load(lib.path());
    ASSERT_TRUE(runtime.ok());
    Result<Bytes> pixels = c.kind == 2   ? runtime_board_preview(*runtime, 1, c.width)
                           : c.kind == 3 ? runtime_scaled_preview(*runtime, 1, c.width, c.height)
                                         : runtime_full_preview(*runtime, 1, c.width, c.height, c.kind == 1);
    // Three bytes per pixel, with the width taken twice for a board: 720 * 720 * 3 = 1555200.
    const std::size_t length = std::size_t{c.width} * (c.kind == 2 ? c.width : c.height) * 3;
    if (!c.error.empty()) {
      ASSERT_FALSE(pixels.ok()) << c.name;
      EXPECT_EQ(pixels.error().full(), c.error) << c.name;
    } else {
      ASSERT_TRUE(pixels.ok()) << c.name;
      EXPECT_EQ(pixels->size(), length) << c.name;
      // The scripted library fills its output with 7, so counting them shows that it wrote the
      // whole buffer and nothing was left at its initial value.
      EXPECT_EQ(std::count(pixels->begin(), pixels->end(), 7), static_cast<long>(length)) << c.name;
    }
    const auto calls = lib.calls_of(c.export_name);
    // The stale case does not stop here: its call reached the library, so its arguments are
    // checked like those of a success.
    if (c.export_name.empty()) continue;
    ASSERT_EQ(calls.size(), 1u) << c.name;
    EXPECT_EQ(calls[0]["length"], length) << c.name;
    EXPECT_EQ(calls[0]["camera"], 1) << c.name;
  }
}

}  // namespace
}  // namespace orv::native
