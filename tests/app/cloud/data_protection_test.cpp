/*
 * Checks the export, account deletion and calibration upload calls against a scripted cloud
 * double, by the German texts they return and the requests they cause. The calls take just the
 * setup, so the session that signing in leaves in the store is what links one to the next. Tests
 * therefore sign in first, then optionally script replies, make the call, and finally read back
 * what the double received. Several tests leave out the sign-in at first to pin what happens
 * without a session.
 */
#include "cloud/data_protection.h"
#include "cloud/session_store.h"
#include "cloud/sign_in.h"
#include "cloud_fixture.h"
#include "core/ids.h"
#include "support/regex.h"

#include <gtest/gtest.h>

#include <set>

namespace orv::cloud {
namespace {

namespace fs = std::filesystem;
using cloud_double::CloudDouble;
using core::json::Json;
using testing::CloudFixture;

class CloudDataProtection : public CloudFixture {
 protected:
  // The client, state and stop flag end with this helper; later calls find the session through
  // `setup_`. It has to return void, because a failing `ASSERT_TRUE` returns without a value.
  void sign_in_anna() {
    delivery::SharedCloudState state;
    std::atomic<bool> stop{false};
    HttpClient client(setup_.endpoint, session_http_options());
    auto done = sign_in(SignInRequest("anna", "geheim", false), setup_, client, state, stop);
    ASSERT_TRUE(done.ok() && done->has_value());
  }
  // Each call writes the same three names into the same folder, so it replaces an earlier set and
  // restores an image that a test removed.
  fs::path samples(std::size_t image_bytes = 100) {
    const fs::path folder = tmp_.path() / "samples";
    fs::create_directories(folder);
    for (int i = 1; i <= 3; ++i) {
      // Every image is filled with its own digit, so a request body tells which file it came from:
      // CAM_2.png is all '2'.
      testing::write_all(folder / ("CAM_" + std::to_string(i) + ".png"), std::string(image_bytes, static_cast<char>('0' + i)));
    }
    return folder;
  }
};

TEST_F(CloudDataProtection, ExportAndDeletionGiveTheirTexts) {
  sign_in_anna();
  auto exported = request_data_protection(setup_, "export");
  ASSERT_TRUE(exported.ok()) << exported.error().full();
  EXPECT_EQ(*exported,
            "Datenexport angefordert. Sobald er fertig ist, bekommst du eine Nachricht in deinem "
            "Orvane-Postfach (Web-Portal).");
  // Same call, other text: the double already holds the first export, so the order of these two
  // calls matters.
  auto again = request_data_protection(setup_, "export");
  ASSERT_TRUE(again.ok()) << "a second export (409) is a result, not an error";
  EXPECT_EQ(*again, "Es läuft bereits eine Export-Anfrage. Das Ergebnis kommt in dein Orvane-Postfach.");

  auto deleted = request_data_protection(setup_, "delete");
  ASSERT_TRUE(deleted.ok()) << deleted.error().full();
  // The day is not fixed here, so only its shape is checked; the next test pins exact days with
  // scripted replies.
  EXPECT_TRUE(std::regex_match(*deleted, std::regex("Kontolöschung beantragt für den [0-9]{4}-[0-9]{2}-[0-9]{2}\\. "
                                                    "Bis dahin kannst du sie im Web-Portal jederzeit zurücknehmen\\.")))
      << *deleted;
  auto twice = request_data_protection(setup_, "delete");
  ASSERT_TRUE(twice.ok());
  EXPECT_EQ(*twice, "Die Kontolöschung ist bereits beantragt. Zurücknehmen kannst du sie im Web-Portal.");

  // The export answered as already running was sent too, hence two requests.
  const auto sent = cloud_->requests_to("/api/dsgvo/request-export");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, "{}");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer " + **session_store::load(setup_.data_dir, setup_.key_file));
}

TEST_F(CloudDataProtection, TheDeletionDateComesFromTheReply) {
  sign_in_anna();
  // The day is the first ten bytes of a string: "2026-12-01T00:00:00Z" gives "2026-12-01". A
  // missing value, a number or the nine bytes of "2026-12-0" fall back to "in 30 Tagen", as does a
  // cut that would split a UTF-8 character.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json{{"scheduled_for", "2026-12-01T00:00:00Z"}}, "2026-12-01"},
      {Json{{"scheduled_for", "2026-12-01"}}, "2026-12-01"},
      {Json::object(), "in 30 Tagen"},
      {Json{{"scheduled_for", 20261201}}, "in 30 Tagen"},
      {Json{{"scheduled_for", "2026-12-0"}}, "in 30 Tagen"},
      {Json{{"scheduled_for", "2026-12-0\xc3\xbc"}}, "in 30 Tagen"},  // byte 10 inside the ü
  };
  for (const auto& [reply, date] : cases) {
    // Scripted anew for each case, since a second deletion would otherwise get the "bereits
    // beantragt" text.
    cloud_->script("/api/dsgvo/request-deletion", CloudDouble::json_reply(200, reply));
    auto text = request_data_protection(setup_, "delete");
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, "Kontolöschung beantragt für den " + date +
                         ". Bis dahin kannst du sie im Web-Portal jederzeit zurücknehmen.");
  }
}

