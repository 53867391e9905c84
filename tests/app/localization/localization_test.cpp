/*
 * Exercises the path of a German text to an English window: templates are filled in German,
 * damaged encoding is repaired, and the catalogue translates the finished text by exact, pattern,
 * prefix and part rules. Further tests read the source tree itself, to prove that each text
 * collected from it has an English rendering and that catalogue entries are unique. The last group
 * covers how the language is chosen from a stored file, an installer file or the environment. The
 * language flag is shared by the whole process, so a test that sets it puts it back to German.
 */
#include "localization/catalogue.h"
#include "localization/localization.h"
#include "localization/text.h"
#include "support/temp_folder.h"
#include "text_collector.h"

#include "core/files.h"
#include "core/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace orv::localization {
namespace {

namespace fs = std::filesystem;
using orv::testing::TempFolder;

// One row of the rule table; the rule's name is used in the failure message only and does not
// steer the translation.
struct Case {
  const char* rule;
  std::string german;
  std::string english;
};

TEST(Translation, RulesOfTheShippedCatalogue) {
  // Rows run against the shipped catalogue, so changing an entry there can fail a row here
  // although the rules are untouched. Several rows put a real key such as "Board stoppen" inside a
  // link, a JSON text or a captured name: if the guard for that form were lost, the key would be
  // translated and the row would show it. Rows with "Hallo Welt" do the reverse and prove that a
  // text without a rule comes back unchanged.
  const std::vector<Case> cases = {
      {"exact", "✓ ERKANNT", "✓ DETECTED"},
      {"exact, also a prefix key", "Board stoppen", "Stop board"},
      {"an English text stays", "Stop board", "Stop board"},
      {"equal texts stay", "Orbitron", "Orbitron"},
      {"web link", "https://example.org/Board stoppen", "https://example.org/Board stoppen"},
      {"web link", "http://Board stoppen", "http://Board stoppen"},
      {"JSON object", "{\"Board stoppen\":1}", "{\"Board stoppen\":1}"},
      {"JSON array", "[Board stoppen]", "[Board stoppen]"},
      {"drive path", "C:\\Bild: 1", "C:\\Bild: 1"},
      {"drive path", "D:/Bild: 1", "D:/Bild: 1"},
      {"empty", "", ""},
      {"pattern", "Kamera 2 liefert kein Bild · Kabel und USB-Anschluss prüfen.",
       "Camera 2 has no image · check cable and USB port."},
      {"pattern, formatted number", "Seit 2.5 s gespeichert · wartet auf Antwort",
       "Saved for 2.5 s · waiting for reply"},
      {"pattern, named placeholder with a format", "Erkennung 17 ms", "Detection 17 ms"},
      {"pattern, named and unnamed placeholders",
       "Cloud-Antwort: meist 80 ms · 95 % bis 140 ms · 20 letzte Bestätigungen",
       "Cloud response: typically 80 ms · 95% within 140 ms · 20 recent confirmations"},
      {"pattern, empty literal prefix, a captured word translated", "3 Würfe warten", "3 throws pending"},
      {"pattern before prefix; the message translated on its own",
       "Kamera 2: Dienst konnte nicht gestartet werden: disk: full",
       "Camera 2: The service could not be started: disk: full"},
      {"pattern, the first placeholder takes as little as it can", "Kamera 2: a: b: c",
       "Camera 2: a: b: c"},
      {"captured name inserted unchanged", "Angemeldet als Board stoppen",
       "Signed in as Board stoppen"},
      {"captured number unchanged, captured word translated",
       "Kamera 2 von 3 Kameras live · Wurfbestätigung zuverlässig",
       "Kamera 2 of 3 cameras live · throw confirmation reliable"},
      {"captured version unchanged", "✓ Update auf Bild: 7 installiert – alles bereit",
       "✓ Update to Bild: 7 installed – ready"},
      {"multi-line pattern as a whole",
       "Kamera 1\n1280 × 720 · MJPG\nLesefehler: 0 · beschädigte Bilder: 2\nNeu verbunden: 1",
       "Camera 1\n1280 × 720 · MJPG\nRead errors: 0 · damaged frames: 2\nReconnections: 1"},
      {"per line", "Board stoppen\nNeu verbunden: 4", "Stop board\nReconnections: 4"},
      {"per line, line feeds kept", "\nBoard stoppen\n\nBild: 3\n", "\nStop board\n\nImage: 3\n"},
      {"status mark, two spaces", "✓  Board stoppen", "✓  Stop board"},
      {"status mark, two spaces", "⚠  Board stoppen", "⚠  Stop board"},
      {"status mark, one space", "● Board stoppen", "● Stop board"},
      {"no status mark: warning sign with one space", "⚠ Board stoppen", "⚠ Board stoppen"},
      {"prefix ending with a space", "Details zu Dart 3", "Details for dart 3"},
      {"prefix, rest translated", "Bild: Kamera 2", "Image: Camera 2"},
      {"prefix, followed by a parenthesis", "Board stoppen (sofort)", "Stop board (sofort)"},
      {"prefix, followed by a middle dot", "Board stoppen· jetzt", "Stop board· jetzt"},
      {"no prefix: a letter follows", "Board stoppenx", "Board stoppenx"},
      {"no prefix: an exclamation mark follows", "Board stoppen!", "Board stoppen!"},
      {"short exact-only key leaves the prefix key", "Neu: Kamera 3", "New: Camera 3"},
      {"prefix of a text beginning with the degree sign; a rest without a rule stays",
       "° · um 180° drehen · Hallo Welt", "° · rotate by 180° · Hallo Welt"},
      {"parts between middle dots, each with a rule", "° · um 180° drehen · Kamera 1", "° · rotate by 180° · Camera 1"},
      {"a camera's line: its state translated, the figures kept (it read \"Camera aktiv\")",
       "Kamera aktiv · 30.0 FPS · 8 ms", "Camera active · 30.0 FPS · 8 ms"},
      {"a camera's line of a stopped board", "Gestoppt · 30.0 FPS · 4039 ms", "Stopped · 30.0 FPS · 4039 ms"},
      {"a camera's line without a state", "Nicht geprüft · — FPS · —", "Not checked · — FPS · —"},
      {"the preview dialog's status line (it stayed German)",
       "960 × 540 · Livebild aus Originalaufnahme · bis 15 FPS",
       "960 × 540 · Live image from the original capture · up to 15 FPS"},
      {"the preview dialog's held picture", "1280 × 720 · Originalaufnahme · Standbild",
       "1280 × 720 · Original capture · still image"},
      {"a number with a decimal comma takes the point", "0,34 s", "0.34 s"},
      {"a number with a decimal comma and no unit", "12,5", "12.5"},
      {"a number with a decimal comma and a percent sign", "12,5 %", "12.5 %"},
      {"a negative number with a decimal comma", "-10,1", "-10.1"},
      {"a minus alone is no number", "-,5", "-,5"},
      {"parts joined by a slash, each on its own", "K1 Board: 19,8 FPS / K2 Original: 5,0 FPS",
       "C1 Board: 19.8 FPS / C2 Original: 5.0 FPS"},
      {"a slash of a template stays with it", "Position: 1,5 / -2,0 mm vom Bull", "Position: 1.5 / -2.0 mm from the bull"},
      {"numbers listed with commas stay", "1,2,3", "1,2,3"},
      {"a comma before a word stays", "0,34 Sekunden später", "0,34 Sekunden später"},
      {"equal texts are no prefix", "DART 3", "DART 3"},
      {"unknown text", "Hallo Welt", "Hallo Welt"},
  };
  // Depth 0 is the outermost call, which leaves the full allowance for translating captured words,
  // rests and lines inside a text.
  for (const Case& c : cases) {
    EXPECT_EQ(translate_text(c.german, 0), c.english) << c.rule << ": " << c.german;
  }
}

// The depth bounds how far a text is taken apart. At 4 a whole-text entry still answers, but the
// prefix key "Bild: " is no longer tried; at 3 it is, and "Bild: 3" becomes "Image: 3".
TEST(Translation, DepthLimitLeavesOnlyTheFirstRules) {
  EXPECT_EQ(translate_text("Board stoppen", 4), "Stop board");
  EXPECT_EQ(translate_text("Bild: 3", 4), "Bild: 3");
  EXPECT_EQ(translate_text("Bild: 3", 3), "Image: 3");
}

TEST(Translation, TrFollowsTheLanguageFlagAndRepairsInBoth) {
  // The flag is set explicitly, since its value on entry depends on what ran before in the same
  // process.
  set_ui_english(false);
  EXPECT_FALSE(ui_is_english());
  EXPECT_EQ(tr("Board stoppen"), "Board stoppen");
  // Repair runs even when nothing is translated. The letter ö is the bytes C3 B6, which read as
  // windows-1252 give "Ã¶"; ß is C3 9F and gives "ÃŸ".
  EXPECT_EQ(tr("GrÃ¶ÃŸe"), "Größe");
  set_ui_english(true);
  EXPECT_EQ(tr("Board stoppen"), "Stop board");
  // The damaged part sits behind a prefix key, so this needs both steps: the prefix is translated
  // and the rest comes out as a proper ü.
  EXPECT_EQ(tr("Bild: Ã¼"), "Image: ü");
  // Back to German before tr_for is tried: its English answer below can then come only from its
  // own argument, and later tests find the usual flag.
  set_ui_english(false);
  EXPECT_EQ(tr_for(true, "Board stoppen"), "Stop board");
  EXPECT_EQ(tr_for(false, "Board stoppen"), "Board stoppen");
}

TEST(Repair, DoublyEncodedTextComesBack) {
  // Each pair is the damaged text and what it must become. A correct text survives because its
  // letters do not form UTF-8 when read as bytes: ö would be F6 and ß DF, and F6 DF is no valid
  // sequence. A lone "Ã" is byte C3, a lead that needs a follower, so it is left alone too.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Ã¼", "ü"},
      {"Ã„nderung", "Änderung"},               // U+201E stands for 0x84
      {"ÃƒÂ¼", "ü"},                            // encoded twice: two passes
      {"â€“ und â€ž", "– und „"},              // windows-1252 bytes 0x80, 0x93, 0x9E
      {"Größe und Grüße", "Größe und Grüße"},  // correct text
      {"Ã", "Ã"},                              // a lead without its follower
      {"Ã\x7f", "Ã\x7f"},                      // follower not a continuation byte
      {std::string("a\xff\xc3\xbc b"), std::string("a\xff\xc3\xbc b")},  // invalid byte kept
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(repair_mojibake(in), out) << in;
}

// Fixes the limit on both sides: damage five layers deep is undone completely, and a sixth layer
// is left in place. The bound keeps the work on a text finite.
TEST(Repair, StopsAfterFivePasses) {
  std::string text = "ü";
  // Encode six times: UTF-8 bytes read as windows-1252 (Latin-1 here, all bytes below 0x80 or
  // in the Latin-1 range), written again as UTF-8.
  auto encode_once = [](const std::string& s) {
    std::string out;
    // The bytes are taken as unsigned char because a plain char may be signed; C3 would then be
    // negative, pass the test below 0x80 and be copied instead of encoded.
    for (unsigned char b : s) {
      if (b < 0x80) {
        out += static_cast<char>(b);
      } else {
        // A value from 0x80 to 0xFF takes two UTF-8 bytes, the upper two bits in the lead and the
        // lower six in the follower. For C3 that is C0 | 3 = C3 and 80 | 03 = 83.
        out += static_cast<char>(0xC0 | (b >> 6));
        out += static_cast<char>(0x80 | (b & 0x3F));
      }
    }
    return out;
  };
  // Both bytes of ü are above 0x7F, and so are the bytes made from them, so each round doubles the
  // length: 64 bytes after five rounds, 128 after six.
  std::string five = text, six = text;
  for (int i = 0; i < 5; ++i) five = encode_once(five);
  for (int i = 0; i < 6; ++i) six = encode_once(six);
  // From the second layer on the text holds U+0083 itself, not the windows-1252 sign ƒ, so the
  // repair must accept the Latin-1 reading of such a byte as well.
  EXPECT_EQ(repair_mojibake(five), "ü");
  // What remains is exactly one layer, "Ã¼", which shows that the passes stop after the fifth and
  // do not give up on the whole text.
  EXPECT_EQ(repair_mojibake(six), encode_once("ü"));
}

// Sorts nine keys into those that match only as a whole text, those that work as patterns and
// those that work as prefixes. A key in the wrong group would rewrite texts it was not meant for,
// so the counts are checked besides the translations.
TEST(Catalogue, KindsOfKeys) {
  auto built = Catalogue::build(R"({
    "Neu: {text}": "New: {text}",
    "Neu: ": "New: ",
    "SELECT {} FROM {} WHERE": "SELECT {} FROM {} WHERE",
    "DART ": "DART ",
    "Kamera {}: {}": "Camera {}: {}",
    "Board stoppen": "Stop board",
    "Board": "Board",
    "Kurz": "Short",
    "Zeile\nzwei": "Line\ntwo"
  })");
  ASSERT_TRUE(built.ok()) << built.error().full();
  // The size counts all nine members, including those that serve neither as a pattern nor as a
  // prefix.
  EXPECT_EQ(built->size(), 9u);
  EXPECT_EQ(built->pattern_count(), 1u);  // only "Kamera {}: {}"
  EXPECT_EQ(built->prefix_count(), 2u);   // "Neu: " and "Board stoppen"
  EXPECT_EQ(built->translate("SELECT a FROM b WHERE", 0), "SELECT a FROM b WHERE");
  // "Kurz" has an entry but matches a whole text only; were it a prefix, this would read "Short
  // 1".
  EXPECT_EQ(built->translate("Kurz 1", 0), "Kurz 1");
}

