/*
 * Drives an update from the cloud check to a started installer, with a cloud double answering the
 * requests. A check stores an offer in the shared state of updater_, a download turns that offer
 * into a verified package under data_dir/updates, prepare_install builds a request from it, and
 * start_installer takes that request. The steps build on each other, so a test that skips one
 * expects the refusal. The prepared package is held outside updater_, which is why start_installer
 * and drop_prepared_install take no updater. Most of the checks compare the German status and
 * error texts word for word, so rewording a message breaks tests here.
 */
#include "api_updates.h"
#include "cloud/session_store.h"
#include "cloud/sign_in.h"
#include "cloud/cloud_fixture.h"
#include "core/ids.h"
#include "update_signing.h"
#include "updates/install.h"
#include "updates/updater.h"

#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <fstream>

namespace orv::updates {
namespace {

namespace fs = std::filesystem;
using cloud_double::UpdateRelease;
using core::json::Json;
using namespace std::chrono_literals;

// The installer stand-in padded to a package size the offers allow.
std::string standin_package() {
  std::string bytes = testing::read_all(ORV_INSTALLER_STANDIN);
  if (bytes.size() < 1'000'000) bytes.resize(1'000'000, '\0');
  return bytes;
}

// Gives each test a signed-in cloud double, an installed folder layout for version 0.55.174 and a
// fresh updater that accepts signatures of key_.
class UpdateFlow : public testing::CloudFixture {
 protected:
  // The order matters: the base brings up setup_ and the double, sign-in uses them, and new_state
  // comes last because it copies in the public key generated just before.
  void SetUp() override {
    CloudFixture::SetUp();
    if (HasFatalFailure()) return;  // the double or the sign-in did not come up
    delivery::SharedCloudState state;
    std::atomic<bool> stop{false};
    cloud::HttpClient client(setup_.endpoint, cloud::session_http_options());
    auto signed_in = cloud::sign_in(cloud::SignInRequest("anna", "geheim", false), setup_, client, state, stop);
    // ok() has to be asked first: the result wraps an optional, and a failed result has no
    // optional to look into.
    ASSERT_TRUE(signed_in.ok() && signed_in->has_value());
    auto key = update_signing::generate();
    ASSERT_TRUE(key.ok());
    key_ = *key;
    // Only the folder of exe_ is made; no test here writes the executable itself. Together with
    // active-version.txt this is the layout that start_installer asks for before it runs anything.
    fs::create_directories(exe_.parent_path());
    testing::write_all(root_ / "active-version.txt", "0.55.174");
    updater_ = new_state(UpdaterSetup{setup_, "0.55.174", key_.public_key, exe_});
  }