TEST_F(CloudDataProtection, FailuresGiveTheirTexts) {
  auto none = request_data_protection(setup_, "Export");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), "Bitte anmelden") << "without a session even an unknown kind asks to sign in";

  sign_in_anna();
  // With a session the same word gets as far as the check of the kind, which is case-sensitive:
  // "export" is known, "Export" is not.
  auto unknown = request_data_protection(setup_, "Export");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().text(), "Unbekannte Anfrage");

  struct Case {
    cloud_double::Reply reply;
    std::string text;
  };
  // The same error body under 403 and 500 shows that the status decides whether the server's own
  // words reach the user. The 401 does not remove the stored session, or the next call would
  // answer "Bitte anmelden".
  const std::vector<Case> cases = {
      {CloudDouble::json_reply(403, Json{{"error", "Konto gesperrt"}}), "Konto gesperrt"},
      {CloudDouble::json_reply(500, Json{{"error", "Konto gesperrt"}}), "Server nicht verfügbar · bitte später erneut versuchen"},
      {CloudDouble::json_reply(401, Json::object()), "Sitzung abgelaufen · bitte neu anmelden"},
  };
  for (const auto& c : cases) {
    cloud_->script("/api/dsgvo/request-export", c.reply);
    auto failed = request_data_protection(setup_, "export");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text(), c.text);
  }
  // Again a 403, as in the first case, so the body alone makes the difference.
  cloud_->script("/api/dsgvo/request-export", CloudDouble::html_reply(403));
  auto html = request_data_protection(setup_, "export");
  ASSERT_FALSE(html.ok());
  // A page instead of JSON: the program's own text, without the parser's finding.
  EXPECT_EQ(html.error().full(), "Antwort des Servers unverständlich");

  // Only the port differs in this copy; the session is still found, so the call gets as far as
  // connecting.
  CloudSetup unreachable = setup_;
  unreachable.endpoint.port = closed_port();
  auto absent = request_data_protection(unreachable, "delete");
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error().text(), "Server nicht erreichbar");
}

TEST_F(CloudDataProtection, UploadsTheSamplesUnderOneReportPath) {
  sign_in_anna();
  const Json meta{{"created_day", "2026-11-02"}, {"reason", "not accepted"}, {"cameras", Json::array({1, 2})}};
  ASSERT_TRUE(upload_calibration_samples(setup_, samples(), meta).ok());

  const auto reports = cloud_->reports();
  ASSERT_EQ(reports.size(), 4u);
  const auto sent = cloud_->requests_to("/api/board-reports/file");
  ASSERT_EQ(sent.size(), 4u);
  // Group 1 captures the upload id, 36 characters of hex digits and hyphens, and group 2 the file
  // name.
  const std::regex path_shape("calibration-samples/2026-11-02/([0-9a-f-]{36})/(CAM_[123]\\.png|meta\\.json)");
  std::set<std::string> ids;
  std::vector<std::string> order;
  for (const auto& request : sent) {
    EXPECT_EQ(request.header("content-type"), "application/octet-stream");
    EXPECT_EQ(request.header("authorization").rfind("Bearer tok-", 0), 0u);
    // The report path travels base64-encoded in a header, while the body holds just the file's
    // bytes.
    const auto path = core::base64_decode(request.header("x-report-path"));
    ASSERT_TRUE(path.has_value());
    std::smatch m;
    ASSERT_TRUE(std::regex_match(*path, m, path_shape)) << *path;
    ids.insert(m[1]);
    order.push_back(m[2]);
    EXPECT_EQ(reports.at(*path), request.body);
  }
  EXPECT_EQ(ids.size(), 1u) << "one upload id per set";
  // meta.json goes last. As a refused file ends the upload, it is sent only after all three images
  // were accepted.
  EXPECT_EQ(order, (std::vector<std::string>{"CAM_1.png", "CAM_2.png", "CAM_3.png", "meta.json"}));
  EXPECT_EQ(sent[1].body, std::string(100, '2'));
  EXPECT_EQ(sent[3].body, core::json::write_indented(meta));
  // The line above compares with the same writer, so this one pins the layout itself: two spaces
  // per level and one array element per line.
  EXPECT_NE(sent[3].body.find("\n  \"cameras\": [\n    1,"), std::string::npos);

  // Another set gets another id; without a day the path says "unknown".
  ASSERT_TRUE(upload_calibration_samples(setup_, samples(), Json{{"created_day", 5}}).ok());
  const auto later = cloud_->requests_to("/api/board-reports/file");
  const auto unknown = *core::base64_decode(later.back().header("x-report-path"));
  EXPECT_EQ(unknown.rfind("calibration-samples/unknown/", 0), 0u) << unknown;
  // "calibration-samples/unknown/" is 28 characters long, so the 36 characters from index 28 are
  // the id.
  EXPECT_EQ(ids.count(unknown.substr(28, 36)), 0u);
}