// "Kamera 2 bereit" fits both keys. If the short one were tried first it would capture "2 bereit"
// and give "Camera 2 bereit", so the more specific pattern has to go ahead whatever the order in
// the source.
TEST(Catalogue, LongerPatternsComeFirst) {
  auto built = Catalogue::build(R"({
    "Kamera {}": "Camera {}",
    "Kamera {} bereit": "Camera {} ready"
  })");
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(built->translate("Kamera 2 bereit", 0), "Camera 2 ready");
  EXPECT_EQ(built->translate("Kamera 2", 0), "Camera 2");
}

// Three ways to be refused: a root that is an array, a value that is a number, and JSON that ends
// too early. The error comes from build() itself, so no half-filled catalogue is handed out.
TEST(Catalogue, SourcesThatAreNotAnObjectOfTextsAreRefused) {
  EXPECT_FALSE(Catalogue::build("[]").ok());
  EXPECT_FALSE(Catalogue::build(R"({"a": 1})").ok());
  EXPECT_FALSE(Catalogue::build("{").ok());
}

TEST(Catalogue, PlaceholdersSplitWithTheirNames) {
  const SplitText split = split_placeholders("a {} b {ms:.0f} {:.1f}{x} {{");
  // Unnamed placeholders are numbered among themselves, not by position: {:.1f} is the third
  // placeholder but the second without a name, hence "#1". The format after the colon is dropped
  // from a name, so "ms:.0f" is just "ms".
  EXPECT_EQ(split.names, (std::vector<std::string>{"#0", "ms", "#1", "x"}));
  // There is one literal more than there are names, five to four here. Two placeholders side by
  // side leave an empty literal between them, and the unclosed braces at the end stay ordinary
  // text.
  EXPECT_EQ(split.literals, (std::vector<std::string>{"a ", " b ", " ", "", " {{"}));
  // The literal text adds up to 9 characters; placeholders and their formats do not count.
  EXPECT_EQ(split.literal_length(), 2u + 3u + 1u + 0u + 3u);
  // A brace pair without a brace inside is a placeholder wherever it stands.
  EXPECT_EQ(split_placeholders("{{ }").names, std::vector<std::string>{" "});
}

