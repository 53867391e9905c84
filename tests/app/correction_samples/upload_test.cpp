// The correction machinery's cloud calls against the cloud double over TLS: the pending list and
// its failures, the upload's order, completion list and paths, the receipt, and every failure
// with its exact text, each leaving the outbox as it was for the retry that then succeeds.
#include "correction_samples/cloud_calls.h"

#include "cloud/session_store.h"
#include "correction_fixture.h"
#include "correction_samples/files.h"

#include <gtest/gtest.h>

namespace orv::correction_samples {
namespace {

using cloud_double::CloudDouble;
using cloud_double::CorrectionFaults;
using cloud_double::Reply;
using orv::testing::correction_message;
using orv::testing::CorrectionFixture;
using orv::testing::hand_made_report;
using orv::testing::read_all;
using orv::testing::ReportEvent;
using orv::testing::write_file;
namespace fs = std::filesystem;

// The wrappers call the cloud functions directly, without the correction thread around them, so a
// test sees the exact error text instead of the general code that the thread puts into its status.
class CorrectionCloud : public CorrectionFixture {
 protected:
  // The shared state is read at call time: a test changes the owner or the sign-in through state_
  // first and then asks as "42" to see how a mismatch is handled.
  core::Result<Json> pending() { return fetch_pending(setup_, *state_, "42"); }
  // No job file is needed on disk. The staging folder supplies the files, and the job's JSON
  // supplies the identity and, if it has one, the created day.
  core::Status upload(const fs::path& staging, const Json& job) {
    return upload_evidence(setup_, *state_, "42", staging, job);
  }
  // The report paths of the evidence uploads, decoded, in arrival order.
  std::vector<std::string> sent_paths() const {
    std::vector<std::string> out;
    for (const auto& request : cloud_->requests_to(testing::kFilePath)) {
      // The header carries the path in base64. One that does not decode becomes "<bad>", so the
      // comparison of the lists fails visibly and the positions of the other paths stay right.
      out.push_back(core::base64_decode(request.header("x-report-path")).value_or("<bad>"));
    }
    return out;
  }
};

TEST_F(CorrectionCloud, PendingListAndItsFailures) {
  Json two = Json::array({correction_message("c-1"), correction_message("c-2")});
  for (const Json& entry : two) cloud_->add_pending_correction("anna", entry);
  auto listed = pending();
  ASSERT_TRUE(listed.ok()) << listed.error().text();
  EXPECT_EQ(*listed, two);
  const auto asked = cloud_->requests_to(testing::kPendingPath);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].method, "GET");
  // The token sent must be the one in the session store, read back here with the same data folder
  // and key file that the call itself is given.
  EXPECT_EQ(asked[0].bearer(), *cloud::session_store::load(setup_.data_dir, setup_.key_file).value());

