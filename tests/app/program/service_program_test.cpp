// orvane-native's service modes run as child processes with the real library: the recognition
// service over standard input and output (--service-stdio), and its self-test (--verify-service),
// with virtual cameras replaying generated clips and the cloud double for the sign-in.
#include "core/json.h"
#include "preferences/preferences.h"
#include "service/service_harness.h"
#include "service_client/service_client.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>

namespace orv {
namespace {

namespace fs = std::filesystem;
using core::json::Json;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::FramedReader;
using testing::SignInDouble;
using testing::TempFolder;

constexpr auto kEndWait = std::chrono::seconds(60);

class ServiceProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::signal(SIGPIPE, SIG_IGN);  // a child that ended must not end the test with it
    // Three clips of gradients over every byte value (a preview then holds 0x0A bytes), each
    // camera its own direction.
    clips_ = new TempFolder("orv-service-clips");
    for (int c = 0; c < 3; ++c) {
      cv::Mat frame(240, 320, CV_8UC3);
      for (int y = 0; y < frame.rows; ++y) {
        for (int x = 0; x < frame.cols; ++x) {
          const int v = c == 0 ? x * 255 / 319 : c == 1 ? y * 255 / 239 : (x + y) * 255 / 558;
          frame.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(v), static_cast<uchar>(255 - v), static_cast<uchar>(v / 2));
        }
      }
      cv::VideoWriter clip((clips_->path() / ("cam" + std::to_string(c + 1) + ".avi")).string(),
                           cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10, frame.size());
      ASSERT_TRUE(clip.isOpened());
      for (int i = 0; i < 20; ++i) clip.write(frame);
    }
  }
  static void TearDownTestSuite() {
    delete clips_;
    clips_ = nullptr;
  }

  std::map<std::string, std::optional<std::string>> environment() const {
    std::map<std::string, std::optional<std::string>> env = {
        {"ORVANE_NATIVE_DATA_DIR", data_.string()},
        {"XDG_RUNTIME_DIR", (temp_.path() / "run").string()},
        {"XDG_DATA_HOME", (temp_.path() / "xdg").string()},
        {"XDG_CONFIG_HOME", (temp_.path() / "config").string()},
        {"ORV_VIRTUAL_CAMERAS", clips_->path().string()},
        {"ORV_COMPARE_CAMERA_ADAPTER", std::nullopt},
        {"LC_ALL", std::nullopt}};
    if (cloud_) {
      env["ORVANE_CLOUD_HOST"] = cloud_->double_server().host_and_port();
      env["ORVANE_CLOUD_CA_FILE"] = cloud_->double_server().ca().ca_file.string();
    }
    for (const auto& [name, value] : extra_env_) env[name] = value;
    return env;
  }
  std::unique_ptr<ChildProcess> spawn(std::vector<std::string> args, bool piped) {
    args.insert(args.begin(), ORV_PROGRAM_PATH);
    fs::create_directories(temp_.path() / "run");
    auto child = std::make_unique<ChildProcess>(args, environment(), temp_.path(), piped);
    EXPECT_TRUE(child->started());
    return child;
  }
  std::unique_ptr<ChildProcess> stdio_service() {
    fs::create_directories(data_);
    return spawn({"--service-stdio", (data_ / "events.sqlite").string()}, true);
  }
  static void send(ChildProcess& child, const Json& request) {
    testing::write_text(child.input(), core::json::write_compact(request) + "\n");
  }
  static Json ask(ChildProcess& child, FramedReader& out, const Json& request) {
    send(child, request);
    auto reply = out.next_reply();
    return reply ? reply->document : Json(nullptr);
  }
  // Signs in as anna at the cloud double and waits until the session is authenticated.
  static bool sign_in(ChildProcess& child, FramedReader& out) {
    const Json login = {{"command", "login"}, {"id", "in"}, {"username", "anna"}, {"password", "geheim"}};
    if (ask(child, out, login)["ok"] != true) return false;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (ask(child, out, {{"command", "cloud_status"}, {"id", "c"}})["result"]["authenticated"] != true) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  // The three clips as the cameras of a preview.
  static Json clip_config() {
    Json devices = Json::array();
    for (int c = 1; c <= 3; ++c) devices.push_back((clips_->path() / ("cam" + std::to_string(c) + ".avi")).string());
    return {{"devices", devices}, {"width", 320}, {"height", 240}, {"fps", 10}};
  }

  static TempFolder* clips_;
  std::map<std::string, std::optional<std::string>> extra_env_;
  TempFolder temp_{"orv-service-program"};
  fs::path data_ = temp_.path() / "data";
  std::unique_ptr<SignInDouble> cloud_;
};

