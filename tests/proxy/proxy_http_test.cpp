// The proxy's HTTP hook: path parsing, endpoint resolution, the bearer check, the recorded
// refusals and the hand-over to each endpoint's MCP service, all without sockets.
#include <gtest/gtest.h>

#include "mcp_client/manager.hpp"
#include "mcp_server/streamable_http_rules.hpp"
#include "proxy/flow_log.hpp"
#include "proxy/proxy_http.hpp"
#include "proxy_test_support.hpp"

namespace korvane::testing {
namespace {

// The braces matter: a braced initialiser evaluates its parts from left to right, so the display
// name is built from `slug` before `slug` is moved into the next field. With id "id-git" and slug
// "github" the name is "Server github".
ProxyRoute route(std::string id, std::string slug) {
  return ProxyRoute{std::move(id), "Server " + slug, std::move(slug), "stdio", "connected"};
}

TEST(ProxyHttpPath, SlugOfAPath) {
  struct Case {
    const char* path;
    const char* slug;
  };
  // One trailing slash is dropped, a second one voids the slug, and so does an escaped slash
  // inside it. Escapes decode with hex digits of either case; a malformed or cut-off one such as
  // "%zz" or "%2" stays as written. The byte FF is not valid UTF-8 and comes out as U+FFFD. The
  // expected text for "%C3%A4bc" is split into two literals because "b" and "c" are hex digits and
  // would otherwise be read as part of the \xA4 escape.
  for (const Case& c : {Case{"/mcp/notes", "notes"}, Case{"/mcp/notes/", "notes"}, Case{"/mcp/my%2Dnotes", "my-notes"},
                        Case{"/mcp/my%2dnotes", "my-notes"}, Case{"/mcp/%zz", "%zz"}, Case{"/mcp/ab%2", "ab%2"},
                        Case{"/mcp/a%2Fb", ""}, Case{"/mcp/a//", ""}, Case{"/mcp//", ""}, Case{"/mcpx", ""},
                        Case{"/MCP/notes", ""}, Case{"/mcp", ""}, Case{"/mcp/", ""}, Case{"/mcp/%C3%A4bc", "\xC3\xA4" "bc"},
                        Case{"/mcp/%FF", "\xEF\xBF\xBD"}}) {
    EXPECT_EQ(parse_proxy_path(c.path), c.slug) << c.path;
  }
}

TEST(ProxyHttpPath, EndpointOfAPath) {
  Runtime runtime;
  ProxyState state(runtime.executor());
  // Two routes share the slug "github" on purpose: the lookup must return the earlier one, id-git,
  // so the order of this list is part of the test.
  set_proxy_routes(state, {route("id-notes", "notes"), route("id-git", "github"), route("id-dup", "github")});
  using Kind = EndpointTarget::Kind;
  struct Case {
    const char* path;
    EndpointTarget target;
  };
  // Slugs are compared after decoding and with case: "%6Eotes" finds notes, while "Github" does
  // not find github. An empty slug alone does not mean the aggregate endpoint: "/mcp/" is the
  // aggregate, yet "/mcp//" is unknown, although parse_proxy_path gives "" for both.
  for (const Case& c : {Case{"/mcp", {Kind::Aggregate, ""}}, Case{"/mcp/", {Kind::Aggregate, ""}},
                        Case{"/mcp/notes", {Kind::Server, "id-notes"}}, Case{"/mcp/notes/", {Kind::Server, "id-notes"}},
                        Case{"/mcp/%6Eotes", {Kind::Server, "id-notes"}}, Case{"/mcp/github", {Kind::Server, "id-git"}},
                        Case{"/mcp/Github", {Kind::Unknown, ""}}, Case{"/mcp/notes//", {Kind::Unknown, ""}},
                        Case{"/mcp//", {Kind::Unknown, ""}}, Case{"/MCP", {Kind::Unknown, ""}},
                        Case{"/favicon.ico", {Kind::Unknown, ""}}}) {
    EXPECT_EQ(resolve_endpoint(state, c.path), c.target) << c.path;
  }
}

TEST(ProxyHttpBearer, OnlyTheExactValueOfTheFirstHeaderPasses) {
  Runtime runtime;
  ProxyState state(runtime.executor());
  HttpHeaders exact{{"Authorization", "Bearer mcp_kv_secret"}};
  // The header is well formed here, so the refusal comes only from the state holding no token yet;
  // the same header passes as the first case below.
  EXPECT_FALSE(check_proxy_bearer(state, exact)) << "no live token refuses everything";
  set_proxy_token(state, "mcp_kv_secret");
  struct Case {
    const char* name;
    HttpHeaders headers;
    bool passes;
  };
  // Header names match in any case, but the value must equal "Bearer " plus the token byte for
  // byte: no trimming, no lower-case scheme, no prefix match. The row with the right value second
  // shows that a later header cannot make up for a wrong first one.
  for (const Case& c : std::vector<Case>{
           {"exact", exact, true},
           {"header name in other case", {{"AUTHORIZATION", "Bearer mcp_kv_secret"}}, true},
           {"no header", {}, false},
           {"lower-case scheme", {{"authorization", "bearer mcp_kv_secret"}}, false},
           {"two blanks", {{"authorization", "Bearer  mcp_kv_secret"}}, false},
           {"blank after the token", {{"authorization", "Bearer mcp_kv_secret "}}, false},
           {"a prefix of the token", {{"authorization", "Bearer mcp_kv_secre"}}, false},
           {"right value second", {{"authorization", "Bearer wrong"}, {"authorization", "Bearer mcp_kv_secret"}}, false},
           {"not visible text", {{"authorization", "Bearer mcp_kv_secret\x01"}}, false},
       }) {
    EXPECT_EQ(check_proxy_bearer(state, c.headers), c.passes) << c.name;
  }
  // A regenerated token is in force from the next request on.
  set_proxy_token(state, "mcp_kv_other");
  // This very header passed in the table above, so the check has to read the token from the state
  // on each call and must not remember an earlier verdict.
  EXPECT_FALSE(check_proxy_bearer(state, exact));
  EXPECT_TRUE(check_proxy_bearer(state, HttpHeaders{{"authorization", "Bearer mcp_kv_other"}}));
}

TEST(ProxyHttpRefusal, RejectedFlowAndJsonResponse) {
  const ProxyFlowDetail flow = new_rejected_flow("/mcp/nothing", "GET /mcp/nothing", "127.0.0.1:5555", 404,
                                                 kUnknownEndpointBody);
  // The slug is taken from the path argument, not from the method text. No route matched, so the
  // server's name stays empty and its id unset, while the slug still tells which endpoint was
  // asked for.
  EXPECT_EQ(flow.slug, "nothing");
  EXPECT_EQ(flow.server_name, "");
  EXPECT_EQ(flow.server_id, std::nullopt);
  EXPECT_EQ(flow.client, "127.0.0.1:5555");
  EXPECT_EQ(flow.method, "GET /mcp/nothing");
  EXPECT_EQ(flow.req_json, "");
  EXPECT_EQ(flow.res_json, R"({"error":"unknown endpoint"})");
  EXPECT_EQ(flow.direction, "in");
  EXPECT_EQ(flow.status, 404);
  EXPECT_EQ(flow.ms, 0u);
  EXPECT_EQ(flow.timing, (std::array<std::uint64_t, 3>{0, 0, 0}));
  EXPECT_EQ(flow.tokens, 0u);
  // The time of recording comes from outside the arguments, so the test can only ask that it is
  // set; the durations and token count above are exactly zero because no upstream call took place.
  EXPECT_GT(flow.ts_ms, 0u);

  const HttpServerResponse response = make_json_response(401, kUnauthorizedBody);
  EXPECT_EQ(response.status, 401u);
  EXPECT_EQ(response.body, R"({"error":"unauthorized"})");
  ASSERT_EQ(response.headers.size(), 1u);
  EXPECT_EQ(response.headers.get("content-type"), "application/json");
}

// Each test gets a new object, and with it a state with one route and no recorded flows. Requests
// are handed straight to handle_proxy_http, so the tests cover everything behind the socket and
// nothing of the connection itself.
class ProxyHttpHook : public ::testing::Test, public ProxyFixture {
 protected:
  // The sender goes in before the first request, so that the events raised by recorded flows can
  // be drained and counted afterwards.
  void SetUp() override {
    install_sender();
    set_proxy_routes(state, {route("id-notes", "notes")});
  }

