// The correction thread's loop, pass by pass on the test's thread (and once as the real thread):
// sharing, the pending poll's timing, job files and their limits, the waits for the recorder,
// the completed list, the staging folders' removal, and hostile names and links in the outbox.
#include "correction_samples/outbox.h"

#include "cloud/threads.h"
#include "correction_fixture.h"
#include "correction_samples/files.h"
#include "platform/thread_name.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>
#include <map>

namespace orv::correction_samples {
namespace {

using orv::testing::correction_message;
using orv::testing::CorrectionFixture;
using orv::testing::eventually;
using orv::testing::hand_made_report;
using orv::testing::read_all;
using orv::testing::ReportEvent;
using orv::testing::TempDir;
using orv::testing::write_file;
namespace fs = std::filesystem;

// Every path below a folder (links not followed) with its content or link target.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const auto status = it->symlink_status();
    const std::string name = fs::relative(it->path(), folder).string();
    if (fs::is_symlink(status))
      out[name] = "link to " + fs::read_symlink(it->path()).string();
    else if (fs::is_regular_file(status))
      out[name] = read_all(it->path());
    else
      out[name] = "<folder>";
  }
  return out;
}

class CorrectionThread : public CorrectionFixture {
 protected:
  fs::path job_file(const std::string& id) const { return outbox() / (key(id) + ".json"); }
  fs::path staging(const std::string& id) const { return outbox() / key(id); }
  Json completed() const { return read_json_file(outbox() / "completed.json").value_or(Json()); }
  // A job file as the thread writes it.
  void plant_job(const std::string& id, Json extra = Json::object()) {
    Json job = correction_samples::parse_correction("42", correction_message(id)).value();
    job["created_day"] = "2026-03-07";
    job.update(extra);
    fs::create_directories(outbox());
    write_file(job_file(id), core::json::write_indented(job));
  }
};

TEST_F(CorrectionThread, WithSharingOffNothingIsWrittenOrSent) {
  share(false);
  pass_with(correction_message("c-off"));
  EXPECT_EQ(
      status(),
      Json(
          {{"ignored", 0}, {"last_error", "CORRECTION_SHARING_OFF"}, {"queued", 0}, {"received", 1}, {"uploaded", 0}}));
  EXPECT_FALSE(fs::exists(outbox()));
  EXPECT_TRUE(cloud_->requests_to(testing::kPendingPath).empty());
  EXPECT_TRUE(cloud_->requests_to(testing::kFilePath).empty());
  // Nobody signed in: the request is dropped without a word.
  share(true);
  state_->with([](delivery::CloudState& s) { s.authenticated = false; });
  corrections_->set_last_error("");
  pass_with(correction_message("c-out"));
  EXPECT_EQ(status()["queued"], 0);
  EXPECT_EQ(status()["last_error"], "");
  EXPECT_FALSE(fs::exists(outbox()));
}

