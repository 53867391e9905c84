/*
 * Checks how a stored camera key is resolved in stages: from key to matching records, from there
 * to one index, and from the index to the device text. The first three tests take USB ids from a
 * map wrapped in a lookup function, so they need no file system. The last test builds a small tree
 * of id files and symlinks in a temporary folder, reads ids from it, and then hands that same
 * reader to the key matcher as its lookup.
 */
#include "migration/device_keys.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <map>

namespace orv::migration {
namespace {

namespace fs = std::filesystem;
using orv::testing::TempFolder;

// USB ids by device path, as sysfs would report them.
UsbIdLookup fake_usb(std::map<std::string, platform::UsbIds> ids) {
  // The lambda owns the moved map, so the lookup stays valid after the caller's argument is gone.
  return [ids = std::move(ids)](std::string_view path) -> std::optional<platform::UsbIds> {
    auto it = ids.find(std::string(path));
    if (it == ids.end()) return std::nullopt;
    return it->second;
  };
}

// The records are built to collide: 0 and 1 share a name, 4 and 5 share name and path, 2 has only
// a moniker, and 3 carries the ids inside its path text. Each dshow_index equals the position in
// the array.
const Json kDevices = Json::array({
    {{"dshow_index", 0}, {"name", "HD Webcam"}, {"device_path", "/dev/v4l/by-path/pci-0000:00:14.0-usb-0:1:1.0-video-index0"}},
    {{"dshow_index", 1}, {"name", "HD Webcam"}, {"device_path", "/dev/v4l/by-path/pci-0000:00:14.0-usb-0:2:1.0-video-index0"}},
    {{"dshow_index", 2}, {"name", "Cam"}, {"moniker", "@device:pnp:\\\\?\\usb#vid_046d&pid_0825#5&1"}},
    {{"dshow_index", 3}, {"name", "Other"}, {"device_path", "\\\\?\\USB#VID_046D&PID_0825#7&2"}},
    {{"dshow_index", 4}, {"name", "Twin"}, {"device_path", "/same"}},
    {{"dshow_index", 5}, {"name", "Twin"}, {"device_path", "/same"}},
});

TEST(DeviceKeys, WhichRecordsAKeyNames) {
  // Only records 0 and 1 get ids from the lookup. Record 3 has the pair 046d and 0825 in its path
  // instead, which is why one "usb=" key finds both 1 and 3.
  const UsbIdLookup usb = fake_usb({{kDevices[0]["device_path"].get<std::string>(), {"0c45", "6366"}},
                                     {kDevices[1]["device_path"].get<std::string>(), {"046d", "0825"}}});
  struct Case {
    std::string key;
    // Compared as a vector, so the order of the list counts as well; empty means that no record
    // matches.
    std::vector<int> matches;
  };
  // A path is compared whole and without regard to case, while the prefix "path=" itself must be
  // lower case. An "index | name" key has to agree exactly: "2 | cam" and "01 | HD Webcam" find
  // nothing.
  const Case cases[] = {
      {"path=/DEV/V4L/BY-PATH/PCI-0000:00:14.0-USB-0:1:1.0-VIDEO-INDEX0", {0}},
      {"path=/dev/v4l/by-path/pci-0000:00:14.0-usb-0:1:1.0-video-index", {}},
      {"path=@device:pnp:\\\\?\\usb#vid_046d&pid_0825#5&1", {2}},
      {"path=/same", {4, 5}},
      {"PATH=/same", {}},
      // A Linux camera by its sysfs ids (a replug into another port keeps them), and a path of
      // the earlier layout carrying "vid_"/"pid_"; the moniker never counts for "usb=".
      {"usb=0C45:6366", {0}},
      {"usb=046D:0825", {1, 3}},
      {"usb=046d", {}},
      {"usb=046d:0825:1", {}},
      {"usb=dead:beef", {}},
      {"2 | Cam", {2}},
      {"2 | cam", {}},
      {"1 | HD Webcam", {1}},
      {"01 | HD Webcam", {}},
      {"HD Webcam", {}},
  };
  for (const Case& c : cases) {
    std::vector<int> got;
    for (const Json& record : find_device_by_key(c.key, kDevices, usb)) got.push_back(record["dshow_index"]);
    EXPECT_EQ(got, c.matches) << c.key;
  }
}

TEST(DeviceKeys, MatchingAStoredKeyToOneCamera) {
  // The matcher takes the whole list document with its "devices" key, not the bare array that
  // find_device_by_key gets.
  const Json list = {{"devices", kDevices}};
  const UsbIdLookup usb = fake_usb({});
  struct Case {
    Json key;
    Json list;
    // The index as text when ok is true, otherwise the error text.
    std::string expected;
    bool ok;
  };
  // Two matches are refused with the same message as none, so a key never silently picks the first
  // of two equal cameras. The last case finds its camera, but an index given as the text "3"
  // counts as missing.
  const Case cases[] = {
      {"2 | Cam", list, "2", true},
      {"path=/same", list, "Gespeicherte Kamera fehlt oder ist nicht eindeutig: path=/same", false},
      {"path=/nowhere", list, "Gespeicherte Kamera fehlt oder ist nicht eindeutig: path=/nowhere", false},
      {7, list, "Ungültige Kamerazuordnung", false},
      {"2 | Cam", Json::object(), "Kameraliste fehlt", false},
      {"path=/x", {{"devices", {{{"device_path", "/x"}, {"dshow_index", "3"}}}}}, "Kameraindex fehlt", false},
  };
  for (const Case& c : cases) {
    auto index = match_saved_devices(c.key, c.list, usb);
    ASSERT_EQ(index.ok(), c.ok) << c.key;
    EXPECT_EQ(c.ok ? *index : index.error().text(), c.expected);
  }
}

TEST(DeviceKeys, DeviceTextsForTheRuntime) {
  const Json list = {{"devices", Json::array({
                                     {{"dshow_index", 0}, {"name", "A"}, {"device_path", "/dev/v4l/by-path/a"}},
                                     {{"dshow_index", 1}, {"name", "B"}, {"device_path", "/x|y"}},
                                     {{"dshow_index", 2}, {"name", "C"}, {"device_path", ""}},
                                     {{"dshow_index", 3}, {"name", "D"}, {"moniker", "m"}},
                                 })}};
  const UsbIdLookup usb = fake_usb({});
  struct Case {
    const char* key;
    const char* text;
  };
  // The text is the index, a "|" and the path. A path that itself contains "|", an empty path and
  // a record with only a moniker each give the index alone.
  const Case cases[] = {{"0 | A", "0|/dev/v4l/by-path/a"}, {"1 | B", "1"}, {"2 | C", "2"}, {"path=m", "3"}};
  for (const Case& c : cases) {
    auto text = device_by_index(c.key, list, usb);
    ASSERT_TRUE(text.ok()) << c.key;
    EXPECT_EQ(*text, c.text);
  }
  EXPECT_EQ(device_by_index("9 | Z", list, usb).error().text(),
            "Gespeicherte Kamera fehlt oder ist nicht eindeutig: 9 | Z");
}

// The sysfs reading itself, on a fake tree shaped like the kernel's: the by-path link names the
// node, the node's "device" is the USB interface, whose parent carries the ids.
TEST(UsbIds, ReadFromSysfs) {
  TempFolder temp;
  const fs::path node = temp.write(temp / "dev" / "video2", "");
  fs::create_directories(temp / "dev" / "v4l" / "by-path");
  const fs::path by_path = temp / "dev" / "v4l" / "by-path" / "pci-0000:00:14.0-usb-0:3:1.0-video-index0";
  fs::create_symlink(node, by_path);
  const fs::path usb_device = temp / "sys" / "devices" / "pci0000:00" / "usb1" / "1-3";
  // Upper case and the line break are deliberate input: the ids are expected back as "046d" and
  // "0825", lower-cased and trimmed.
  temp.write(usb_device / "idVendor", "046D\n");
  temp.write(usb_device / "idProduct", "0825\n");
  fs::create_directories(usb_device / "1-3:1.0");
  fs::create_directories(temp / "sys" / "class" / "video4linux" / "video2");
  // The parent has to be taken from the link's target. Going up from the link itself would end in
  // "video2", which holds no id files.
  fs::create_directory_symlink(usb_device / "1-3:1.0", temp / "sys" / "class" / "video4linux" / "video2" / "device");

  auto ids = platform::usb_ids_of_device(by_path.string(), temp / "sys");
  ASSERT_TRUE(ids.has_value());
  EXPECT_EQ(ids->vendor, "046d");
  EXPECT_EQ(ids->product, "0825");
  // The node's own path must work as well as the by-path link to it.
  EXPECT_EQ(platform::usb_ids_of_device(node.string(), temp / "sys")->product, "0825");

  // Not a video node, a node without sysfs entry, a camera on another bus.
  const fs::path clip = temp.write(temp / "clips" / "cam1.avi", "");
  EXPECT_FALSE(platform::usb_ids_of_device(clip.string(), temp / "sys").has_value());
  const fs::path lonely = temp.write(temp / "dev" / "video9", "");
  EXPECT_FALSE(platform::usb_ids_of_device(lonely.string(), temp / "sys").has_value());
  fs::create_directories(temp / "sys" / "devices" / "platform" / "csi");
  temp.write(temp / "dev" / "video3", "");
  fs::create_directories(temp / "sys" / "class" / "video4linux" / "video3");
  // This "device" link resolves, but neither "csi" nor its parent has id files, so the result is
  // empty.
  fs::create_directory_symlink(temp / "sys" / "devices" / "platform" / "csi",
                               temp / "sys" / "class" / "video4linux" / "video3" / "device");
  EXPECT_FALSE(platform::usb_ids_of_device((temp / "dev" / "video3").string(), temp / "sys").has_value());
  EXPECT_FALSE(platform::usb_ids_of_device("", temp / "sys").has_value());

  // The key matcher with this sysfs: the camera is found by "usb=" whatever its port.
  const Json list = {{"devices", {{{"dshow_index", 0}, {"name", "C"}, {"device_path", by_path.string()}}}}};
  const UsbIdLookup usb = [&](std::string_view path) { return platform::usb_ids_of_device(path, temp / "sys"); };
  EXPECT_EQ(*match_saved_devices("usb=046d:0825", list, usb), "0");
}

}  // namespace
}  // namespace orv::migration