  // Every call makes new endpoint handlers over the same state: contexts share the token, the
  // routes and the flows. A test that carries a session from one request to the next therefore has
  // to keep using one context.
  std::shared_ptr<ListenerContext> make_context(bool require_auth, bool non_loopback = false) {
    std::shared_ptr<ProxyState> shared = owner;
    return std::make_shared<ListenerContext>(shared, mcp, CancellationToken(runtime.executor()), require_auth,
                                             non_loopback, proxy_endpoint_handlers(shared, mcp));
  }

  // Runs the handler to its end and returns the finished response. The client address is fixed
  // here, and the flow checks compare against the same text.
  HttpServerResponse send(std::shared_ptr<ListenerContext> context, HttpServerRequest request) {
    return run_on(runtime, handle_proxy_http(std::move(context), "127.0.0.1:40000", std::move(request)));
  }

  // A host is set on every request because the loopback mode checks it; the default is one that
  // this check lets through. Tests of the check pass their own.
  static HttpServerRequest request(std::string method, std::string target, std::string host = "127.0.0.1:8787") {
    HttpServerRequest r;
    r.method = std::move(method);
    r.target = std::move(target);
    r.headers.add("host", std::move(host));
    return r;
  }

  // A complete, valid first request of an MCP session, so that a status other than 200 comes from
  // the rule under test and not from a malformed message. Without `auth` the header is absent, not
  // empty.
  static HttpServerRequest initialize(std::string target, std::optional<std::string> auth = std::nullopt,
                                      std::string host = "127.0.0.1:8787") {
    auto r = request("POST", std::move(target), std::move(host));
    r.headers.add("content-type", "application/json");
    r.headers.add("accept", "application/json");
    if (auth) r.headers.add("authorization", *auth);
    const Json body = {{"jsonrpc", "2.0"},
                       {"id", 1},
                       {"method", "initialize"},
                       {"params",
                        {{"protocolVersion", "2025-11-25"},
                         {"capabilities", Json::object()},
                         {"clientInfo", {{"name", "hook-client"}, {"version", "1"}}}}}};
    r.body = body.dump();
    return r;
  }

