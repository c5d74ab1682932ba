// The proxy's HTTP endpoint against clients that send what MCP libraries never would: bodies that
// should never be read, header values with a trailing blank, bodies nested absurdly deep.
#include "integration/records_support.hpp"
#include "support/raw_http.hpp"

namespace korvane::integration {
namespace {

using korvane::testing::RawHttpConnection;
using korvane::testing::response_body;
using korvane::testing::response_status;

// Sends handwritten HTTP requests to a running proxy and checks the statuses, bodies and recorded
// flows that come back. The fixture saves a bearer configuration on a free port, starts the
// listener and keeps the port and the token for the tests. Heads are built apart from bodies, so a
// request can announce more than it sends. After the refused deep bodies an ordinary initialize
// request has to succeed, which shows that the proxy is still serving.
class ProxyHostileHttp : public IntegrationTest {
 protected:
  void SetUp() override {
    // The base has to be set up first, since harness() is used right after.
    IntegrationTest::SetUp();
    port_ = free_port();
    const Json config = {{"hostMode", "loopback"}, {"customHost", ""}, {"port", port_}, {"auth", "bearer"}};
    ok_value(harness().call("proxy_set_config", {{"config", config}}));
    // A fatal failure in SetUp keeps the test body from running, so no test talks to a listener
    // that did not start.
    ASSERT_EQ(ok_value(harness().call("proxy_start"))["running"], true);
    token_ = ok_value(harness().call("proxy_token_reveal")).get<std::string>();
  }

  // The length is a parameter of its own and not taken from a body, which lets a test announce
  // bytes that it does not send. An empty authorization leaves the header out altogether instead
  // of sending it blank.
  static std::string post_head(const std::string& path, const std::string& authorization, std::size_t length) {
    std::string head = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
    head += "Accept: application/json, text/event-stream\r\n";
    if (!authorization.empty()) head += "Authorization: " + authorization + "\r\n";
    head += "Content-Length: " + std::to_string(length) + "\r\n\r\n";
    return head;
  }
  // One whole POST on a connection of its own; the response, or "" when none came.
  std::string post(const std::string& authorization, const std::string& body, const std::string& path = "/mcp") {
    RawHttpConnection connection(port_);
    connection.send(post_head(path, authorization, body.size()) + body);
    return connection.read_response().value_or("");
  }
  std::vector<int> flow_statuses() {
    std::vector<int> statuses;
    for (const auto& flow : ok_value(harness().call("proxy_flows"))) statuses.push_back(flow["status"].get<int>());
    return statuses;
  }

  // The text must stay free of single quotes, because the curl command below wraps it in them for
  // the shell.
  static std::string initialize_body() {
    return R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
           R"("capabilities":{},"clientInfo":{"name":"raw","version":"1"}}})";
  }

