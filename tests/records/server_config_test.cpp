/*
 * Checks how server configurations, transports and secrets inputs are read from JSON and written
 * back. A server record holds its transport flat: the `transport` member is a tag that decides
 * which other members are looked at and which are required. Server table cases go in as text,
 * transport and secrets cases as parsed values, and each expected string is `ok:` with the
 * rewritten record or `err:` with the exact message. The closing tests call the writers, the copy
 * function and the value reader directly.
 */
#include <gtest/gtest.h>

#include "record_test_support.hpp"
#include "records/server_config.hpp"

namespace korvane {
namespace {

using testing::ReadCase;

std::string server_from_text(const std::string& text) {
  return testing::outcome_from_text(text, read_server_config, write_server_config);
}

OrderedJson write_transport(const TransportConfig& t) {
  // A transport alone is written as the members of a server record after its tag.
  auto j = write_server_config(ServerConfig{"", "", t});
  // The empty id and name exist just to fill the record; once they are gone `transport` comes
  // first, as the expected strings require.
  j.erase("id");
  j.erase("name");
  return j;
}

std::string transport_from_value(const std::string& text) {
  return testing::outcome_from_value(text, read_transport_config, write_transport);
}

std::string secrets_from_value(const std::string& text) {
  return testing::outcome_from_value(text, read_secrets_input, write_secrets_input_value);
}

// Shared result of three inputs that place the tag third, first and last, so the position of
// `transport` must not matter. args and envKeys are written as empty arrays though none of those
// inputs has them.
constexpr const char* kStdio = R"({"id":"1","name":"n","transport":"stdio","command":"node","args":[],"envKeys":[]})";

class RecordsServerConfigText : public ::testing::TestWithParam<ReadCase> {};
TEST_P(RecordsServerConfigText, ReadsOrFails) { EXPECT_EQ(server_from_text(GetParam().input), GetParam().expected); }
// Absent members are reported in a fixed order: id, name, transport, and then url or command once
// the tag is known. Members of the other transport are dropped, as `command` and `args` are for
// http. Tags and auth kinds match by exact letter case, so `HTTP` is unknown. passthroughHeaders
// keeps order and repeats (`b`, `a`, `b`), but a repeated member of the record is an error. args
// may be absent but not null, and a whole server cannot be given as an array.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordsServerConfigText,
    ::testing::Values(
        ReadCase{R"({"id":"1","name":"n","transport":"stdio","command":"node"})", std::string("ok:") + kStdio},
        ReadCase{R"({"transport":"stdio","id":"1","command":"node","name":"n"})", std::string("ok:") + kStdio},
        ReadCase{R"({"id":"1","command":"node","name":"n","transport":"stdio"})", std::string("ok:") + kStdio},
        ReadCase{R"({"id":"h","name":"web","transport":"http","url":"https://x/mcp","command":"ignored","args":["a"]})",
                 R"(ok:{"id":"h","name":"web","transport":"http","url":"https://x/mcp","auth":"none","headerNames":[],"passthroughHeaders":[]})"},
        ReadCase{R"({"id":"h","name":"web","transport":"http","url":"u","auth":"oauth","headerNames":["X-A"],"passthroughHeaders":["b","a","b"]})",
                 R"(ok:{"id":"h","name":"web","transport":"http","url":"u","auth":"oauth","headerNames":["X-A"],"passthroughHeaders":["b","a","b"]})"},
        ReadCase{R"({"name":"n"})", "err:missing field `id`"},
        ReadCase{R"({"id":"1"})", "err:missing field `name`"},
        ReadCase{R"({"id":"1","name":"n"})", "err:missing field `transport`"},
        ReadCase{R"({"id":"1","name":"n","transport":"http"})", "err:missing field `url`"},
        ReadCase{R"({"id":"1","name":"n","transport":"stdio"})", "err:missing field `command`"},
        ReadCase{R"({"id":"1","name":"n","transport":"HTTP","url":"u"})",
                 "err:unknown variant `HTTP`, expected `stdio` or `http`"},
        ReadCase{R"({"id":"1","name":"n","transport":"sse","url":"u"})",
                 "err:unknown variant `sse`, expected `stdio` or `http`"},
        ReadCase{R"({"id":"1","name":"n","transport":"http","url":"u","auth":"Bearer"})",
                 "err:unknown variant `Bearer`, expected one of `none`, `bearer`, `oauth`"},
        ReadCase{R"({"id":"1","name":"n","transport":"stdio","command":"c","args":null})",
                 "err:invalid type: null, expected a sequence"},
        ReadCase{R"({"id":"1","name":"n","transport":"stdio","command":"c","args":[1]})",
                 "err:invalid type: integer `1`, expected a string"},
        ReadCase{R"({"id":null,"name":"n"})", "err:invalid type: null, expected a string"},
        ReadCase{R"({"id":"1","name":"n","name":"m","transport":"stdio","command":"c"})", "err:duplicate field `name`"},
        ReadCase{R"({"id":"1","name":"n","transport":"stdio","transport":"stdio","command":"c"})",
                 "err:duplicate field `transport`"},
        ReadCase{R"({"id":"1","name":"n","transport":"stdio","command":"c","command":"d"})",
                 "err:duplicate field `command`"},
        ReadCase{R"(["1","n","stdio","c"])", "err:invalid type: sequence, expected struct ServerConfig"}));

class RecordsTransportValues : public ::testing::TestWithParam<ReadCase> {};
TEST_P(RecordsTransportValues, ReadsOrFails) { EXPECT_EQ(transport_from_value(GetParam().input), GetParam().expected); }
// A transport may be an array whose first element is the tag. The lengths in the messages count
// what follows it: `["http"]` has length 0, and the five-element stdio array has length 4, one
// more than its three members. For stdio, command alone is enough, since the later elements
// default to empty. An empty array lacks the tag and gives the same error as an object without
// one.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordsTransportValues,
    ::testing::Values(
        ReadCase{R"({"transport":"stdio","command":"npx","args":["-y","pkg"]})",
                 R"(ok:{"transport":"stdio","command":"npx","args":["-y","pkg"],"envKeys":[]})"},
        ReadCase{R"(["stdio","uvx"])", R"(ok:{"transport":"stdio","command":"uvx","args":[],"envKeys":[]})"},
        ReadCase{R"(["http","u","bearer",["A"]])",
                 R"(ok:{"transport":"http","url":"u","auth":"bearer","headerNames":["A"],"passthroughHeaders":[]})"},
        ReadCase{R"(["http"])", "err:invalid length 0, expected struct variant TransportConfig::Http with 4 elements"},
        ReadCase{R"(["stdio"])", "err:invalid length 0, expected struct variant TransportConfig::Stdio with 3 elements"},
        ReadCase{R"(["stdio","c",[],[],"extra"])", "err:invalid length 4, expected fewer elements in array"},
        ReadCase{"[]", "err:missing field `transport`"},
        ReadCase{R"({"command":"c"})", "err:missing field `transport`"},
        ReadCase{R"(["ftp","x"])", "err:unknown variant `ftp`, expected `stdio` or `http`"},
        ReadCase{"\"stdio\"", "err:invalid type: string \"stdio\", expected internally tagged enum TransportConfig"}));

class RecordsSecretsInputValues : public ::testing::TestWithParam<ReadCase> {};
TEST_P(RecordsSecretsInputValues, ReadsOrFails) { EXPECT_EQ(secrets_from_value(GetParam().input), GetParam().expected); }
// The array form needs its first element even though the object form needs none: `[]` fails where
// `{}` and `[null]` give the same empty record. bearerToken may be null, but headers and the
// values inside env may not. Header names come back sorted, `a` before `b`, although the input has
// them the other way round.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordsSecretsInputValues,
    ::testing::Values(
        ReadCase{"{}", R"(ok:{"bearerToken":null,"headers":{},"env":{},"oauthFlowId":null})"},
        ReadCase{R"({"headers":{"b":"2","a":"1"},"bearerToken":"t","oauthFlowId":"f"})",
                 R"(ok:{"bearerToken":"t","headers":{"a":"1","b":"2"},"env":{},"oauthFlowId":"f"})"},
        ReadCase{"[null]", R"(ok:{"bearerToken":null,"headers":{},"env":{},"oauthFlowId":null})"},
        ReadCase{R"(["t",{},{"K":"v"}])", R"(ok:{"bearerToken":"t","headers":{},"env":{"K":"v"},"oauthFlowId":null})"},
        ReadCase{"[]", "err:invalid length 0, expected struct SecretsInput with 4 elements"},
        ReadCase{R"([null,{},{},null,5])", "err:invalid length 5, expected fewer elements in array"},
        ReadCase{R"({"headers":null})", "err:invalid type: null, expected a map"},
        ReadCase{R"({"env":{"K":null}})", "err:invalid type: null, expected a string"},
        ReadCase{R"({"bearerToken":7})", "err:invalid type: integer `7`, expected a string"},
        ReadCase{"3", "err:invalid type: integer `3`, expected struct SecretsInput"}));