TempFolder* ServiceProgram::clips_ = nullptr;

TEST_F(ServiceProgram, StdioServiceAnswersInOrderAndFramesAPreview) {
  cloud_ = std::make_unique<SignInDouble>(temp_.path() / "cloud");
  auto child = stdio_service();
  FramedReader out(child->output());
  auto hello = out.next();
  ASSERT_TRUE(hello) << child->err();
  EXPECT_EQ(hello->document["hosting"], "stdio_diagnostic");
  EXPECT_EQ(hello->document["process_id"], child->pid());
  // The protocol has a descriptor of its own: descriptor 1 now writes to standard error.
  const fs::path fds = "/proc/" + std::to_string(child->pid()) + "/fd";
  EXPECT_EQ(fs::read_symlink(fds / "1"), fs::read_symlink(fds / "2"));

  // Invalid lines first, then ten requests written at once: answered in order.
  std::string lines = "{\"command\":\n\nnot json\n";
  for (int i = 0; i < 10; ++i) {
    const char* command = i == 3 ? "bogus" : "status";
    lines += "{\"command\":\"" + std::string(command) + "\",\"id\":" + std::to_string(i) + "}\n";
  }
  lines += "{\"command\":\"status\",\"id\":\"old\",\"_client_deadline_ms\":1000}\n";
  testing::write_text(child->input(), lines);
  for (int i = 0; i < 10; ++i) {
    auto reply = out.next_reply();
    ASSERT_TRUE(reply) << i << child->err();
    EXPECT_EQ(reply->document["id"], i);
    if (i == 3) {
      EXPECT_EQ(reply->document["error"], "UNKNOWN_COMMAND");
    } else {
      EXPECT_EQ(reply->document["result"]["running"], false) << reply->document;
    }
  }
  EXPECT_EQ(out.next_reply()->document["error"], "IPC_REQUEST_EXPIRED");

  // Signed in, with the cameras open for a preview: the image follows its line byte for byte.
  ASSERT_TRUE(sign_in(*child, out)) << child->err();
  const auto until = std::chrono::steady_clock::now() + 60s;
  Json opened = ask(*child, out, {{"command", "preview_start"}, {"id", "open"}, {"config", clip_config()}});
  ASSERT_EQ(opened["ok"], true) << opened << child->err();
  std::optional<testing::Framed> image;
  while (!image) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << child->err();
    // The plain preview is a quarter of the camera's 320 x 240.
    send(*child, {{"command", "preview"}, {"id", "image"}, {"camera", 0}, {"width", 80}, {"height", 60}});
    auto reply = out.next_reply();
    ASSERT_TRUE(reply);
    if (reply->document["ok"] == true) {
      image = std::move(reply);
    } else {
      // Not yet: the cameras are still opening, or on a loaded machine the recognition thread,
      // busy opening them, let the reply's deadline pass.
      const Json& error = reply->document["error"];
      EXPECT_TRUE(error == "PREVIEW_NOT_READY" || error == "RUNTIME_REPLY_TIMEOUT") << reply->document;
      std::this_thread::sleep_for(50ms);
    }
  }
  EXPECT_EQ(image->document["binary_length"], 80 * 60 * 3);
  EXPECT_EQ(image->attachment.size(), 80u * 60u * 3u);
  EXPECT_NE(image->attachment.find('\n'), std::string::npos) << "the test needs an image with a 0x0A byte";
  EXPECT_EQ(ask(*child, out, {{"command", "stop"}, {"id", "stop"}})["ok"], true);

  // The end of the input shuts the service down.
  child->close_input();
  auto last = out.next_reply();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->document, Json({{"id", nullptr}, {"ok", true}, {"type", "reply"}}));
  EXPECT_TRUE(out.ended());
  EXPECT_EQ(child->wait_for(kEndWait), 0) << child->err();
}

