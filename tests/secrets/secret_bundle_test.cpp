/*
 * Pins the JSON text of secret bundles: what is written, what is read back, and which texts are
 * refused. Most checks go through the text of a whole map from ids to bundles, while the writing
 * test looks at one bundle alone.
 */
#include "secrets/secret_bundle.hpp"

#include <gtest/gtest.h>

#include "records/json_text.hpp"
#include "secrets/sample_data.hpp"

namespace korvane {
namespace {

std::string written(const SecretBundle& bundle) { return write_compact(write_secret_bundle(bundle)); }

TEST(SecretStoreBundle, WritesOnlyWhatIsPresentHeadersInAscendingOrder) {
  EXPECT_EQ(written(SecretBundle{}), "{}");
  SecretBundle token_only;
  token_only.bearer_token = "t";
  EXPECT_EQ(written(token_only), R"({"bearer_token":"t"})");
  SecretBundle headers;
  // Given with Zeta first, so the expected text shows sorting and not the order of insertion.
  headers.headers = {{"Zeta", "z"}, {"Alpha", "a"}};
  EXPECT_EQ(written(headers), R"({"headers":{"Alpha":"a","Zeta":"z"}})");
  EXPECT_EQ(written(testing::sample_bundle()),
            R"({"bearer_token":"token-0","headers":{"X-Api-Key":"k"},"env":{"API_KEY":"v"},)"
            R"("oauth":{"client_id":"client","token_response":{"access_token":"a","expires_in":3600}}})");
}

TEST(SecretStoreBundle, RoundTripsThroughText) {
  // One bundle has every field and the other only a token, so absent fields must survive the trip
  // as well.
  SecretMap secrets{{"a", testing::sample_bundle(1)}, {std::string(kProxySecretsId), SecretBundle{"mcp_kv_x", {}, {}, {}}}};
  auto read = read_secret_map_text(write_secret_map_text(secrets));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, secrets);
}

struct ReadCase {
  const char* text;
  bool readable;
};

// Null counts as absent for the token and for oauth, but not for headers. Inside oauth both
// members must be present, though the token response may be null. Unknown names are ignored, a
// repeated name is refused, and empty text is an error rather than an empty map.
TEST(SecretStoreBundle, ReadsByTheRecordRules) {
  const ReadCase cases[] = {
      {R"({"s":{}})", true},
      {R"({"s":{"bearer_token":null,"oauth":null,"unknown":1}})", true},
      {R"({"s":{"oauth":{"client_id":"c","token_response":null}}})", true},
      {R"({"s":{"oauth":{"client_id":"c"}}})", false},
      {R"({"s":{"oauth":{"token_response":{}}}})", false},
      {R"({"s":{"headers":null}})", false},
      {R"({"s":{"env":{"K":1}}})", false},
      {R"({"s":{"bearer_token":"a","bearer_token":"b"}})", false},
      {R"([])", false},
      {R"("text")", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_secret_map_text(c.text).has_value(), c.readable) << c.text;
  }
}

TEST(SecretStoreBundle, KeepsTheTokenResponseAsReceived) {
  auto read = read_secret_map_text(R"({"s":{"oauth":{"client_id":"c","token_response":{"z":1,"a":[true]}}}})");
  ASSERT_TRUE(read.has_value());
  // The text has z before a and the expected value the reverse, so this compares content and not
  // member order.
  EXPECT_EQ(read->at("s").oauth->token_response, (Json{{"a", {true}}, {"z", 1}}));
}

}  // namespace
}  // namespace korvane