// Every member of the shipped catalogue has a unique German text and an English text with the
// same placeholders.
TEST(Catalogue, ShippedMembersKeepTheirPlaceholders) {
  // Duplicates have to be looked for in the source text, because a parsed object can hold a key
  // only once and would hide the second entry.
  EXPECT_FALSE(core::json::has_duplicate_keys(catalogue_source()));
  auto parsed = core::json::parse(catalogue_source());
  ASSERT_TRUE(parsed.ok());
  ASSERT_TRUE(parsed->is_object());
  for (const auto& [german, english] : parsed->items()) {
    ASSERT_TRUE(english.is_string()) << german;
    // Sorting lets the English sentence put its placeholders in another order. Repeated names stay
    // in the list, so a placeholder used twice in German must also appear twice in English.
    auto names = [](const std::string& text) {
      std::vector<std::string> n = split_placeholders(text).names;
      std::sort(n.begin(), n.end());
      return n;
    };
    EXPECT_EQ(names(german), names(english.get<std::string>())) << german;
  }
  // Equal sizes show that building the catalogue dropped no member of its source.
  EXPECT_EQ(catalogue().size(), parsed->size());
}

// The catalogue is one file per area; a text has its entry in one of them only.
TEST(Catalogue, NoTextInTwoFiles) {
  // Maps each German text to the file that had it first; which file that is depends on the
  // directory order, which is unspecified.
  std::map<std::string, std::string> owner;
  // Reads the source tree at run time, so the tests need that folder in place. Everything directly
  // inside it is parsed, and an entry that is not a JSON object ends the test.
  for (const auto& file : std::filesystem::directory_iterator(
           std::filesystem::path(ORV_SOURCE_DIR) / "src/localization/catalogue")) {
    std::ifstream in(file.path());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto parsed = core::json::parse(text);
    ASSERT_TRUE(parsed.ok() && parsed->is_object()) << file.path();
    for (const auto& [german, english] : parsed->items()) {
      // emplace leaves an existing entry as it is and returns it, so on a duplicate the message
      // can name both the earlier file and the present one.
      auto [it, inserted] = owner.emplace(german, file.path().filename().string());
      EXPECT_TRUE(inserted) << "\"" << german << "\" is in " << it->second << " and "
                            << file.path().filename().string();
    }
  }
  // Compares the files on disk with the catalogue in the program: a file added to the folder but
  // not built in makes the first number larger.
  EXPECT_EQ(owner.size(), catalogue().size());
}

// Regression: the manual editor shows the library's sentence as it comes, and a lost service
// shows the client's text inside the controller's sentence; both stayed German in English.
TEST(Translation, TheLibrarysManualSentencesAndALostServiceAreEnglish) {
  // Inner messages are put in through compose() in German, as the controller would show them, so a
  // row passes only if the outer template matches and the captured message is translated as well.
  // In the sign-out row the path and the system's message behind it have no entry and must come
  // through untouched.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Reihenfolge oder Abstand ungültig: 20/1, 6/10, 3/19, 11/14", "Order or spacing invalid: 20/1, 6/10, 3/19, 11/14"},
      {"Board-Perspektive zu steil oder Punkte falsch angeordnet", "Board perspective too steep or points in the wrong order"},
      {"Alle Punkte müssen im Kamerabild liegen", "All points must lie inside the camera image"},
      {compose("Boardsteuerung unterbrochen ({}) · Sitzung wird wiederhergestellt; Anmeldung bleibt erhalten …",
               "Erkennungsdienst ist beendet"),
       "Board control interrupted (The recognition service has ended) · restoring the session; you stay signed in …"},
      {compose("Boardsteuerung unterbrochen: {}. Bitte Anwendung neu starten. Anmeldung bleibt gespeichert.",
               "Erkennungsdienst antwortet nicht"),
       "Board control interrupted: Recognition service is not responding. Please restart the application. Your sign-in "
       "stays saved."},
      {compose("Boardsteuerung antwortet verzögert: {} · Anmeldung bleibt erhalten", "Erkennungsdienst antwortet nicht"),
       "Board control is responding slowly: Recognition service is not responding · you stay signed in"},
      {"Erkennungsdienst wird neu gestartet · Sitzung wird wiederhergestellt …",
       "Restarting the recognition service · restoring the session …"},
      // A sign-out whose session file cannot be deleted ends the service; the sign-out's line.
      {"Erkennungsdienst ist beendet: Gespeicherte Sitzung konnte nicht gelöscht werden: /tmp/orv/session.dpapi: "
       "Operation not permitted",
       "The recognition service has ended: The stored session could not be deleted: /tmp/orv/session.dpapi: "
       "Operation not permitted"},
  };
  for (const auto& [german, english] : cases) EXPECT_EQ(translate_text(german), english) << german;
}

