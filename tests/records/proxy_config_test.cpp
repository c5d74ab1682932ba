/*
 * Checks how proxy settings are read, defaulted and turned into a bind address, and how the
 * proxy's status is written. Table cases go through a read and a write in one step, so an expected
 * text shows either the full config with defaults filled in or the exact error. The written
 * default config is shared by the table and the status test, so a changed default shows up in
 * both.
 */
#include <gtest/gtest.h>

#include "record_test_support.hpp"
#include "records/proxy_config.hpp"

namespace korvane {
namespace {

using testing::ReadCase;

constexpr const char* kDefault = R"({"hostMode":"loopback","customHost":"","port":8787,"auth":"bearer"})";

TEST(RecordsProxyConfig, BindHost) {
  struct Case {
    const char* mode;
    const char* custom;
    const char* host;
  } cases[] = {
      {"loopback", "", "127.0.0.1"}, {"any", "10.0.0.1", "0.0.0.0"}, {"custom", "", "0.0.0.0"},
      {"custom", " ", " "},          {"custom", "::1", "::1"},        {"Custom", "h", "127.0.0.1"},
      {"ANY", "", "127.0.0.1"},      {"", "", "127.0.0.1"},           {"lan", "h", "127.0.0.1"},
  };
  for (const auto& c : cases) {
    ProxyConfig config{c.mode, c.custom, 8787, "bearer"};
    EXPECT_EQ(proxy_bind_host(config), c.host) << c.mode << "/" << c.custom;
  }
  EXPECT_EQ(proxy_bind_host(default_proxy_config()), "127.0.0.1");
  EXPECT_EQ(default_proxy_config().port, 8787);
}

class RecordsProxyConfigValues : public ::testing::TestWithParam<ReadCase> {};
TEST_P(RecordsProxyConfigValues, ReadsOrFails) {
  EXPECT_EQ(testing::outcome_from_value(GetParam().input, read_proxy_config, write_proxy_config), GetParam().expected);
}
// An array is read by position in field order: `[]` gives all defaults, four elements fill the
// record and a fifth is refused. The port range is 0 to 65535, so 65536 and -1 fail. Mode names
// are not checked on reading, so "lan" is kept.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordsProxyConfigValues,
    ::testing::Values(
        ReadCase{"{}", std::string("ok:") + kDefault},
        ReadCase{"[]", std::string("ok:") + kDefault},
        ReadCase{R"({"port":9000})", R"(ok:{"hostMode":"loopback","customHost":"","port":9000,"auth":"bearer"})"},
        ReadCase{R"({"port":0})", R"(ok:{"hostMode":"loopback","customHost":"","port":0,"auth":"bearer"})"},
        ReadCase{R"({"port":65536})", "err:invalid value: integer `65536`, expected u16"},
        ReadCase{R"({"port":-1})", "err:invalid value: integer `-1`, expected u16"},
        ReadCase{R"({"port":"80"})", "err:invalid type: string \"80\", expected u16"},
        ReadCase{R"({"auth":"basic","hostMode":"lan"})", R"(ok:{"hostMode":"lan","customHost":"","port":8787,"auth":"basic"})"},
        ReadCase{R"({"customHost":null})", "err:invalid type: null, expected a string"},
        ReadCase{R"(["any","h",1,"none"])", R"(ok:{"hostMode":"any","customHost":"h","port":1,"auth":"none"})"},
        ReadCase{R"(["any","h",1,"none",5])", "err:invalid length 5, expected fewer elements in array"},
        ReadCase{"false", "err:invalid type: boolean `false`, expected struct ProxyConfig"}));

TEST(RecordsProxyConfig, RepeatedKeyInText) {
  // Read from text because `Json::parse` keeps only the last of repeated keys; by the value path
  // the record would get port 2 and no error.
  EXPECT_EQ(testing::outcome_from_text(R"({"port":1,"port":2})", read_proxy_config, write_proxy_config),
            "err:duplicate field `port`");
}

TEST(RecordsProxyStatus, WrittenCompactWithEveryKey) {
  ProxyStatus status;
  status.running = false;
  status.host = "127.0.0.1";
  status.port = 8787;
  status.config = default_proxy_config();
  EXPECT_EQ(write_proxy_status(status),
            std::string(R"({"running":false,"host":"127.0.0.1","port":8787,"config":)") + kDefault +
                R"(,"endpoints":[],"tokenMasked":null,"clients":[]})");

  // The same object is filled further, so host, port and config carry over; absent optionals are
  // still written, as null.
  status.running = true;
  status.endpoints.push_back(ProxyEndpoint{std::nullopt, "All servers", "", "/mcp", "running", std::nullopt});
  status.endpoints.push_back(ProxyEndpoint{"id-1", "Everything", "everything", "/mcp/everything", "connected", "stdio"});
  status.token_masked = "mcp_kv_…abcd";
  status.clients = {"claude", "inspector"};
  EXPECT_EQ(write_proxy_status(status),
            std::string(R"({"running":true,"host":"127.0.0.1","port":8787,"config":)") + kDefault +
                R"(,"endpoints":[{"serverId":null,"name":"All servers","slug":"","path":"/mcp","status":"running","transportLabel":null},)"
                R"({"serverId":"id-1","name":"Everything","slug":"everything","path":"/mcp/everything","status":"connected","transportLabel":"stdio"}],)"
                R"("tokenMasked":"mcp_kv_…abcd","clients":["claude","inspector"]})");
}

}  // namespace
}  // namespace korvane