TEST_F(CorrectionThread, PollsAtOnceThenEveryTenSecondsAndQueuesWhatItFinds) {
  cloud_->add_pending_correction("anna", correction_message("c-polled"));
  idle_pass();
  ASSERT_EQ(cloud_->requests_to(testing::kPendingPath).size(), 1u);
  EXPECT_EQ(status()["received"], 1);
  EXPECT_EQ(status()["queued"], 1);
  idle_pass();
  clock_->advance(std::chrono::milliseconds(9'999));
  idle_pass();
  EXPECT_EQ(cloud_->requests_to(testing::kPendingPath).size(), 1u);
  clock_->advance(std::chrono::milliseconds(1));
  idle_pass();
  EXPECT_EQ(cloud_->requests_to(testing::kPendingPath).size(), 2u);
  // The polled request was queued once (the second poll found it still queued).
  EXPECT_EQ(status()["received"], 1);
  // A failed poll leaves no trace.
  clock_->advance(std::chrono::seconds(10));
  cloud_->script(testing::kPendingPath, cloud_double::CloudDouble::json_reply(500, Json{{"error", "down"}}));
  idle_pass();
  EXPECT_EQ(cloud_->requests_to(testing::kPendingPath).size(), 3u);
  EXPECT_EQ(status()["last_error"], "");
}

TEST_F(CorrectionThread, AJobIsWrittenUploadedAndRememberedOnce) {
  hand_made_report(reports(), "orv-1-1", "77-1", {ReportEvent{}});
  pass_with(correction_message("c-1"));
  EXPECT_EQ(status(), Json({{"ignored", 0}, {"last_error", ""}, {"queued", 0}, {"received", 1}, {"uploaded", 1}}));
  EXPECT_EQ(completed(), Json::array({key("c-1")}));
  EXPECT_EQ(names_in(outbox()), std::vector<std::string>{"completed.json"});
  EXPECT_EQ(read_all(outbox() / "completed.json"), core::json::write_indented(Json::array({key("c-1")})));
  ASSERT_EQ(cloud_->requests_to(testing::kReceiptPath).size(), 1u);
  const auto arrivals = this->arrivals("c-1");
  ASSERT_EQ(arrivals.size(), 16u);
  EXPECT_EQ(arrivals.back(), "complete.json");
  EXPECT_TRUE(std::is_sorted(arrivals.begin(), arrivals.end() - 1));
  // The created day is today's UTC date of the clock (2023-11-14 for 1,700,000,000,000 ms).
  EXPECT_EQ(cloud_->correction_uploads().at(0).day, "2023-11-14");

  // The same correction again: already completed, no job file, nothing sent.
  pass_with(correction_message("c-1"));
  EXPECT_FALSE(fs::exists(job_file("c-1")));
  EXPECT_EQ(cloud_->requests_to(testing::kReceiptPath).size(), 1u);
  EXPECT_EQ(status()["uploaded"], 1);
}

TEST_F(CorrectionThread, ARepeatedRequestWritesNothingNew) {
  hand_made_report(reports(), "orv-1-1", "77-1", {ReportEvent{}});
  cloud_->set_correction_faults(orv::testing::refused_uploads(503));
  Json first = correction_message("c-2");
  first["createdDay"] = "2026-01-02";
  pass_with(first);
  const std::string written = read_all(job_file("c-2"));
  EXPECT_NE(written.find("\"created_day\": \"2026-01-02\""), std::string::npos) << written;
  EXPECT_EQ(status()["last_error"], "CORRECTION_UPLOAD_PENDING_RETRY");
  pass_with(correction_message("c-2"));  // no created day this time
  EXPECT_EQ(read_all(job_file("c-2")), written);
  EXPECT_EQ(names_in(outbox()), (std::vector<std::string>{key("c-2"), key("c-2") + ".json"}));
  cloud_->set_correction_faults({});
  idle_pass();
  EXPECT_EQ(status()["uploaded"], 1);
  EXPECT_EQ(cloud_->correction_uploads().at(0).day, "2026-01-02");
}

TEST_F(CorrectionThread, WithoutOriginalsItWaitsThreeTimesThenSendsThePageAlone) {
  pass_with(correction_message("c-3"));
  for (int wait = 1; wait <= 3; ++wait) {
    SCOPED_TRACE(wait);
    EXPECT_EQ(status()["last_error"], "CORRECTION_UPLOAD_PENDING_RETRY");
    EXPECT_EQ(read_json_file(job_file("c-3")).value()["image_waits"], wait);
    EXPECT_FALSE(fs::exists(staging("c-3")));
    EXPECT_TRUE(cloud_->requests_to(testing::kFilePath).empty());
    idle_pass();
  }
  EXPECT_EQ(status()["uploaded"], 1);
  EXPECT_EQ(status()["last_error"], "");
  EXPECT_EQ(arrivals("c-3"), (std::vector<std::string>{"correction.json", "index.html", "complete.json"}));
  const auto upload = cloud_->correction_uploads().at(0);
  EXPECT_EQ(upload.receipt, "MISSING_ORIGINAL_IMAGES");
  const Json correction = core::json::parse(upload.files.at("correction.json")).value();
  EXPECT_EQ(correction["evidence_status"], "ORIGINAL_IMAGES_UNAVAILABLE");
  EXPECT_EQ(correction["image_waits"], 3);
  EXPECT_FALSE(correction.contains("ownerId"));
}

TEST_F(CorrectionThread, OutboxLimits) {
  // 32 open jobs of the account fill its outbox; another account's jobs, ended jobs and files
  // that are no job do not (regression: 32 job files of another account blocked every request).
  const struct {
    const char* name;
    Json job;  // written 32 times, under names that are not keys so that no scan works them
    bool full;
  } fills[] = {
      {"open jobs of the account", Json{{"ownerId", "42"}, {"correctionId", "x"}}, true},
      {"jobs of another account", Json{{"ownerId", "43"}, {"correctionId", "x"}}, false},
      {"ended jobs of the account",
       Json{{"ownerId", "42"}, {"correctionId", "x"}, {"failed", {{"error", "CORRECTION_FILE_TOO_LARGE"}}}}, false},
      {"uploaded jobs of the account", Json{{"ownerId", "42"}, {"correctionId", "x"}, {"uploaded", true}}, false},
      {"files that are no job", Json::object(), false},
  };
  fs::create_directories(outbox());
  int n = 0;
  for (const auto& fill : fills) {
    SCOPED_TRACE(fill.name);
    for (int i = 0; i < 32; ++i) write_file(outbox() / ("other-" + std::to_string(i) + ".json"), fill.job.dump());
    corrections_->set_last_error("");
    const std::string id = "c-full-" + std::to_string(++n);
    pass_with(correction_message(id));
    EXPECT_EQ(status()["last_error"] == "CORRECTION_OUTBOX_FULL", fill.full);
    EXPECT_EQ(fs::exists(job_file(id)), !fill.full);
    fs::remove(job_file(id));
    for (int i = 0; i < 32; ++i) fs::remove(outbox() / ("other-" + std::to_string(i) + ".json"));
  }

  // Four folders: a job without its staging folder waits; one that has it goes on (its upload
  // fails here, so that its folder stays).
  hand_made_report(reports(), "orv-1-1", "77-1", {ReportEvent{}});
  for (const char* name : {"x", "y", "z"}) fs::create_directories(outbox() / name);
  plant_job("c-has-folder");
  fs::create_directories(staging("c-has-folder"));
  cloud_->set_correction_faults(orv::testing::refused_uploads(503));
  pass_with(correction_message("c-new"));
  EXPECT_TRUE(fs::exists(job_file("c-new")));
  EXPECT_FALSE(fs::exists(staging("c-new")));
  EXPECT_TRUE(fs::exists(staging("c-has-folder") / "correction.json"));
  EXPECT_EQ(arrivals("c-new").size(), 0u);
  EXPECT_EQ(arrivals("c-has-folder").size(), 0u);  // refused: nothing kept
  cloud_->set_correction_faults({});
  idle_pass();  // the folder's job finishes first or second; the other waits or follows
  idle_pass();
  Json both = completed();
  std::sort(both.begin(), both.end());
  Json expected = Json::array({key("c-has-folder"), key("c-new")});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(both, expected);

  // At most two jobs per scan.
  for (const char* id : {"c-a", "c-b", "c-c"}) plant_job(id);
  idle_pass();
  EXPECT_EQ(completed().size(), 4u);
  idle_pass();
  EXPECT_EQ(completed().size(), 5u);

  // 512 keys at most: the oldest goes.
  Json full = Json::array();
  for (int i = 0; i < 512; ++i) full.push_back(core::sha256_hex(std::to_string(i)));
  write_file(outbox() / "completed.json", core::json::write_indented(full));
  pass_with(correction_message("c-513"));
  const Json kept = completed();
  ASSERT_EQ(kept.size(), 512u);
  EXPECT_EQ(kept.front(), core::sha256_hex("1"));
  EXPECT_EQ(kept.back(), key("c-513"));
}

// An empty picture in the round report (regression: copied into the package, it failed every
// upload after the files ahead of it, about every 10 s for ever) is left out and named in the
// package. A package that already holds such a copy fails once, before anything is sent, and its
// job ends: however often the cloud asks again, nothing more is uploaded.
TEST_F(CorrectionThread, AnEmptyFileNeverMakesAPackageUploadForEver) {
  const fs::path report = hand_made_report(reports(), "orv-1-1", "77-1", {ReportEvent{}});
  write_file(report / "event-1-empty.jpg", "");
  pass_with(correction_message("c-empty"));
  EXPECT_EQ(status()["uploaded"], 1);
  EXPECT_EQ(status()["last_error"], "");
  const auto sent = arrivals("c-empty");
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "event-1-empty.jpg"), 0);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "event-1-view.jpg"), 1);
  const Json correction = core::json::parse(cloud_->correction_uploads().at(0).files.at("correction.json")).value();
  EXPECT_EQ(correction["omitted_files"], Json::parse(R"([{"file":"event-1-empty.jpg","reason":"EMPTY_FILE"}])"));

  // The package staged before, with the empty copy in it (its upload was refused then).
  cloud_->set_correction_faults(orv::testing::refused_uploads(503));
  pass_with(correction_message("c-staged"));
  ASSERT_TRUE(fs::exists(staging("c-staged") / "correction.json"));
  write_file(staging("c-staged") / "event-1-empty.jpg", "");
  cloud_->set_correction_faults({});
  const std::size_t uploads = cloud_->requests_to(testing::kFilePath).size();
  idle_pass();
  EXPECT_EQ(cloud_->requests_to(testing::kFilePath).size(), uploads);
  EXPECT_EQ(status()["last_error"], "CORRECTION_JOB_FAILED");
  const Json ended = read_json_file(job_file("c-staged")).value_or(Json());
  EXPECT_EQ(ended["failed"]["error"], "CORRECTION_FILE_TOO_LARGE") << ended;
  EXPECT_FALSE(fs::exists(staging("c-staged")));
  cloud_->add_pending_correction("anna", correction_message("c-staged"));
  for (int pass = 0; pass < 5; ++pass) {
    clock_->advance(std::chrono::seconds(10));
    idle_pass();  // polls and queues the request again
    take_and_handle();
  }
  EXPECT_EQ(cloud_->requests_to(testing::kFilePath).size(), uploads);
  EXPECT_EQ(cloud_->requests_to(testing::kReceiptPath).size(), 1u);
  EXPECT_EQ(read_json_file(job_file("c-staged")).value_or(Json()), ended);
  EXPECT_EQ(status()["uploaded"], 1);
}