  // The full-installer offer, signed with the key the updater knows. Tests change the returned
  // copy and then hand it to the double; a change made after set_update_release needs another call
  // to it.
  UpdateRelease release() const {
    UpdateRelease r;
    r.version = "0.56.0";
    r.installer = package_;
    r.signer = key_;
    r.notes = "Schnellere Erkennung";
    return r;
  }
  // A release with a compact package whose one listed file the installed version holds.
  UpdateRelease compact_release() const {
    // The file content and the hash listed below come from the same text. Change one without the
    // other and the installed version no longer holds the listed file.
    testing::write_all(exe_.parent_path() / "model.onnx", "model bytes");
    UpdateRelease r = release();
    // 2 * 1024 * 1024 bytes, which the status shows as "2 MB".
    r.compact = std::string(2'097'152, '\1');
    r.offline_files = {{"model.onnx", core::sha256_hex("model bytes")}};
    return r;
  }
  // Runs the check on the test's own thread, so its result can be read as soon as this returns.
  // The busy flag is raised by hand because no starter function does it here; run_check lowers it
  // again.
  void check() {
    updater_.busy->store(true);
    run_check(updater_);
  }
  // Downloads the held offer on the test's own thread. An ASSERT in a helper leaves only the
  // helper, so without an offer the test goes on and fails at its next status check.
  void download() {
    std::optional<Json> offer;
    {
      // The offer is copied and the lock given back before the download starts, so the mutex is
      // not held while run_download works on the same shared state.
      std::lock_guard<std::mutex> lock(updater_.shared->mutex);
      offer = updater_.shared->state.offer;
    }
    ASSERT_TRUE(offer);
    updater_.busy->store(true);
    run_download(updater_, *offer);
  }
  std::string status() { return status_json(updater_)["status"].get<std::string>(); }
  // Names in the updates folder, sorted because directory iteration has no fixed order. With the
  // error code a missing folder gives an empty list instead of an exception. A compact-attempt
  // marker would be listed too, so call this before prepare_install when only packages are
  // expected.
  std::vector<std::string> update_files() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(setup_.data_dir / "updates", ec)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  update_signing::KeyPair key_;
  std::string package_ = standin_package();
  // The space in the folder name is useful: the installer test then also shows that the /DIR
  // switch arrives as one argument. root_ needs tmp_ of the base class, and exe_ needs root_, so
  // they are declared in this order.
  fs::path root_ = tmp_.path() / "Program Files" / "Kelmora";
  fs::path exe_ = root_ / "versions" / "0.55.174" / "orvane-native";
  Updater updater_;
};

TEST_F(UpdateFlow, AVerifiedPackageStartsTheInstallerWithTheFixedSwitches) {
  cloud_->set_update_release(release());
  check();
  Json document = status_json(updater_);
  // The whole document is compared, so a field added to status_json has to be added here as well.
  EXPECT_EQ(document, (Json{{"available", true}, {"busy", false}, {"downloaded", false},
                            {"notes", "Schnellere Erkennung"}, {"percent", 0},
                            {"status", "Version 0.56.0 verfügbar"}, {"version", "0.56.0"}}));
  const auto checks = cloud_->requests_to("/api/updates/check");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].target, "/api/updates/check?version=0.55.174");
  // Dereferenced twice: once for the result of the load, once for the optional session inside it.
  EXPECT_EQ(checks[0].header("authorization"), "Bearer " + **cloud::session_store::load(setup_.data_dir, setup_.key_file));
  // Only the check has run so far, so this HEAD request shows that the package is probed before it
  // is offered.
  const auto probes = cloud_->requests_to("/api/updates/download/0.56.0");
  ASSERT_FALSE(probes.empty());
  EXPECT_EQ(probes[0].method, "HEAD");

  download();
  document = status_json(updater_);
  EXPECT_EQ(document["status"], "Update geprüft und bereit zur Installation");
  EXPECT_EQ(document["percent"], 100);
  EXPECT_EQ(document["downloaded"], true);
  // A single name also means that no partial file is left beside the package.
  EXPECT_EQ(update_files(), std::vector<std::string>{"Orvane-Native-0.56.0-Setup.exe"});
  EXPECT_EQ(testing::read_all(setup_.data_dir / "updates" / "Orvane-Native-0.56.0-Setup.exe"), package_);

  auto request = prepare_install(updater_);
  ASSERT_TRUE(request.ok()) << request.error().text();
  EXPECT_EQ((*request)["path"], (setup_.data_dir / "updates" / "Orvane-Native-0.56.0-Setup.exe").string());
  EXPECT_EQ((*request)["offer"]["kind"], "full");
  EXPECT_EQ((*request)["offer"]["file_size"], package_.size());

  const fs::path out = tmp_.path() / "installer-args.json";
  testing::ScopedEnv env("ORV_STANDIN_INSTALLER_OUT", out.c_str());
  auto started = start_installer(*request);
  ASSERT_TRUE(started.ok()) << started.error().text();
  // The installer is a process of its own and writes in its own time, so the test waits for the
  // file.
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(out); }));
  EXPECT_EQ(core::json::parse(testing::read_all(out)).value(),
            (Json{"/DIR=" + root_.string(), "/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/ORVAUTOSTART=1"}));
  // The prepared package is used up.
  EXPECT_EQ(start_installer(*request).error().text(), "Update-Installation nicht vorbereitet");
}