  std::vector<ProxyFlow> flows() { return list_flows(state); }

  // No server is connected to this manager, although the route says "connected": initialize and
  // ping on a server's endpoint are answered without one.
  std::shared_ptr<McpManager> mcp = std::make_shared<McpManager>();
};

TEST_F(ProxyHttpHook, TokenCheckComesFirstAndEveryRefusalIsRecorded) {
  set_proxy_token(state, "mcp_kv_secret");
  auto context = make_context(true);
  // The path is no endpoint, yet the answer is 401 and not 404: a caller without the token does
  // not learn which paths exist.
  auto icon = send(context, request("GET", "/favicon.ico"));
  EXPECT_EQ(icon.status, 401u);
  EXPECT_EQ(icon.body, kUnauthorizedBody);
  auto wrong = send(context, initialize("/mcp", "Bearer nope"));
  EXPECT_EQ(wrong.status, 401u);
  // The query is not part of what gets recorded: the flow below reads "GET /mcp/nothing", without
  // "?x=1".
  auto unknown = send(context, request("GET", "/mcp/nothing?x=1"));
  EXPECT_EQ(unknown.status, 401u);

  auto served = send(context, initialize("/mcp", "Bearer mcp_kv_secret"));
  EXPECT_EQ(served.status, 200u);
  EXPECT_EQ(Json::parse(served.body)["result"]["serverInfo"]["name"], "MCP Korvane proxy");

  auto recorded = flows();
  // Four requests were sent but three flows exist, in the order of arrival: the served initialize
  // adds none.
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(recorded[0].method, "GET /favicon.ico");
  EXPECT_EQ(recorded[1].method, "POST /mcp");
  EXPECT_EQ(recorded[2].method, "GET /mcp/nothing");
  EXPECT_EQ(recorded[2].slug, "nothing");
  for (const auto& flow : recorded) {
    EXPECT_EQ(flow.status, 401);
    EXPECT_EQ(flow.client, "127.0.0.1:40000");
  }
  std::size_t flow_events = 0;
  // The test on the variant gives a bool that adds 0 or 1, so events of other kinds are passed
  // over. One event is due for each recorded refusal.
  for (const auto& event : drain_events()) flow_events += std::holds_alternative<ProxyFlowEvent>(event);
  EXPECT_EQ(flow_events, 3u);
}

TEST_F(ProxyHttpHook, UnknownPathsAre404WithAFlowAndEndpointsAreServed) {
  auto context = make_context(false);
  auto unknown = send(context, request("GET", "/mcp/nothing"));
  EXPECT_EQ(unknown.status, 404u);
  EXPECT_EQ(unknown.body, kUnknownEndpointBody);
  EXPECT_EQ(unknown.headers.get("content-type"), "application/json");
  auto recorded = list_flows(state);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].method, "GET /mcp/nothing");
  EXPECT_EQ(recorded[0].slug, "nothing");
  EXPECT_EQ(recorded[0].status, 404);
  EXPECT_EQ(find_flow(state, recorded[0].id)->res_json, kUnknownEndpointBody);

  // A query, a trailing slash and an escaped letter must all lead to a served endpoint. None of
  // these six requests records a flow, which the final count relies on.
  for (const char* target : {"/mcp", "/mcp/", "/mcp?probe=1", "/mcp/notes", "/mcp/notes/", "/mcp/%6Eotes"}) {
    EXPECT_EQ(send(context, initialize(target)).status, 200u) << target;
  }
  EXPECT_EQ(send(context, initialize("/mcp//")).status, 404u);
  // One flow from "/mcp/nothing" and one from "/mcp//".
  EXPECT_EQ(list_flows(state).size(), 2u);
}