  // The entries run from c-0 to c-32, one too many. Erasing index 32 drops the last and leaves 32,
  // so the two lists stand on either side of the limit.
  Json many = Json::array();
  for (int i = 0; i < 33; ++i) many.push_back(correction_message("c-" + std::to_string(i)));
  Json thirty_two = many;
  thirty_two.erase(32);
  Reply empty;
  empty.status = 204;
  // The body would pass as a good answer with an empty list, so only the 302 status can make this
  // case fail.
  Reply redirect = CloudDouble::json_reply(302, Json{{"ok", true}, {"requests", Json::array()}});
  redirect.headers["Location"] = "https://localhost/elsewhere";
  // 300,000 characters exceed 256 KiB (262,144 bytes), while the JSON around them is well formed:
  // the size is what fails here.
  Reply oversized =
      CloudDouble::json_reply(200, Json{{"ok", true}, {"requests", Json::array({std::string(300'000, 'x')})}});
  // A 204 passes the status check and fails only when its empty body is parsed. The expected text
  // is taken from the parser itself, so the case does not depend on the parser's wording.
  const std::string empty_body_error = core::json::parse("").error().text();
  const struct {
    const char* name;
    Reply reply;
    std::string error;  // empty: success
  } cases[] = {
      {"33 entries", CloudDouble::json_reply(200, Json{{"ok", true}, {"requests", many}}), "CORRECTION_PENDING_LIMIT"},
      {"32 entries", CloudDouble::json_reply(200, Json{{"ok", true}, {"requests", thirty_two}}), ""},
      {"ok false", CloudDouble::json_reply(200, Json{{"ok", false}, {"requests", two}}),
       "CORRECTION_PENDING_RESPONSE_INVALID"},
      {"ok as text", CloudDouble::json_reply(200, Json{{"ok", "true"}, {"requests", two}}),
       "CORRECTION_PENDING_RESPONSE_INVALID"},
      {"no list", CloudDouble::json_reply(200, Json{{"ok", true}}), "Pending jobs missing"},
      {"204 with an empty body", empty, empty_body_error},
      {"a redirect", redirect, "CORRECTION_PENDING_REQUEST_FAILED"},
      {"404", CloudDouble::json_reply(404, Json{{"error", "Nicht gefunden"}}), "CORRECTION_PENDING_REQUEST_FAILED"},
      {"an HTML error page", CloudDouble::html_reply(502), "CORRECTION_PENDING_REQUEST_FAILED"},
      {"over 256 KiB", oversized, "Antwort des Servers zu groß"},
  };
  for (const auto& c : cases) {
    cloud_->script(testing::kPendingPath, c.reply);
    auto got = pending();
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().text();
      EXPECT_EQ(got->size(), 32u) << c.name;
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().text(), c.error) << c.name;
    }
  }
  // An empty text would have marked the 204 case as an expected success in the table above.
  ASSERT_FALSE(empty_body_error.empty());

  // Another account or no stored session: nothing is asked.
  const std::size_t asked_before = cloud_->requests_to(testing::kPendingPath).size();
  state_->with([](delivery::CloudState& s) { s.owner = "43"; });
  EXPECT_EQ(pending().error().text(), "CORRECTION_SESSION_CHANGED");
  // The owner is put back first, so that the missing sign-in alone causes the second refusal.
  state_->with([](delivery::CloudState& s) {
    s.owner = "42";
    s.authenticated = false;
  });
  EXPECT_EQ(pending().error().text(), "CORRECTION_SESSION_CHANGED");
  // With owner and sign-in both right again, the call gets as far as the session store, and the
  // removed session gives its own error text.
  state_->with([](delivery::CloudState& s) { s.authenticated = true; });
  ASSERT_TRUE(cloud::session_store::remove(setup_.data_dir).ok());
  EXPECT_EQ(pending().error().text(), "Session missing");
  // The unchanged count shows that all three refusals come before any request goes out.
  EXPECT_EQ(cloud_->requests_to(testing::kPendingPath).size(), asked_before);
}

TEST_F(CorrectionCloud, FilesGoInNameOrderThenTheirListThenTheReceipt) {
  const fs::path staging = outbox() / key("corr-7");
  // The files are written as b, a, c, so the arrival order asserted below comes from sorting by
  // name and not from the order of creation.
  write_file(staging / "b.png", "bee");
  write_file(staging / "a.json", "{\"a\":1}");
  write_file(staging / "c.svg", "<svg/>");
  // The old list must be replaced: it may neither be sent with its old content nor appear as an
  // entry in the new list.
  write_file(staging / "complete.json", "left by an earlier attempt");
  // Only regular files belong to the package. The folder and the link are passed over without an
  // error, the link even though its name ends in .png and its target is a file that is sent.
  fs::create_directories(staging / "folder");
  fs::create_symlink(staging / "b.png", staging / "link.png");
  Json job = correction_message("corr-7");  // no created_day
  ASSERT_TRUE(upload(staging, job).ok());

  const std::string k = key("corr-7");
  // A job without a created day is filed under "unknown" in the day's place.
  const std::string base = "correction-samples/unknown/" + k + "/";
  EXPECT_EQ(sent_paths(),
            (std::vector<std::string>{base + "a.json", base + "b.png", base + "c.svg", base + "complete.json"}));
  const Json complete{
      {"schema", "orvane-correction-upload-v1"},
      {"files", Json::array({{{"file", "a.json"}, {"sha256", core::sha256_hex("{\"a\":1}")}, {"bytes", 7}},
                             {{"file", "b.png"}, {"sha256", core::sha256_hex("bee")}, {"bytes", 3}},
                             {{"file", "c.svg"}, {"sha256", core::sha256_hex("<svg/>")}, {"bytes", 6}}})}};
  // The list is written into the staging folder and the same bytes are sent, so the copy on disk
  // and the one in the cloud must agree.
  EXPECT_EQ(read_all(staging / "complete.json"), core::json::write_indented(complete));
  const auto files = cloud_->requests_to(testing::kFilePath);
  EXPECT_EQ(files.back().body, core::json::write_indented(complete));
  // Index 1 is b.png, second in name order. Its body arrives raw, under the general content type
  // and not one chosen by the extension.
  EXPECT_EQ(files[1].body, "bee");
  EXPECT_EQ(files[1].header("content-type"), "application/octet-stream");
  const auto receipts = cloud_->requests_to(testing::kReceiptPath);
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_EQ(core::json::parse(receipts[0].body).value(), Json({{"id", k}}));
  // The receipt came after the last file.
  const auto all = cloud_->requests();
  EXPECT_EQ(all.back().path, testing::kReceiptPath);
  EXPECT_EQ(all[all.size() - 2].path, testing::kFilePath);

  // With a created day the path carries it.
  job["created_day"] = "2026-03-07";
  // The second upload reuses the folder, which now holds the first run's complete.json. That file
  // is written and sent anew, so a repeated attempt needs no tidying beforehand.
  ASSERT_TRUE(upload(staging, job).ok());
  EXPECT_EQ(sent_paths().back(), "correction-samples/2026-03-07/" + k + "/complete.json");
}

TEST_F(CorrectionCloud, ReceiptAcceptsOnlyItsOwnConfirmation) {
  const fs::path staging = outbox() / key("corr-8");
  write_file(staging / "correction.json", R"({"evidence_status":"ORIGINAL_IMAGES_UNAVAILABLE"})");
  // The double confirms what correction.json says.
  ASSERT_TRUE(upload(staging, correction_message("corr-8")).ok());
  EXPECT_EQ(cloud_->correction_uploads().at(0).receipt, "MISSING_ORIGINAL_IMAGES");

  const struct {
    const char* name;
    CorrectionFaults faults;
    std::optional<Reply> scripted;
    const char* error;  // empty: accepted
  } cases[] = {
      {"complete", orv::testing::receipt_answering("COMPLETE"), std::nullopt, ""},
      {"another status", orv::testing::receipt_answering("PENDING"), std::nullopt, "CORRECTION_RECEIPT_INVALID"},
      {"another id", orv::testing::receipt_answering("", true), std::nullopt, "CORRECTION_RECEIPT_INVALID"},
      {"ok false",
       {},
       CloudDouble::json_reply(200, Json{{"ok", false}, {"id", key("corr-8")}, {"status", "COMPLETE"}}),
       "CORRECTION_RECEIPT_INVALID"},
      {"refused", {}, CloudDouble::json_reply(409, Json{{"ok", false}}), "CORRECTION_RECEIPT_REJECTED"},
      {"not JSON", {}, CloudDouble::html_reply(200), "<json>"},
  };
  for (const auto& c : cases) {
    // The faults are set anew for every case: the empty ones of the scripted cases also clear what
    // the case before had set.
    cloud_->set_correction_faults(c.faults);
    if (c.scripted) cloud_->script(testing::kReceiptPath, *c.scripted);
    const core::Status done = upload(staging, correction_message("corr-8"));
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(done.ok()) << c.name << ": " << done.error().text();
    } else if (std::string(c.error) == "<json>") {
      ASSERT_FALSE(done.ok()) << c.name;
      // The page comes with status 200, so it gets past the status check and fails in the parser.
      // "<json>" in the table is only a marker; the real text is obtained by parsing the same
      // body.
      EXPECT_EQ(done.error().text(), core::json::parse(CloudDouble::html_reply(200).body).error().text()) << c.name;
    } else {
      ASSERT_FALSE(done.ok()) << c.name;
      EXPECT_EQ(done.error().text(), c.error) << c.name;
    }
  }
}

// Each failure gives its exact text. One the cloud or the session may lift leaves the job file and
// the complete package in the outbox, and once the cause is gone the next pass finishes the job.
// One in the package's own content would come back unchanged: the job ends with its failure
// recorded, its package goes, and nothing is sent again.
TEST_F(CorrectionCloud, UploadFailuresLeaveTheOutboxForTheRetry) {
  ReportEvent event;
  // The report supplies the original images. Without it the job would first wait for them, and the
  // first pass would end before the upload that these cases are about.
  hand_made_report(reports(), "orv-1-1", "77-1", {event});
  const struct {
    const char* name;
    std::function<void(const fs::path& staging)> cause;
    std::function<void(const fs::path& staging)> remedy;
    const char* error;
    // The request that fails counts too. A wrong size stops the upload at the first file, hence 1;
    // the 413 meets event-1.json, the seventh in name order, hence 7. A fault in the package
    // itself is found before anything is sent, hence 0.
    std::size_t files_sent;  // evidence uploads that reached the cloud in the failed attempt
    bool final = false;      // the package's own content: the job ends
  } cases[] = {
      {"a size mismatch", [&](const fs::path&) { cloud_->set_correction_faults(orv::testing::short_byte_counts()); },
       [&](const fs::path&) { cloud_->set_correction_faults({}); }, "CORRECTION_UPLOAD_RECEIPT_MISMATCH", 1},
      {"413",
       [&](const fs::path&) { cloud_->set_correction_faults(orv::testing::refused_uploads(413, "event-1.json")); },
       [&](const fs::path&) { cloud_->set_correction_faults({}); }, "CORRECTION_UPLOAD_REJECTED 413", 7},
      {"an empty file", [](const fs::path& staging) { write_file(staging / "0-empty.png", ""); },
       [](const fs::path& staging) { fs::remove(staging / "0-empty.png"); }, "CORRECTION_FILE_TOO_LARGE", 0, true},
      {"49 files",
       [](const fs::path& staging) {
         // The matched package has 15 files.
         for (int i = 0; i < 34; ++i) write_file(staging / ("extra-" + std::to_string(i) + ".png"), "x");
       },
       [](const fs::path& staging) {
         // When this runs after the job has ended, the staging folder is already gone; fs::remove
         // then just returns false.
         for (int i = 0; i < 34; ++i) fs::remove(staging / ("extra-" + std::to_string(i) + ".png"));
       },
       "CORRECTION_UPLOAD_LIMIT", 0, true},
      {"an account switch mid-upload",
       [&](const fs::path&) {
         // The hook runs after this function has returned, so it holds its own copies of the
         // shared pointers. Each installation starts with a new counter at zero.
         auto state = state_;
         auto seen = std::make_shared<int>(0);
         cloud_->on_request([state, seen](const cloud_double::Request& request) {
           // The owner changes while the second file's request is being handled. That request
           // still counts, and the third is never sent, which gives the 2 in the table. Requests
           // to other paths do not advance the counter.
           if (request.path == testing::kFilePath && ++*seen == 2)
             state->with([](delivery::CloudState& s) { s.owner = "43"; });
         });
       },
       [&](const fs::path&) {
         cloud_->on_request({});
         state_->with([](delivery::CloudState& s) { s.owner = "42"; });
       },
       "CORRECTION_SESSION_CHANGED", 2},
  };
  int n = 0;
  int uploaded = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new id for each case gives a new key, so the completed list and the ended jobs of earlier
    // cases cannot swallow the request.
    const std::string id = "corr-fail-" + std::to_string(++n);
    const fs::path staging = outbox() / key(id);
    const fs::path job_file = outbox() / (key(id) + ".json");
    fs::create_directories(staging);  // the causes that need a file plant it before the build
    c.cause(staging);
    // The double's request log grows over all cases, so each case compares against its own
    // starting counts.
    const std::size_t before = cloud_->requests_to(testing::kFilePath).size();
    const std::size_t receipts = cloud_->requests_to(testing::kReceiptPath).size();
    pass_with(correction_message(id));
    EXPECT_EQ(cloud_->requests_to(testing::kFilePath).size() - before, c.files_sent);
    if (c.final) {
      EXPECT_EQ(status()["last_error"], "CORRECTION_JOB_FAILED");
      const Json ended = read_json_file(job_file).value_or(Json());
      EXPECT_EQ(ended["failed"]["error"], c.error) << ended;
      EXPECT_EQ(ended["failed"]["failed_at_unix_ms"], clock_->wall_ms());
      EXPECT_EQ(ended["correctionId"], id);
      EXPECT_FALSE(fs::exists(staging));
      c.remedy(staging);
      // Ten seconds make the next poll due. They also move the clock past the recorded failure
      // time, so a second failure would change failed_at_unix_ms and break the comparison with the
      // first record below.
      clock_->advance(std::chrono::seconds(10));
      idle_pass();
      pass_with(correction_message(id));  // the cloud asking again
      EXPECT_EQ(cloud_->requests_to(testing::kFilePath).size() - before, c.files_sent);
      EXPECT_EQ(read_json_file(job_file).value_or(Json()), ended);
      EXPECT_FALSE(fs::exists(staging));
      continue;
    }
    EXPECT_EQ(status()["last_error"], "CORRECTION_UPLOAD_PENDING_RETRY");
    EXPECT_TRUE(fs::exists(job_file));
    EXPECT_TRUE(fs::exists(staging / "correction.json"));
    EXPECT_EQ(cloud_->requests_to(testing::kReceiptPath).size(), receipts);

    // The same cause, asked directly: its exact text (the session switch needs the hook again).
    if (std::string(c.name) == "an account switch mid-upload") {
      // The failed pass left the owner at "43" and the counter past 2. Without this reset the
      // direct call would be refused before its first file, with the same text but not in
      // mid-upload.
      c.remedy(staging);
      c.cause(staging);
    }
    const core::Result<Json> job = read_json_file(job_file);
    ASSERT_TRUE(job.ok());
    // The other causes are still in force here, so the kept package and the job as stored on disk
    // meet the same failure again.
    const core::Status direct = upload(staging, *job);
    ASSERT_FALSE(direct.ok());
    EXPECT_EQ(direct.error().text(), c.error);

    c.remedy(staging);
    // No new request is queued: the job file left in the outbox is enough for the pass to find the
    // job and finish it.
    idle_pass();
    EXPECT_EQ(status()["last_error"], "");
    EXPECT_FALSE(fs::exists(job_file));
    EXPECT_FALSE(fs::exists(staging));
    const Json completed = read_json_file(outbox() / "completed.json").value();
    EXPECT_EQ(completed.back(), key(id));
    // Only jobs that reach their receipt count. The ended ones left the loop body earlier, so the
    // three retried cases give 1, 2 and 3.
    EXPECT_EQ(status()["uploaded"], ++uploaded);
  }
}

}  // namespace
}  // namespace orv::correction_samples