  int port_ = 0;
  std::string token_;
};

TEST_F(ProxyHostileHttp, ARefusedRequestIsAnsweredOnItsHeadWithoutItsBody) {
  struct Case {
    std::string path;
    std::string authorization;
    int status;
    std::string body;
  };
  // The second case needs the valid token: without it the answer would be 401 and would say
  // nothing about the unknown path.
  const std::vector<Case> cases = {
      {"/mcp", "", 401, R"({"error":"unauthorized"})"},
      {"/mcp/nothing", "Bearer " + token_, 404, R"({"error":"unknown endpoint"})"},
  };
  for (const auto& c : cases) {
    RawHttpConnection connection(port_);
    // A 16 MB body is announced and never sent: the answer must not wait for it.
    ASSERT_TRUE(connection.send(post_head(c.path, c.authorization, 16'000'000)));
    const auto response = connection.read_response(std::chrono::seconds(5));
    ASSERT_TRUE(response) << c.path << ": no answer before the body";
    EXPECT_EQ(response_status(*response), c.status);
    EXPECT_EQ(response_body(*response), c.body);
    EXPECT_TRUE(connection.closed_within(std::chrono::seconds(5))) << "the unread body ends the connection";
  }
  EXPECT_EQ(flow_statuses(), (std::vector<int>{401, 404})) << "one flow per refusal";
}

TEST_F(ProxyHostileHttp, TheBearerValueIsComparedAsSent) {
  // HTTP parsers commonly trim blanks around a header value, which would make the first two cases
  // equal to the valid one. The others vary the gap and the case of the scheme, and the last
  // proves that the token itself is right.
  const std::vector<std::pair<std::string, int>> cases = {
      {"Bearer " + token_ + " ", 401},
      {"Bearer " + token_ + "\t", 401},
      {"Bearer  " + token_, 401},
      {"bearer " + token_, 401},
      {"Bearer " + token_, 200},
  };
  for (const auto& [authorization, status] : cases) {
    EXPECT_EQ(response_status(post(authorization, initialize_body())), status) << "[" << authorization << "]";
  }
}

TEST_F(ProxyHostileHttp, ABodyNestedTooDeepIsRefusedAndTheProxyGoesOn) {
  const std::size_t depth = 200'000;
  // The brackets are balanced, so the body is well-formed JSON of about 400,000 bytes and only its
  // depth can be the reason for the refusal.
  const std::string deep = R"({"jsonrpc":"2.0","id":7,"method":"ping","params":{"deep":)" + std::string(depth, '[') +
                           std::string(depth, ']') + "}}";
  const std::string refused = post("Bearer " + token_, deep);
  EXPECT_EQ(response_status(refused), 400) << refused.substr(0, 300);
  EXPECT_NE(response_body(refused).find("nested deeper than 256 levels"), std::string::npos) << response_body(refused);

  // Here the nesting begins at the root instead of inside a request's params, so the limit has to
  // hold for a body that is no object.
  const std::string nested_array = std::string(depth, '[') + std::string(depth, ']');
  EXPECT_EQ(response_status(post("Bearer " + token_, nested_array)), 400);

  EXPECT_EQ(response_status(post("Bearer " + token_, initialize_body())), 200) << "the program is still serving";
  EXPECT_TRUE(ok_value(harness().call("proxy_status"))["running"].get<bool>());
}

// curl's answer (head and body) to an initialize POST over HTTP/2 with prior knowledge.
std::string curl_h2c_initialize(int port, const std::string& token, const std::string& body) {
  // The -i option puts the status line first in the output, which the callers' starts_with relies
  // on, and 2>&1 adds error text to it. Token and body stand in single quotes, so neither may
  // contain one.
  const std::string command = "curl -s -i --http2-prior-knowledge --max-time 10 -X POST"
                              " -H 'Content-Type: application/json'"
                              " -H 'Accept: application/json, text/event-stream'"
                              " -H 'Authorization: Bearer " + token + "' --data-binary '" + body +
                              "' http://127.0.0.1:" + std::to_string(port) + "/mcp 2>&1";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char chunk[4096];
    while (std::size_t count = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, count);
    ::pclose(pipe);
  }
  // The output stays empty when the pipe could not be opened, which then fails the caller's check.
  return output;
}

TEST_F(ProxyHostileHttp, HttpTwoWithPriorKnowledgeIsServedOnTheSamePort) {
  const std::string answer = curl_h2c_initialize(port_, token_, initialize_body());
  EXPECT_TRUE(answer.starts_with("HTTP/2 200")) << answer;
  // HTTP/2 sends field names in lower case, so the search can use this exact spelling.
  EXPECT_NE(answer.find("mcp-session-id: "), std::string::npos) << answer;
  EXPECT_NE(answer.find("MCP Korvane proxy"), std::string::npos) << answer;
  EXPECT_TRUE(curl_h2c_initialize(port_, "wrong", initialize_body()).starts_with("HTTP/2 401")) << "the same checks";
}

}  // namespace
}  // namespace korvane::integration