// Regression: the status bar's camera rates, joined by middle dots, read "Cameras misst · misst ·
// startet fps" in English while the cameras start.
TEST(Translation, PartsJoinedByMiddleDotsAreTranslatedOneByOne) {
  // The value captured by the placeholder contains middle dots of its own and has to be split
  // again. In "30 · misst · startet" the figure needs no entry and stays, while the two words are
  // translated, which gives "30 · measuring · starting".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {compose("Kameras {} fps", "misst · misst · startet"), "Cameras measuring · measuring · starting fps"},
      {compose("Kameras {} fps", "30 · misst · startet"), "Cameras 30 · measuring · starting fps"},
      {compose("Kameras {} fps", "30 · 30 · 29"), "Cameras 30 · 30 · 29 fps"},
      // A part without a rule keeps the whole as it was.
      {"misst · Ohne Eintrag", "misst · Ohne Eintrag"},
  };
  for (const auto& [german, english] : cases) EXPECT_EQ(translate_text(german), english) << german;
}

// Every text of the sources that can reach the window goes through the text builder, and an
// English window shows each of its templates in English.
TEST(Catalogue, EveryWindowTextIsShownInEnglish) {
  const auto texts = text_collector::collect_window_texts(ORV_SOURCE_DIR);
  // Guards against a check that passes because nothing was collected, for example with a wrong
  // source folder: the loop below would then have nothing to report. It stops here, since going on
  // would prove nothing.
  ASSERT_GT(texts.size(), 200u);
  for (const auto& failure : text_collector::check(catalogue(), texts)) {
    // Failures are added without leaving the loop, so one run lists every text that still needs an
    // entry, with its file and line.
    ADD_FAILURE() << failure.text.literal.file << ":" << failure.text.literal.line << ": \""
                  << failure.text.literal.text << "\": " << failure.reason << " (scripts/collect-texts lists them)";
  }
}

TEST(TextCollector, FindsJoinedAndEscapedLiteralsButNoHeaders) {
  // The input is full of traps for a simple scan for quotes. The character '"' must not open a
  // string and the separator in 1'000 must not open a character, or the literals after them would
  // be cut wrongly; the include line and the comment must yield nothing.
  const auto found = text_collector::cpp_literals(
      "#include \"Kamera fehlt.h\"\n"
      "// \"Kommentar\"\n"
      "auto a = \"Kamera \" /* dazwischen */ \"fehlt\";\n"
      "char c = '\"'; int n = 1'000;\n"
      "auto b = \"Zeile\\nzwei \\u00fc\";\n"
      "auto r = R\"x(roh \"ü\")x\";\n");
  // Three, not four: the two neighbouring pieces in the third line are one literal to the
  // compiler, even with a comment between them.
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].text, "Kamera fehlt");
  EXPECT_EQ(found[0].line, 3);
  // Escapes are resolved to the characters the window would show, since catalogue keys are
  // compared with the finished text, not with its spelling in the source.
  EXPECT_EQ(found[1].text, "Zeile\nzwei ü");
  EXPECT_EQ(found[2].text, "roh \"ü\"");
  // QML allows single and double quotes for strings, and both must be found.
  const auto qml = text_collector::qml_literals("Text { text: t('Bild') + \"Kamera\" }");
  ASSERT_EQ(qml.size(), 2u);
  EXPECT_EQ(qml[0].text, "Bild");
}

// A source and the one text a collector finds in it (empty: none).
struct Source {
  const char* what;
  std::string code;
  std::string text;
  // Compared only when a text is expected; rows with an empty text carry a kind just to fill the
  // field.
  text_collector::Kind kind;
};

// Takes the collector as a callable, so window sources and library sources share one set of
// checks. A row expects either nothing or exactly one finding.
template <typename Collect>
void expect_found(const std::vector<Source>& cases, Collect collect) {
  for (const Source& c : cases) {
    const auto found = collect(c.code);
    if (c.text.empty()) {
      EXPECT_TRUE(found.empty()) << c.what << ": " << (found.empty() ? "" : found[0].literal.text);
      continue;
    }
    // Must stop before found[0] is read when the list is empty. The assertion leaves this helper,
    // so the rows after a failing one are not tried.
    ASSERT_EQ(found.size(), 1u) << c.what;
    EXPECT_EQ(found[0].literal.text, c.text) << c.what;
    EXPECT_EQ(found[0].kind, c.kind) << c.what;
  }
}