TEST_F(CloudDataProtection, ReportPathsAreStandardBase64) {
  const std::string id = "0f8c2d1e-5b7a-4c3e-9d21-6a4b8e0f1c35";
  const std::string path = report_path(Json::object(), id, "meta.json");
  EXPECT_EQ(path, "calibration-samples/unknown/" + id + "/meta.json");
  const std::string encoded = core::base64_encode(path);
  EXPECT_EQ(encoded.size() % 4, 0u);
  EXPECT_EQ(core::base64_decode(encoded), path);
  // The slash stands for the six-bit value 63, which the URL-safe alphabet would write as an
  // underscore; four bytes also need two padding signs.
  EXPECT_EQ(core::base64_encode("ab?>"), "YWI/Pg==");
  EXPECT_EQ(core::base64_encode("a\xfb\xff"), "Yfv/");
  // Decoding is strict: seven characters are no multiple of four, and a space is not skipped.
  EXPECT_FALSE(core::base64_decode("YWI/Pg=").has_value());
  EXPECT_FALSE(core::base64_decode("YW I/").has_value());
}

TEST_F(CloudDataProtection, UploadChecksEverythingBeforeItSends) {
  auto none = upload_calibration_samples(setup_, samples(), Json::object());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), "Keine Sitzung");

  sign_in_anna();
  const fs::path folder = samples();
  // CAM_1 and CAM_2 are still there, yet nothing is sent: a missing third image is noticed before
  // the first request.
  fs::remove(folder / "CAM_3.png");
  EXPECT_FALSE(upload_calibration_samples(setup_, folder, Json::object()).ok());
  EXPECT_TRUE(cloud_->requests_to("/api/board-reports/file").empty());

  // The largest image passes; one byte more is refused before anything is sent.
  const fs::path large = samples(12'582'911);
  ASSERT_TRUE(upload_calibration_samples(setup_, large, Json::object()).ok());
  EXPECT_EQ(cloud_->requests_to("/api/board-reports/file").size(), 4u);
  // Only the second image is too large. The count staying at 4 shows that the valid first one was
  // not sent ahead of the check.
  testing::write_all(large / "CAM_2.png", std::string(12'582'912, 'x'));
  auto too_big = upload_calibration_samples(setup_, large, Json::object());
  ASSERT_FALSE(too_big.ok());
  EXPECT_EQ(too_big.error().text(), "Bild zu groß");
  EXPECT_EQ(cloud_->requests_to("/api/board-reports/file").size(), 4u);
}

TEST_F(CloudDataProtection, ARefusedFileEndsTheUpload) {
  sign_in_anna();
  // The first file is taken, the second refused.
  cloud_->script("/api/board-reports/file", CloudDouble::json_reply(200, Json{{"ok", true}}));
  // Scripted replies are used up in order, one per request.
  cloud_->script("/api/board-reports/file", CloudDouble::html_reply(500));
  auto refused = upload_calibration_samples(setup_, samples(), Json::object());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "Upload abgelehnt: 500 Internal Server Error");
  // CAM_3.png and meta.json are not tried after the refusal.
  EXPECT_EQ(cloud_->requests_to("/api/board-reports/file").size(), 2u);

  // One reply is enough, as the first file's refusal ends this upload and leaves nothing queued
  // for the next. 599 has no standard reason phrase, so a placeholder stands in its place.
  cloud_->script("/api/board-reports/file", CloudDouble::json_reply(599, Json::object()));
  auto odd = upload_calibration_samples(setup_, samples(), Json::object());
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.error().text(), "Upload abgelehnt: 599 <unknown status code>");
  cloud_->script("/api/board-reports/file", CloudDouble::json_reply(413, Json::object()));
  EXPECT_EQ(upload_calibration_samples(setup_, samples(), Json::object()).error().text(),
            "Upload abgelehnt: 413 Payload Too Large");
}

}  // namespace
}  // namespace orv::cloud