TEST(RecordsServerConfig, CompactAnswerAndCopy) {
  ServerConfig server{"id-1", "Everything", StdioTransport{"npx", {"-y", "pkg"}, {"TOKEN"}}};
  EXPECT_EQ(serialize_server_config(server),
            R"({"id":"id-1","name":"Everything","transport":"stdio","command":"npx","args":["-y","pkg"],"envKeys":["TOKEN"]})");
  // Adding to the copy's args must leave the source with its two, so the clone may not share the
  // vector.
  ServerConfig copy = clone_server_config(server);
  std::get<StdioTransport>(copy.transport).args.push_back("more");
  EXPECT_EQ(std::get<StdioTransport>(server.transport).args.size(), 2u);
}

// auth is left out of the input, so the reader has to supply AuthKind::None.
TEST(RecordsServerConfig, ValueReaderTakesParsedObject) {
  auto server =
      read_server_config(as_ordered(Json::parse(R"({"url":"u","transport":"http","name":"n","id":"i"})")), JsonSource::Value);
  ASSERT_TRUE(server);
  EXPECT_EQ(std::get<HttpTransport>(server->transport).url, "u");
  EXPECT_EQ(std::get<HttpTransport>(server->transport).auth, AuthKind::None);
}

// Starts from a record built in memory, so the sorting is shown to hold without the reader.
TEST(RecordsSecretsInput, WrittenWithSortedMaps) {
  SecretsInput secrets;
  secrets.headers = {{"b", "2"}, {"a", "1"}};
  EXPECT_EQ(write_secrets_input(secrets), R"({"bearerToken":null,"headers":{"a":"1","b":"2"},"env":{},"oauthFlowId":null})");
}

}  // namespace
}  // namespace korvane