// The running station's diagnosis: signed in at the cloud double, the virtual cameras open.
TEST_F(ServiceProgram, StdioServiceDiagnosesTheRunningStation) {
  cloud_ = std::make_unique<SignInDouble>(temp_.path() / "cloud");
  auto child = stdio_service();
  FramedReader out(child->output());
  ASSERT_TRUE(out.next()) << child->err();
  ASSERT_TRUE(sign_in(*child, out)) << child->err();
  const auto until = std::chrono::steady_clock::now() + 60s;
  const Json opened = ask(*child, out, {{"command", "preview_start"}, {"id", "open"}, {"config", clip_config()}});
  ASSERT_EQ(opened["ok"], true) << opened << child->err();
  // Until every camera delivers.
  Json document;
  while (true) {
    const Json reply = ask(*child, out, {{"command", "diagnostics"}, {"id", "d"}, {"ui_cpu", 4.5}});
    ASSERT_EQ(reply["ok"], true) << reply << child->err();
    document = reply["result"];
    const Json& cameras = document["cameras"];
    if (cameras.size() == 3 && std::all_of(cameras.begin(), cameras.end(), [](const Json& c) {
          return c["delivering"] == true;
        })) {
      break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), until) << document.dump(1);
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(document["schema"], 1);
  EXPECT_EQ(document["engine_running"], true);
  EXPECT_EQ(document["engine_setup_only"], true);
  EXPECT_EQ(document["engine_status"], "PREVIEW_ONLY");
  EXPECT_EQ(document["cameras"][1]["camera"], 2);
  EXPECT_EQ(document["cameras"][1]["codec"], "MJPG");
  EXPECT_EQ(document["cameras"][1]["capture_error_code"], "");
  EXPECT_EQ(document["cloud"]["authenticated"], true);
  EXPECT_TRUE(document["transport_timing"].is_object());
  EXPECT_TRUE(document["media"].is_object());
  EXPECT_TRUE(document["correction_samples"].is_object());
  EXPECT_EQ(document["hosting"], Json({{"mode", "stdio_diagnostic"}, {"process_id", child->pid()}}));
  EXPECT_TRUE(document["remote_commands"].is_array());
  EXPECT_EQ(document["load"]["application_percent_of_one_core"], 4.5);
  EXPECT_TRUE(document["load"]["engine"].is_object());

  // A second load a second later: the process's threads grouped by their full names.
  std::this_thread::sleep_for(1s);
  const Json load = ask(*child, out, {{"command", "diagnostics"}, {"id", "d2"}})["result"]["load"];
  ASSERT_GE(load["measured_seconds"].get<double>(), 0.9) << load;
  std::set<std::string> groups;
  for (const Json& group : load["threads"]) groups.insert(group["name"].get<std::string>());
  for (const char* name : {"orv-dienst-journal", "orv-erkennung", "orv-cloud"}) {
    EXPECT_TRUE(groups.contains(name)) << name << " in " << load;
  }

  // diagnostics_export writes the document into a bundle folder of the account's profile.
  const Json exported = ask(*child, out, {{"command", "diagnostics_export"}, {"id", "x"}});
  ASSERT_EQ(exported["ok"], true) << exported << child->err();
  const fs::path folder = exported["result"]["path"].get<std::string>();
  EXPECT_EQ(folder.parent_path().filename(), "diagnostics");
  EXPECT_EQ(folder.parent_path().parent_path().parent_path(), data_ / "profiles");
  std::ifstream file(folder / "diagnosis.json");
  ASSERT_TRUE(file) << folder;
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto written = core::json::parse(text);
  ASSERT_TRUE(written.ok()) << text;
  EXPECT_EQ((*written)["engine_status"], "PREVIEW_ONLY");
  EXPECT_EQ((*written)["hosting"]["process_id"], child->pid());
  EXPECT_EQ((*written)["cameras"].size(), 3u);

  EXPECT_EQ(ask(*child, out, {{"command", "stop"}, {"id", "stop"}})["ok"], true);
  child->close_input();
  while (out.next_reply()) {
  }
  EXPECT_EQ(child->wait_for(kEndWait), 0) << child->err();
}

