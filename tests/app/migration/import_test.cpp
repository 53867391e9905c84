/*
 * Checks the import of an earlier calibration file into a new folder holding a config document and
 * the reference pictures. A builder makes a valid document, the fixture writes it to a temporary
 * folder and imports it against a fixed list of three cameras, and the tests alter that document
 * and look at the config or the error text. Every run in a test shares one destination folder, so
 * checks that nothing was written must come before the first import that succeeds.
 */
#include "migration/import.h"

#include "camera_setup/native_config.h"
#include "core/ids.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <functional>

namespace orv::migration {
namespace {

namespace fs = std::filesystem;
using orv::testing::TempFolder;

// The first bytes of a PNG file: signature and the IHDR chunk with width and height.
std::string png_header(std::uint32_t width, std::uint32_t height, std::string_view tail = "pixels") {
  // The length is given because the literal contains zero bytes, at the first of which a plain C
  // string would end: 8 bytes of signature, 4 of chunk length and 4 of chunk name make 16.
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (std::uint32_t v : {width, height}) {
    // PNG stores numbers with the high byte first, so 1280 (0x500) becomes 00 00 05 00.
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<char>((v >> shift) & 0xFF));
  }
  // The explicit length again keeps the zero bytes. The tail gives pictures of equal size
  // different bytes and therefore different hashes.
  return png + std::string("\x08\x02\0\0\0", 5) + std::string(tail);
}

const Json kCameraList = {{"devices",
                           {{{"dshow_index", 0}, {"name", "A"}, {"device_path", "/dev/v4l/by-path/a"}},
                            {{"dshow_index", 1}, {"name", "B"}, {"device_path", "/dev/v4l/by-path/b"}},
                            {{"dshow_index", 2}, {"name", "C"}, {"device_path", "/dev/v4l/by-path/c"}}}}};

UsbIdLookup no_usb() {
  // No path has ids, so the keys in these tests are resolved by path or by index and name only.
  return [](std::string_view) { return std::optional<platform::UsbIds>(); };
}

Json camera(std::uint32_t width, std::uint32_t height, const std::string& tail) {
  // The base64 text and the hash come from the same bytes. A test that swaps the picture must
  // renew both, or the hash check fails as well.
  const std::string png = png_header(width, height, tail);
  return {{"image_size", {width, height}},
          {"image_png_base64", core::base64_encode(png)},
          {"image_sha256", core::sha256_hex(png)},
          {"calibration", {{"board_to_image", {{1.5, 0, 640}, {0, 1.5, 360}, {0, 0, 1}}}}}};
}

// The device keys mix three forms and are not in list order: path c, "0 | A" and an upper-case
// path b resolve to the indices 2, 0 and 1.
Json earlier_file() {
  return {{"format", "ORVANECALI"},
          {"version", 1},
          {"preferences", {{"camera_mode", "1280x720@25"}}},
          {"calibration",
           {{"lens_fingerprint", "RAW"},
            {"devices", {"path=/dev/v4l/by-path/c", "0 | A", "path=/DEV/V4L/BY-PATH/B"}},
            {"ring_radii", {{"radii", {6.35, 15.9, 99.0, 107.0, 162.0, 170.0}}}},
            {"cameras", {{"CAM_1", camera(1280, 720, "one")}, {"CAM_2", camera(1280, 720, "two")},
                         {"CAM_3", camera(1280, 720, "three")}}}}}};
}

class Import : public ::testing::Test {
 protected:
  // Puts the prefix in front of the JSON as raw bytes, and keeps the file's path so that a test
  // can hash or import the same file again. Each run overwrites the previous file.
  core::Result<fs::path> run(const Json& doc, const std::string& prefix = "") {
    file = temp.write(temp / "earlier.json", prefix + doc.dump());
    return import_profile(file, destination, kCameraList, no_usb());
  }

