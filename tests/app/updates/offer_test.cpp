/*
 * Checks the decisions made around an update: whether an offer is acceptable, whether a download
 * has the right name, whether a small package fits the installed files, and whether a signature
 * covers what was received. The larger tests start from a good record, change it slightly per case
 * and expect an exact German message, so they also fix the order in which the rules are applied.
 * The package tests compare against real files in a temporary folder, and the signature test
 * creates its own keys. No test here downloads anything.
 */
#include "updates/offer.h"
#include "updates/signature.h"
#include "updates/updater.h"

#include "core/ids.h"
#include "localization/localization.h"
#include "update_signing.h"

#include "cloud/cloud_fixture.h"

#include <gtest/gtest.h>

namespace orv::updates {
namespace {

namespace fs = std::filesystem;
using core::json::Json;

// Builds an offer that passes validation when the version is newer than the running one. The path
// repeats the version text, so a case that changes the version must normally change the path too.
// The size is the smallest one accepted.
Json offer_for(const std::string& version) {
  return Json{{"update_available", true},
              {"version", version},
              {"download_url", "/api/updates/download/" + version},
              {"file_hash", std::string(64, 'a')},
              {"file_size", 1'000'000}};
}

TEST(UpdateOffer, VersionsParseAsThreeUnsignedNumbers) {
  EXPECT_EQ(parse_version("0.55.174"), (std::array<std::uint32_t, 3>{0, 55, 174}));
  // A leading plus sign is accepted, and 4294967295 is the largest value of a 32-bit part.
  EXPECT_EQ(parse_version("+1.0.4294967295"), (std::array<std::uint32_t, 3>{1, 0, 4294967295u}));
  // Covers too few and too many parts, a part one above the 32-bit limit, an empty part, a sign
  // without digits, a negative part, a trailing space, letters and empty text.
  for (const char* bad : {"0.56", "0.56.0.1", "0.56.4294967296", "0..1", "1.2.+", "1.2.-3", "1.2.3 ", "a.b.c", ""}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
}

TEST(UpdateOffer, TheFirstBrokenRuleDecides) {
  struct Case {
    Json change;  // members set over a good offer of 0.55.175 (null removes)
    std::string error;  // empty: passes
  };
  // Several cases break two rules at once. 0.55.99 keeps the path of 0.55.175, yet the version is
  // reported because it is checked first; it is older since 99 is below 174 as a number. +0.55.175
  // counts as newer, but the path must repeat it with its plus sign. A size that is a fraction
  // type or negative counts as missing, while 999'999 and 1'073'741'825 are out of range. The
  // upper limit of 1'073'741'824, which is 2 to the power of 30, still passes.
  const std::vector<Case> cases = {
      {Json::object(), ""},
      {{{"version", "0.56.0"}, {"download_url", "/api/updates/download/0.56.0"}}, ""},
      {{{"version", "1.0.0"}, {"download_url", "/api/updates/download/1.0.0"}}, ""},
      {{{"version", nullptr}}, "Update-Version fehlt"},
      {{{"version", 56}}, "Update-Version fehlt"},
      {{{"version", "0.56"}}, "Update-Version ungültig"},
      {{{"version", "0.56.0.1"}}, "Update-Version ungültig"},
      {{{"version", "0.55.174"}, {"download_url", "/api/updates/download/0.55.174"}}, "Kein neueres Update"},
      {{{"version", "0.55.99"}}, "Kein neueres Update"},
      {{{"version", "+0.55.175"}}, "Falscher Updatepfad"},
      {{{"version", "+0.55.175"}, {"download_url", "/api/updates/download/+0.55.175"}}, ""},
      {{{"download_url", "https://elsewhere.test/api/updates/download/0.55.175"}}, "Falscher Updatepfad"},
      {{{"file_hash", nullptr}}, "Update-Prüfsumme fehlt"},
      {{{"file_hash", std::string(63, 'a')}}, "Update-Prüfsumme ungültig"},
      {{{"file_hash", std::string(65, 'a')}}, "Update-Prüfsumme ungültig"},
      {{{"file_hash", std::string(63, 'a') + "g"}}, "Update-Prüfsumme ungültig"},
      {{{"file_hash", std::string(64, 'F')}}, ""},
      {{{"file_size", nullptr}}, "Update-Größe fehlt"},
      {{{"file_size", 1'000'000.0}}, "Update-Größe fehlt"},
      {{{"file_size", -1'000'000}}, "Update-Größe fehlt"},
      {{{"file_size", 999'999}}, "Update-Größe ungültig"},
      {{{"file_size", 1'073'741'825}}, "Update-Größe ungültig"},
      {{{"file_size", 1'073'741'824}}, ""},
  };
  for (const Case& c : cases) {
    Json offer = offer_for("0.55.175");
    for (const auto& [key, value] : c.change.items()) {
      // Null in a case means the member is taken out, which lets the table express a missing one.
      if (value.is_null()) {
        offer.erase(key);
      } else {
        offer[key] = value;
      }
    }
    auto validated = validate_offer(offer, "0.55.174");
    if (c.error.empty()) {
      ASSERT_TRUE(validated.ok()) << c.change.dump() << ": " << validated.error().text();
      // Validation hands the offer back unchanged: an upper-case digest or a plus sign is not
      // normalised.
      EXPECT_EQ(*validated, offer);
    } else {
      ASSERT_FALSE(validated.ok()) << c.change.dump();
      EXPECT_EQ(validated.error().text(), c.error) << c.change.dump();
    }
  }
  // The running version is parsed as strictly as the offered one, but has its own message, so the
  // two causes can be told apart.
  EXPECT_EQ(validate_offer(offer_for("0.55.175"), "0.55").error().text(), "App-Version ungültig");
}

TEST(UpdateOffer, TheDownloadMustBeNamedAsTheNativeInstaller) {
  // The parameter may be quoted, surrounded by spaces, and placed before or after others. Its name
  // and the file name are compared with letter case, and the version inside the file name must be
  // the expected one: a native installer of 0.55.175 is refused for 0.56.0.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"attachment; filename=Orvane-Native-0.56.0-Setup.exe", true},
      {"attachment; filename=\"Orvane-Native-0.56.0-Setup.exe\"", true},
      {"attachment;filename=\"Orvane-Native-0.56.0-Setup.exe\"; size=1000000", true},
      {"inline ; name=x ;  filename=Orvane-Native-0.56.0-Setup.exe  ", true},
      {"attachment; FILENAME=Orvane-Native-0.56.0-Setup.exe", false},
      {"attachment; filename=orvane-native-0.56.0-setup.exe", false},
      {"attachment; filename=Orvane-Compact-0.56.0.exe", false},
      {"attachment; filename=Orvane-Native-0.55.175-Setup.exe", false},
      {"attachment; filename=OrvaneSetup-0.56.0.exe", false},
      {"", false},
  };
  for (const auto& [value, named] : cases) EXPECT_EQ(names_native_installer(value, "0.56.0"), named) << value;

  cloud::HttpReply reply;
  reply.headers = {{"Content-Disposition", "attachment; filename=Orvane-Native-0.56.0-Setup.exe"}};
  EXPECT_EQ(content_disposition(reply), "attachment; filename=Orvane-Native-0.56.0-Setup.exe");
  // A control byte at the end makes the whole value come back empty; it is not merely cut off. An
  // empty value then fails the name check above.
  reply.headers = {{"content-disposition", "attachment; filename=Orvane-Native-0.56.0-Setup.exe\x7f"}};
  EXPECT_EQ(content_disposition(reply), "");
}

TEST(UpdateOffer, SameOfferComparesTheFourIdentifyingMembers) {
  Json a = offer_for("0.56.0");
  Json b = a;
  // Notes are not part of an offer's identity, so a changed text does not make it a new offer.
  b["notes"] = "anders";
  EXPECT_TRUE(same_offer(a, b));
  b["file_hash"] = std::string(64, 'b');
  EXPECT_FALSE(same_offer(a, b));
  b = a;
  // A member missing on one side counts as a difference.
  b.erase("download_url");
  EXPECT_FALSE(same_offer(a, b));
}

TEST(UpdateOffer, OnlyAVersionFolderUnderVersionsCountsAsInstalled) {
  // The result is the folder that holds the executable, accepted because its parent is called
  // versions.
  EXPECT_EQ(installed_version_dir("/opt/orvane/versions/0.55.174/orvane-native"),
            fs::path("/opt/orvane/versions/0.55.174"));
  // The folder name is compared with letter case, so Versions does not count.
  EXPECT_FALSE(installed_version_dir("/opt/orvane/Versions/0.55.174/orvane-native"));
  EXPECT_FALSE(installed_version_dir("/opt/orvane/bin/orvane-native"));
  EXPECT_FALSE(installed_version_dir(""));
}

TEST(UpdateOffer, ReleaseNotesAreCleanedAndCapped) {
  // The tab, the carriage return and the delete character disappear, while the line break stays.
  EXPECT_EQ(cleaned_notes(Json{{"notes", "Neu:\n\t- schneller\r\x7f"}}), "Neu:\n- schneller");
  // When both are present, release_notes is preferred to changelog.
  EXPECT_EQ(cleaned_notes(Json{{"release_notes", "aus release_notes"}, {"changelog", "nicht"}}), "aus release_notes");
  // A member of the wrong type is skipped and the search goes on to the next one.
  EXPECT_EQ(cleaned_notes(Json{{"notes", 5}, {"changelog", "Änderungen"}}), "Änderungen");
  // Text with nothing left after cleaning gives null, the same as no notes at all.
  EXPECT_EQ(cleaned_notes(Json{{"notes", " \t\r \r"}}), nullptr);
  EXPECT_EQ(cleaned_notes(Json::object()), nullptr);
  std::string long_notes;
  for (int i = 0; i < 700; ++i) long_notes += "ü";
  const Json capped = cleaned_notes(Json{{"notes", long_notes}});
  // The cap counts characters, not bytes. Each ü takes two bytes in UTF-8, so 700 of them are 1400
  // bytes and the 600 kept are 1200, with no character cut in half.
  EXPECT_EQ(capped.get<std::string>().size(), 600u * 2);
}

// Lays out an installed version with two small files before each test, so that the listed digests
// can be compared with real content.
class CompactPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(version_ / "lib");
    testing::write_all(version_ / "lib" / "engine.so", "engine bytes");
    testing::write_all(version_ / "model.onnx", "model bytes");
  }
  // The second digest is left blank, and the test fills it in before verifying. The first file
  // name uses a backslash, which must still lead to the file inside lib.
  Json compact() const {
    return Json{{"version", "0.56.0"},
                {"filename", "Orvane-Compact-0.56.0.exe"},
                {"file_hash", std::string(64, 'c')},
                {"file_size", 2'000'000},
                {"offline_files", {"lib\\engine.so", "model.onnx"}},
                {"offline_hashes", {core::sha256_hex("engine bytes"), "  "}}};
  }
  // Must stay above the version path: members are initialised in order of declaration, and that
  // path is built from this folder.
  testing::TempDir tmp_;
  fs::path version_ = tmp_.path() / "versions" / "0.55.174";
};

TEST_F(CompactPackage, ListedFilesMustMatchTheInstalledOnes) {
  Json good = compact();
  std::string upper = core::sha256_hex("model bytes");
  // The cast matters because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Fills the blank entry, and in upper case, so the success below also shows that letter case in
  // a digest is ignored.
  good["offline_hashes"][1] = upper;
  auto verified = verify_compact_package(good, "0.56.0", version_);
  ASSERT_TRUE(verified.ok()) << verified.error().text();
  EXPECT_EQ(*verified, good);
  // The manifest form runs the same checks on the package found under its compact member.
  EXPECT_TRUE(compact_from_manifest(Json{{"compact", good}}, "0.56.0", version_).ok());

  struct Case {
    Json change;
    std::string error;
  };
  // The list is refused when it is empty, has nine entries, or differs in length from the digests.
  // Names are refused for a parent step, a drive prefix, a leading slash or backslash, a space, or
  // a non-ASCII letter. A size given as text is invalid here, whereas an offer calls a wrongly
  // typed size missing. In the last case the first file matches and the second does not, and the
  // message names the second.
  const std::vector<Case> cases = {
      {{{"version", "0.56.1"}}, "Kompaktpaket passt nicht zur Version"},
      {{{"filename", "Orvane-Native-0.56.0-Setup.exe"}}, "Kompaktpaket passt nicht zur Version"},
      {{{"file_hash", 1}}, "Prüfsumme fehlt"},
      {{{"file_hash", "abc"}}, "Prüfsumme ungültig"},
      {{{"file_size", 999'999}}, "Größe ungültig"},
      {{{"file_size", "2000000"}}, "Größe ungültig"},
      {{{"offline_files", "model.onnx"}}, "Dateiliste fehlt"},
      {{{"offline_hashes", nullptr}}, "Prüfsummen fehlen"},
      {{{"offline_files", Json::array()}, {"offline_hashes", Json::array()}}, "Dateiliste ungültig"},
      {{{"offline_files", {"model.onnx"}}}, "Dateiliste ungültig"},
      {{{"offline_files", Json(std::vector<std::string>(9, "model.onnx"))},
        {"offline_hashes", Json(std::vector<std::string>(9, std::string(64, 'a')))}},
       "Dateiliste ungültig"},
      {{{"offline_files", {1, "model.onnx"}}}, "Dateiname fehlt"},
      {{{"offline_hashes", {core::sha256_hex("engine bytes"), 2}}}, "Prüfsumme fehlt"},
      {{{"offline_files", {"../engine.so", "model.onnx"}}}, "Dateiname ungültig"},
      {{{"offline_files", {"C:engine.so", "model.onnx"}}}, "Dateiname ungültig"},
      {{{"offline_files", {"/etc/passwd", "model.onnx"}}}, "Dateiname ungültig"},
      {{{"offline_files", {"\\lib\\engine.so", "model.onnx"}}}, "Dateiname ungültig"},
      {{{"offline_files", {"lib/engine so", "model.onnx"}}}, "Dateiname ungültig"},
      {{{"offline_files", {"lib/engïne.so", "model.onnx"}}}, "Dateiname ungültig"},
      {{{"offline_hashes", {core::sha256_hex("engine bytes"), core::sha256_hex("other")}}},
       "Vorhandene Datei weicht ab: model.onnx"},
  };
  for (const Case& c : cases) {
    // Each case starts from a new copy of the good package, so changes do not add up.
    Json candidate = good;
    for (const auto& [key, value] : c.change.items()) {
      if (value.is_null()) {
        candidate.erase(key);
      } else {
        candidate[key] = value;
      }
    }
    auto refused = verify_compact_package(candidate, "0.56.0", version_);
    ASSERT_FALSE(refused.ok()) << c.change.dump();
    EXPECT_EQ(refused.error().text(), c.error) << c.change.dump();
  }
  EXPECT_FALSE(compact_from_manifest(Json::object(), "0.56.0", version_).ok());
}

TEST(UpdateSignature, CoversVersionSizeAndDigest) {
  auto key = update_signing::generate();
  ASSERT_TRUE(key.ok());
  const std::string hash = core::sha256_hex("package");
  auto signature = update_signing::sign(*key, "0.56.0", 1'000'000, hash);
  ASSERT_TRUE(signature.ok());
  // The record supplies just the version and the signature. Size and digest are passed separately,
  // so they can be those of the package actually received.
  Json record = {{"version", "0.56.0"}, {"signature", *signature}};
  EXPECT_TRUE(verify_signature(record, 1'000'000, hash, key->public_key).ok());
  // The digest's letter case does not matter; everything signed does.
  std::string upper = hash;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(verify_signature(record, 1'000'000, upper, key->public_key).ok());
  // One byte more than the signed size is enough to fail.
  EXPECT_EQ(verify_signature(record, 1'000'001, hash, key->public_key).error().text(), "Update-Signatur ungültig");
  EXPECT_EQ(verify_signature(record, 1'000'000, core::sha256_hex("other"), key->public_key).error().text(),
            "Update-Signatur ungültig");
  Json other_version = record;
  // The signature itself is untouched, so the failure shows that the version is part of what was
  // signed.
  other_version["version"] = "0.56.1";
  EXPECT_EQ(verify_signature(other_version, 1'000'000, hash, key->public_key).error().text(),
            "Update-Signatur ungültig");
  auto other_key = update_signing::generate();
  ASSERT_TRUE(other_key.ok());
  // A signature that is correct under one key must fail under another.
  EXPECT_EQ(verify_signature(record, 1'000'000, hash, other_key->public_key).error().text(),
            "Update-Signatur ungültig");
  // A missing signature has its own message, distinct from one that does not match.
  EXPECT_EQ(verify_signature(Json{{"version", "0.56.0"}}, 1'000'000, hash, key->public_key).error().text(),
            "Update-Signatur fehlt");
  EXPECT_EQ(verify_signature(record, 1'000'000, hash, "").error().text(),
            "Kein Schlüssel für Update-Signaturen eingebaut");
}

TEST(UpdateProgress, ShowsThePercentageOfTheAnnouncedSize) {
  UpdateState state;
  record_progress(state, 512, 1024);
  EXPECT_EQ(state.percent, 50u);
  EXPECT_EQ(state.status, "Update wird geladen · 50 %");
  // The division rounds down: 1'999'999 of 2'000'000 is 99.99995 percent and shows as 99, so 100
  // does not appear before the last byte.
  record_progress(state, 1'999'999, 2'000'000);
  EXPECT_EQ(state.percent, 99u);
  EXPECT_EQ(state.status, "Update wird geladen · 99 %");
  // The translation works on the finished German text and has to carry the number over into the
  // English one.
  EXPECT_EQ(localization::tr_for(true, state.status), "Downloading update · 99 %");
}

}  // namespace
}  // namespace orv::updates