// Regression: the headless service wrote the evidence page in German whatever the interface
// language, which only the window's start set.
TEST_F(ServiceProgram, TheEvidencePageTakesTheInterfaceLanguage) {
  const struct {
    const char* language;
    const char* lang;
    const char* heading;
  } cases[] = {{"en", "lang=\"en\"", "<h1>Throw correction</h1>"}, {"de", "lang=\"de\"", "<h1>Wurfkorrektur</h1>"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    TempFolder temp("orv-service-language");
    data_ = temp.path() / "data";
    extra_env_ = {{"LANGUAGE", c.language}, {"LANG", std::nullopt}, {"LC_MESSAGES", std::nullopt}};
    cloud_ = std::make_unique<SignInDouble>(temp.path() / "cloud");
    // The account shares its corrections; the round report holds the corrected throw.
    const fs::path profile = preferences::profile_dir(data_, "42").value();
    ASSERT_TRUE(preferences::write_preferences(profile, Json{{"share_correction_samples", true}}).ok());
    const fs::path report = profile / "round-reports" / "orv-1-1";
    fs::create_directories(report);
    auto put = [&](const std::string& name, const std::string& bytes) { std::ofstream(report / name) << bytes; };
    put("manifest.json", Json{{"evidence_session", "77-1"}, {"width", 320}, {"height", 240}}.dump());
    const Json entry{{"event", 1}, {"round", 1}, {"id", 1}, {"bouncer", false}, {"field", {{"selected_field", "T20"}}}};
    put("event-1.json", Json{{"images", Json::array({"a", "b", "c"})}, {"result", {{"entries", {entry}}}}}.dump());
    for (int n = 1; n <= 3; ++n) put("event-1-cam-" + std::to_string(n) + ".png", "png");
    cloud_->double_server().add_pending_correction(
        "anna", Json{{"type", "board_correction_evidence"}, {"ownerId", "42"}, {"engineId", "1:1:77-1"},
                     {"correctionId", "c-language"}, {"oldSegment", "T20"}, {"newSegment", "S20"}, {"gameId", 1001}});

    auto child = stdio_service();
    FramedReader out(child->output());
    ASSERT_TRUE(out.next()) << child->err();
    ASSERT_TRUE(sign_in(*child, out)) << child->err();
    ASSERT_TRUE(cloud_->double_server().wait_for_correction_receipts(1, 120s)) << child->err();
    const auto uploads = cloud_->double_server().correction_uploads();
    ASSERT_EQ(uploads.size(), 1u);
    const std::string page = uploads[0].files.at("index.html");
    EXPECT_NE(page.find(c.lang), std::string::npos) << page;
    EXPECT_NE(page.find(c.heading), std::string::npos) << page;
    EXPECT_NE(page.find("T20"), std::string::npos) << page;
    child->close_input();
    while (out.next_reply()) {
    }
    EXPECT_EQ(child->wait_for(kEndWait), 0) << child->err();
    cloud_.reset();
  }
}

// Regression: under the usual umask 022 the journal (with its -wal and -shm), the board id and
// the account's folders were readable by every user of the PC. What the service creates in the
// data folder is the user's alone; what was there before keeps its mode.
TEST_F(ServiceProgram, WhatTheServiceCreatesInTheDataFolderIsTheUsersAlone) {
  const mode_t before = ::umask(022);
  fs::create_directories(data_);
  fs::permissions(data_, fs::perms::owner_all);  // as the window creates it
  std::ofstream(data_ / "ui-language.txt") << "de";
  ::chmod((data_ / "ui-language.txt").c_str(), 0644);
  cloud_ = std::make_unique<SignInDouble>(temp_.path() / "cloud");
  auto child = stdio_service();
  ::umask(before);
  FramedReader out(child->output());
  ASSERT_TRUE(out.next()) << child->err();
  ASSERT_TRUE(sign_in(*child, out)) << child->err();
  const Json exported = ask(*child, out, {{"command", "diagnostics_export"}, {"id", "x"}});
  ASSERT_EQ(exported["ok"], true) << exported << child->err();

  // While the journal is open: its -wal and -shm are there.
  for (const char* name : {"events.sqlite", "events.sqlite-wal", "events.sqlite-shm", "hardware-id.txt", "profiles"}) {
    EXPECT_TRUE(fs::exists(data_ / name)) << name;
  }
  std::size_t files = 0, folders = 0;
  for (auto it = fs::recursive_directory_iterator(data_); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    ASSERT_EQ(::lstat(it->path().c_str(), &st), 0) << it->path();
    if (it->path() == data_ / "ui-language.txt") {
      EXPECT_EQ(st.st_mode & 0777, 0644u);
      continue;
    }
    if (S_ISDIR(st.st_mode)) ++folders;
    if (S_ISREG(st.st_mode)) ++files;
    EXPECT_EQ(st.st_mode & 077, 0u) << it->path() << " has mode " << std::oct << (st.st_mode & 0777);
  }
  EXPECT_GE(folders, 3u);  // profiles, the account's folder, its diagnostics, the bundle
  EXPECT_GE(files, 5u);
  child->close_input();
  while (out.next_reply()) {
  }
  EXPECT_EQ(child->wait_for(kEndWait), 0) << child->err();
}

TEST_F(ServiceProgram, AnOverLongLineShutsTheStdioServiceDown) {
  auto child = stdio_service();
  FramedReader out(child->output());
  ASSERT_TRUE(out.next()) << child->err();
  testing::write_text(child->input(), std::string(1'048'577, ' ') + "\n{\"command\":\"status\",\"id\":1}\n");
  auto last = out.next_reply();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->document["id"], nullptr);
  EXPECT_TRUE(out.ended());
  EXPECT_EQ(child->wait_for(kEndWait), 0) << child->err();
}