// Each case spoils one property of an otherwise good release, either before the check or between
// check and download. A null function leaves the release as it is at that point.
TEST_F(UpdateFlow, ABadDownloadIsRefusedWithItsTextAndLeavesNoFile) {
  struct Case {
    const char* name;
    std::function<void(UpdateRelease&)> at_check;     // the offer the check keeps
    std::function<void(UpdateRelease&)> at_download;  // what the download then gets
    std::string error;
    int percent;  // -1: whatever the last block before the failure reached
  };
  const std::string other_hash = core::sha256_hex("another package");
  // The percentages tell how far a download got. Hash and signature are judged on the complete
  // file, hence 100. With file_size one too high, 1'000'000 of 1'000'001 bytes round down to 99.
  // The wrong file name is refused before any progress is counted, hence 0.
  const std::vector<Case> cases = {
      {"wrong hash", [&](UpdateRelease& r) { r.offer_extra["file_hash"] = other_hash; }, nullptr,
       "Update-Prüfsumme stimmt nicht", 100},
      {"one byte too long", nullptr, [](UpdateRelease& r) { r.trailing = "x"; }, "Update größer als angekündigt", -1},
      {"one byte short", [&](UpdateRelease& r) { r.offer_extra["file_size"] = package_.size() + 1; }, nullptr,
       "Update-Prüfsumme stimmt nicht", 99},
      {"wrong content-disposition", nullptr,
       [](UpdateRelease& r) { r.disposition = "attachment; filename=Orvane-Compact-0.56.0.exe"; },
       "Falsches Updatepaket", 0},
      {"no signature", [](UpdateRelease& r) { r.signer.reset(); }, nullptr, "Update-Signatur fehlt", 100},
      {"foreign signature",
       [](UpdateRelease& r) {
         // A sound signature from a key pair whose public half the updater does not hold.
         auto other = update_signing::generate();
         r.signer = *other;
       },
       nullptr, "Update-Signatur ungültig", 100},
      {"signature of another version",
       [&](UpdateRelease& r) {
         // Size and hash are the real ones and the key is the right one; only the version differs.
         // The refusal shows that the version is part of what is signed.
         r.offer_extra["signature"] = *update_signing::sign(key_, "0.56.1", package_.size(), core::sha256_hex(package_));
       },
       nullptr, "Update-Signatur ungültig", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Folder and state start afresh for each case, so neither a file nor an offer of the case
    // before can satisfy the checks below. The setup, and with it the public key, is kept.
    fs::remove_all(setup_.data_dir / "updates");
    updater_ = new_state(updater_.setup);
    UpdateRelease r = release();
    if (c.at_check) c.at_check(r);
    cloud_->set_update_release(r);
    check();
    ASSERT_TRUE(status_json(updater_)["available"].get<bool>()) << status();
    // Works on the same r, so changes made for the check stay in force during the download.
    if (c.at_download) c.at_download(r);
    cloud_->set_update_release(r);
    download();
    const Json document = status_json(updater_);
    EXPECT_EQ(document["status"], "Download fehlgeschlagen: " + c.error);
    EXPECT_EQ(document["downloaded"], false);
    EXPECT_EQ(document["busy"], false);
    if (c.percent >= 0) {
      EXPECT_EQ(document["percent"], c.percent);
    }
    EXPECT_EQ(document["available"], true) << "the offer stays";
    EXPECT_TRUE(update_files().empty()) << "no .part and no package are left";
    EXPECT_EQ(prepare_install(updater_).error().text(), "Update zuerst herunterladen");
  }
}

// Walks one updater through an empty answer, a refused offer, a good offer and two failures. The
// wording depends on whether an offer is held: the first failure has none to keep, the last two
// say that the update is still available.
TEST_F(UpdateFlow, CheckFailuresKeepTheHeldOffer) {
  check();
  EXPECT_EQ(status(), "Keine neuere freigegebene Version verfügbar");
  EXPECT_EQ(status_json(updater_)["available"], false);

  UpdateRelease old_app = release();
  old_app.disposition = "attachment; filename=OrvaneSetup-0.56.0.exe";
  cloud_->set_update_release(old_app);
  check();
  EXPECT_EQ(status(), "Update-Prüfung wird wiederholt: Das angebotene Update gehört zur bisherigen App; "
                      "kein natives Update freigegeben");

  cloud_->set_update_release(release());
  check();
  ASSERT_EQ(status(), "Version 0.56.0 verfügbar");
  cloud_->script("/api/updates/check", cloud_double::CloudDouble::json_reply(500, Json::object()));
  check();
  EXPECT_EQ(status(), "Update weiterhin verfügbar · Prüfung wird wiederholt: Anfrage abgelehnt (HTTP 500)");
  EXPECT_EQ(status_json(updater_)["available"], true);

  // The outcome is not tested here. A session still in place would give another status text below.
  cloud::session_store::remove(setup_.data_dir).ok();
  check();
  EXPECT_EQ(status(), "Update weiterhin verfügbar · Prüfung wird wiederholt: Bitte anmelden");
}

TEST_F(UpdateFlow, AFailedCompactDownloadFallsBackToTheFullInstaller) {
  UpdateRelease r = compact_release();
  // Only the compact package fails; the full installer of the same release can still be loaded.
  r.compact_status = 500;
  cloud_->set_update_release(r);
  check();
  EXPECT_EQ(status(), "Version 0.56.0 verfügbar · kompaktes Update 2 MB");

  // The first download does not switch over by itself. It reports the failure, and the next call
  // takes the full package.
  download();
  EXPECT_EQ(status(), "Kompaktes Update fehlgeschlagen (Anfrage abgelehnt (HTTP 500)) · bitte erneut laden, "
                      "dann das vollständige Update");
  EXPECT_TRUE(update_files().empty());

  download();
  EXPECT_EQ(status(), "Update geprüft und bereit zur Installation");
  EXPECT_EQ(update_files(), std::vector<std::string>{"Orvane-Native-0.56.0-Setup.exe"});
  std::vector<std::string> targets;
  for (const auto& request : cloud_->requests_to("/api/updates/download/0.56.0")) {
    // The check sends HEAD requests to the same path, so only GET requests count as downloads.
    if (request.method == "GET") targets.push_back(request.target);
  }
  // Over the check and both downloads the manifest is fetched once, and the compact package is not
  // tried a second time.
  EXPECT_EQ(targets, (std::vector<std::string>{"/api/updates/download/0.56.0?manifest=1",
                                               "/api/updates/download/0.56.0?compact=1",
                                               "/api/updates/download/0.56.0"}));
}

TEST_F(UpdateFlow, AnInstalledCompactPackageIsNotOfferedAgain) {
  UpdateRelease r = compact_release();
  cloud_->set_update_release(r);
  check();
  download();
  EXPECT_EQ(status(), "Kompaktes Update geprüft und bereit zur Installation");
  EXPECT_EQ(update_files(), std::vector<std::string>{"Orvane-Compact-0.56.0.exe"});
  auto request = prepare_install(updater_);
  ASSERT_TRUE(request.ok()) << request.error().text();
  EXPECT_EQ((*request)["offer"]["kind"], "compact");
  EXPECT_EQ((*request)["offer"]["file_size"], r.compact->size());
  // Written by prepare_install, not by the installer: preparing the compact package already counts
  // as the attempt for this version.
  EXPECT_EQ(testing::read_all(setup_.data_dir / "updates" / "compact-attempt-0.56.0"), "1");
  drop_prepared_install();

  // With the marker in place the same release is offered without its compact package, so the
  // status no longer names a size for it.
  check();
  EXPECT_EQ(status(), "Version 0.56.0 verfügbar");
  EXPECT_EQ(status_json(updater_)["downloaded"], true) << "the same release keeps its package";
}

TEST_F(UpdateFlow, AnUnwrittenCompactMarkerIsReportedBesideTheRequest) {
  UpdateRelease r = compact_release();
  cloud_->set_update_release(r);
  check();
  download();
  ASSERT_EQ(status(), "Kompaktes Update geprüft und bereit zur Installation");
  // Something else sits where the marker belongs.
  fs::create_directories(setup_.data_dir / "updates" / "compact-attempt-0.56.0" / "inside");
  // A folder with content holds the marker's name, so the marker file cannot be written. That must
  // not stop the installation: the request is still good and carries the problem in its incomplete
  // list.
  auto request = prepare_install(updater_);
  ASSERT_TRUE(request.ok()) << request.error().text();
  ASSERT_TRUE((*request)["incomplete"].is_array()) << *request;
  ASSERT_EQ((*request)["incomplete"].size(), 1u);
  // rfind from position 0 is a prefix test; the text after the colon is the system's own error and
  // varies.
  EXPECT_EQ((*request)["incomplete"][0].get<std::string>().rfind("Kompakt-Vermerk nicht geschrieben: ", 0), 0u);
  EXPECT_EQ((*request)["offer"]["kind"], "compact");
  drop_prepared_install();

  fs::remove_all(setup_.data_dir / "updates" / "compact-attempt-0.56.0");
  request = prepare_install(updater_);
  ASSERT_TRUE(request.ok());
  // Without problems the key is missing altogether rather than an empty list.
  EXPECT_FALSE(request->contains("incomplete")) << *request;
  drop_prepared_install();
}

TEST_F(UpdateFlow, APackageChangedOnDiskIsNeverInstalled) {
  cloud_->set_update_release(release());
  check();
  download();
  const fs::path package = setup_.data_dir / "updates" / "Orvane-Native-0.56.0-Setup.exe";
  // Overwrites one byte and keeps the size. Offset 999'000 lies inside the package, which has at
  // least 1'000'000 bytes; opening for reading and writing avoids truncation. With the size
  // unchanged, only a look at the content can notice it.
  auto flip = [&] {
    std::fstream f(package, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(999'000);
    const char byte = static_cast<char>(0x5a);
    f.write(&byte, 1);
  };
  flip();
  EXPECT_EQ(prepare_install(updater_).error().text(), "Update-Datei geändert");
  testing::write_all(package, package_ + "x");
  EXPECT_EQ(prepare_install(updater_).error().text(), "Update-Datei geändert");

  // A refusal does not discard the download: with the right bytes back, the same updater prepares
  // it again.
  testing::write_all(package, package_);
  auto request = prepare_install(updater_);
  ASSERT_TRUE(request.ok()) << request.error().text();
  flip();  // in place, after the verification
  EXPECT_EQ(start_installer(*request).error().text(), "Update-Datei geändert");
}

TEST_F(UpdateFlow, TheInstallerStartsOnlyFromThePreparedPackage) {
  cloud_->set_update_release(release());
  check();
  download();
  const fs::path out = tmp_.path() / "installer-args.json";
  testing::ScopedEnv env("ORV_STANDIN_INSTALLER_OUT", out.c_str());
  EXPECT_EQ(start_installer(Json::object()).error().text(), "Updatepfad fehlt");

  auto request = prepare_install(updater_);
  ASSERT_TRUE(request.ok());
  // A client's own path or offer is never taken.
  const fs::path elsewhere = tmp_.path() / "elsewhere.exe";
  testing::write_all(elsewhere, package_);
  Json foreign = *request;
  foreign["path"] = elsewhere.string();
  EXPECT_EQ(start_installer(foreign).error().text(), "Update-Installation nicht vorbereitet");
  // The genuine request fails too, because the refused attempt has already used up the
  // preparation. That is why each try below prepares again.
  EXPECT_EQ(start_installer(*request).error().text(), "Update-Installation nicht vorbereitet");

  ASSERT_TRUE(prepare_install(updater_).ok());
  Json other_offer = *request;
  other_offer["offer"]["file_size"] = 2'000'000;
  EXPECT_EQ(start_installer(other_offer).error().text(), "Update-Installation nicht vorbereitet");

  // The package swapped by a rename after the preparation: the verified one still starts.
  ASSERT_TRUE(prepare_install(updater_).ok());
  testing::write_all(tmp_.path() / "swap.exe", std::string(package_.size(), 'x'));
  // A rename puts a new file under the name, while a file already open keeps its content. This
  // differs from flip(), which changes the very file that was verified and is therefore refused.
  fs::rename(tmp_.path() / "swap.exe", (*request)["path"].get<std::string>());
  ASSERT_TRUE(start_installer(*request).ok());
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(out); }));
}