TEST(TextCollector, WindowTextsOfTheSources) {
  using text_collector::Kind;
  // The kind records how a text gets to the window: through compose() it is a template, through
  // fixed_text(), FixedText or tr() a fixed text. Glued with "+" or filled by fmt::format it
  // counts as unrouted, and a bare return is a literal. The rows with an empty text are strings
  // that look similar but are compared, used as keys or meant for internal errors.
  const std::vector<Source> cases = {
      {"a template of compose", "auto t = localization::compose(\"Kamera {} aktiv\", n);", "Kamera {} aktiv",
       Kind::kTemplate},
      {"a fixed text", "return fixed_text(\"Treffer erkannt\");", "Treffer erkannt", Kind::kFixed},
      {"a declared template", "constexpr FixedText kFirst = \"Board zuerst stoppen\";", "Board zuerst stoppen",
       Kind::kFixed},
      {"a translated text", "x = tr(\"Board stoppen\");", "Board stoppen", Kind::kFixed},
      {"fmt::format composes by hand", "s = fmt::format(\"{} Aufnahmen\", n);", "{} Aufnahmen", Kind::kUnrouted},
      {"\"+\" composes by hand", "s = \"Export fehlgeschlagen: \" + e;", "Export fehlgeschlagen: ", Kind::kUnrouted},
      {"\"+\" after the literal", "s = x + \" · Vorschau\";", " · Vorschau", Kind::kUnrouted},
      {"a text as it stands", "return \"Bewegung am Board\";", "Bewegung am Board", Kind::kLiteral},
      {"one word with a capital (it stayed German under a camera tile)", "return \"Gestoppt\";", "Gestoppt",
       Kind::kLiteral},
      {"a format joining texts", "s = fmt::format(\"{} × {} · {}\", w, h, t);", "{} × {} · {}", Kind::kUnrouted},
      {"no words", "return \"{} × {}\";", "", Kind::kLiteral},
      {"a text compared", "if (text.starts_with(\"USB \")) return;", "", Kind::kLiteral},
      {"a key", "j[\"camera_index\"] = 1;", "", Kind::kLiteral},
      {"an internal message", "return core::Error(\"cannot read \" + path);", "", Kind::kLiteral},
      {"SQL", "db.exec(\"SELECT body FROM events WHERE id=?1\");", "", Kind::kLiteral},
  };
  expect_found(cases, [](const std::string& code) { return text_collector::cpp_window_texts(code, "src/ui_controller/x.cpp"); });
  // The path takes part in the decision: the same statement that counts under src/ui_controller
  // gives nothing under src/core.
  EXPECT_TRUE(text_collector::cpp_window_texts("return \"Bewegung am Board\";", "src/core/x.cpp").empty());

  const auto qml = text_collector::qml_window_texts(
      "Text { text: Tr.t(live ? \"Vergrößern\" : \"Nachkalibrieren\") }\n"
      "Text { text: Tr.t(\"Kamera 0\" + tile.number) }\n"
      "Text { text: Tr.compose(\"Kamera {} · Vorschau\", [n]) }\n"
      "Text { text: \"{number} von 3\".replace(\"{number}\", n) }\n");
  // Four lines give five texts, because both branches of the choice in the first line can be
  // shown.
  ASSERT_EQ(qml.size(), 5u);
  EXPECT_EQ(qml[0].literal.text, "Vergrößern");
  EXPECT_EQ(qml[0].kind, Kind::kFixed);
  EXPECT_EQ(qml[1].kind, Kind::kFixed);
  EXPECT_EQ(qml[2].literal.text, "Kamera 0");
  EXPECT_EQ(qml[2].kind, Kind::kUnrouted);
  EXPECT_EQ(qml[3].kind, Kind::kTemplate);
  EXPECT_EQ(qml[4].literal.text, "{number} von 3");
  // The braces alone do not make a template; this one is filled by replace() and not by
  // Tr.compose, so it counts as composed by hand.
  EXPECT_EQ(qml[4].kind, Kind::kUnrouted);
}

