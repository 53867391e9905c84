/*
 * Exercises the step from three cameras' JSON reports to one chosen mode, and the checks on the
 * cameras themselves, without any hardware. A mode list passes from modes_for_three_cameras
 * through preferred_resolution_modes and selectable_modes, and the drop-down helpers then turn a
 * resolution and a rate into an index into a list. The later tests cover device keys, the three
 * slots and the pixel format. Nothing is shared between tests but small builders and describe,
 * which flattens a list to text so that a mismatch prints legibly and the order is compared too.
 */
#include "camera_setup/modes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::camera_setup {
namespace {

Json report(const std::vector<Json>& modes) { return {{"modes", modes}}; }
Json mode(int width, int height, const char* fourcc, Json fps_max = 30) {
  return {{"width", width}, {"height", height}, {"fourcc", fourcc}, {"fps_max", fps_max}};
}

// "WxH fourcc fps" of each entry, with "?" for an unverified one.
std::vector<std::string> describe(const ModeList& list) {
  std::vector<std::string> out;
  for (const Json& m : list) {
    // The four members are read without a check, so describe suits only lists whose entries have
    // them all with the right types. The "?" depends on mode_verified being present, whatever its
    // value; a test that cares about the value has to compare it itself.
    out.push_back(std::to_string(m["width"].get<int>()) + "x" + std::to_string(m["height"].get<int>()) +
                  " " + m["fourcc"].get<std::string>() + " " + std::to_string(m["fps"].get<int>()) +
                  (m.contains("mode_verified") ? "?" : ""));
  }
  return out;
}

TEST(CameraModes, CommonModesOfThreeCameras) {
  struct Case {
    const char* name;
    std::vector<Json> reports;
    std::vector<std::string> expected;
  };
  const Json hd = mode(1280, 720, "MJPG");
  // Each shared mode becomes three entries, at 20, 25 and 30 fps, and the expected order is
  // resolution, then format, then rate. In the first row 1920x1080 comes as MJPG, YUY2 and MJPG:
  // no format is common but the size is, so it is offered as AUTO. In the slow row camera 1 loses
  // 640x480 at 15 and 800x600 at 19.4, so neither size is common any more, not even as AUTO. The
  // 19.5 entry stays and still yields all three rates, 30 included.
  const Case cases[] = {
      {"a format common to all, and a resolution common only across formats",
       {report({hd, mode(1920, 1080, "MJPG")}), report({hd, mode(1920, 1080, "YUY2")}),
        report({hd, mode(1920, 1080, "MJPG")})},
       {"1280x720 MJPG 20", "1280x720 MJPG 25", "1280x720 MJPG 30", "1920x1080 AUTO 20",
        "1920x1080 AUTO 25", "1920x1080 AUTO 30"}},
      {"a mode reported twice is offered once",
       {report({hd, hd}), report({hd}), report({hd})},
       {"1280x720 MJPG 20", "1280x720 MJPG 25", "1280x720 MJPG 30"}},
      {"formats sort by rank, never AUTO where a format is common",
       {report({mode(1280, 720, "RGB4"), hd}), report({hd, mode(1280, 720, "RGB4")}),
        report({mode(1280, 720, "RGB4"), hd})},
       {"1280x720 MJPG 20", "1280x720 MJPG 25", "1280x720 MJPG 30", "1280x720 RGB4 20",
        "1280x720 RGB4 25", "1280x720 RGB4 30"}},
      {"size limits: 4096x3072 qualifies, one step beyond does not",
       {report({mode(4096, 3072, "MJPG"), mode(4098, 3072, "MJPG"), mode(4096, 3074, "MJPG"),
                mode(639, 480, "MJPG"), mode(641, 480, "MJPG")}),
        report({mode(4096, 3072, "MJPG"), mode(4098, 3072, "MJPG"), mode(639, 480, "MJPG")}),
        report({mode(4096, 3072, "MJPG"), mode(641, 480, "MJPG"), mode(4096, 3074, "MJPG")})},
       {"4096x3072 MJPG 20", "4096x3072 MJPG 25", "4096x3072 MJPG 30"}},
      {"slow modes are dropped before matching; a text fps_max stays",
       {report({mode(640, 480, "MJPG", 15), mode(800, 600, "MJPG", 19.4),
                mode(1280, 720, "MJPG", 19.5), mode(1920, 1080, "MJPG", "30")}),
        report({mode(640, 480, "MJPG"), mode(800, 600, "MJPG"), hd, mode(1920, 1080, "MJPG")}),
        report({mode(640, 480, "MJPG"), mode(800, 600, "MJPG"), hd, mode(1920, 1080, "MJPG")})},
       {"1280x720 MJPG 20", "1280x720 MJPG 25", "1280x720 MJPG 30", "1920x1080 MJPG 20",
        "1920x1080 MJPG 25", "1920x1080 MJPG 30"}},
      {"an unknown format qualifies nowhere",
       {report({mode(1280, 720, "H264")}), report({mode(1280, 720, "H264")}),
        report({mode(1280, 720, "H264")})},
       {}},
  };
  for (const Case& c : cases) {
    const ThreeCameraModes got = modes_for_three_cameras(c.reports);
    EXPECT_EQ(describe(got.modes), c.expected) << c.name;
    // This holds for the H264 row as well: each camera did report a mode, so an empty result there
    // is a definite answer and not a missing one.
    EXPECT_FALSE(got.unconfirmed) << c.name;
  }
}

TEST(CameraModes, CamerasWithoutModesLeaveTheListUnconfirmed) {
  // An empty array and, for camera 3 below, an object with no modes member must both count as a
  // camera that reported nothing.
  const Json none = {{"modes", Json::array()}};
  // Only camera 2 reports: its own modes, never AUTO, every entry unverified.
  const ThreeCameraModes one = modes_for_three_cameras(
      {none, report({mode(1280, 720, "YUY2"), mode(640, 480, "NV12")}), Json::object()});
  EXPECT_TRUE(one.unconfirmed);
  // The camera names 1280x720 first, yet 640x480 leads the result, so a single camera's modes are
  // sorted like those of three.
  EXPECT_EQ(describe(one.modes),
            (std::vector<std::string>{"640x480 NV12 20?", "640x480 NV12 25?", "640x480 NV12 30?",
                                      "1280x720 YUY2 20?", "1280x720 YUY2 25?", "1280x720 YUY2 30?"}));
  // describe shows only that the member exists; the value has to be checked here.
  for (const Json& m : one.modes) EXPECT_EQ(m["mode_verified"], false);

  // None reports: the twelve fallback modes; preferred 1280x720 and the offered rates leave three.
  const ThreeCameraModes nothing = modes_for_three_cameras({none, none, none});
  EXPECT_TRUE(nothing.unconfirmed);
  ASSERT_EQ(nothing.modes.size(), 12u);
  EXPECT_EQ(nothing.modes, fallback_modes());
  // The two filters run in the order resolution, then rate, format and size. Both keep the
  // unverified mark, so the user's final choice still shows that no camera confirmed it.
  const ModeList offered =
      selectable_modes(preferred_resolution_modes(nothing.modes, {{"width", 1280}, {"height", 720}}));
  EXPECT_EQ(describe(offered), (std::vector<std::string>{"1280x720 MJPG 30?", "1280x720 NV12 30?",
                                                         "1280x720 YUY2 30?"}));

  // Two reports instead of three.
  const ThreeCameraModes two = modes_for_three_cameras({report({mode(1280, 720, "MJPG")}), none});
  // The number of reports is checked before their content. One of these two cameras has no modes,
  // which would set unconfirmed among three reports, but here the result is simply empty.
  EXPECT_TRUE(two.modes.empty());
  EXPECT_FALSE(two.unconfirmed);
  EXPECT_TRUE(mode_list({}).empty());
}

TEST(CameraModes, PreferredResolutionsAndSelectableEntries) {
  const ModeList list = {
      {{"width", 640}, {"height", 480}, {"fps", 30}, {"fourcc", "MJPG"}},
      {{"width", 1280}, {"height", 720}, {"fps", 30}, {"fourcc", "MJPG"}},
      {{"width", 1024}, {"height", 768}, {"fps", 30}, {"fourcc", "MJPG"}},
  };
  // A complete request adds its size to the preferred one and does not replace it: 1280x720 stays
  // beside 1024x768, and 640x480 goes. The list's own order is kept.
  EXPECT_EQ(describe(preferred_resolution_modes(list, {{"width", 1024}, {"height", 768}})),
            (std::vector<std::string>{"1280x720 MJPG 30", "1024x768 MJPG 30"}));
  // A request without a height is ignored as a whole and does not match on width alone, so
  // 1024x768 drops out.
  EXPECT_EQ(describe(preferred_resolution_modes(list, {{"width", 1024}})),
            (std::vector<std::string>{"1280x720 MJPG 30"}));
  // No preferred resolution in the list: unchanged, even with a request.
  const ModeList odd = {list[0], list[2]};
  // The requested 640x480 is in this list, yet 1024x768 stays too. A request therefore never
  // narrows a list by itself; that takes a preferred resolution among the entries.
  EXPECT_EQ(preferred_resolution_modes(odd, {{"width", 640}, {"height", 480}}), odd);

  const ModeList raw = {
      list[1],
      list[1],                                                                      // repeat
      {{"width", 1280}, {"height", 720}, {"fps", 15}, {"fourcc", "MJPG"}},          // rate
      {{"width", 1280}, {"height", 720}, {"fps", 30}, {"fourcc", "mjpg"}},          // format
      {{"width", 1280}, {"height", 720}, {"fps", 30.0}, {"fourcc", "MJPG"}},        // fps type
      {{"width", 4100}, {"height", 720}, {"fps", 30}, {"fourcc", "MJPG"}},          // size
      {{"width", 1280}, {"height", 720}, {"fps", 25}, {"fourcc", "AUTO"}},
      {{"width", 1280}, {"height", 720}, {"fps", 30}, {"fourcc", "MJPG"}, {"mode_verified", false}},
  };
  // Three of the eight entries survive, in input order. The last equals the first but for
  // mode_verified and is kept, so repeats are found by comparing whole entries. 30.0 is refused
  // although it equals 30 in value, because the rate must be stored as an integer, and the format
  // must match in case. AUTO is an accepted format here.
  EXPECT_EQ(describe(selectable_modes(raw)),
            (std::vector<std::string>{"1280x720 MJPG 30", "1280x720 AUTO 25", "1280x720 MJPG 30?"}));
}

TEST(CameraModes, DropDownsMapAChoiceToOneMode) {
  // The last entry stores its width as text. It must be passed over by the lookups below and not
  // read as 1280.
  const ModeList list = {
      {{"width", 1280}, {"height", 720}, {"fps", 20}, {"fourcc", "MJPG"}},
      {{"width", 1920}, {"height", 1080}, {"fps", 20}, {"fourcc", "MJPG"}},
      {{"width", 1280}, {"height", 720}, {"fps", 30}, {"fourcc", "MJPG"}},
      {{"width", 1280}, {"height", 720}, {"fps", 25}, {"fourcc", "NV12"}},
      {{"width", "1280"}, {"height", 720}, {"fps", 25}, {"fourcc", "NV12"}},
  };
  EXPECT_EQ(distinct_resolutions(list),
            (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1280, 720}, {1920, 1080}}));
  // The indices refer to the full list, not to the filtered selection, so the result of
  // pick_mode_by_fps can index the list directly.
  const std::vector<std::size_t> hd = mode_indices_for_resolution(list, 1280, 720);
  EXPECT_EQ(hd, (std::vector<std::size_t>{0, 2, 3}));
  EXPECT_TRUE(mode_indices_for_resolution(list, 800, 600).empty());
  struct Case {
    std::vector<std::size_t> positions;
    std::uint64_t fps;
    std::size_t expected;
  };
  // An exact rate wins: 25 gives index 3 and 20 gives index 0. For 15 there is none, and the 30
  // fps entry at index 2 is taken although 20 would be nearer. With only 20 fps entries and 25
  // wanted, the first position given wins, so {1, 0} yields 1 and not the lower index. No
  // positions yield 0, which is also a real index, so a caller has to test for emptiness first.
  const Case cases[] = {{hd, 25, 3}, {hd, 20, 0}, {hd, 15, 2}, {{0}, 25, 0}, {{}, 30, 0}, {{1, 0}, 25, 1}};
  for (const Case& c : cases) EXPECT_EQ(pick_mode_by_fps(list, c.positions, c.fps), c.expected) << c.fps;
}