TEST_F(CorrectionThread, FinishedJobsKeepWhatTheyCannotRemoveOrRecord) {
  hand_made_report(reports(), "orv-1-1", "77-1", {ReportEvent{}});
  // A staging folder with a file of another kind stays; the job file goes all the same.
  cloud_->set_correction_faults(orv::testing::refused_uploads(503));
  pass_with(correction_message("c-text"));
  write_file(staging("c-text") / "notes.txt", "mine");
  cloud_->set_correction_faults({});
  idle_pass();
  EXPECT_EQ(status()["uploaded"], 1);
  EXPECT_EQ(completed(), Json::array({key("c-text")}));
  EXPECT_FALSE(fs::exists(job_file("c-text")));
  EXPECT_EQ(read_all(staging("c-text") / "notes.txt"), "mine");
  EXPECT_TRUE(fs::exists(staging("c-text") / "correction.json"));
  fs::remove_all(staging("c-text"));

  // A completed list that cannot be written: counted, kept, and sent again later.
  fs::remove(outbox() / "completed.json");
  fs::create_directories(outbox() / "completed.json");
  pass_with(correction_message("c-again"));
  EXPECT_EQ(status()["uploaded"], 2);
  EXPECT_EQ(status()["last_error"], "");
  EXPECT_TRUE(fs::exists(job_file("c-again")));
  EXPECT_TRUE(fs::exists(staging("c-again") / "correction.json"));
  idle_pass();
  EXPECT_EQ(status()["uploaded"], 3);
  EXPECT_EQ(cloud_->requests_to(testing::kReceiptPath).size(), 3u);
  const auto sent = arrivals("c-again");
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "complete.json"), 2);
}