// The texts that reach the window from the library's replies and the cloud's error replies.
TEST(TextCollector, TextsOfTheLibraryAndTheCloudsErrorReplies) {
  using text_collector::Kind;
  // Here fmt::format gives a template, whereas in the window sources above the same call is
  // unrouted. Gluing with "+" stays unrouted in both. Codes such as WAIT_FOR_FRAMES and the
  // English messages of the JSON reader are expected to be passed over.
  const std::vector<Source> library = {
      {"a thrown sentence", "throw std::runtime_error(\"Bitte in das 20er-Feld klicken\");",
       "Bitte in das 20er-Feld klicken", Kind::kLiteral},
      {"a reply's member", "report[\"rejection\"] = \"20 unsicher: einmal klicken\";", "20 unsicher: einmal klicken",
       Kind::kLiteral},
      {"a template fmt fills", "fail(fmt::format(\"Kamera {} liefert {} x {}\", c, w, h));", "Kamera {} liefert {} x {}",
       Kind::kTemplate},
      {"glued by hand", "fail(\"Kamera \" + std::to_string(c) + \" liefert nichts\");", "Kamera ", Kind::kUnrouted},
      {"a code with its values", "fail(fmt::format(\"WAIT_FOR_FRAMES spread_ms={} motion={}\", a, b));", "", Kind::kLiteral},
      {"a code after a camera", "fail(prefix + \": CAMERA_ALREADY_OPEN\");", "", Kind::kLiteral},
      {"the JSON reader's message", "throw json::type_error::create(302, \"type must be \" + e + \", but is \" + t, &v);", "",
       Kind::kLiteral},
      {"a length error", "throw std::length_error(\"APP15 segment too long\");", "", Kind::kLiteral},
  };
  expect_found(library, [](const std::string& code) { return text_collector::library_texts(code); });
  // Texts are wanted from the "error" member, also when it is chosen between a named constant and
  // a literal. The "status" text of the 200 reply and the message naming hardware_id are not in
  // the expected list.
  const auto cloud = text_collector::cloud_error_texts(
      "constexpr const char* kTaken = \"Sitzung übernommen\";\n"
      "return json_reply(401, Json{{\"error\", \"Benutzername oder Passwort falsch\"}});\n"
      "return json_reply(401, Json{{\"error\", taken.count(t) != 0 ? kTaken : \"Sitzung abgelaufen\"}});\n"
      "return json_reply(400, Json{{\"error\", \"hardware_id fehlt\"}});\n"
      "return json_reply(200, Json{{\"status\", \"Alles bereit\"}, {\"error\", nullptr}});\n");
  std::vector<std::string> texts;
  for (const auto& text : cloud) texts.push_back(text.literal.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Sitzung übernommen", "Benutzername oder Passwort falsch", "Sitzung abgelaufen"}));
}

// The texts handed to a component that translates them itself: a button's label, a switch
// card's title, a dialog's button text handed on to its button. Each is found with the kind of
// its text; other properties and plain Text items are not.
TEST(TextCollector, TextsHandedToAComponentThatTranslatesThem) {
  using text_collector::Kind;
  // Small QML sources by component name, standing in for files. They form a chain on purpose:
  // ResetDialog is built on ConfirmDialog, which hands its button texts to ActionButton, which
  // translates them.
  const std::map<std::string, std::string> components = {
      {"ActionButton",
       "import QtQuick\nimport Orvane.Ui\n\nFocusScope {\n    id: button\n    property string text\n    property var parts: []\n"
       "    Text { text: Tr.compose(button.text, button.parts) }\n}\n"},
      {"SwitchCard",
       "FocusScope {\n    id: card\n    property string title\n    property string description\n"
       "    Text { text: Tr.t(card.title) }\n    Text {\n        text: Tr.t(card.description)\n    }\n}\n"},
      {"ConfirmDialog",
       "import QtQuick\n\nItem {\n    id: dialog\n    property string cancel_text: \"Abbrechen\"\n    property string confirm_text\n"
       "    ActionButton { text: dialog.cancel_text }\n    ActionButton {\n        text: dialog.confirm_text\n"
       "    }\n}\n"},
      {"ResetDialog", "ConfirmDialog {\n    confirm_text: \"Jetzt zurücksetzen\"\n}\n"},
  };
  const text_collector::TranslatedProperties translated = text_collector::translated_properties(components);
  // The parts property also goes into Tr.compose, but as the values for the template, so it is not
  // listed as a translated text.
  EXPECT_EQ(translated.at("ActionButton"), (std::set<std::string>{"text"}));
  EXPECT_EQ(translated.at("SwitchCard"), (std::set<std::string>{"title", "description"}));
  // ConfirmDialog calls no translation itself. Its two properties count because they are bound to
  // the text of an ActionButton, so the search has to follow a property from one component into
  // the next.
  EXPECT_EQ(translated.at("ConfirmDialog"), (std::set<std::string>{"cancel_text", "confirm_text"}));
  // ResetDialog only gives a value to a property it inherits and declares none, so it gets no
  // entry of its own.
  EXPECT_EQ(translated.count("ResetDialog"), 0u);

  struct Case {
    const char* what;
    std::string code;
    // Decides whether a declared default counts: "Abbrechen" is found when the file is
    // ConfirmDialog itself, and not when a file called Other declares a property of the same name.
    std::string component;  // the file's own name
    std::vector<std::pair<std::string, Kind>> found;
  };
  // Bindings may stand on the brace's line, run over several lines or be a block of script with
  // several returns; each text in them is expected separately and in source order. Placeholders
  // turn the kind into a template and "+" turns it into unrouted. The rows with an empty list hold
  // texts near a translated component that it does not translate.
  const std::vector<Case> cases = {
      {"a label", "ActionButton {\n    objectName: \"sign_out_button\"\n    text: \"Abmelden\"\n}\n", "", {{"Abmelden", Kind::kFixed}}},
      {"on the brace's line", "Row { ActionButton { text: \"AGB\" } }", "", {{"AGB", Kind::kFixed}}},
      {"a choice over lines",
       "ActionButton {\n    text: busy ? \"Anmelden\"\n          : \"Sitzung wird geprüft …\"\n    primary: true\n}\n", "",
       {{"Anmelden", Kind::kFixed}, {"Sitzung wird geprüft …", Kind::kFixed}}},
      {"a template and its parts", "ActionButton {\n    text: \"Bild: {}° · um 180° drehen\"\n    parts: [r]\n}\n", "",
       {{"Bild: {}° · um 180° drehen", Kind::kTemplate}}},
      {"a block of script",
       "ActionButton {\n    text: {\n        if (a)\n            return \"Jetzt prüfen\"\n        return \"Update laden\"\n    }\n}\n",
       "", {{"Jetzt prüfen", Kind::kFixed}, {"Update laden", Kind::kFixed}}},
      {"composed by hand", "ActionButton {\n    text: \"Kamera \" + n\n}\n", "", {{"Kamera ", Kind::kUnrouted}}},
      {"title and description", "SwitchCard {\n    title: \"Automatisch starten\"\n    description: on ? \"An\" : \"Aus\"\n}\n",
       "", {{"Automatisch starten", Kind::kFixed}, {"An", Kind::kFixed}, {"Aus", Kind::kFixed}}},
      {"handed on by a dialog", "ConfirmDialog {\n    title: \"Ohne\"\n    confirm_text: \"Endgültig löschen\"\n}\n", "",
       {{"Endgültig löschen", Kind::kFixed}}},
      {"a dialog's own default", components.at("ConfirmDialog"), "ConfirmDialog", {{"Abbrechen", Kind::kFixed}}},
      {"a default declared elsewhere is no binding of the type",
       "Item {\n    property string cancel_text: \"Abbrechen\"\n}\n", "Other", {}},
      {"a property the component shows as it stands",
       "ActionButton {\n    objectName: \"Kein Text\"\n    Accessible.name: \"Auch kein Text\"\n}\n", "", {}},
      {"a Text of its own", "ActionButton {\n    Text { text: \"Innen\" }\n}\n", "", {}},
      {"a child object's binding", "ActionButton {\n    text: \"Außen\"\n    Behavior on opacity { NumberAnimation { duration: 120 } }\n}\n", "",
       {{"Außen", Kind::kFixed}}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, Kind>> found;
    for (const auto& text : text_collector::qml_window_texts(c.code, translated, c.component)) {
      found.emplace_back(text.literal.text, text.kind);
    }
    // Compares the whole list, so an extra finding fails as much as a missing one, and so does a
    // changed order.
    EXPECT_EQ(found, c.found) << c.what;
  }
}

// The window's own components: the texts handed to a button, a switch card, a check row or a
// dialog's buttons are found where they are written, as the collector's check needs them.
TEST(TextCollector, FindsTheTextsHandedToTheWindowsComponents) {
  // Keyed by text and file together, since the same word may be used in several files. If a text
  // occurs twice in one file, emplace keeps the kind found first.
  std::map<std::pair<std::string, std::string>, text_collector::Kind> found;  // by text and file
  for (const auto& text : text_collector::collect_window_texts(ORV_SOURCE_DIR)) {
    found.emplace(std::make_pair(text.literal.text, text.literal.file), text.kind);
  }
  // A sample from the real sources, tied to the wording and the file: moving or rewording one of
  // these texts means changing its row as well.
  const std::vector<std::pair<std::string, std::string>> handed = {
      {"Zustimmen & weiter", "ui/login/ConsentPage.qml"},
      {"Freiwillig: Kalibrierbilder zur Verbesserung senden", "ui/login/ConsentShareCard.qml"},
      {"Keine Kalibrierbilder senden (Standard). Die App funktioniert genauso.", "ui/login/ConsentShareCard.qml"},
      {"Ich habe die Datenschutzhinweise gelesen und akzeptiere die AGB.", "ui/login/ConsentTermsCard.qml"},
      {"Board beim Programmstart automatisch starten", "ui/settings/SettingsPage.qml"},
      {"Spinne und rote 20 geprüft", "ui/calibration/CalibrationChecklistA.qml"},
      {"Abbrechen", "ui/dialogs/ConfirmDialog.qml"},
      {"Jetzt zurücksetzen", "ui/dialogs/ResetDialog.qml"},
      {"Spielen", "ui/shell/MainFrame.qml"},
  };
  for (const auto& [text, file] : handed) {
    const auto at = found.find({text, file});
    // Ends the test on a missing text, because the next line reads through the iterator.
    ASSERT_NE(at, found.end()) << text << " in " << file;
    EXPECT_EQ(at->second, text_collector::Kind::kFixed) << text;
  }
}

// The check fails a text without entry, a hand-composed text and a template that another rule
// takes first ("Kamera {}" before "Kamera aktiv · {} FPS" when the longer one has no entry).
TEST(TextCollector, CheckRendersEveryTemplateInEnglish) {
  auto built = Catalogue::build(R"({
    "Kamera {}": "Camera {}",
    "Kamera aktiv": "Camera active",
    "Treffer erkannt": "Hit detected",
    "{} Aufnahmen · {} ausgelassen": "{} recordings · {} skipped",
    "Seit {:.1f} s": "For {:.1f} s"
  })");
  ASSERT_TRUE(built.ok());
  using text_collector::Kind;
  // File and line are dummies that only fill the record; the rows differ in text and kind alone.
  auto text = [](std::string german, Kind kind) {
    return text_collector::WindowText{{"src/x.cpp", 1, std::move(german), 0, 0}, kind};
  };
  // Four of the eight pass. "Treffer erkannt" passes as fixed text and as literal, so a bare
  // literal is accepted as long as it has an entry. "Kamera {}" has an entry too and still fails,
  // because its kind is unrouted.
  const std::vector<text_collector::WindowText> texts = {
      text("Treffer erkannt", Kind::kFixed),
      text("Treffer erkannt", Kind::kLiteral),
      text("{} Aufnahmen · {} ausgelassen", Kind::kTemplate),
      text("Seit {:.1f} s", Kind::kTemplate),
      text("Bewegung am Board", Kind::kFixed),                // no entry
      text("Bewegung am Board", Kind::kLiteral),              // no entry
      text("Kamera aktiv · {} FPS", Kind::kTemplate),         // no entry
      text("Kamera {}", Kind::kUnrouted),                     // composed by hand
  };
  const auto failures = text_collector::check(*built, texts);
  std::vector<std::string> failed;
  for (const auto& f : failures) failed.push_back(f.text.literal.text);
  // Failures keep the order of the input and are not merged: "Bewegung am Board" is listed once
  // for each of its two kinds.
  EXPECT_EQ(failed, (std::vector<std::string>{"Bewegung am Board", "Bewegung am Board", "Kamera aktiv · {} FPS",
                                              "Kamera {}"}));

  // An entry is not enough when no rule renders it: a template this short is no pattern key.
  auto short_key = Catalogue::build(R"({"Bild {}": "Image {}", "Kamera {}": "Camera {}"})");
  ASSERT_TRUE(short_key.ok());
  const auto short_failures = text_collector::check(*short_key, {text("Bild {}", Kind::kTemplate),
                                                                text("Kamera {}", Kind::kTemplate)});
  ASSERT_EQ(short_failures.size(), 1u);
  EXPECT_EQ(short_failures[0].text.literal.text, "Bild {}");
  // The check fills the placeholder with a sample, here 7, and compares the translation with the
  // filled English template. "Bild " has five literal characters and does not work as a pattern,
  // so the text stays German; "Kamera " with seven does.
  EXPECT_EQ(short_failures[0].reason, "renders as \"Bild 7\" instead of \"Image 7\"");
}

// The texts an English window showed in German or half German: each composed through its template
// and shown in English as a whole, its parts translated as parts.
TEST(TextBuilder, ComposedTextsOfTheStationAreShownInEnglish) {
  // The left side is built as the station builds it, with parts already filled in German. In the
  // row about the upside-down camera one placeholder receives "Kamera 1, Kamera 3", a list that
  // must be translated item by item inside the larger sentence.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {fixed_text("Treffer erkannt"), "Hit detected"},
      {fixed_text("Bewegung am Board"), "Movement at the board"},
      {compose("Kamera aktiv"), "Camera active"},
      {compose("Aufzeichnung aktiv · {} Aufnahmen · {} ausgelassen", 5, 0), "Recording active · 5 captures · 0 omitted"},
      {compose("{} × {} · {}", 1280, 720, "Livebild aus Originalaufnahme · bis 15 FPS"),
       "1280 × 720 · Live image from the original capture · up to 15 FPS"},
      {fixed_text("Kameravorschau zuerst starten"), "Start the camera preview first"},
      {compose("{} stand auf dem Kopf · automatisch um 180° gedreht und gespeichert · Kalibrierung läuft neu …",
               compose("Kamera {}", 1) + ", " + compose("Kamera {}", 3)),
       "Camera 1, Camera 3 was upside down · rotated by 180° automatically and saved · calibration is running again …"},
      {fixed_text("Board zuerst stoppen"), "Stop the board first"},
      {fixed_text("Referenzen fehlen"), "References missing"},
      {fixed_text("Zuerst Diagnose exportieren"), "Export diagnostics first"},
      {compose("{} Korrekturen empfangen · {} Belege hochgeladen", 0, 0), "0 corrections received · 0 evidence files uploaded"},
      {compose("Kontext-Sperren: {} · offen: {} · abgelehnte Entnahmen: {}", 4, 1, 0),
       "Context holds: 4 · open: 1 · rejected takeouts: 0"},
      // A cause chain: the outer text's template, then each cause on its own.
      {compose("Export fehlgeschlagen: {}", "Referenzen fehlen: Board zuerst stoppen"),
       "Export failed: References missing: Stop the board first"},
  };
  // Uses tr_for, so the result does not depend on the process-wide language flag.
  for (const auto& [german, english] : cases) EXPECT_EQ(tr_for(true, german), english) << german;
}