TEST_F(ServiceProgram, ASecondServiceInAnotherProcessIsRefused) {
  auto first = service_client::ServiceClient::start_in(data_, ORV_LIBRARY_PATH);
  ASSERT_TRUE(first.ok()) << first.error().full();
  auto child = stdio_service();
  FramedReader out(child->output());
  EXPECT_TRUE(out.ended());  // no hello
  EXPECT_EQ(child->wait_for(kEndWait), 1);
  EXPECT_EQ(child->err(), "Error: cannot lock " + (data_ / "events.service.lock").string() +
                              ": Resource temporarily unavailable\n");
  EXPECT_TRUE(first->request({{"command", "status"}}).ok());

  // The same for the self-test: its service cannot start beside the running one.
  auto verify = spawn({"--verify-service"}, false);
  EXPECT_EQ(verify->wait_for(kEndWait), 1);
  EXPECT_NE(verify->err().find("cannot lock"), std::string::npos) << verify->err();
}

// Regression: the headless service's start errors were German whatever the language: a damaged
// journal said so in German under LANGUAGE=en.
TEST_F(ServiceProgram, AStartErrorTakesTheInterfaceLanguage) {
  const struct {
    const char* language;
    const char* start;
  } cases[] = {{"en", "Error: The event journal "}, {"de", "Error: Ereignisjournal "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    TempFolder temp("orv-service-start-language");
    data_ = temp.path() / "data";
    extra_env_ = {{"LANGUAGE", c.language}, {"LANG", std::nullopt}, {"LC_MESSAGES", std::nullopt}};
    fs::create_directories(data_);
    std::ofstream(data_ / "events.sqlite") << std::string(8192, 'x');
    auto child = stdio_service();
    FramedReader out(child->output());
    EXPECT_TRUE(out.ended());  // no hello
    EXPECT_EQ(child->wait_for(kEndWait), 1);
    const std::string err = child->err();
    const std::size_t at = err.find("Error: ");
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.compare(at, std::strlen(c.start), c.start), 0) << err;
    EXPECT_NE(err.find((data_ / "events.sqlite").string()), std::string::npos) << err;
  }
}

TEST_F(ServiceProgram, StdioServiceOnAFolderThatDoesNotExistFailsToStart) {
  auto child = spawn({"--service-stdio", (temp_.path() / "no" / "events.sqlite").string()}, true);
  EXPECT_EQ(child->wait_for(kEndWait), 1);
  EXPECT_EQ(child->err().rfind("Error: cannot open " + (temp_.path() / "no" / "events.service.lock").string(), 0), 0u)
      << child->err();
}

TEST_F(ServiceProgram, VerifyServicePassesWithTheRealLibrary) {
  auto child = spawn({"--verify-service"}, false);
  EXPECT_EQ(child->wait_for(kEndWait), 0) << child->err();
  EXPECT_EQ(child->err(), "");
  EXPECT_EQ(child->out(), "");
  // It ran on the data folder's journal, and skipped the camera-setup reset.
  EXPECT_TRUE(fs::exists(data_ / "events.sqlite"));
  for (const auto& entry : fs::directory_iterator(data_)) {
    EXPECT_EQ(entry.path().filename().string().find("camera-setup"), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace orv