// Another account's jobs and finished ones stay as they are. A job file that cannot be read can
// never be worked (regression: it was tried on every pass and held a place for ever): it is moved
// aside with its bytes, and the request, when the cloud brings it again, becomes a job anew.
TEST_F(CorrectionThread, JobsOfAnotherAccountStayUntouchedAndUnreadableOnesAreSetAside) {
  hand_made_report(reports(), "orv-1-1", "77-1", {ReportEvent{}});
  plant_job("c-other", Json{{"ownerId", "43"}});
  plant_job("c-done", Json{{"uploaded", true}});
  fs::create_directories(outbox());
  write_file(outbox() / (key("c-broken") + ".json"), "{not json");
  idle_pass();
  EXPECT_TRUE(fs::exists(job_file("c-other")));
  EXPECT_TRUE(fs::exists(job_file("c-done")));
  EXPECT_FALSE(fs::exists(job_file("c-broken")));
  EXPECT_EQ(read_all(outbox() / (key("c-broken") + ".broken")), "{not json");
  EXPECT_EQ(status()["last_error"], "CORRECTION_JOB_FAILED");
  EXPECT_TRUE(cloud_->requests_to(testing::kFilePath).empty());
  pass_with(correction_message("c-broken"));
  EXPECT_EQ(completed(), Json::array({key("c-broken")}));
  EXPECT_EQ(status()["last_error"], "");
  // A request of another account taken from the queue is dropped.
  Json other = correction_message("c-x");
  other["ownerId"] = "43";
  corrections_->queue_request("43", other);
  take_and_handle();
  EXPECT_FALSE(fs::exists(job_file("c-x")));
}