TEST_F(UpdateFlow, TheInstallationNeedsTheInstalledLayout) {
  cloud_->set_update_release(release());
  check();
  download();
  struct Case {
    fs::path executable;
    bool confirmed;       // active-version.txt a regular file
    std::string error;
  };
  // In turn: no versions folder above the executable, a versions folder in the wrong letter case,
  // a folder in place of active-version.txt, and a bare name without a parent folder.
  const std::vector<Case> cases = {
      {tmp_.path() / "bin" / "orvane-native", true, "Update-Installation benötigt die installierte Anwendung"},
      {root_ / "Versions" / "0.55.174" / "orvane-native", true, "Update-Installation benötigt die installierte Anwendung"},
      {exe_, false, "Installationsverzeichnis nicht bestätigt"},
      {"orvane-native", true, "Installationspfad fehlt"},
  };
  for (const Case& c : cases) {
    // remove_all clears both forms the previous case may have left, the file and the folder.
    fs::remove_all(root_ / "active-version.txt");
    if (c.confirmed) {
      testing::write_all(root_ / "active-version.txt", "0.55.174");
    } else {
      fs::create_directories(root_ / "active-version.txt");
    }
    // The copy shares state and busy flag through its pointers, so it still has the downloaded
    // package and differs only in the executable path. Preparing therefore succeeds, and the
    // layout is judged when the installer starts.
    Updater updater = updater_;
    updater.setup.executable = c.executable;
    auto request = prepare_install(updater);
    ASSERT_TRUE(request.ok());
    EXPECT_EQ(start_installer(*request).error().text(), c.error) << c.executable;
  }
}