  // Must stay declared before the destination, whose initializer uses it; members are initialized
  // in declaration order.
  TempFolder temp;
  // The fixture only names this folder and does not create it, so its existence shows that an
  // import wrote something.
  fs::path destination = temp / "profile" / "calibrations";
  fs::path file;
};

TEST_F(Import, WritesANewCalibrationThatAwaitsReview) {
  // The prefix is the UTF-8 byte order mark. The import has to accept it, and the source hash
  // expected below covers the file with these three bytes.
  auto written = run(earlier_file(), "\xEF\xBB\xBF");
  ASSERT_TRUE(written.ok()) << written.error().full();
  const fs::path folder = written->parent_path();
  EXPECT_EQ(folder.parent_path(), destination);
  const std::string name = folder.filename();
  // Seven characters for "import-" and 36 for the UUID in text form.
  ASSERT_EQ(name.size(), 7u + 36u);
  EXPECT_EQ(name.substr(0, 7), "import-");
  // The version digit opens the third group of a UUID: 8 digits, a hyphen, 4 digits and a hyphen
  // put it at offset 14.
  EXPECT_EQ(name[7 + 14], '4') << "a version-4 UUID";

  const std::string text = TempFolder::read(*written);
  // The config is written indented by two spaces, not as one compact line.
  EXPECT_EQ(text.substr(0, 4), "{\n  ");
  const Json config = Json::parse(text);
  const Json doc = earlier_file();
  // The whole document is compared, so an extra key fails the test just like a missing one. The
  // calibrations, hashes, picture names and device indices all run in the order CAM_1 to CAM_3,
  // and a reader of the config relies on equal positions belonging together.
  const Json expected = {
      {"backend", 700},
      {"calibrations", {doc["calibration"]["cameras"]["CAM_1"]["calibration"]["board_to_image"],
                        doc["calibration"]["cameras"]["CAM_2"]["calibration"]["board_to_image"],
                        doc["calibration"]["cameras"]["CAM_3"]["calibration"]["board_to_image"]}},
      {"device_bindings", doc["calibration"]["devices"]},
      {"devices", {"2", "0", "1"}},
      {"fps", 25},
      {"height", 720},
      {"lens_pipeline", "RAW"},
      {"miss_radius_mm", 300},
      {"reference_review", "REVIEW_REQUIRED"},
      {"reference_sha256", {doc["calibration"]["cameras"]["CAM_1"]["image_sha256"],
                            doc["calibration"]["cameras"]["CAM_2"]["image_sha256"],
                            doc["calibration"]["cameras"]["CAM_3"]["image_sha256"]}},
      {"references", {"CAM_1.png", "CAM_2.png", "CAM_3.png"}},
      {"ring_radii", {6.35, 15.9, 99.0, 107.0, 162.0, 170.0}},
      {"source_sha256", core::sha256_hex(TempFolder::read(file))},
      {"width", 1280},
  };
  EXPECT_EQ(config, expected);
  // The comparison above treats 300 and 300.0 as equal, so the integer type needs its own check.
  EXPECT_TRUE(config["miss_radius_mm"].is_number_integer());
  // The picture is stored with exactly the decoded bytes, not encoded anew.
  EXPECT_EQ(TempFolder::read(folder / "CAM_2.png"), png_header(1280, 720, "two"));

  // A second import of the same file: another folder with the same content.
  auto again = import_profile(file, destination, kCameraList, no_usb());
  ASSERT_TRUE(again.ok());
  EXPECT_NE(again->parent_path(), folder);
  // Equal text means that the config holds nothing that changes per import, such as the folder's
  // name.
  EXPECT_EQ(TempFolder::read(*again), text);
}

TEST_F(Import, FrameRateAndRingRadii) {
  struct Case {
    Json camera_mode;
    Json radii;
    std::uint64_t fps;
    bool default_radii;
  };
  // The number after the first "@" counts: "@+60@30" gives 60, and "@ 15 fps" gives 15 despite the
  // space and the unit. Rates of 240 and 4 fall back to 30 and are not clamped to a limit. Five
  // radii are replaced by the defaults as a whole, whereas six are taken over.
  const Case cases[] = {
      {"1280x720@25", nullptr, 25, true},
      {"1280x720 @ 15 fps", {1, 2, 3, 4, 5}, 15, true},
      {"1280x720@+60@30", {1, 2, 3, 4, 5, 6}, 60, false},
      {"1280x720@240", nullptr, 30, true},
      {"1280x720@4", nullptr, 30, true},
      {"1280x720", nullptr, 30, true},
      {"1280x720@", nullptr, 30, true},
      {"1280x720@abc", nullptr, 30, true},
      {12, nullptr, 30, true},
      {nullptr, nullptr, 30, true},
  };
  for (const Case& c : cases) {
    Json doc = earlier_file();
    doc["preferences"]["camera_mode"] = c.camera_mode;
    doc["calibration"]["ring_radii"] = {{"radii", c.radii}};
    auto written = run(doc);
    ASSERT_TRUE(written.ok()) << written.error().full();
    const Json config = Json::parse(TempFolder::read(*written));
    EXPECT_EQ(config["fps"], c.fps) << c.camera_mode;
    EXPECT_EQ(config["ring_radii"], c.default_radii ? default_ring_radii() : c.radii) << c.camera_mode;
  }
  // Integers and floats of equal value compare equal in the loop above, so the type of the
  // defaults is checked here.
  EXPECT_TRUE(default_ring_radii()[0].is_number_float());
}

TEST_F(Import, RefusedFilesWriteNothing) {
  using Change = std::function<void(Json&)>;
  struct Case {
    const char* error;
    // Applied to a fresh valid document, so a case carries no damage over from the one before.
    Change change;
  };
  // The return type must be spelled out as a reference. Without it the lambda would return a copy,
  // and the changes made through it would be lost.
  auto cam = [](Json& doc, const char* name) -> Json& { return doc["calibration"]["cameras"][name]; };
  auto with_png = [&](const char* name, const std::string& png) {
    // Captures by value because the returned function is called long after the png argument has
    // gone.
    return [=](Json& doc) {
      // The hash is renewed along with the picture, so the case fails on the picture's header and
      // not on its checksum.
      cam(doc, name)["image_png_base64"] = core::base64_encode(png);
      cam(doc, name)["image_sha256"] = core::sha256_hex(png);
    };
  };
  // Types count as much as values: version 1.0 and a width of 1280.0 are refused although they
  // equal the valid integers. "2 | C" names the camera that the first key already finds by its
  // path, hence the duplicate. The picture cut to 23 bytes ends one byte before the height is
  // complete, since signature, chunk head, width and height take 8 + 8 + 8 = 24.
  const Case cases[] = {
      {"Nicht unterstützte Kalibrierdatei", [](Json& d) { d["format"] = "orvanecali"; }},
      {"Nicht unterstützte Kalibrierdatei", [](Json& d) { d["version"] = 1.0; }},
      {"Nicht unterstützte Kalibrierdatei", [](Json& d) { d["version"] = "1"; }},
      {"Nicht unterstützte Kalibrierdatei", [](Json& d) { d.erase("version"); }},
      {"Dieses Profil enthält eine Linsenentzerrung. Der native Import benötigt dafür zusätzlich das "
       "passende Linsenprofil; die Kalibrierung wurde nicht verändert.",
       [](Json& d) { d["calibration"]["lens_fingerprint"] = "OPENCV"; }},
      {"Gespeicherte Kamerazuordnung fehlt", [](Json& d) { d["calibration"]["devices"].erase(2); }},
      // Unknown devices: a key no camera has, a key of the wrong type, two keys for one camera.
      {"Gespeicherte Kamera fehlt oder ist nicht eindeutig: path=/dev/v4l/by-path/z",
       [](Json& d) { d["calibration"]["devices"][1] = "path=/dev/v4l/by-path/z"; }},
      {"Ungültige Kamerazuordnung", [](Json& d) { d["calibration"]["devices"][0] = 3; }},
      {"Kameras müssen eindeutig zugeordnet sein", [](Json& d) { d["calibration"]["devices"][1] = "2 | C"; }},
      {"Bildgröße fehlt", [&](Json& d) { cam(d, "CAM_1")["image_size"] = {1280}; }},
      {"Bildbreite fehlt", [&](Json& d) { cam(d, "CAM_1")["image_size"] = {1280.0, 720}; }},
      {"Bildhöhe fehlt", [&](Json& d) { cam(d, "CAM_1")["image_size"] = {1280, -720}; }},
      {"Bildgröße wird nicht unterstützt", [&](Json& d) { cam(d, "CAM_1")["image_size"] = {1282, 720}; }},
      {"Bildgröße wird nicht unterstützt", [&](Json& d) { cam(d, "CAM_1")["image_size"] = {4100, 720}; }},
      {"Unterschiedliche Kameraauflösungen", [&](Json& d) { cam(d, "CAM_2") = camera(640, 480, "x"); }},
      {"Referenzbild fehlt", [&](Json& d) { cam(d, "CAM_3").erase("image_png_base64"); }},
      {"Referenzbild ist kein gültiges Base64", [&](Json& d) { cam(d, "CAM_1")["image_png_base64"] = "iVBO\nRw0"; }},
      {"Referenzbild ist kein gültiges Base64", [&](Json& d) { cam(d, "CAM_1")["image_png_base64"] = "iVBORw0"; }},
      // Bad PNGs: not a PNG, too short, a header that names another size.
      {"Referenzbild hat eine falsche Größe", with_png("CAM_2", "GIF89a plus enough bytes to pass 24")},
      {"Referenzbild hat eine falsche Größe", with_png("CAM_2", png_header(1280, 720).substr(0, 23))},
      {"Referenzbild hat eine falsche Größe", with_png("CAM_3", png_header(1280, 960))},
      // Wrong hashes: another digest, an upper-case digest, none.
      {"Prüfsumme des Referenzbilds stimmt nicht: CAM_2", [&](Json& d) { cam(d, "CAM_2")["image_sha256"] = core::sha256_hex("x"); }},
      {"Prüfsumme des Referenzbilds stimmt nicht: CAM_3", [&](Json& d) {
         std::string upper = cam(d, "CAM_3")["image_sha256"];
         // std::toupper is undefined for negative values, hence the cast to unsigned char. Only
         // the letters a to f change, so the digest still stands for the same number and is
         // refused for its spelling alone.
         for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         cam(d, "CAM_3")["image_sha256"] = upper;
       }},
      {"Prüfsumme des Referenzbilds stimmt nicht: CAM_1", [&](Json& d) { cam(d, "CAM_1").erase("image_sha256"); }},
      // Bad matrices.
      {"Kalibrierungsmatrix fehlt", [&](Json& d) { cam(d, "CAM_1")["calibration"]["board_to_image"].erase(2); }},
      {"Kalibrierungsmatrix fehlt", [&](Json& d) { cam(d, "CAM_1").erase("calibration"); }},
      {"Ungültige Kalibrierungsmatrix", [&](Json& d) { cam(d, "CAM_2")["calibration"]["board_to_image"][1] = {1, 2}; }},
      {"Ungültige Kalibrierungsmatrix", [&](Json& d) { cam(d, "CAM_3")["calibration"]["board_to_image"][0][2] = "640"; }},
  };
  for (const Case& c : cases) {
    Json doc = earlier_file();
    c.change(doc);
    auto written = run(doc);
    ASSERT_FALSE(written.ok()) << c.error;
    EXPECT_EQ(written.error().text(), c.error);
    // Holds only while no run has succeeded in this test, so the accepted documents have to come
    // after this loop.
    EXPECT_FALSE(fs::exists(destination)) << c.error;
  }
  // A lens fingerprint of null, of "RAW", or none at all (below) means that there is no lens
  // correction to carry over.
  for (const Json& lens : {Json(nullptr), Json("RAW")}) {
    Json doc = earlier_file();
    doc["calibration"]["lens_fingerprint"] = lens;
    EXPECT_TRUE(run(doc).ok()) << lens;
  }
  Json no_lens = earlier_file();
  no_lens["calibration"].erase("lens_fingerprint");
  EXPECT_TRUE(run(no_lens).ok());
  // A file that is no JSON document, or cannot be read, says so in plain words; the parser's
  // and the system's findings stay out of the text.
  auto not_json = run(Json("x"), "no calibration");
  // The file reads: no calibration"x", with the prefix ahead of a valid JSON string.
  ASSERT_FALSE(not_json.ok());
  EXPECT_EQ(not_json.error().full(), kNotACalibrationFile);
  auto missing = import_profile(temp / "missing.json", destination, kCameraList, no_usb());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().full(), kUnreadableImport);
}

TEST_F(Import, SizeLimitIsCheckedBeforeReading) {
  const fs::path big = temp / "big.json";
  // The temporary stream is closed at the end of this statement, so the file exists with one byte
  // before it is resized.
  std::ofstream(big).put(' ');
  // Growing the file this way needs no buffer of that size in the test. The content is no JSON
  // either, so getting the size message shows that the size is judged first.
  fs::resize_file(big, kMaxImportBytes + 1);
  auto refused = import_profile(big, destination, kCameraList, no_usb());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "Kalibrierdatei zu groß");
  // Exactly the limit is read (and then fails as JSON, the bytes being zeros).
  fs::resize_file(big, kMaxImportBytes);
  auto read = import_profile(big, destination, kCameraList, no_usb());
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().text(), kNotACalibrationFile);
}

}  // namespace
}  // namespace orv::migration