// Nothing the cloud sends names a path, and links planted in the outbox are neither written,
// read nor deleted through: whatever happens, the folder outside stays as it was and none of its
// bytes reach the cloud.
TEST_F(CorrectionThread, HostileNamesAndLinksNeverLeaveTheOutbox) {
  hand_made_report(reports(), "orv-1-1", "77-1", {ReportEvent{}});
  TempDir outside;
  write_file(outside.path() / "victim" / "correction.json", "{\"evidence_status\":\"SECRET\"}");
  write_file(outside.path() / "victim" / "secret.png", "SECRET BYTES");
  write_file(outside.path() / "job.json", "SECRET JOB");
  write_file(outside.path() / "completed.json", "SECRET LIST");
  write_file(outside.path() / "page.html", "SECRET PAGE");
  const auto before = snapshot(outside.path());

  // Requests whose identities are paths: refused by the parser, nothing written.
  const struct {
    const char* member;
    std::string value;
  } hostile[] = {
      {"correctionId", "../../victim"},
      {"correctionId", "/etc/passwd"},
      {"correctionId", std::string("a\0b", 3)},
      {"correctionId", "..\\..\\x"},
      {"engineId", "1:1:../../victim"},
      {"engineId", "1:1:/abs"},
      {"engineId", "1:1:a\\b"},
      {"ownerId", "../42"},
  };
  for (const auto& h : hostile) {
    Json m = correction_message("c-ok");
    m[h.member] = h.value;
    corrections_->queue_request("42", m);
  }
  EXPECT_EQ(status()["ignored"], std::size(hostile));
  EXPECT_EQ(status()["queued"], 0);
  // A created day that is a path is left out: the day of the clock names the upload.
  Json day = correction_message("c-day");
  day["createdDay"] = "../../../x";
  pass_with(day);
  EXPECT_EQ(cloud_->correction_uploads().at(0).day, "2023-11-14");

  // Links planted in the outbox, each named as the thread would name its own file.
  fs::create_directory_symlink(outside.path() / "victim", staging("c-staging-link"));
  plant_job("c-staging-link");
  fs::create_directories(staging("c-file-link"));
  fs::create_symlink(outside.path() / "page.html", staging("c-file-link") / "index.html");
  plant_job("c-file-link");
  fs::create_symlink(outside.path() / "job.json", job_file("c-job-link"));
  fs::remove(outbox() / "completed.json");
  fs::create_symlink(outside.path() / "completed.json", outbox() / "completed.json");
  const std::size_t uploads_before = cloud_->requests_to(testing::kFilePath).size();
  pass_with(correction_message("c-job-link"));
  idle_pass();
  idle_pass();
  EXPECT_EQ(snapshot(outside.path()), before);
  for (const auto& request : cloud_->requests_to(testing::kFilePath)) {
    EXPECT_EQ(request.body.find("SECRET"), std::string::npos) << request.header("x-report-path");
  }
  // The linked staging folder and the folder holding a link are neither sent nor removed; their
  // jobs can never be built, so they end with the reason (regression: they were retried on
  // every pass) and later passes leave them alone.
  EXPECT_TRUE(fs::is_symlink(staging("c-staging-link")));
  EXPECT_TRUE(fs::is_symlink(staging("c-file-link") / "index.html"));
  EXPECT_TRUE(fs::is_symlink(job_file("c-job-link")));
  EXPECT_EQ(cloud_->requests_to(testing::kFilePath).size(), uploads_before);
  EXPECT_EQ(status()["last_error"], "CORRECTION_JOB_FAILED");
  EXPECT_EQ(check_staging(outbox(), staging("c-staging-link")).error().text(), "INVALID_STAGING_PATH");
  const Json staging_link = read_json_file(job_file("c-staging-link")).value_or(Json());
  EXPECT_EQ(staging_link["failed"]["error"], "INVALID_STAGING_PATH") << staging_link;
  const Json file_link = read_json_file(job_file("c-file-link")).value_or(Json());
  EXPECT_EQ(file_link["failed"]["error"], "STAGING_HAS_UNEXPECTED_FILE") << file_link;
  corrections_->set_last_error("");
  idle_pass();
  EXPECT_EQ(status()["last_error"], "");
  EXPECT_EQ(read_json_file(job_file("c-staging-link")).value_or(Json()), staging_link);
  EXPECT_EQ(read_json_file(job_file("c-file-link")).value_or(Json()), file_link);

  // The outbox itself a link: nothing is stored through it.
  fs::remove_all(outbox());
  fs::create_directory_symlink(outside.path() / "victim", outbox());
  pass_with(correction_message("c-outbox-link"));
  EXPECT_EQ(status()["last_error"], "CORRECTION_STORAGE_FAILED");
  EXPECT_EQ(snapshot(outside.path()), before);
}

