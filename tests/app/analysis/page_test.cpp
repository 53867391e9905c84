// The analysis page as the program renders it: the template with its policy and one data marker,
// and the page data embedded so that no text of it can end the script element.
#include "analysis/page.h"

#include <gtest/gtest.h>

namespace orv::analysis {
namespace {

using core::json::Json;

// Moves on by one character after each match, so overlapping matches would count too; the strings
// searched for here cannot overlap themselves.
std::size_t count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(AnalysisPage, TheTemplateCarriesItsPolicyTitleAndOneDataMarker) {
  const std::string_view page = page_template();
  EXPECT_EQ(count(page, "/*ORV_DATA*/"), 1u);
  EXPECT_NE(page.find("<html lang=\"de\">"), std::string_view::npos);
  EXPECT_NE(page.find("<title>Orvane · Adminanalyse</title>"), std::string_view::npos);
  // The scripts and styles are inline, and the copied images load from files, so those sources are
  // allowed. The last two directives do not fall back to default-src and have to be written out.
  EXPECT_NE(page.find("content=\"default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                      "img-src 'self' file: blob: data:; connect-src 'none'; base-uri 'none'; form-action 'none'\""),
            std::string_view::npos);
  // The data script comes before the viewer's.
  EXPECT_LT(page.find("/*ORV_DATA*/"), page.rfind("<script>"));
  // The viewer builds the page from text only.
  EXPECT_EQ(page.find("innerHTML"), std::string_view::npos);
  EXPECT_EQ(page.find("insertAdjacentHTML"), std::string_view::npos);
  EXPECT_EQ(page.find("document.write"), std::string_view::npos);
}

TEST(AnalysisPage, EmbeddedDataCannotEndItsScriptAndIsTheSameValue) {
  // One sample of each risky text: a closing script tag, an ampersand, a comment opener and the
  // two Unicode line separators. The ü must come through unescaped.
  const Json data = {{"events", {{{"name", "orv-1-event-1.json"},
                                  {"data", {{"status", "</script><script>alert(1)</script>"},
                                            {"reason", "a & b <!-- \u2028 \u2029 ü"}}}}}},
                     {"files", Json::array()},
                     {"version", "0.55.174"}};
  const core::Result<std::string> page = render_page(data);
  ASSERT_TRUE(page.ok()) << page.error().full();
  const std::string_view text = *page;
  EXPECT_EQ(count(text, "/*ORV_DATA*/"), 0u);
  // The template has closing script tags of its own, so the count must be unchanged, not zero.
  EXPECT_EQ(count(text, "</script>"), count(page_template(), "</script>"));
  EXPECT_EQ(text.find("<!--"), std::string_view::npos);
  EXPECT_EQ(text.find("\u2028"), std::string_view::npos);
  EXPECT_NE(text.find(R"(\u003c/script\u003e\u003cscript\u003ealert(1)\u003c/script\u003e)"), std::string_view::npos);
  EXPECT_NE(text.find(R"(a \u0026 b \u003c!-- \u2028 \u2029 ü)"), std::string_view::npos);

  const std::string_view prefix = "window.ORV_ANALYSIS_DATA=";
  const std::size_t begin = text.find(prefix);
  ASSERT_NE(begin, std::string_view::npos);
  // A line break inside the JSON is escaped, so the first such pair ends the assignment.
  const std::size_t end = text.find(";\n", begin);
  ASSERT_NE(end, std::string_view::npos);
  const core::Result<Json> embedded = core::json::parse(text.substr(begin + prefix.size(), end - begin - prefix.size()));
  ASSERT_TRUE(embedded.ok()) << embedded.error().full();
  // The replacements are JSON escapes, so parsing restores the original characters.
  EXPECT_EQ(*embedded, data);
}

}  // namespace
}  // namespace orv::analysis
