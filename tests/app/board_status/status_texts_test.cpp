/*
 * Checks the status lines a user reads, built from JSON documents: the state of the board, the
 * delivery and detail texts of a dart, and the document for a recognition error. For a dart, the
 * entry picked by index from the round is matched with a delivery row through its throw_summary,
 * and that row supplies status, revision and timing. The texts are made in German, and the English
 * is a translation of the finished German text. Malformed and absent values are covered too; they
 * lead to a fallback text, an empty string or no text.
 */
#include "board_status/status_texts.h"

#include "board_status/throw_summary.h"
#include "localization/localization.h"
#include "support/german_locale.h"

#include <gtest/gtest.h>

namespace orv::board_status {
namespace {

// kReady doubles as the mark of readiness: the test of the raw fields expects the ready flag
// exactly where this sentence is expected.
constexpr const char* kReady = "Bereit für deinen nächsten Wurf";
constexpr const char* kTakeout =
    "Pfeile werden gezogen · warte auf leeres Board (hängt es: oben »Reset« oder im Spiel »Nächster«)";
constexpr const char* kThree = "Drei Pfeile gezählt · bitte Pfeile ziehen";
constexpr const char* kStale = "Warte auf aktuelle Kamerabilder";
constexpr const char* kSettling = "Erkennung stabilisiert sich · bitte kurz warten";
constexpr const char* kHand = "Hand vor dem Board · Würfe zählen, sobald sie weg ist";

TEST(BoardText, FromTheBoardState) {
  // The neutral base: fresh frames and a recognition that is not busy. On its own it gives
  // kSettling, so a different text in a row comes from the changes of that row.
  const Json fresh = {{"cameraFramesFresh", true}, {"recognitionHealth", {{"busy", false}}}};
  // The second argument of update merges nested objects. A row that sets fault or age_ms in
  // recognitionHealth thus keeps busy = false from the base; a plain update would replace the
  // whole object.
  auto with = [&](Json changes) {
    Json board = fresh;
    board.update(changes, true);
    return Json{{"board_state", board}};
  };
  struct Case {
    Json status;
    const char* text;
    bool ready;
  };
  // The rows fix an order of precedence. readyForNextThrow wins over a pending takeout. A takeout
  // wins over a hand, but only when something backs it: a dart count above zero, the engine's
  // takeout flag, or one of the phases TAKEOUT_IN_PROGRESS, DART_REMOVED and EMPTY_PENDING;
  // without that it reads as a hand. Stale frames win over a hand as well. At the edges, an age of
  // 2000 ms is still current and 2001 is not, and dartCount 3.0 does not pass for the integer 3.
  const Case cases[] = {
      {with({{"readyForNextThrow", true}, {"takeoutPending", true}}), kReady, true},
      {with({{"takeoutPending", true}, {"dartCount", 3}}), kTakeout, false},
      {with({{"dartCount", 3}}), kThree, false},
      {with({{"dartCount", 3.0}}), kSettling, false},
      {with({{"recognitionHealth", {{"fault", {{"active", true}}}}}}),
       "Erkennung angehalten · bitte Reset drücken · Anmeldung und Kalibrierung bleiben erhalten", false},
      {with({{"motionBlockReasons", {"OTHER", "DART_EVIDENCE_CHECK"}}}), "Treffer wird geprüft", false},
      // A hand in front of the board, held there or passing: the board cannot be read behind it.
      {with({{"motionBlockReasons", {"CONFIRMED_HAND", "CURRENT_HAND"}}}), kHand, false},
      {with({{"motionBlockReasons", {"CURRENT_HAND", "UNSTABLE_BACKGROUND"}}}), kHand, false},
      {with({{"motionBlockReasons", {"CONFIRMED_HAND"}}, {"cameraFramesFresh", false}}), kStale, false},
      {with({{"motionBlockReasons", {"CONFIRMED_HAND"}}, {"takeoutPending", true}, {"dartCount", 1}}), kTakeout, false},
      // A takeout that is only a hand in front of a board without darts pulls nothing.
      {with({{"motionBlockReasons", {"CONFIRMED_HAND"}}, {"takeoutPending", true}}), kHand, false},
      {with({{"takeoutPending", true}, {"dartCount", 0}}), kHand, false},
      {with({{"takeoutPending", true}, {"engineFlags", {{"takeout", true}}}}), kTakeout, false},
      {with({{"takeoutPending", true}, {"nativePhase", "TAKEOUT_IN_PROGRESS"}}), kTakeout, false},
      {with({{"takeoutPending", true}, {"nativePhase", "DART_REMOVED"}}), kTakeout, false},
      {with({{"takeoutPending", true}, {"nativePhase", "EMPTY_PENDING"}}), kTakeout, false},
      {with({{"takeoutPending", true}, {"nativePhase", "EMPTY_RESET"}}), kHand, false},
      {with({{"motionBlockReasons", {"UNSTABLE_FOREGROUND"}}}), kSettling, false},
      {with({{"cameraFramesFresh", false}}), kStale, false},
      {with({{"recognitionHealth", {{"busy", true}}}}), kStale, false},
      {with({{"recognitionHealth", {{"age_ms", 2000}}}}), kSettling, false},
      {with({{"recognitionHealth", {{"age_ms", 2001}}}}), kStale, false},
      {with(Json::object()), kSettling, false},
      {Json{{"board_state", Json::object()}}, kStale, false},
  };
  for (const Case& c : cases) {
    const auto text = board_state_text(c.status);
    ASSERT_TRUE(text.has_value()) << c.status;
    EXPECT_EQ(text->text, c.text) << c.status;
    EXPECT_EQ(text->ready, c.ready) << c.status;
  }
}

TEST(BoardText, FromTheRawRecognitionFields) {
  const Json three = {{"entries", {1, 2, 3}}};
  struct Case {
    const char* name;
    Json status;
    const char* text;  // null: no text
  };
  // With status DETECTION the darts are counted in result, otherwise in last_detection: the IDLE
  // row has three entries in the first and one in the second, and reads as ready. Three darts win
  // over ready_for_next_throw here. An empty motion_state at the top silences even three entries,
  // while one inside result serves when the top level has none.
  const Case cases[] = {
      {"three darts of the current detection",
       {{"status", "DETECTION"}, {"result", three}, {"motion_state", {{"ready_for_next_throw", true}}}}, kThree},
      {"an empty motion state gives nothing", {{"status", "DETECTION"}, {"result", three}, {"motion_state", Json::object()}},
       nullptr},
      {"the last detection when not detecting",
       {{"status", "IDLE"}, {"result", three}, {"last_detection", {{"entries", {1}}}},
        {"motion_state", {{"ready_for_next_throw", true}}}},
       kReady},
      {"the result's motion state", {{"status", "DETECTION"}, {"result", {{"motion_state", {{"block_reason", "DART_EVIDENCE_CHECK"}}}}}},
       "Treffer wird geprüft"},
      {"a hand", {{"hand_confirmed", true}}, kTakeout},
      {"a removed dart", {{"status", "DETECTION"}, {"result", {{"status", "DART_REMOVED"}}}}, kTakeout},
      {"settling", {{"motion_state", {{"wait_frames", 2}}}}, kSettling},
      {"a hand in front of the empty board",
       {{"motion_state", {{"block_reason", "CONFIRMED_HAND"}, {"block_reasons", {"CONFIRMED_HAND", "CURRENT_HAND"}}}}},
       kHand},
      {"nothing usable", {{"status", "IDLE"}}, nullptr},
  };
  for (const Case& c : cases) {
    const auto text = board_state_text(c.status);
    if (c.text == nullptr) {
      EXPECT_FALSE(text.has_value()) << c.name;
      continue;
    }
    ASSERT_TRUE(text.has_value()) << c.name;
    EXPECT_EQ(text->text, c.text) << c.name;
    EXPECT_EQ(text->ready, std::string(c.text) == kReady) << c.name;
  }
}

// One detected dart as it stands in a round's entries. The default position reads "12,3 / -5,0" in
// the detail text: 12.34 is rounded to one decimal, and the integer -5 is accepted as a number.
Json dart(int id, const char* field, Json xy = Json::array({12.34, -5})) {
  return {{"id", id}, {"event", "DART"}, {"round", {{"n", 1}}}, {"field", {{"selected_field", field}}},
          {"board_xy_nominal_mm", std::move(xy)}};
}

// A delivery row for one dart. The text functions find it by its observation, so a row built from
// a changed entry no longer belongs to the original dart.
Json row(const Json& entry, Json status, Json timing = Json::object(), Json revision = 1) {
  return {{"observation", throw_summary(entry)}, {"status", std::move(status)},
          {"revision", std::move(revision)}, {"timing", std::move(timing)}};
}

TEST(EntryTexts, DeliveryStates) {
  const Json round = {{"entries", {dart(1, "T20"), dart(2, "S5")}}};
  struct Case {
    Json status;
    const char* text;
  };
  const Case cases[] = {
      {"applied", "Cloud bestätigt"},
      {"duplicate", "Cloud bestätigt"},
      {"rejected", "Cloud abgelehnt"},
      {"board_only", "Ohne Spielwertung"},
      {"unassigned", "Keine Spielzuordnung"},
      {"waiting_context", "Lokal gespeichert · Runde wird zugeordnet"},
      {"superseded_reset", "Beim Reset zurückgehalten"},
      {"held_foreign_turn", "Im Zug des Gegners geworfen · nicht gezählt"},
      {"held_game_changed", "Gespeichert · Spielzuordnung prüfen"},
      {"held_context_changed", "Gespeichert · Spielzuordnung prüfen"},
      {"held_reset_unresolved", "Gespeichert · Spielzuordnung prüfen"},
      {"held_closed_unresolved", "Gespeichert · Spielzuordnung prüfen"},
      {"sent", "Wartet auf Cloud"},
      {nullptr, "Wartet auf Cloud"},
  };
  for (const Case& c : cases) {
    // The row of dart 2 comes first, yet index 0 must find the row of dart 1: rows are matched by
    // observation, not by position.
    const Json rows = {row(round["entries"][1], "applied"), row(round["entries"][0], c.status)};
    EXPECT_EQ(entry_delivery_text(round, rows, false, 0), c.text) << c.status;
    EXPECT_EQ(entry_delivery_text(round, rows, false, 1), "Cloud bestätigt");
    EXPECT_EQ(entry_delivery_text(round, rows, false, 2), "") << "a round of two darts";
  }
  // No row whose observation matches exactly (an integer id differs from a floating one).
  Json other = round["entries"][0];
  // Json's own == takes 1 and 1.0 as equal, so the match has to be stricter than that. Without a
  // match, and likewise with null in place of the rows, the dart reads as still waiting.
  other["id"] = 1.0;
  EXPECT_EQ(entry_delivery_text(round, Json::array({row(other, "applied")}), false, 0), "Wartet auf Cloud");
  EXPECT_EQ(entry_delivery_text(round, nullptr, false, 0), "Wartet auf Cloud");
}

TEST(EntryTexts, UnresolvedReviewedAndLocalRounds) {
  Json round = {{"entries", {dart(1, "T20"), dart(2, "S5"), dart(3, "D1")}}};
  // One dart without a score sends the whole round to manual scoring: dart 1 does not read "Cloud
  // bestätigt" although its row says applied, and the open dart asks for its value. With the third
  // argument true the other darts read as local test throws, but the open dart keeps its request.
  round["entries"][1]["unresolved_score"] = true;
  const Json rows = {row(round["entries"][0], "applied")};
  EXPECT_EQ(entry_delivery_text(round, rows, false, 0), "Runde zur manuellen Wertung");
  EXPECT_EQ(entry_delivery_text(round, rows, false, 1), "Wert offen · im Spiel eintragen");
  EXPECT_EQ(entry_delivery_text(round, rows, false, 2), "Runde zur manuellen Wertung");
  EXPECT_EQ(entry_delivery_text(round, rows, true, 0), "Lokaler Testwurf");
  EXPECT_EQ(entry_delivery_text(round, rows, true, 1), "Wert offen · im Spiel eintragen");
  round["entries"][1].erase("unresolved_score");
  round["score_review_required"] = true;
  EXPECT_EQ(entry_delivery_text(round, rows, false, 0), "Runde zur manuellen Wertung");
  // A slot that holds no object gives an empty text, even in a round marked for review.
  round["entries"][2] = "not an object";
  EXPECT_EQ(entry_delivery_text(round, rows, false, 2), "");
}

TEST(EntryTexts, DetailLines) {
  testing::GermanLocale german;  // numbers never follow the process locale
  Json first = dart(1, "T20");
  // An x coordinate given as text makes the whole position unusable, although y is a number.
  Json second = dart(2, "S5", Json::array({"1", 2}));
  second["estimated"] = true;
  // A selected_field that is not text is passed over for nominal_field, hence S17 instead of 17.
  // With neither, as in the third dart, the name is a question mark.
  second["field"] = {{"selected_field", 17}, {"nominal_field", "S17"}};
  Json third = dart(3, "D1");
  third["field"] = Json::object();
  const Json round = {{"entries", {first, second, third}}};
  // The first dart has no answer yet, so its wait is shown: 1260 ms becomes 1,3 s. The second has
  // both times, and cloud_ack_ms wins over the 9 ms of waiting. Its revision is the text "2"
  // instead of a number and is shown as 1. The third dart has no row, which gives revision 1 and 0
  // attempts.
  const Json rows = {row(first, "sent", {{"waiting_ms", 1260}, {"attempts", 3}}, 2),
                     row(second, "applied", {{"cloud_ack_ms", 84}, {"waiting_ms", 9}, {"attempts", 1}}, "2")};
  EXPECT_EQ(entry_detail_text(round, rows, 0),
            "Dart 1 · T20\nPosition: 12,3 / -5,0 mm vom Bull\nErkannter Treffer\n"
            "Seit 1,3 s gespeichert · wartet auf Antwort\nRevision 2 · 3 Versandversuche");
  EXPECT_EQ(entry_detail_text(round, rows, 1),
            "Dart 2 · S17\nKeine belastbare Position\nPlausible lokale Schätzung · im Web korrigierbar\n"
            "Cloud-Antwort nach 84 ms ab lokaler Speicherung\nRevision 1 · 1 Versandversuch");
  // Regression: "1 delivery attempts" in English, "1 Versandversuche" in German.
  EXPECT_EQ(localization::tr_for(true, entry_detail_text(round, rows, 1)),
            "Dart 2 · S17\nNo reliable position\nPlausible local estimate · can be corrected on the web\n"
            "Cloud response after 84 ms from local storage\nRevision 1 · 1 delivery attempt");
  const std::string three = localization::tr_for(true, entry_detail_text(round, rows, 0));
  EXPECT_EQ(three.substr(three.rfind('\n') + 1), "Revision 2 · 3 delivery attempts");
  EXPECT_EQ(entry_detail_text(round, rows, 2),
            "Dart 3 · ?\nPosition: 12,3 / -5,0 mm vom Bull\nErkannter Treffer\n"
            "Kein Versandzeitwert verfügbar\nRevision 1 · 0 Versandversuche");
  EXPECT_EQ(entry_detail_text(round, rows, 3), "");
}

// German writes the decimal comma, English the point; the sign stays with the number.
TEST(EntryTexts, DetailNumbersInBothLanguages) {
  testing::GermanLocale german;  // numbers never follow the process locale
  struct Case {
    double x, y;
    std::uint64_t waiting_ms;
    const char* german_lines;
    const char* english_lines;
  };
  // The rounding cases: -0.04 becomes -0,0 and keeps its sign, 99.96 carries over to 100,0, and
  // -170.25, which binary holds exactly, is a tie that goes to the even digit, -170,2. 61049 ms
  // stays in seconds as 61,0.
  const Case cases[] = {
      {115.8, -10.1, 1260, "Position: 115,8 / -10,1 mm vom Bull\nErkannter Treffer\nSeit 1,3 s gespeichert",
       "Position: 115.8 / -10.1 mm from the bull\nDetected hit\nSaved for 1.3 s"},
      {-0.04, 0.0, 0, "Position: -0,0 / 0,0 mm vom Bull\nErkannter Treffer\nSeit 0,0 s gespeichert",
       "Position: -0.0 / 0.0 mm from the bull\nDetected hit\nSaved for 0.0 s"},
      {-170.25, 99.96, 61049, "Position: -170,2 / 100,0 mm vom Bull\nErkannter Treffer\nSeit 61,0 s gespeichert",
       "Position: -170.2 / 100.0 mm from the bull\nDetected hit\nSaved for 61.0 s"},
  };
  for (const Case& c : cases) {
    Json entry = dart(1, "T20");
    entry["board_xy_nominal_mm"] = {c.x, c.y};
    const Json round = {{"entries", {entry}}};
    const Json rows = {row(entry, "sent", {{"waiting_ms", c.waiting_ms}, {"attempts", 1}}, 1)};
    const std::string text = entry_detail_text(round, rows, 0);
    EXPECT_NE(text.find(c.german_lines), std::string::npos) << text;
    const std::string english = localization::tr_for(true, text);
    EXPECT_NE(english.find(c.english_lines), std::string::npos) << english;
  }
}

TEST(EntryTexts, ResultEntriesEmpty) {
  const Json empty = {{"entries", Json::array()}};
  // True needs all three: the first flag set, the second clear, and an entries array that is
  // present and empty. A missing array does not count as empty.
  EXPECT_TRUE(result_entries_empty(true, false, empty));
  EXPECT_FALSE(result_entries_empty(true, true, empty));
  EXPECT_FALSE(result_entries_empty(false, false, empty));
  EXPECT_FALSE(result_entries_empty(true, false, {{"entries", {1}}}));
  EXPECT_FALSE(result_entries_empty(true, false, Json::object()));
}

TEST(RecognitionError, StatusDocumentCutsLongErrors) {
  EXPECT_EQ(recognition_error_status("RUNTIME_REPLY_TIMEOUT"),
            Json({{"status", "RECOGNITION_ERROR"},
                  {"result", {{"status", "RECOGNITION_ERROR"}, {"reason", "LOCAL_DETECTION_FAULT"},
                              {"error", "RUNTIME_REPLY_TIMEOUT"}}}}));
  EXPECT_EQ(recognition_error_status(std::string(3000, 'x'))["result"]["error"], std::string(2048, 'x'));
  // Characters, not bytes: 2048 two-byte letters stay whole.
  std::string umlauts;
  for (int i = 0; i < 3000; ++i) umlauts += "ä";
  const std::string cut = recognition_error_status(umlauts)["result"]["error"];
  // 2048 letters of two bytes each make 4096 bytes. A cut at 2048 bytes would keep only 1024 of
  // them, and in mixed text it could split a letter and leave invalid UTF-8.
  EXPECT_EQ(cut.size(), 4096u);
  EXPECT_EQ(cut, umlauts.substr(0, 4096));
  // Exactly at the limit nothing is cut.
  EXPECT_EQ(recognition_error_status(std::string(2048, 'y'))["result"]["error"], std::string(2048, 'y'));
}

}  // namespace
}  // namespace orv::board_status
