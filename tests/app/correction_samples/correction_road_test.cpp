// The correction's road end to end: the library's runtime records a rendered round into real
// round reports (tools/round_reports), a cloud session delivers one of its darts as a throw to the
// cloud double's game, the double pushes the player's correction of that dart over the board
// socket, and the session's correction thread matches the round report, builds the package and
// uploads it: every file in name order, complete.json, the receipt, and the outbox clean. The
// marker of each camera is checked against the renderer's own camera projecting the dart's
// computed position. With sharing off, nothing is written or sent.
#include "delivery/envelope.h"
#include "cloud/session.h"
#include "cloud/throw_payload.h"
#include "correction_fixture.h"
#include "correction_samples/evidence.h"
#include "correction_samples/files.h"
#include "correction_samples/outbox.h"
#include "journal/recording.h"
#include "journal/transport_event.h"

#include "boardsim.h"
#include "support/regex.h"

#include <gtest/gtest.h>

namespace orv::correction_samples {
namespace {

using orv::testing::CloudFixture;
using orv::testing::eventually;
using orv::testing::read_all;
namespace fs = std::filesystem;
namespace sim = orv::boardsim;

constexpr const char* kSession = "4242-1700000000000000000-1";

class CorrectionRoad : public CloudFixture {
 protected:
  void SetUp() override {
    CloudFixture::SetUp();
    if (HasFatalFailure()) return;  // the double or the sign-in did not come up
    profile_ = preferences::profile_dir(setup_.data_dir, "42").value();
    cloud_->set_game_context({"g-7", Json::array({1, 1, 1, 0}), true});
  }

  // The session's threads end before the double goes.
  void TearDown() override {
    session_.reset();
    CloudFixture::TearDown();
  }

  // The session's options as the service gives them: with its correction queue and thread.
  cloud::SessionOptions with_corrections() const {
    cloud::SessionOptions options = this->options();
    attach_corrections(options);
    return options;
  }

  void start(bool share) {
    ASSERT_TRUE(preferences::write_preferences(profile_, Json{{"share_correction_samples", share}}).ok());
    session_.emplace(
        cloud::spawn_cloud_session_thread(cloud::SignInRequest("anna", "geheim", false), setup_, with_corrections()));
    ASSERT_TRUE(eventually([&] { return session_->state()->snapshot().connected; }, std::chrono::seconds(60)));
  }

  // Records the throw of a round-report entry as the service does and waits until the game has it.
  cloud_double::BoardEvent deliver_throw(const Json& entry) {
    const std::string dart_id =
        std::string(kSession) + ":" + journal::json_text(entry["round"]) + ":" + journal::json_text(entry["event"]);
    auto writer = journal::open((tmp_.path() / "events.sqlite").string(), *clock_);
    EXPECT_TRUE(writer.ok());
    journal::Event identity;
    identity.dart_id = dart_id;
    identity.revision = 1;
    const auto data = cloud::throw_payload(entry, dart_id);
    EXPECT_TRUE(data.ok()) << entry;
    const journal::Event event =
        journal::build_transport_envelope(session_->state()->snapshot(), identity, *data, "orv.throw", *clock_);
    EXPECT_TRUE(journal::record_event(*writer, event).ok());
    session_->delivery()->ring();
    EXPECT_TRUE(cloud_->wait_for_board_events(1, std::chrono::seconds(60)));
    return cloud_->board_events().at(0);
  }

  fs::path outbox() const { return profile_ / "correction-outbox"; }
  Json correction_status() const { return cloud::cloud_status_json(*session_)["correction_samples"]; }

  fs::path profile_;
  std::optional<cloud::CloudSession> session_;
};

TEST_F(CorrectionRoad, PushedCorrectionOfARecordedDartIsUploadedWhole) {
  const testing::RealReports& real = testing::real_reports(kSession);
  ASSERT_EQ(real.summary["darts"].size(), 3u) << real.summary;
  ASSERT_EQ(real.summary["segments"].size(), 1u);
  testing::copy_reports(real.root, profile_ / "round-reports");
  const fs::path segment =
      profile_ / "round-reports" / fs::path(real.summary["segments"][0].get<std::string>()).filename();
  start(true);

  // The second dart of the round, as the game received it, corrected by the player.
  const Json entry = real.summary["darts"][1]["entries"].back();
  const cloud_double::BoardEvent thrown = deliver_throw(entry);
  ASSERT_TRUE(thrown.problems.empty()) << describe_board_event(thrown);
  const std::string original = segment_of_result(entry);
  const std::string corrected = original == "S1" ? "S2" : "S1";
  const Json request = cloud_double::CloudDouble::correction_request(thrown, corrected, "corr-road-1", 1001);
  EXPECT_EQ(request["engineId"],
            journal::json_text(entry["event"]) + ":" + journal::json_text(entry["round"]) + ":" + kSession);
  cloud_->push_correction(request);
  ASSERT_TRUE(cloud_->wait_for_correction_receipts(1, std::chrono::seconds(120)));
  ASSERT_TRUE(eventually([&] { return correction_status()["uploaded"] == 1; }));
  EXPECT_EQ(correction_status(),
            Json({{"ignored", 0}, {"last_error", ""}, {"queued", 0}, {"received", 1}, {"uploaded", 1}}));

  // Every file in name order, then complete.json, then the receipt.
  const std::string key = correction_key("corr-road-1");
  std::vector<std::string> sent;
  for (const auto& r : cloud_->requests()) {
    if (r.path == testing::kFilePath) sent.push_back(core::base64_decode(r.header("x-report-path")).value_or(""));
    if (r.path == testing::kReceiptPath) sent.push_back("<receipt>");
  }
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent.back(), "<receipt>");
  const std::string prefix = "correction-samples/2023-11-14/" + key + "/";
  EXPECT_EQ(sent[sent.size() - 2], prefix + "complete.json");
  std::vector<std::string> files;
  for (std::size_t i = 0; i + 2 < sent.size(); ++i) {
    ASSERT_EQ(sent[i].rfind(prefix, 0), 0u) << sent[i];
    files.push_back(sent[i].substr(prefix.size()));
  }
  EXPECT_TRUE(std::is_sorted(files.begin(), files.end()));

