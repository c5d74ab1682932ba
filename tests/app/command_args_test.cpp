/*
 * Checks the command table's lookup by name and the functions that pull typed arguments out of a
 * command's payload. Each extractor gives either a value or an error text, and these tests compare
 * that text word for word, so rewording a message breaks them. The inputs are built from JSON
 * text, except for one raw bytes payload.
 */
#include <gtest/gtest.h>

#include "app/command_args.hpp"
#include "app/command_table.hpp"

namespace korvane {
namespace {

CommandInput input(const char* name, const char* payload) { return CommandInput{name, Json::parse(payload)}; }

template <class T>
std::string error_of(const ArgResult<T>& r) {
  // The marker matches no expected message, so an extraction that wrongly succeeds shows up as a
  // plain mismatch instead of error() being read from a result that holds a value.
  return r ? std::string("<ok>") : r.error();
}

TEST(AppCommandTable, RecognisesExactNamesOnly) {
  for (std::string_view name : {"app_info", "proxy_token_regenerate", "oauth_cancel"}) {
    const Command* found = find_command(name);
    ASSERT_NE(found, nullptr) << name;
    EXPECT_EQ(found->name, name);
  }
  // Near misses in letter case, a missing last letter and an added character must all give null,
  // which rules out matching by prefix or without regard to case.
  for (const char* refused : {"APP_INFO", "app_inf", "app_info_", "proxy_token_regenerate_", "ui_pref", "",
                              "server_connectx", "appinfo_"}) {
    EXPECT_EQ(find_command(refused), nullptr) << refused;
  }
  int quick = 0;
  for (const Command& command : command_table()) {
    // Comparing addresses, not names, also catches a name listed twice: one lookup cannot return
    // both entries.
    EXPECT_EQ(find_command(command.name), &command) << command.name;
    quick += command.runs == CommandRuns::Quick;
  }
  // These totals have to be updated along with the table. With 24 quick commands out of 42, the
  // other 18 run in another way.
  EXPECT_EQ(command_table().size(), 42u);
  EXPECT_EQ(quick, 24);
}

TEST(AppCommandArgs, TextArguments) {
  // The keys `state` and `extra` are never asked for and must not disturb the others. The number 5
  // is not converted to the text "5".
  auto in = input("flag_set", R"({"serverId":"s","item":"x","note":5,"state":"ignored","extra":[1]})");
  EXPECT_EQ(*extract_text_arg(in, "serverId"), "s");
  EXPECT_EQ(error_of(extract_text_arg(in, "kind")),
            "invalid args `kind` for command `flag_set`: command flag_set missing required key kind");
  EXPECT_EQ(error_of(extract_text_arg(in, "note")),
            "invalid args `note` for command `flag_set`: invalid type: integer `5`, expected a string");
  // For a required argument, null is a wrong type and not a missing key, so the message differs
  // from the one for `kind`.
  auto nulls = input("input_save", R"({"name":null})");
  EXPECT_EQ(error_of(extract_text_arg(nulls, "name")),
            "invalid args `name` for command `input_save`: invalid type: null, expected a string");
}

TEST(AppCommandArgs, BytesPayloadFailsEveryArgument) {
  CommandInput in{"server_connect", std::vector<std::uint8_t>{1, 2, 3}};
  EXPECT_EQ(error_of(extract_text_arg(in, "id")),
            "invalid args `id` for command `server_connect`: command server_connect expected a value for key id but "
            "the IPC call used a bytes payload");
  // Even an optional argument fails on a bytes payload; it does not pass as absent.
  EXPECT_FALSE(extract_optional_text_arg(in, "serverId"));
}

TEST(AppCommandArgs, OptionalArguments) {
  auto in = input("flag_set_includes", R"({"responseSnapshot":null,"other":"x"})");
  // The star opens the result, which must be a success, and the optional inside is then compared.
  // An absent key and an explicit null both give an empty optional.
  EXPECT_EQ(*extract_optional_text_arg(in, "inputSnapshot"), std::nullopt);
  EXPECT_EQ(*extract_optional_text_arg(in, "responseSnapshot"), std::nullopt);
  EXPECT_EQ(*extract_optional_text_arg(in, "other"), "x");

  // The accepted range is 0 to 4294967295, both ends included. One step outside is an "invalid
  // value", while the string "3" is an "invalid type".
  struct Case {
    const char* payload;
    const char* error;  // nullptr: accepted
  } counts[] = {
      {R"({"count":0})", nullptr},
      {R"({"count":4294967295})", nullptr},
      {R"({"count":-1})", "invalid args `count` for command `track_event`: invalid value: integer `-1`, expected u32"},
      {R"({"count":4294967296})",
       "invalid args `count` for command `track_event`: invalid value: integer `4294967296`, expected u32"},
      {R"({"count":"3"})", "invalid args `count` for command `track_event`: invalid type: string \"3\", expected u32"},
  };
  for (const auto& c : counts) {
    auto r = extract_optional_u32_arg(input("track_event", c.payload), "count");
    if (c.error) {
      EXPECT_EQ(error_of(r), c.error);
    } else {
      EXPECT_TRUE(r) << c.payload;
    }
  }
}

TEST(AppCommandArgs, UnsignedId) {
  EXPECT_EQ(*extract_u64_arg(input("proxy_flow_detail", R"({"id":42})"), "id"), 42u);
  // A fraction is not rounded and digits in a string are not parsed: 3.5 and "3" both fail.
  EXPECT_EQ(error_of(extract_u64_arg(input("proxy_flow_detail", R"({"id":3.5})"), "id")),
            "invalid args `id` for command `proxy_flow_detail`: invalid type: floating point `3.5`, expected u64");
  EXPECT_EQ(error_of(extract_u64_arg(input("proxy_flow_detail", R"({"id":"3"})"), "id")),
            "invalid args `id` for command `proxy_flow_detail`: invalid type: string \"3\", expected u64");
}

TEST(AppCommandArgs, RecordArguments) {
  // A record may also come as an array of its fields in order, so the single element 1000 lands in
  // context_budget_tokens.
  auto prefs = extract_ui_prefs_arg(input("ui_set_prefs", R"({"prefs":[1000]})"), "prefs");
  ASSERT_TRUE(prefs);
  EXPECT_EQ(prefs->context_budget_tokens, 1000u);
  EXPECT_EQ(error_of(extract_ui_prefs_arg(input("ui_set_prefs", R"({"prefs":"dark"})"), "prefs")),
            "invalid args `prefs` for command `ui_set_prefs`: invalid type: string \"dark\", expected struct UiPrefs");
  // Unlike the preferences, a server config is not accepted as an array, even with text elements
  // in it.
  EXPECT_EQ(error_of(extract_server_config_arg(input("server_update", R"({"config":["1","n"]})"), "config")),
            "invalid args `config` for command `server_update`: invalid type: sequence, expected struct ServerConfig");
  EXPECT_EQ(error_of(extract_flag_includes_arg(input("flag_set_includes", R"({"includes":"all"})"), "includes")),
            "invalid args `includes` for command `flag_set_includes`: invalid type: string \"all\", expected struct "
            "FlagIncludes");
  // In array form the tag comes first and the variant's fields follow, so the third element
  // becomes the `args` of the stdio transport.
  auto transport = extract_transport_arg(input("server_test", R"({"transport":["stdio","node",["s.js"]]})"), "transport");
  ASSERT_TRUE(transport);
  EXPECT_EQ(std::get<StdioTransport>(*transport).args, std::vector<std::string>{"s.js"});
  EXPECT_EQ(error_of(extract_transport_arg(input("server_add", R"({"transport":null})"), "transport")),
            "invalid args `transport` for command `server_add`: invalid type: null, expected internally tagged enum "
            "TransportConfig");
  // An empty array is taken as a record with too few fields, hence a length error and not a type
  // error.
  EXPECT_EQ(error_of(extract_secrets_input_arg(input("server_add", R"({"secrets":[]})"), "secrets")),
            "invalid args `secrets` for command `server_add`: invalid length 0, expected struct SecretsInput with 4 "
            "elements");
  // Only `port` is given; the members left out do not make the extraction fail.
  auto proxy = extract_proxy_config_arg(input("proxy_set_config", R"({"config":{"port":9999}})"), "config");
  ASSERT_TRUE(proxy);
  EXPECT_EQ(proxy->port, 9999);
}

}  // namespace
}  // namespace korvane
