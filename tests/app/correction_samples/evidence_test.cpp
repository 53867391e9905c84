// The evidence package on hand-made round reports (the edge cases; the real library's reports
// are matched in the correction road test): the match, the copies and their limits, the marked
// pictures with the marker computed here by hand, the page, and what no match leaves.
#include "correction_samples/evidence.h"

#include "correction_fixture.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

namespace orv::correction_samples {
namespace {

using orv::testing::hand_made_report;
using orv::testing::read_all;
using orv::testing::ReportEvent;
using orv::testing::TempFolder;
using orv::testing::test_homography;
namespace fs = std::filesystem;

// Unwraps the parse result without a check, so call it on files that a test knows to exist and to
// hold valid JSON.
Json read_json(const fs::path& path) { return core::json::parse(read_all(path)).value(); }

// The iterator's order is unspecified, so the names are sorted to compare with a fixed list. The
// order is by bytes: '-' comes before '.', which puts event-1-view.jpg ahead of event-1.json in
// the expected lists. Subfolders are not entered.
std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Makes a file that reports the given size without writing its content: ftruncate extends the
// empty file, and the added part reads as zeros. A failed ASSERT leaves this helper alone, not the
// test that called it.
void sparse(const fs::path& path, std::uint64_t bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(bytes)), 0);
  ::close(fd);
}

// The engine id reads as event, round and session, split at the first two colons. The default
// 1:1:77-1 fits a default ReportEvent in a report written for session 77-1, so tests that want a
// match use both defaults and the others change one side.
Json job(const std::string& engine_id = "1:1:77-1") {
  return Json{{"type", "board_correction_evidence"},
              {"ownerId", "42"},
              {"engineId", engine_id},
              {"correctionId", "corr-1"},
              {"gameId", 1001},
              {"oldSegment", "T20"},
              {"newSegment", "S20"},
              {"corrected_at_unix_ms", nullptr},
              {"labelStatus", "APPLIED_MANUAL_CORRECTION"},
              {"created_day", "2026-03-07"}};
}

// The marker of the hand-made homography of camera n for the point (x, y), by hand.
std::string circle_of(int n, double x, double y) {
  // The cells by rows: a b c, d e f, g h 1. They repeat what test_homography(n) is expected to
  // return, so the two must change together.
  const double a = 2.0 + n, b = 0.1, c = 640.0, d = 0.05, e = 2.5, f = 360.0, g = 0.0001 * n, h = 0.0002;
  // The perspective divisor. For camera 1 and the point (2, -103): w = 0.0002 - 0.0206 + 1 =
  // 0.9796, so cx = 635.7 / 0.9796 = 648.938 and cy = 102.6 / 0.9796 = 104.737.
  const double w = g * x + h * y + 1.0;
  char text[128];
  // Ends after the radius; the caller appends the fill and stroke attributes that complete the
  // element.
  std::snprintf(text, sizeof text, R"(<circle cx="%.3f" cy="%.3f" r="14")", (a * x + b * y + c) / w,
                (d * x + e * y + f) / w);
  return text;
}

// GoogleTest builds a new fixture for each test, so no files carry over between tests. Within a
// test they do: loops and repeated builds must remove the profile or staging folder themselves, or
// leftovers of the previous pass could satisfy the checks.
class CorrectionEvidence : public ::testing::Test {
 protected:
  fs::path reports() const { return temp_ / "profile" / "round-reports"; }
  fs::path profile() const { return temp_ / "profile"; }
  // The fixture does not create this folder. Whether it exists after a build therefore tells
  // whether the build got as far as writing.
  fs::path staging() const { return temp_ / "outbox" / std::string(64, 'a'); }
  // Hands over the profile folder, not the reports folder; build_evidence has to find
  // round-reports below it by itself.
  core::Result<Json> build(const Json& j = job(), bool english = false) {
    return build_evidence(profile(), j, staging(), english);
  }
  TempFolder temp_{"orv-evidence"};
};