// First the refusals without an offer and while busy, then the limits on automatic starts: at
// least 60 s apart and three per version. A manual start is bound by neither.
TEST_F(UpdateFlow, AutomaticDownloadsArePacedPerVersion) {
  EXPECT_EQ(spawn_download(updater_).error().text(), "Kein Update ausgewählt");
  EXPECT_FALSE(updater_.busy->load());
  updater_.busy->store(true);
  EXPECT_EQ(spawn_download(updater_).error().text(), "Update wird bereits bearbeitet");
  EXPECT_FALSE(start_download_if_new(updater_));
  updater_.busy->store(false);

  UpdateRelease r = release();
  r.trailing = "x";  // every download fails
  cloud_->set_update_release(r);
  check();
  // These downloads run in the background, so each one has to finish before the next start is
  // tried; otherwise the busy flag would refuse it instead of the pacing.
  auto settled = [&] { return testing::eventually([&] { return !updater_.busy->load(); }); };
  EXPECT_TRUE(start_download_if_new(updater_));
  ASSERT_TRUE(settled());
  EXPECT_FALSE(start_download_if_new(updater_)) << "less than 60 s after the last one";
  clock_->advance(59s);
  EXPECT_FALSE(start_download_if_new(updater_));
  // 59 s + 1 s: exactly 60 s is already enough.
  clock_->advance(1s);
  EXPECT_TRUE(start_download_if_new(updater_));
  ASSERT_TRUE(settled());
  clock_->advance(60s);
  EXPECT_TRUE(start_download_if_new(updater_));
  ASSERT_TRUE(settled());
  // Far beyond the 60 s, so only the count of three can be what refuses this one.
  clock_->advance(600s);
  EXPECT_FALSE(start_download_if_new(updater_)) << "three per version";
  EXPECT_TRUE(spawn_download(updater_).ok()) << "a manual download still starts";
  ASSERT_TRUE(settled());
  EXPECT_EQ(status(), "Download fehlgeschlagen: Update größer als angekündigt");
}

}  // namespace
}  // namespace orv::updates