TEST_F(CorrectionThread, StagingRemovalIsConfinedToTheOutbox) {
  fs::create_directories(outbox());
  TempDir outside;
  write_file(outside.path() / std::string(64, 'b') / "x.png", "kept");
  const struct {
    const char* name;
    fs::path staging;
    std::function<void()> prepare;
    const char* error;
  } cases[] = {
      {"a folder outside", outside.path() / std::string(64, 'b'), [] {}, "INVALID_STAGING_PATH"},
      {"not a key", outbox() / "notakey", [&] { fs::create_directories(outbox() / "notakey"); },
       "INVALID_STAGING_PATH"},
      {"dot-dot", outbox() / ".." / "correction-outbox" / ".." / "preferences.json", [] {}, "INVALID_STAGING_PATH"},
      {"a link to a folder in the outbox", outbox() / std::string(64, 'c'),
       [&] {
         fs::create_directories(outbox() / std::string(64, 'd'));
         fs::create_directory_symlink(outbox() / std::string(64, 'd'), outbox() / std::string(64, 'c'));
       },
       "INVALID_STAGING_PATH"},
      {"a link inside", outbox() / std::string(64, 'e'),
       [&] {
         write_file(outbox() / std::string(64, 'e') / "a.png", "x");
         fs::create_symlink(outside.path() / std::string(64, 'b') / "x.png", outbox() / std::string(64, 'e') / "b.png");
       },
       "STAGING_HAS_UNEXPECTED_FILE"},
      {"a folder inside", outbox() / std::string(64, 'f'),
       [&] { fs::create_directories(outbox() / std::string(64, 'f') / "sub"); }, "STAGING_HAS_UNEXPECTED_FILE"},
      {"a text file", outbox() / std::string(64, 'A'),
       [&] { write_file(outbox() / std::string(64, 'A') / "notes.txt", "x"); }, "STAGING_HAS_UNEXPECTED_FILE"},
      {"no such folder", outbox() / std::string(64, '0'), [] {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    const auto kept = snapshot(profile_);
    const core::Status removed = check_staging(outbox(), c.staging);
    ASSERT_FALSE(removed.ok());
    if (c.error != nullptr) {
      EXPECT_EQ(removed.error().text(), c.error);
    }
    EXPECT_EQ(snapshot(profile_), kept);
  }
  EXPECT_EQ(read_all(outside.path() / std::string(64, 'b') / "x.png"), "kept");
  // A good one goes, files and folder.
  const fs::path good = outbox() / std::string(64, '9');
  for (const char* name : {"a.png", "b.jpg", "c.svg", "d.json", "e.html"}) write_file(good / name, "x");
  ASSERT_TRUE(check_staging(outbox(), good).ok());
  EXPECT_FALSE(fs::exists(good));
}

// A session that replaces another starts its own correction thread while the old one may still
// be uploading: the second waits for the outbox until the first is done with it.
TEST_F(CorrectionThread, ThreadsOfTwoSessionsTakeTurnsAtTheOutbox) {
  hand_made_report(reports(), "orv-1-1", "77-1", {ReportEvent{}});
  auto second_queue = std::make_shared<CorrectionState>();
  CorrectionWorker second({setup_, second_queue, state_, stop_});
  second.handle(std::nullopt);  // its first poll is behind it
  second_queue->queue_request("42", correction_message("c-second"));

  std::promise<void> first_uploading;
  std::atomic<bool> hooked{false}, second_wrote_meanwhile{false};
  std::thread second_thread([&, started = first_uploading.get_future()]() mutable {
    started.wait();
    second.handle(second_queue->take(*clock_, clock_->now(), *stop_));
  });
  cloud_->on_request([&](const cloud_double::Request& request) {
    if (request.path != testing::kFilePath || hooked.exchange(true)) return;
    first_uploading.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    second_wrote_meanwhile = fs::exists(job_file("c-second"));
  });
  pass_with(correction_message("c-first"));
  second_thread.join();
  cloud_->on_request({});
  EXPECT_TRUE(hooked.load());
  EXPECT_FALSE(second_wrote_meanwhile.load());
  Json both = completed();
  std::sort(both.begin(), both.end());
  Json expected = Json::array({key("c-first"), key("c-second")});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(both, expected);
}

// The real thread: it names itself, waits for requests (a pushed one ends the wait at once; the
// test's clock does not move), polls after its wait, works the request and ends with the stop flag.
TEST_F(CorrectionThread, TheThreadWorksRequestsUntilTheStopFlag) {
  hand_made_report(reports(), "orv-1-1", "77-1", {ReportEvent{}});
  spawn_correction_thread({setup_, corrections_, state_, stop_});
  bool named = false;
  ASSERT_TRUE(eventually([&] {
    for (const auto& [tid, name] : platform::registered_threads()) named = named || name == "orv-korrekturbilder";
    return named;
  }));
  corrections_->queue_request("42", correction_message("c-live"));
  ASSERT_TRUE(cloud_->wait_for_correction_receipts(1, std::chrono::seconds(60)));
  ASSERT_TRUE(eventually([&] { return status()["uploaded"] == 1; }));
  EXPECT_EQ(cloud_->requests_to(testing::kPendingPath).size(), 1u);
  // Ten seconds on the clock end the next wait: the next poll. (The clock moves on until the
  // thread has begun that wait and seen its end.)
  ASSERT_TRUE(eventually([&] {
    clock_->advance(std::chrono::seconds(10));
    return cloud_->requests_to(testing::kPendingPath).size() >= 2;
  }));
  stop_->store(true);
  EXPECT_TRUE(cloud::wait_for_detached_threads(std::chrono::seconds(30)));
}

}  // namespace
}  // namespace orv::correction_samples
