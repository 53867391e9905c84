/*
 * Compares the German status texts made from JSON status objects with their exact wording. Most
 * cases sit in tables, one input and its line per row, and many rows differ from a good input in a
 * single member that is missing, negative or of the wrong type. The English texts are not made
 * from the JSON: the finished German line goes through the localization, so both wordings have to
 * fit together.
 */
#include "diagnostics/status_lines.h"
#include "localization/localization.h"

#include <gtest/gtest.h>

namespace orv::diagnostics {
namespace {

using core::json::Json;

// Builds one entry of "streams". A null actual leaves actual_fps out altogether, so a row can test
// a missing rate and not just a null one.
Json stream(Json camera, const char* view, Json requested, Json actual) {
  Json s = {{"camera", std::move(camera)}, {"view", view}, {"requested_fps", std::move(requested)}};
  if (!actual.is_null()) s["actual_fps"] = std::move(actual);
  return s;
}

TEST(StatusLines, InternetVideoAndResponseTime) {
  struct Case {
    Json media;
    const char* line;
  };
  // A stream is shown only with a whole requested rate above 0: in the third row 2.5 drops the raw
  // stream, while 10 without an actual rate stays and reads 0,0 FPS. Rates are rounded to one
  // decimal, so 9.96 becomes 10,0. The camera is written as JSON text, hence the quotes around "1"
  // in the fourth row, where a missing "connected" also counts as not connected.
  const Case media[] = {
      {{{"connected", true}, {"streams", {stream(1, "warped", 0, 20.0), stream(2, "raw", 0, 20.0)}}},
       "Internetvideo · kein Zuschauer fordert Bilder an"},
      {{{"connected", true}, {"streams", {stream(1, "warped", 20, 19.8), stream(2, "raw", 5, 5)}}},
       "Internetvideo über Cloud · verbunden · K1 Board: 19,8 FPS / K2 Original: 5,0 FPS"},
      {{{"connected", false}, {"streams", {stream(3, "raw", 2.5, 2.5), stream(3, "warped", 10, nullptr)}}},
       "Internetvideo über Cloud · verbindet neu · K3 Board: 0,0 FPS"},
      {{{"streams", {stream("1", "raw", 10, 9.96)}}}, "Internetvideo über Cloud · verbindet neu · K\"1\" Original: 10,0 FPS"},
      {nullptr, "Internetvideo · kein Zuschauer fordert Bilder an"},
  };
  for (const Case& c : media) EXPECT_EQ(media_status_line(c.media), c.line) << c.media;
  // English: the point, each rate on its own.
  EXPECT_EQ(localization::tr_for(true, media_status_line(media[1].media)),
            "Internet video via cloud · connected · C1 Board: 19.8 FPS / C2 Original: 5.0 FPS");
  // The translation receives the finished line, so it also has to turn K3 into C3 and 0,0 into
  // 0.0. A changed German wording needs its counterpart there.
  EXPECT_EQ(localization::tr_for(true, media_status_line(media[2].media)),
            "Internet video via cloud · reconnecting · C3 Board: 0.0 FPS");
  // A negative requested rate gives no text for the stream, just as 0 does in the table.
  EXPECT_FALSE(camera_rate_line(stream(1, "raw", -5, 1.0)));

  // A missing, a negative and a fractional time are each enough to fall back to the line for a
  // measurement not yet started. Zero is a valid time, and missing samples are counted as 0.
  const Case timing[] = {
      {{{"ack_p50_ms", 40}, {"ack_p95_ms", 90}, {"samples", 12}},
       "Cloud-Antwort: meist 40 ms · 95 % bis 90 ms · 12 letzte Bestätigungen"},
      {{{"ack_p50_ms", 0}, {"ack_p95_ms", 0}}, "Cloud-Antwort: meist 0 ms · 95 % bis 0 ms · 0 letzte Bestätigungen"},
      {{{"ack_p50_ms", 40}, {"samples", 12}}, "Cloud-Zeitmessung startet mit dem ersten bestätigten Wurf"},
      {{{"ack_p50_ms", 40}, {"ack_p95_ms", -1}}, "Cloud-Zeitmessung startet mit dem ersten bestätigten Wurf"},
      {{{"ack_p50_ms", 40.5}, {"ack_p95_ms", 90}}, "Cloud-Zeitmessung startet mit dem ersten bestätigten Wurf"},
  };
  for (const Case& c : timing) EXPECT_EQ(cloud_timing_line(c.media), c.line) << c.media;
}

// The first state that applies, from the most pressing down.
TEST(StatusLines, TransmissionState) {
  const Json connected = {{"connected", true}, {"game_connected", true}};
  // Lays members over the connected state. update() replaces a top-level member as a whole and
  // does not merge nested objects, so each row spells out its full "transport".
  auto with = [&](const Json& members) {
    Json status = connected;
    status.update(members);
    return status;
  };
  struct Case {
    Json status;
    const char* line;
  };
  // The first row sets four conditions at once and the review wins; the following rows take the
  // winner away. Pending events come before round_context_wait, which shows only when pending is
  // 0. One "board_only" dart is enough for the warning although another was applied, whereas a
  // "held" dart and a pending count of -2 leave the line at ready.
  const Case cases[] = {
      {with({{"journal_recovery", {{"review_required", true}}},
             {"transport", {{"waiting_rounds", 1}, {"pending", 3}, {"held_recent", 2}}}}),
       "Frühere lokale Ereignisse benötigen Prüfung · Daten bleiben gespeichert"},
      {with({{"transport", {{"waiting_rounds", 1}, {"pending", 3}}}}),
       "Würfe lokal gespeichert · warten auf bestätigten Rundenwechsel"},
      {with({{"transport", {{"waiting_rounds", 0}, {"pending", 3}, {"round_context_wait", true}}}}),
       "3 Ereignis(se) gespeichert · warten auf Cloudbestätigung"},
      {with({{"transport", {{"pending", 0}, {"round_context_wait", true}, {"held_recent", 1}}}}),
       "Rundenabschluss gespeichert · Webzuordnung wird bestätigt"},
      {with({{"transport", {{"held_recent", 1}}}, {"darts", {{{"status", "rejected"}}}}}),
       "Frühere Übertragung benötigt Prüfung · Belege bleiben gespeichert"},
      {with({{"darts", {{{"status", "applied"}}, {{"status", "board_only"}}}}}),
       "Wurf ohne bestätigte Spielübertragung · Dart anklicken und im Web prüfen"},
      {with({{"darts", {{{"status", "held"}}}}, {"transport", {{"pending", -2}}}}), "Web-Spiel verbunden · Übertragung bereit"},
      {with({{"game_connected", false}}), "Web-Spiel fehlt · Spiel mit demselben Konto öffnen"},
      {with({{"connected", "yes"}}), "Cloud unterbrochen · gespeicherte Ereignisse werden erneut gesendet"},
      {Json::object(), "Cloud unterbrochen · gespeicherte Ereignisse werden erneut gesendet"},
  };
  for (const Case& c : cases) EXPECT_EQ(transport_status_line(c.status), c.line) << c.status;
}

TEST(StatusLines, ThreeRowsForTheRoundAndTheSavedLabel) {
  const Json round = {{"entries", {{{"id", 1}, {"event", "DART"}, {"field", {{"selected_field", "S20"}}}}}}};
  // The second argument picks the text for a dart about which the third argument says nothing:
  // false waits for the cloud, true marks a local test throw.
  EXPECT_EQ(score_entry_rows(round, false, Json::array()), (std::array<std::string, 3>{"Wartet auf Cloud", "", ""}));
  EXPECT_EQ(score_entry_rows(round, true, nullptr), (std::array<std::string, 3>{"Lokaler Testwurf", "", ""}));
  EXPECT_EQ(score_entry_rows(nullptr, false, nullptr), (std::array<std::string, 3>{"", "", ""}));
  const std::array<std::string, 3> timed = timed_entry_rows(round, nullptr);
  // rfind with position 0 tests for a prefix. What follows the line break is left open here.
  EXPECT_EQ(timed[0].rfind("Dart 1 · S20\n", 0), 0u) << timed[0];
  EXPECT_EQ(timed[1], "");
  EXPECT_EQ(timed[2], "");

  EXPECT_EQ(saved_state_label("Kalibrierung vom 3. Mai", true), "Aktiv gespeichert · Kalibrierung vom 3. Mai");
  EXPECT_EQ(saved_state_label("", false), "Archiv · ");
}

}  // namespace
}  // namespace orv::diagnostics