  // The originals are the round report's own files of that event, byte for byte.
  const cloud_double::CorrectionUpload upload = cloud_->correction_uploads().at(0);
  EXPECT_TRUE(upload.complete) << ::testing::PrintToString(upload.problems);
  EXPECT_EQ(upload.receipt, "COMPLETE");
  const Json correction = core::json::parse(upload.files.at("correction.json")).value();
  const std::string stem =
      core::json::parse(upload.files.at("analysis-3d.json")).value()["source_event"].get<std::string>();
  const std::string event_stem = stem.substr(0, stem.size() - 5);
  std::vector<std::string> expected{"analysis-3d.json", "correction.json",  "index.html",
                                    "marked-cam-1.svg", "marked-cam-2.svg", "marked-cam-3.svg"};
  for (const auto& e : fs::directory_iterator(segment)) {
    const std::string name = e.path().filename().string();
    const bool original = name == "manifest.json" || name == stem || (name.rfind("reference-", 0) == 0) ||
                          (name.rfind(event_stem + "-", 0) == 0 && (name.ends_with(".png") || name.ends_with(".jpg")));
    if (!original) continue;
    expected.push_back(name);
    ASSERT_TRUE(upload.files.count(name)) << name;
    EXPECT_EQ(upload.files.at(name), read_all(e.path())) << name;
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files, expected);
  const Json event_file = core::json::parse(read_all(segment / stem)).value();
  EXPECT_EQ(correction["evidence_status"], "MATCHED_ORIGINAL_THROW");
  EXPECT_EQ(correction["original_entry"], event_file["result"]["entries"].back());
  EXPECT_EQ(correction["original_entry"]["board_xy_nominal_mm"], entry["board_xy_nominal_mm"]);
  EXPECT_EQ(correction["source_matches_before_correction"], true);
  EXPECT_EQ(correction["newSegment"], corrected);
  EXPECT_EQ(correction["dart_number"], entry["id"]);

  // The marker sits where the renderer's camera sees the computed position (the homography frame's
  // (x, y) is the model frame's (x, -y, 0); the cameras have no lens distortion).
  sim::SequenceOptions options;
  options.width = real.summary["width"].get<int>();
  options.height = real.summary["height"].get<int>();
  options.lead_in_frames = 40;
  const sim::Sequence sequence =
      sim::make_sequence(sim::SequenceKind::Round, real.summary["seed"].get<unsigned>(), options);
  const double x = entry["board_xy_nominal_mm"][0].get<double>();
  const double y = entry["board_xy_nominal_mm"][1].get<double>();
  const std::regex circle(R"re(<circle cx="(-?[0-9]+\.[0-9]{3})" cy="(-?[0-9]+\.[0-9]{3})" r="14")re");
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    const std::string svg = upload.files.at("marked-cam-" + std::to_string(n) + ".svg");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(svg, found, circle)) << svg;
    const cv::Point2d seen = sim::project(sequence.cameras[static_cast<std::size_t>(n - 1)], cv::Point3d(x, -y, 0.0));
    EXPECT_NEAR(std::stod(found[1].str()), seen.x, 0.002);
    EXPECT_NEAR(std::stod(found[2].str()), seen.y, 0.002);
    EXPECT_NE(svg.find("href=\"" + event_stem + "-cam-" + std::to_string(n) + ".png\""), std::string::npos);
    EXPECT_NE(svg.find("viewBox=\"0 0 " + std::to_string(options.width) + " " + std::to_string(options.height) + "\""),
              std::string::npos);
  }

  // Done: the key is remembered, nothing is left in the outbox.
  ASSERT_TRUE(eventually([&] { return fs::exists(outbox() / "completed.json") && !fs::exists(outbox() / key); }));
  EXPECT_EQ(read_json_file(outbox() / "completed.json").value(), Json::array({key}));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(outbox())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"completed.json"});
}

TEST_F(CorrectionRoad, WithSharingOffNothingIsWrittenOrSent) {
  start(false);
  cloud_->push_correction(testing::correction_message("corr-off", std::string("2:1:") + kSession));
  ASSERT_TRUE(eventually([&] { return correction_status()["last_error"] == "CORRECTION_SHARING_OFF"; }));
  EXPECT_EQ(
      correction_status(),
      Json(
          {{"ignored", 0}, {"last_error", "CORRECTION_SHARING_OFF"}, {"queued", 0}, {"received", 1}, {"uploaded", 0}}));
  EXPECT_FALSE(fs::exists(outbox()));
  EXPECT_TRUE(cloud_->requests_to("/api/correction-evidence/pending").empty());
  EXPECT_TRUE(cloud_->requests_to(testing::kFilePath).empty());
}

}  // namespace
}  // namespace orv::correction_samples