TEST(CameraChoice, DeviceKeys) {
  struct Case {
    Json record;
    std::string expected;  // the key, or the error text
    bool ok;
  };
  // The order of preference is device_path, then moniker, then index with name. A device_path that
  // is not text is skipped, not refused, so the second row falls through to its moniker. Both
  // kinds of path get the same "path=" prefix. The index is checked before the name, and a
  // negative one counts as missing.
  const Case cases[] = {
      {{{"device_path", "/dev/v4l/by-path/usb-0:1"}, {"moniker", "v4l2:/dev/video0"}, {"dshow_index", 0}, {"name", "C"}},
       "path=/dev/v4l/by-path/usb-0:1", true},
      {{{"device_path", 7}, {"moniker", "v4l2:/dev/video2"}}, "path=v4l2:/dev/video2", true},
      {{{"dshow_index", 2}, {"name", "USB Camera"}}, "2 | USB Camera", true},
      {{{"dshow_index", -1}, {"name", "USB Camera"}}, "Kameraindex fehlt", false},
      {{{"dshow_index", 2}}, "Kameraname fehlt", false},
  };
  for (const Case& c : cases) {
    auto key = device_key(c.record);
    // This has to stop the test on a mismatch, because the next line reads either the value or the
    // error depending on the expected outcome.
    ASSERT_EQ(key.ok(), c.ok) << c.expected;
    EXPECT_EQ(c.ok ? *key : key.error().text(), c.expected);
  }
}