TEST_F(ProxyHttpHook, EachEndpointHasItsOwnSessions) {
  auto context = make_context(false);
  auto opened = send(context, initialize("/mcp/notes"));
  // A missing header becomes an empty string, so the assertion below stops the test before it
  // pings with no session.
  const std::string session(opened.headers.get("mcp-session-id").value_or(""));
  ASSERT_FALSE(session.empty());
  auto ping = [&](std::string target) {
    auto r = request("POST", std::move(target));
    r.headers.add("content-type", "application/json");
    r.headers.add("accept", "application/json");
    r.headers.add("mcp-session-id", session);
    r.body = R"({"jsonrpc":"2.0","id":2,"method":"ping"})";
    return send(context, std::move(r)).status;
  };
  // The session was opened on the notes endpoint. The spelling with a trailing slash reaches the
  // same service and knows it; the aggregate endpoint has sessions of its own and answers 404.
  EXPECT_EQ(ping("/mcp/notes"), 200u);
  EXPECT_EQ(ping("/mcp/notes/"), 200u);
  EXPECT_EQ(ping("/mcp"), 404u);
  // A renamed server keeps its service: the cache is keyed by server id.
  set_proxy_routes(state, {route("id-notes", "journal")});
  EXPECT_EQ(ping("/mcp/journal"), 200u);
  // The old slug stops working at once. The request needs no body or session, since it is refused
  // on its path.
  EXPECT_EQ(send(context, request("POST", "/mcp/notes")).status, 404u);
}

// The connection checks a head before it reads the body; the request is then served as that check
// decided, even when the route table changes while the body arrives.
TEST_F(ProxyHttpHook, ARequestIsServedByTheEndpointItsHeadWasAdmittedTo) {
  auto context = make_context(false);
  auto admitted = initialize("/mcp/notes");
  // An empty result means the head was admitted. The decision travels with the request object,
  // which is why this same object is sent below and not a new one built from the same path.
  ASSERT_FALSE(check_proxy_head(*context, "127.0.0.1:40000", admitted).has_value());
  set_proxy_routes(state, {});
  EXPECT_EQ(send(context, std::move(admitted)).status, 200u);
  // A new request has no earlier admission to rely on, so it is resolved against the table that is
  // now empty.
  EXPECT_EQ(send(context, initialize("/mcp/notes")).status, 404u);
}

TEST_F(ProxyHttpHook, HostCheckOnlyInLoopbackMode) {
  auto loopback = make_context(false, false);
  auto refused = send(loopback, initialize("/mcp", std::nullopt, "proxy.example:8787"));
  EXPECT_EQ(refused.status, 403u);
  EXPECT_EQ(refused.body, "Forbidden: Host header is not allowed");
  EXPECT_TRUE(flows().empty()) << "the service's own refusals are not recorded";
  EXPECT_EQ(send(loopback, initialize("/mcp", std::nullopt, "localhost:8787")).status, 200u);

  auto any = make_context(false, true);
  // The host refused above is served once the context is made for a listener beyond loopback.
  EXPECT_EQ(send(any, initialize("/mcp", std::nullopt, "proxy.example:8787")).status, 200u);
}

// HTTP/1.1 answers a request with more than one Host field 400, before the allow list looks at
// one of them, whichever host mode; the refusal is the service's and records no flow.
TEST_F(ProxyHttpHook, SeveralHostFieldsAreRefusedBeforeTheHostCheck) {
  struct Case {
    std::vector<std::string> hosts;
    bool non_loopback;
  };
  // The rows rule out each shortcut: two equal allowed values, an allowed one first, an allowed
  // one last, and three fields in the mode where the host is not checked at all.
  const Case cases[] = {
      {{"localhost:8787", "localhost:8787"}, false},
      {{"localhost:8787", "proxy.example:8787"}, false},
      {{"proxy.example:8787", "localhost:8787"}, false},
      {{"proxy.example:8787", "other.example:8787", "localhost"}, true},
  };
  for (const auto& c : cases) {
    auto r = initialize("/mcp", std::nullopt, c.hosts.front());
    // The first host is already on the request. The others alternate between "Host" and "host", so
    // fields that differ only in case must be counted together.
    for (std::size_t i = 1; i < c.hosts.size(); ++i) r.headers.add(i % 2 ? "Host" : "host", c.hosts[i]);
    const auto answer = send(make_context(false, c.non_loopback), std::move(r));
    EXPECT_EQ(answer.status, 400u) << c.hosts[1];
    EXPECT_EQ(answer.body, kManyHostsBody) << c.hosts[1];
  }
  // All the contexts of the loop record into the same state, so one look at the end covers every
  // case.
  EXPECT_TRUE(flows().empty());
}

}  // namespace
}  // namespace korvane::testing
