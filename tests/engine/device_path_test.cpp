/*
 * Checks how device paths are normalised for comparison: ASCII capitals become small letters, and
 * everything from the first "#{" to the end is dropped. One test goes through a table of inputs
 * with exact results, the other compares the results for differently spelled paths.
 */
#include "capture/device_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using orv::capture::normalize_device_path;

TEST(DevicePath, Normalize) {
  struct Case {
    // A std::string carries its length, so the last row can hold a zero byte: six bytes A, 0, B,
    // #, {, x must give the three bytes a, 0, b.
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"/dev/v4l/by-path/pci-0000:00:14.0-usb-0:2:1.0-video-index0",
       "/dev/v4l/by-path/pci-0000:00:14.0-usb-0:2:1.0-video-index0"},
      {"/DEV/V4L/By-Path/USB-0:2", "/dev/v4l/by-path/usb-0:2"},
      {R"(\\?\USB#VID_046D&PID_0825&MI_00#6&1A2B3C4D&0&0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\global)",
       R"(\\?\usb#vid_046d&pid_0825&mi_00#6&1a2b3c4d&0&0000)"},
      {R"(\\?\usb#vid_046d&pid_0825&mi_00#6&1a2b3c4d&0&0000#{e5323777-f976-4f5b-9b55-b94699c46e44}\{bbefb6c7-2fc4-4139-bb8b-a58bba724083})",
       R"(\\?\usb#vid_046d&pid_0825&mi_00#6&1a2b3c4d&0&0000)"},
      {"#{abc}", ""},
      {"A#{B}#{C}", "a"},
      {"A#B{C}", "a#b{c}"},         // '#' and '{' apart do not cut
      {"AZ@[`{az", "az@[`{az"},     // neighbours of the letter ranges are kept
      {"/Videos/Ä-CAM.mp4", "/videos/\xC3\x84-cam.mp4"},  // UTF-8 bytes untouched
      {std::string("A\0B#{x", 6), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_device_path(c.in), c.out) << c.in;
}

TEST(DevicePath, TwoSpellingsOfOneDeviceMeet) {
  const std::string directshow =
      R"(\\?\usb#vid_0c45&pid_6366&mi_00#7&2f3e&0&0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\global)";
  const std::string media_foundation =
      R"(\\?\USB#VID_0C45&PID_6366&MI_00#7&2F3E&0&0000#{E5323777-F976-4F5B-9B55-B94699C46E44}\{BBEFB6C7})";
  EXPECT_EQ(normalize_device_path(directshow), normalize_device_path(media_foundation));
  // Here the last digit before "#{" is 1 instead of 0, and that part must survive the cut.
  EXPECT_NE(normalize_device_path(directshow),
            normalize_device_path(R"(\\?\usb#vid_0c45&pid_6366&mi_00#7&2f3e&0&0001#{65e8773d})"));
}

}  // namespace