TEST(CameraChoice, ThreeCamerasCheck) {
  Json list = {{"devices", Json::array()}};
  for (int i = 0; i < 5; ++i) list["devices"].push_back({{"dshow_index", i}, {"name", "cam" + std::to_string(i)}});
  struct Case {
    std::array<std::int32_t, 3> slots;
    const char* error;  // null: accepted
  };
  // Slots count from 1, so {5, 1, 3} selects list positions 4, 0 and 2, in slot order. Zero and
  // negative numbers mean that nothing was chosen, while 7 in a list of five is taken as a sign
  // that the list has changed since.
  const Case cases[] = {
      {{2, 2, 3}, "Jeder Kameraplatz benötigt eine andere Kamera"},
      {{0, 2, 3}, "Bitte drei Kameras auswählen"},
      {{1, 2, -4}, "Bitte drei Kameras auswählen"},
      {{1, 2, 7}, "Kameraliste geändert; bitte aktualisieren"},
      {{5, 1, 3}, nullptr},
  };
  for (const Case& c : cases) {
    auto chosen = check_three_cameras(list, c.slots);
    if (c.error != nullptr) {
      ASSERT_FALSE(chosen.ok());
      EXPECT_EQ(chosen.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(chosen.ok());
    EXPECT_EQ((*chosen)[0]["name"], "cam4");
    EXPECT_EQ((*chosen)[1]["name"], "cam0");
    EXPECT_EQ((*chosen)[2]["name"], "cam2");
  }
  // The slots are valid in themselves, so it is the absent devices member that makes this fail.
  EXPECT_FALSE(check_three_cameras(Json::object(), {1, 2, 3}).ok());
}

TEST(CameraChoice, PixelFormatCheck) {
  EXPECT_TRUE(check_fourcc(Json::object()).ok());
  EXPECT_TRUE(check_fourcc({{"fourcc", nullptr}}).ok());
  EXPECT_TRUE(check_fourcc({{"fourcc", "AUTO"}}).ok());
  // The text is compared exactly, with no change of case and no trimming, and a number gets the
  // same message as an unknown format.
  for (const Json& bad : {Json("mjpg"), Json("H264"), Json(42), Json("MJPG ")}) {
    auto status = check_fourcc({{"fourcc", bad}});
    ASSERT_FALSE(status.ok()) << bad;
    EXPECT_EQ(status.error().text(), kUnsupportedFourcc);
  }
}

}  // namespace
}  // namespace orv::camera_setup