TEST(TextBuilder, ComposeFillsThePlaceholdersInOrder) {
  EXPECT_EQ(compose("Aufzeichnung aktiv · {} Aufnahmen · {} ausgelassen", 5, 0u),
            "Aufzeichnung aktiv · 5 Aufnahmen · 0 ausgelassen");
  // Precision is applied first and the comma set afterwards: 30.0 becomes "30,0" and 21.4 with no
  // decimals becomes "21". The comma is turned back into a point when the text is translated.
  EXPECT_EQ(compose("Kamera aktiv · {:.1f} FPS · {:.0f} ms", 30.0, 21.4), "Kamera aktiv · 30,0 FPS · 21 ms");
  // A fraction takes the German decimal comma, whatever its format.
  EXPECT_EQ(compose("Position: {:.1f} / {:.1f} mm", 115.8, -10.14), "Position: 115,8 / -10,1 mm");
  EXPECT_EQ(compose("{} s · {:.2e}", 2.5, 1500.0), "2,5 s · 1,50e+03");
  // A whole number ignores a format meant for fractions, so 7 with {:.1f} is written "7" and not
  // "7,0".
  EXPECT_EQ(compose("{} · {:.1f}", 12345678901234ull, 7), "12345678901234 · 7");
  EXPECT_EQ(compose("Erkennung {ms:.0f} ms", 17.2), "Erkennung 17 ms");
  // A named placeholder is filled by position like an unnamed one; the name is not looked up in
  // the arguments.
  EXPECT_EQ(compose("Sprache konnte nicht gespeichert werden: {e}", std::string("Profilordner fehlt")),
            "Sprache konnte nicht gespeichert werden: Profilordner fehlt");
  EXPECT_EQ(compose("{} × {} · {}", 1280, 720, "Livebild"), "1280 × 720 · Livebild");
  // A part is inserted as it stands, braces and all.
  EXPECT_EQ(compose("Datei: {}", "a{b}c"), "Datei: a{b}c");
  EXPECT_EQ(fixed_text("Treffer erkannt"), "Treffer erkannt");
  // A text format given a number writes the plain number.
  EXPECT_EQ(compose("{:>5s}|", 3), "3|");
  // Counted at compile time. A stray or unclosed brace or a name with a capital gives -1 instead
  // of a count, which is stricter than split_placeholders, where unclosed braces remain text.
  static_assert(placeholder_count("a {} b {ms:.0f} {x}") == 3);
  static_assert(placeholder_count("a } b") == -1);
  static_assert(placeholder_count("a {B} b") == -1);
  static_assert(placeholder_count("a { b") == -1);
}