TEST_F(CorrectionEvidence, TextHelpers) {
  // The apostrophe stays as it is, so escaped text fits double-quoted attributes but not
  // single-quoted ones. The ampersand must not be replaced after the others, or the < here would
  // end as &amp;lt; instead of &lt;.
  EXPECT_EQ(html_escape(R"(a&b<c>"d"'e')"), "a&amp;b&lt;c&gt;&quot;d&quot;'e'");
  // Text that already looks escaped is escaped again, so a value must pass through html_escape
  // exactly once.
  EXPECT_EQ(html_escape("&lt;"), "&amp;lt;");
  // The rules by precedence: a bouncer that is the boolean true gives MISS whatever the field
  // says; then a textual selected_field; then nominal_field, as when selected_field is the number
  // 5. The names shift for the bull: 25 becomes BULL and BULL becomes DBULL. An entry with nothing
  // usable gives an empty string, not an error.
  const struct {
    Json entry;
    const char* segment;
  } cases[] = {
      {{{"bouncer", true}, {"field", {{"selected_field", "T20"}}}}, "MISS"},
      {{{"field", {{"selected_field", "25"}}}}, "BULL"},
      {{{"field", {{"selected_field", "BULL"}}}}, "DBULL"},
      {{{"field", {{"selected_field", 5}, {"nominal_field", "D3"}}}}, "D3"},
      {{{"field", {{"selected_field", "S1"}, {"nominal_field", "D3"}}}}, "S1"},
      {{{"bouncer", "yes"}, {"field", {{"nominal_field", "MISS"}}}}, "MISS"},
      {Json::object(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(segment_of_result(c.entry), c.segment) << c.entry;
}

TEST_F(CorrectionEvidence, MarkerIsTheHomographyOfTheComputedPosition) {
  // With camera 2 this point gives w = 0.0004 - 0.0206 + 1 = 0.9798, hence u = 637.7 / 0.9798,
  // about 650.847, and v = 102.6 / 0.9798, about 104.715.
  const Json entry{{"board_xy_nominal_mm", Json::array({2.0, -103.0})}};
  const auto marker = marker_point(entry, test_homography(2));
  ASSERT_TRUE(marker.has_value());
  const double w = 0.0002 * 2.0 + 0.0002 * -103.0 + 1.0;
  EXPECT_DOUBLE_EQ(marker->u, (4.0 * 2.0 + 0.1 * -103.0 + 640.0) / w);
  EXPECT_DOUBLE_EQ(marker->v, (0.05 * 2.0 + 2.5 * -103.0 + 360.0) / w);

  // A bottom row of zeros makes w zero for any point, so the division has no result.
  const Json vanishing = Json::array({Json::array({1, 0, 0}), Json::array({0, 1, 0}), Json::array({0, 0, 0})});
  // Each input is finite, but 1e308 times 1e308 overflows to infinity. Checking the inputs alone
  // would let this through; the computed point has to be checked too.
  const Json huge = Json::array({Json::array({1e308, 0, 0}), Json::array({0, 1, 0}), Json::array({0, 0, 1})});
  // Each row must give no marker rather than an error or a made-up point. The bouncer has a valid
  // position and a valid homography, so it is the flag alone that suppresses its marker. The rows
  // using entry have a good position and break the homography instead.
  const struct {
    const char* name;
    Json entry;
    Json homography;
  } none[] = {
      {"a bouncer", {{"bouncer", true}, {"board_xy_nominal_mm", {2.0, -103.0}}}, test_homography(1)},
      {"no position", Json::object(), test_homography(1)},
      {"one number", {{"board_xy_nominal_mm", {2.0}}}, test_homography(1)},
      {"text position", {{"board_xy_nominal_mm", {"2", -103.0}}}, test_homography(1)},
      {"w = 0", entry, vanishing},
      {"infinite", {{"board_xy_nominal_mm", {1e308, 0.0}}}, huge},
      {"two rows", entry, Json::array({Json::array({1, 0, 0}), Json::array({0, 1, 0})})},
      {"a text cell", entry, Json::array({Json::array({1, 0, 0}), Json::array({0, "1", 0}), Json::array({0, 0, 1})})},
      {"no homography", entry, nullptr},
  };
  for (const auto& c : none) EXPECT_FALSE(marker_point(c.entry, c.homography).has_value()) << c.name;

  // Coordinates are rounded to three decimals, 646.89612 to 646.896. A tiny negative value keeps
  // its sign as -0.000, which the comparison pins because the whole text must be equal.
  EXPECT_EQ(marked_svg("event-4-cam-2.png", 1280, 720, MarkerPoint{646.89612, -0.0004}),
            R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1280 720"><image href="event-4-cam-2.png" )"
            R"(width="1280" height="720"/><circle cx="646.896" cy="-0.000" r="14" fill="none" stroke="#ff3030" )"
            R"(stroke-width="4"/></svg>)");
  // Without a marker the picture is still wrapped in an SVG, just without the circle.
  EXPECT_EQ(marked_svg("a.png", 640, 360, std::nullopt),
            R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 640 360"><image href="a.png" width="640" )"
            R"(height="360"/></svg>)");
}

TEST_F(CorrectionEvidence, MatchCopiesTheOriginalsAndMarksEachCamera) {
  ReportEvent wanted;
  wanted.stem = "event-1";
  wanted.event = 7;
  wanted.round = 3;
  ReportEvent neighbour;  // event-10 shares the prefix "event-1" but not "event-1-"
  neighbour.stem = "event-10";
  neighbour.event = 8;
  neighbour.round = 3;
  // The same event and round under another session: event and round alone would match here too, so
  // the session has to decide.
  hand_made_report(reports(), "orv-1-1", "88-1", {wanted});
  hand_made_report(reports(), "orv-9-1", "55:66-1", {wanted, neighbour});
  // The numbers may carry a plus sign, and what follows the second colon is the session as a
  // whole, even with a colon of its own: event 7, round 3, session 55:66-1.
  Json j = job("+7:+3:55:66-1");
  // These two optional members come back twice in the record: under their own names, as copied
  // from the job, and as dart_number and web_round.
  j["dartNumber"] = 2;
  j["webRound"] = 5;
  auto built = build(j);
  ASSERT_TRUE(built.ok()) << built.error().text();

  // Fifteen files: nine copied (three camera pictures, the view, the event, the manifest and three
  // references) and six written by the build. Nothing of event-10 may appear, although it lies in
  // the same folder.
  EXPECT_EQ(names(staging()),
            (std::vector<std::string>{"analysis-3d.json", "correction.json", "event-1-cam-1.png", "event-1-cam-2.png",
                                      "event-1-cam-3.png", "event-1-view.jpg", "event-1.json", "index.html",
                                      "manifest.json", "marked-cam-1.svg", "marked-cam-2.svg", "marked-cam-3.svg",
                                      "reference-1.png", "reference-2.png", "reference-3.png"}));
  const fs::path source = reports() / "orv-9-1";
  // Copies must equal their sources byte for byte; a JSON file that was parsed and written again
  // could differ in layout.
  for (const char* copied : {"event-1-cam-2.png", "event-1.json", "manifest.json", "reference-3.png"}) {
    EXPECT_EQ(read_all(staging() / copied), read_all(source / copied)) << copied;
  }
  const Json event = read_json(source / "event-1.json");
  // The throw being corrected is the last entry of the event's result, so the marker and the
  // original field come from that one.
  const Json entry = event["result"]["entries"].back();
  Json expected = j;
  // The account's id is the one job member that does not go into the evidence.
  expected.erase("ownerId");
  expected.update(Json{{"schema", "orvane-correction-evidence-v1"},
                       {"app_version", "0.55.174"},
                       {"images_role", "ORIGINAL_RECORDED_THROW"},
                       {"corrected_position_known", false},
                       {"evidence_status", "MATCHED_ORIGINAL_THROW"},
                       {"original_entry", entry},
                       {"capture_times", event["capture_times"]},
                       {"sequences", event["sequences"]},
                       {"dart_number", 2},
                       {"web_round", 5},
                       {"original_web_field", "T20"},
                       {"source_matches_before_correction", true},
                       {"calibrations", Json::array({test_homography(1), test_homography(2), test_homography(3)})}});
  EXPECT_EQ(*built, expected);
  // The file holds the same record that build_evidence returns, in the indented form of the shared
  // writer.
  EXPECT_EQ(read_all(staging() / "correction.json"), core::json::write_indented(expected));
  // Keeps the whole result, not just the last entry, and the engine id as it was sent, plus signs
  // included.
  EXPECT_EQ(read_json(staging() / "analysis-3d.json"), Json({{"schema", "orvane-original-detection-analysis-v1"},
                                                             {"engineId", "+7:+3:55:66-1"},
                                                             {"source_event", "event-1.json"},
                                                             {"capture_times", event["capture_times"]},
                                                             {"sequences", event["sequences"]},
                                                             {"result", event["result"]}}));

  // Collects the camera sections in camera order for the page check below, where the SVG texts
  // stand inline and unchanged.
  std::string cameras;
  for (int n = 1; n <= 3; ++n) {
    const std::string svg = read_all(staging() / ("marked-cam-" + std::to_string(n) + ".svg"));
    // The picture is referenced by its bare file name, so the SVG works only beside the copied
    // PNG. The position is the same for the three cameras; the circle differs through the
    // homography.
    EXPECT_EQ(svg, R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1280 720"><image href="event-1-cam-)" +
                       std::to_string(n) + R"(.png" width="1280" height="720"/>)" + circle_of(n, 2.0, -103.0) +
                       R"( fill="none" stroke="#ff3030" stroke-width="4"/></svg>)");
    cameras += "<h2>Kamera " + std::to_string(n) + "</h2>" + svg;
  }
  EXPECT_EQ(read_all(staging() / "index.html"),
            "<!DOCTYPE html><html lang=\"de\"><meta charset=\"utf-8\"><title>Korrigierter Wurf</title><style>"
            "body{background:#10151c;color:#eee;font:16px system-ui;margin:24px}svg{max-width:100%;height:auto}"
            ".old{color:#ff6666}.new{color:#77dd88}</style><h1>Wurfkorrektur</h1><p><span class=\"old\">Erkannt: "
            "T20</span> \u2192 <span class=\"new\">Korrigiert: S20</span></p><p>Rot markiert die ursprünglich "
            "berechnete Position. Die Korrektur nennt das Feld, keine gemessene neue Spitzenposition.</p>" +
                cameras);
}

// Later events of a round repeat the last dart as their last entry (the hand at the board, the
// empty board), with pictures taken later: the throw's own event, recorded first, is the match,
// whatever order the file system lists the files in. Segments go by their number too.
TEST_F(CorrectionEvidence, TheEarliestRecordedEventIsTheOriginal) {
  std::vector<ReportEvent> events;
  // The numbers cross from one digit to two because event-10 sorts before event-8 as text. A
  // choice by plain name order would take event-10.
  for (int n : {8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}) {
    ReportEvent e;
    e.stem = "event-" + std::to_string(n);
    e.event = 3;
    events.push_back(e);
  }
  // Both segments hold the same session and the same events. As text orv-7-10 comes before
  // orv-7-2, so the segment number 2 has to win by value.
  hand_made_report(reports(), "orv-7-2", "77-1", events, Json{{"segment", 2}});
  hand_made_report(reports(), "orv-7-10", "77-1", events, Json{{"segment", 10}});
  // Changes camera 1's picture for all events but event-8, so a wrong choice also shows in the
  // copied picture.
  for (int n = 9; n <= 20; ++n) {
    orv::testing::write_file(reports() / "orv-7-2" / ("event-" + std::to_string(n) + "-cam-1.png"), "later picture");
  }
  auto built = build(job("3:1:77-1"));
  ASSERT_TRUE(built.ok()) << built.error().text();
  EXPECT_EQ(read_json(staging() / "analysis-3d.json")["source_event"], "event-8.json");
  EXPECT_EQ(read_all(staging() / "event-8-cam-1.png"), "png of camera 1");
  EXPECT_FALSE(fs::exists(staging() / "event-9.json"));
  // The event files of the two segments can look alike; the manifest, which holds the segment
  // number, shows which folder was used.
  EXPECT_EQ(read_all(staging() / "manifest.json"), read_all(reports() / "orv-7-2" / "manifest.json"));
}

TEST_F(CorrectionEvidence, EntryDetailsShapeTheFieldsAndTheMarker) {
  // A null in either change removes the member, any other value replaces it as a whole. The job
  // says T20, so matches is true just where the original field comes out as T20.
  struct Case {
    const char* name;
    Json entry_change;
    Json manifest_change;
    const char* original;
    bool matches;
    bool circle;
    const char* view_box;
  };
  // The marker depends on the position and the homography, not on the field: with no field the
  // original is empty, yet the circle is drawn. A missing width and a height given as text still
  // lead to 1280 by 720. The point at infinity spoils camera 1 alone, the camera whose SVG is
  // checked below.
  const Case cases[] = {
      {"bouncer", {{"bouncer", true}}, Json::object(), "MISS", false, false, "0 0 1280 720"},
      {"outer bull", {{"field", {{"selected_field", "25"}}}}, Json::object(), "BULL", false, true, "0 0 1280 720"},
      {"no field", {{"field", nullptr}}, Json::object(), "", false, true, "0 0 1280 720"},
      {"no size in the manifest",
       Json::object(),
       {{"width", nullptr}, {"height", "720"}},
       "T20",
       true,
       true,
       "0 0 1280 720"},
      {"smaller pictures", Json::object(), {{"width", 640}, {"height", 360}}, "T20", true, true, "0 0 640 360"},
      {"point at infinity",
       Json::object(),
       {{"calibrations",
         Json::array({Json::array({Json::array({1, 0, 0}), Json::array({0, 1, 0}), Json::array({0, 0, 0})}),
                      test_homography(2), test_homography(3)})}},
       "T20",
       true,
       false,
       "0 0 1280 720"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both folders go before each case, so that neither an old report nor an old SVG can answer
    // for the new one.
    fs::remove_all(profile());
    fs::remove_all(staging());
    ReportEvent e;
    for (const auto& [key, value] : c.entry_change.items()) {
      if (value.is_null())
        e.entry.erase(key);
      else
        e.entry[key] = value;
    }
    Json manifest = c.manifest_change;
    hand_made_report(reports(), "orv-1-1", "77-1", {e}, Json::object());
    if (!manifest.empty()) {
      // The manifest is changed after the report is written, because a member can be removed only
      // once it is there.
      Json m = read_json(reports() / "orv-1-1" / "manifest.json");
      for (const auto& [key, value] : manifest.items()) {
        if (value.is_null())
          m.erase(key);
        else
          m[key] = value;
      }
      orv::testing::write_file(reports() / "orv-1-1" / "manifest.json", m.dump(2));
    }
    auto built = build();
    ASSERT_TRUE(built.ok()) << built.error().text();
    EXPECT_EQ((*built)["original_web_field"], c.original);
    EXPECT_EQ((*built)["source_matches_before_correction"], c.matches);
    const std::string svg = read_all(staging() / "marked-cam-1.svg");
    EXPECT_NE(svg.find(std::string("viewBox=\"") + c.view_box + "\""), std::string::npos) << svg;
    EXPECT_EQ(svg.find("<circle") != std::string::npos, c.circle) << svg;
    // The camera's section is in the page either way.
    EXPECT_NE(read_all(staging() / "index.html").find("<h2>Kamera 1</h2>" + svg), std::string::npos);
  }
}

TEST_F(CorrectionEvidence, WithoutAMatchOnlyThePageAndTheCorrection) {
  struct Case {
    const char* name;
    std::function<void(ReportEvent&)> event;
    const char* engine_id;
  };
  // Each row misses the match by one property. The session 77 is a prefix of 77-1 and still must
  // not match. An event with two images is refused, and so is one that lacks a picture file.
  const Case cases[] = {
      {"another session", [](ReportEvent&) {}, "1:1:77-2"},
      {"another round", [](ReportEvent&) {}, "1:2:77-1"},
      {"another event", [](ReportEvent&) {}, "2:1:77-1"},
      {"two images", [](ReportEvent& e) { e.images = 2; }, "1:1:77-1"},
      {"a camera picture missing",
       [](ReportEvent& e) {
         // Camera 2's file is the one left out, so looking for the first or the last picture would
         // not notice.
         e.pngs = {1, 3};
       },
       "1:1:77-1"},
      {"a session compared whole", [](ReportEvent&) {}, "1:1:77"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(profile());
    fs::remove_all(staging());
    ReportEvent e;
    c.event(e);
    hand_made_report(reports(), "orv-1-1", "77-1", {e});
    Json j = job(c.engine_id);
    j["oldSegment"] = "S<1";  // never a real segment, but the page escapes whatever it shows
    auto built = build(j);
    ASSERT_TRUE(built.ok()) << built.error().text();
    // Finding no match is a regular outcome: the build succeeds and leaves a record and a page,
    // but no pictures, manifest or analysis.
    EXPECT_EQ(names(staging()), (std::vector<std::string>{"correction.json", "index.html"}));
    EXPECT_EQ((*built)["evidence_status"], "ORIGINAL_IMAGES_UNAVAILABLE");
    // The members that describe the original are left out altogether, not set to null.
    for (const char* absent :
         {"original_entry", "capture_times", "dart_number", "original_web_field", "calibrations"}) {
      EXPECT_FALSE(built->contains(absent)) << absent;
    }
    EXPECT_EQ(read_all(staging() / "index.html"),
              "<!DOCTYPE html><html lang=\"de\"><meta charset=\"utf-8\"><title>Korrigierter Wurf</title><style>"
              "body{background:#10151c;color:#eee;font:16px system-ui;margin:24px}svg{max-width:100%;height:auto}"
              ".old{color:#ff6666}.new{color:#77dd88}</style><h1>Wurfkorrektur</h1><p><span class=\"old\">Erkannt: "
              "S&lt;1</span> \u2192 <span class=\"new\">Korrigiert: S20</span></p><p>Rot markiert die ursprünglich "
              "berechnete Position. Die Korrektur nennt das Feld, keine gemessene neue Spitzenposition.</p><p>Keine "
              "eindeutig passenden ursprünglichen Wurfbilder vorhanden. Es werden keine späteren Kamerabilder als "
              "Original ausgegeben.</p>");
  }
  // No round reports at all: the same.
  fs::remove_all(profile());
  fs::remove_all(staging());
  // A profile folder that does not exist counts as having no reports; it must not turn into an
  // error.
  auto built = build();
  ASSERT_TRUE(built.ok());
  EXPECT_EQ((*built)["evidence_status"], "ORIGINAL_IMAGES_UNAVAILABLE");
}

TEST_F(CorrectionEvidence, EnglishPageKeepsTheSegments) {
  hand_made_report(reports(), "orv-1-1", "77-1", {ReportEvent{}});
  auto built = build(job(), true);
  ASSERT_TRUE(built.ok());
  const std::string page = read_all(staging() / "index.html");
  // rfind with position 0 can match only at the very start, so this checks the beginning of the
  // page.
  EXPECT_EQ(page.rfind("<!DOCTYPE html><html lang=\"en\"><meta charset=\"utf-8\"><title>Corrected throw</title>", 0),
            0u)
      << page;
  // The surrounding words are translated, while T20 and S20 stay as they are in both languages.
  for (const char* text : {"<h1>Throw correction</h1>", "<span class=\"old\">Detected: T20</span>",
                           "<span class=\"new\">Corrected: S20</span>",
                           "<p>Red marks the originally calculated position. The correction specifies the segment, "
                           "not a newly measured tip position.</p>",
                           "<h2>Camera 1</h2>", "<h2>Camera 3</h2>"}) {
    EXPECT_NE(page.find(text), std::string::npos) << text;
  }
  // Removes the matched evidence first, so the page read below comes from the second build.
  fs::remove_all(staging());
  built = build(job("1:1:99-9"), true);
  ASSERT_TRUE(built.ok());
  EXPECT_NE(read_all(staging() / "index.html")
                .find("<p>No unambiguously matching original throw images are available. Later camera images are "
                      "never presented as original evidence.</p>"),
            std::string::npos);
}

TEST_F(CorrectionEvidence, BadIdentitiesEndTheBuildBeforeAnythingIsWritten) {
  // The parts are checked from left to right, and the first bad one names the error. A null and a
  // number both count as a missing identity. The 20-digit event is above 18446744073709551615, the
  // largest unsigned 64-bit value, and must be refused rather than wrapped.
  const struct {
    Json engine_id;
    const char* error;
  } cases[] = {
      {nullptr, "Identity missing"}, {12, "Identity missing"},   {"x:1:s", "Invalid event"},
      {":1:s", "Invalid event"},     {"1:y:s", "Invalid round"}, {"1", "Invalid round"},
      {"1:2:", "Invalid session"},   {"1:2", "Invalid session"}, {"99999999999999999999:1:s", "Invalid event"},
  };
  for (const auto& c : cases) {
    Json j = job();
    j["engineId"] = c.engine_id;
    auto built = build(j);
    ASSERT_FALSE(built.ok()) << c.engine_id;
    EXPECT_EQ(built.error().text(), c.error) << c.engine_id;
    // No report exists here either, so a build that searched before checking the id would succeed
    // without a match and create this folder.
    EXPECT_FALSE(fs::exists(staging()));
  }
}

TEST_F(CorrectionEvidence, CopiesStopAtTheirLimits) {
  // Each case adds files whose names begin with event-1- and end like pictures, so they count as
  // part of the matched event. The three limits share one error text.
  const struct {
    const char* name;
    std::function<void(const fs::path&)> add;
  } cases[] = {
      {"the 41st file",
       [](const fs::path& folder) {
         // 9 files of the event and its segment, then 32 more pictures.
         for (int i = 0; i < 32; ++i)
           orv::testing::write_file(folder / ("event-1-extra-" + std::to_string(i) + ".png"), "x");
       }},
      {"a 13 MiB picture", [](const fs::path& folder) { sparse(folder / "event-1-big.png", 13u << 20); }},
      {"more than 64 MiB",
       [](const fs::path& folder) {
         // Six files of 11 MiB make 66 MiB, above the total of 64, while five would make 55. Each
         // one is smaller than the 13 MiB picture of the case before.
         for (int i = 0; i < 6; ++i) sparse(folder / ("event-1-large-" + std::to_string(i) + ".jpg"), 11u << 20);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(profile());
    fs::remove_all(staging());
    c.add(hand_made_report(reports(), "orv-1-1", "77-1", {ReportEvent{}}));
    auto built = build();
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().text(), "CORRECTION_EVIDENCE_LIMIT");
    // A build stopped by a limit must not leave the record behind. Whether other files remain in
    // staging is not checked.
    EXPECT_FALSE(fs::exists(staging() / "correction.json"));
  }
  // 40 files are fine: 9 and 31 more.
  fs::remove_all(profile());
  fs::remove_all(staging());
  const fs::path folder = hand_made_report(reports(), "orv-1-1", "77-1", {ReportEvent{}});
  for (int i = 0; i < 31; ++i) orv::testing::write_file(folder / ("event-1-extra-" + std::to_string(i) + ".png"), "x");
  ASSERT_TRUE(build().ok());
}

// Links in the round reports are not followed: a linked report folder is not searched, a linked
// manifest does not count, a linked picture is not copied.
TEST_F(CorrectionEvidence, LinksInTheReportsAreNeitherSearchedNorCopied) {
  TempFolder outside("orv-outside");
  outside.write("secret.jpg", "outside the reports");
  // A complete report that fits the default job, so a search that followed the link would find a
  // match.
  hand_made_report(outside.path(), "orv-5-1", "77-1", {ReportEvent{}});
  fs::create_directories(reports());
  fs::create_directory_symlink(outside / "orv-5-1", reports() / "orv-5-1");
  auto built = build();
  ASSERT_TRUE(built.ok());
  EXPECT_EQ((*built)["evidence_status"], "ORIGINAL_IMAGES_UNAVAILABLE");

  fs::remove_all(staging());
  // The folder is real but belongs to session other. The manifest linked in below names 77-1, so
  // reading through the link would produce a match.
  const fs::path linked_manifest = hand_made_report(reports(), "orv-6-1", "other", {ReportEvent{}});
  fs::remove(linked_manifest / "manifest.json");
  fs::create_symlink(outside / "orv-5-1" / "manifest.json", linked_manifest / "manifest.json");
  built = build();
  ASSERT_TRUE(built.ok());
  EXPECT_EQ((*built)["evidence_status"], "ORIGINAL_IMAGES_UNAVAILABLE");

  fs::remove_all(staging());
  const fs::path folder = hand_made_report(reports(), "orv-7-1", "77-1", {ReportEvent{}});
  // The name has the event's prefix and a picture's ending; being a link is the one thing that
  // keeps it out.
  fs::create_symlink(outside / "secret.jpg", folder / "event-1-secret.jpg");
  built = build();
  ASSERT_TRUE(built.ok());
  EXPECT_EQ((*built)["evidence_status"], "MATCHED_ORIGINAL_THROW");
  // exists follows links and the target is still there, so this would notice a copied link as well
  // as copied content.
  EXPECT_FALSE(fs::exists(staging() / "event-1-secret.jpg"));
  // The link is skipped on its own: the match stands and the regular files beside it are still
  // copied.
  EXPECT_TRUE(fs::exists(staging() / "event-1-view.jpg"));
}

}  // namespace
}  // namespace orv::correction_samples
