/*
 * Checks how the cloud's company details become the imprint text, first by formatting replies
 * directly and then by fetching them from a cloud double over its endpoint. Formatting yields no
 * text when there is no usable company name. Fetching always has to yield some text, so each
 * failure is expected to end in the built-in fallback. The fetch tests script the double first,
 * call the fetch, and then compare the text or the requests the double saw.
 */
#include "shell/legal_info.h"
#include "cloud/cloud_fixture.h"

#include <gtest/gtest.h>

namespace orv::shell {
namespace {

using cloud_double::CloudDouble;
using core::json::Json;
using testing::CloudFixture;

TEST(CloudLegalInfo, FormatsTheImprintLines) {
  struct Case {
    Json reply;
    std::optional<std::string> text;
  };
  // The name decides whether there is a text at all; other fields that are blank or not text just
  // lose their line. Values are trimmed and CRLF becomes LF. A register number without a court is
  // dropped, while a court without a number keeps the separating blank at its end. The tax mode
  // must match exactly, so a capital letter or a leading blank leaves the line out.
  const std::vector<Case> cases = {
      {Json{{"legal_company_name", "Orvane GmbH"}}, "Orvane GmbH"},
      {Json{{"legal_company_name", "  Orvane GmbH \n"}}, "Orvane GmbH"},
      {Json{{"legal_company_name", ""}}, std::nullopt},
      {Json{{"legal_company_name", 5}}, std::nullopt},
      {Json::object(), std::nullopt},
      {Json::array(), std::nullopt},
      {Json{{"legal_company_name", "A"}, {"legal_company_address", "Weg 1\r\n12345 Ort"}}, "A\nWeg 1\n12345 Ort"},
      {Json{{"legal_company_name", "A"}, {"legal_register_court", "AG Berlin"}}, "A\nRegistergericht: AG Berlin "},
      {Json{{"legal_company_name", "A"}, {"legal_register_court", "AG Berlin"}, {"legal_register_number", " HRB 1 "}},
       "A\nRegistergericht: AG Berlin HRB 1"},
      {Json{{"legal_company_name", "A"}, {"legal_register_number", "HRB 1"}}, "A"},
      {Json{{"legal_company_name", "A"}, {"tax_mode", "kleinunternehmer"}}, "A\nKleinunternehmer gemäß § 19 UStG"},
      {Json{{"legal_company_name", "A"}, {"tax_mode", "Kleinunternehmer"}}, "A"},
      {Json{{"legal_company_name", "A"}, {"tax_mode", " kleinunternehmer"}}, "A"},
      {Json{{"legal_company_name", "Orvane GmbH"},
            {"legal_managing_director", "Erika Muster"},
            {"legal_company_address", "Teststraße 1\n10115 Berlin"},
            {"legal_email", "a@b.de"},
            {"legal_phone", "+49 30 1"},
            {"legal_vat_id", "DE1"},
            {"legal_register_court", "AG Berlin"},
            {"legal_register_number", "HRB 1"},
            {"tax_mode", "kleinunternehmer"},
            {"legal_dispute_resolution", " Wir nehmen nicht teil. "}},
       "Orvane GmbH\nVertreten durch: Erika Muster\nTeststraße 1\n10115 Berlin\nE-Mail: a@b.de\n"
       "Telefon: +49 30 1\nUSt-IdNr.: DE1\nRegistergericht: AG Berlin HRB 1\n"
       "Kleinunternehmer gemäß § 19 UStG\n\nWir nehmen nicht teil."},
      {Json{{"legal_company_name", "A"}, {"legal_email", "   "}, {"legal_phone", 7}}, "A"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_legal_info(c.reply), c.text) << c.reply.dump();
}

class CloudLegalFetch : public CloudFixture {};

TEST_F(CloudLegalFetch, AsksTheCloudWithoutCredentials) {
  cloud_->set_legal_info(Json{{"legal_company_name", "Orvane Live GmbH"}, {"legal_email", "x@y.de"}});
  EXPECT_EQ(fetch_legal_info(setup_.endpoint), "Orvane Live GmbH\nE-Mail: x@y.de");
  const auto seen = cloud_->requests_to("/api/legal/info");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  // The imprint must be readable without signing in, so no authorization may be sent.
  EXPECT_EQ(seen[0].header("authorization"), "");
}

TEST_F(CloudLegalFetch, FallsBackAndNeverFails) {
  const std::string fallback(fallback_legal_info());
  ASSERT_NE(fallback.find("\n\n"), std::string::npos);

  cloud_double::Reply slow = CloudDouble::json_reply(200, Json{{"legal_company_name", "Zu spät GmbH"}});
  // Well beyond the 500 ms the loop below allows, so the valid name in this reply must not show
  // up.
  slow.delay = std::chrono::seconds(3);
  cloud_double::Reply silent;
  silent.silent = true;
  cloud_double::Reply big = CloudDouble::json_reply(200, nullptr);
  // Valid JSON, but a bare string of 1'100'002 bytes rather than an object.
  big.body = "\"" + std::string(1'100'000, 'x') + "\"";
  // The 500 reply carries a proper name on purpose: the status has to rule it out, not the body.
  const std::vector<cloud_double::Reply> failures = {
      slow,
      silent,
      CloudDouble::json_reply(500, Json{{"legal_company_name", "Fehler GmbH"}}),
      CloudDouble::html_reply(502),
      CloudDouble::json_reply(200, Json{{"legal_company_name", ""}}),
      big,
  };
  for (const auto& failure : failures) {
    cloud_->script("/api/legal/info", failure);
    EXPECT_EQ(fetch_legal_info(setup_.endpoint, std::chrono::milliseconds(500)), fallback);
  }
  // Without the extra CA file the double's certificate cannot be verified, so the connection
  // itself fails.
  cloud::CloudEndpoint untrusted = setup_.endpoint;
  untrusted.extra_ca_file.clear();
  EXPECT_EQ(fetch_legal_info(untrusted), fallback);
}

}  // namespace
}  // namespace orv::shell