// Gives each test its own temporary folder with paths for the data folder, the executable's folder
// and its parent. Only the paths are set up; the folders appear when a test writes into them.
class LanguageChoice : public ::testing::Test {
 protected:
  // Binary mode keeps the bytes as given, which matters for the rows that test line ends and
  // invalid UTF-8.
  void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Has to stay the first member: the three paths below are initialised from it, in the order of
  // declaration.
  TempFolder temp_;
  fs::path data_ = temp_.path() / "data";
  fs::path exe_ = temp_.path() / "app" / "bin";
  fs::path parent_ = temp_.path() / "app";
};

TEST_F(LanguageChoice, StoredChoiceThenInstallerThenDefault) {
  struct FileCase {
    const char* stored;     // nullptr: no file
    const char* installer;  // beside the executable's parent folder
    // The answer when neither file gives a usable word, true for English.
    bool fallback;
    bool english;
  };
  // In most rows the fallback is the opposite of the expected answer, so a right result cannot
  // come from the fallback by chance. White space around a word is ignored, but case is not. With
  // "fr" stored, the unknown word is skipped and the installer's "german" wins over an English
  // fallback. The byte-order mark is a literal of its own because the e of "en" is a hex digit and
  // would be read into the escape before it.
  const std::vector<FileCase> cases = {
      {"en", nullptr, false, true},
      {"en\n", nullptr, false, true},
      {"  german \r\n", nullptr, true, false},
      {"english", "de", false, true},
      {"EN", nullptr, false, false},                 // not one of the four words
      {"\xEF\xBB\xBF" "en", nullptr, false, false},  // behind a byte-order mark
      {"\xff", "en", false, true},                   // not UTF-8: the installer decides
      {"fr", "german", true, false},
      {nullptr, "english", false, true},
      {nullptr, nullptr, true, true},
      {nullptr, "Englisch", false, false},
  };
  for (const FileCase& c : cases) {
    // Both folders are cleared for each row; a row without a file would otherwise read the one
    // left by the row before.
    fs::remove_all(temp_.path() / "data");
    fs::remove_all(temp_.path() / "app");
    if (c.stored) write(data_ / "ui-language.txt", c.stored);
    if (c.installer) write(parent_ / "installer-language.txt", c.installer);
    fs::create_directories(exe_);
    EXPECT_EQ(read_language_choice(data_, {exe_, parent_, temp_.path()}, c.fallback), c.english)
        << (c.stored ? c.stored : "-") << " / " << (c.installer ? c.installer : "-");
  }
}

TEST_F(LanguageChoice, TheFirstInstallerFolderWins) {
  write(exe_ / "installer-language.txt", "de");
  write(parent_ / "installer-language.txt", "en");
  // With English in the second folder and as the fallback, a German answer can only come from the
  // file beside the executable.
  EXPECT_FALSE(read_language_choice(data_, {exe_, parent_}, true));
}

TEST_F(LanguageChoice, SavedChoiceIsReadBackAtTheNextStart) {
  ASSERT_TRUE(save_ui_language(data_, true).ok());
  auto stored = core::read_file(data_ / "ui-language.txt", 16);
  ASSERT_TRUE(stored.ok());
  // The file holds the bare word without a line end.
  EXPECT_EQ(*stored, "en");
  // No installer folders and a German fallback leave the stored file as the only source of
  // English.
  EXPECT_TRUE(read_language_choice(data_, {}, false));
  {
    orv::testing::ScopedEnv data("ORVANE_NATIVE_DATA_DIR", data_.c_str());
    // The environment asks for German while the file says English, so the next check shows that a
    // stored choice ranks above the environment.
    orv::testing::ScopedEnv language("LANGUAGE", "de_DE");
    EXPECT_TRUE(detect_ui_language());
    ASSERT_TRUE(save_ui_language(data_, false).ok());
    EXPECT_FALSE(detect_ui_language());
  }
  // Only the file itself is left: the temporary files were renamed over it.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(data_)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"ui-language.txt"});
}

TEST_F(LanguageChoice, EnvironmentDecidesWithoutFiles) {
  orv::testing::ScopedEnv data("ORVANE_NATIVE_DATA_DIR", data_.c_str());
  // Given as nullptr so that the locale of the machine running the tests does not decide in place
  // of LANGUAGE or LANG.
  orv::testing::ScopedEnv all("LC_ALL", nullptr);
  orv::testing::ScopedEnv messages("LC_MESSAGES", nullptr);
  {
    // LANGUAGE is a list in order of preference; the first entry, de_AT, decides although English
    // follows.
    orv::testing::ScopedEnv language("LANGUAGE", "de_AT:en");
    EXPECT_FALSE(detect_ui_language());
  }
  {
    orv::testing::ScopedEnv language("LANGUAGE", nullptr);
    // Region and encoding behind the language code do not matter: "en_GB.UTF-8" counts as English.
    orv::testing::ScopedEnv lang("LANG", "en_GB.UTF-8");
    EXPECT_TRUE(detect_ui_language());
  }
}

TEST_F(LanguageChoice, FailedSaveKeepsThePreviousChoice) {
  ASSERT_TRUE(save_ui_language(data_, true).ok());
  // The stored file's name taken by a folder: the rename cannot replace it.
  fs::remove(data_ / "ui-language.txt");
  // The inner folder x keeps the blocking folder from being empty, so it cannot simply be removed
  // to make room for the file.
  fs::create_directories(data_ / "ui-language.txt" / "x");
  EXPECT_FALSE(save_ui_language(data_, false).ok());
  EXPECT_TRUE(fs::is_directory(data_ / "ui-language.txt"));
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(data_)) {
    (void)entry;
    ++entries;
  }
  // The listing does not descend, so the blocking folder counts as one and its content not at all.
  EXPECT_EQ(entries, 1u);  // no temporary file left behind
  // A data folder that is a file cannot be made.
  write(temp_.path() / "file", "x");
  EXPECT_FALSE(save_ui_language(temp_.path() / "file", true).ok());
}

}  // namespace
}  // namespace orv::localization
