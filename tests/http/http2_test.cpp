/*
 * Runs HttpClient against an HTTP/2 peer started from a script, in clear text and over TLS, and
 * checks the version, event streams, cancellation and concurrent streams. Each test starts its own
 * peer, builds a client on the fixture's io context and hands coroutines to run, which gives back
 * their results. The TLS fixture makes a certificate first, because the peer serves it and a
 * client accepts it only when told to. The parameterised fixture turns one bool into the peer
 * mode, URL scheme, client options and version policy, which must agree with each other.
 */
#include <gtest/gtest.h>

#include <filesystem>


#include "client_fixture.hpp"
#include "http/sse_parser.hpp"
#include "node_peer.hpp"
#include "support/temp_folder.hpp"

namespace korvane {
namespace {

namespace asio = boost::asio;
using korvane::testing::NodePeer;

const std::string kPeerScript = std::string(KORVANE_HTTP_TEST_DIR) + "/h2_server.mjs";

class Http2Test : public korvane::testing::HttpClientFixture {
 protected:
  // The version policy travels with each request and not with the client, so one client can be
  // asked for different versions.
  static HttpRequest request_for(HttpMethod method, std::string url, HttpVersionPolicy version) {
    HttpRequest request;
    request.method = method;
    request.url = std::move(url);
    request.options.version = version;
    return request;
  }
};

TEST_F(Http2Test, ClearTextWithPriorKnowledge) {
  NodePeer peer(kPeerScript, {"h2c"});
  const std::string base = "http://127.0.0.1:" + std::to_string(peer.port());
  HttpClient client(io.get_executor());

  // A plain http URL has no TLS handshake in which to agree on a version, so the client has to
  // speak HTTP/2 from its first byte.
  HttpRequest post = request_for(HttpMethod::Post, base + "/mcp", HttpVersionPolicy::Http2PriorKnowledge);
  post.headers.add("Content-Type", "application/json");
  post.headers.add("Authorization", "Bearer t0ken");
  post.body = R"({"jsonrpc":"2.0"})";
  auto posted = run(client.fetch(post));
  ASSERT_TRUE(posted) << posted.error().message;
  EXPECT_EQ(posted->head.version, "HTTP/2");
  EXPECT_EQ(posted->head.status, 200);
  // The peer describes the request it got as JSON, so one comparison covers method, path, body,
  // version and authorization. The sent body is a string inside that JSON, hence its escaped
  // quotes.
  EXPECT_EQ(posted->body,
            R"({"method":"POST","path":"/mcp","body":"{\"jsonrpc\":\"2.0\"}","version":"2.0","authorization":"Bearer t0ken"})");

  // The coroutine uses the lambda's captures, and the lambda lives only to the end of this
  // statement, so run has to finish the coroutine before it returns.
  auto events = run([&]() -> asio::awaitable<std::vector<SseEvent>> {
    auto response = co_await client.send(request_for(HttpMethod::Get, base + "/sse", HttpVersionPolicy::Http2PriorKnowledge));
    std::vector<SseEvent> all;
    EXPECT_TRUE(response) << response.error().message;
    // ASSERT macros use a plain return, which a coroutine may not contain, so the check is an
    // EXPECT followed by co_return.
    if (!response) co_return all;
    EXPECT_EQ(response->header("mcp-session-id"), "h2-session");
    SseParser parser;
    for (;;) {
      auto chunk = co_await response->next_chunk();
      // Stops on a failed read as well as on the empty value that marks the end of the body.
      if (!chunk || !*chunk) break;
      auto parsed = parser.feed(**chunk);
      all.insert(all.end(), parsed->begin(), parsed->end());
    }
    co_return all;
  }());
  EXPECT_EQ(events, (std::vector<SseEvent>{{"message", "one", "1"}, {"message", "two", "1"}}));

  auto deleted = run(client.fetch(request_for(HttpMethod::Delete, base + "/mcp", HttpVersionPolicy::Http2PriorKnowledge)));
  ASSERT_TRUE(deleted) << deleted.error().message;
  EXPECT_NE(deleted->body.find(R"("method":"DELETE")"), std::string::npos);
}

class Http2TlsTest : public Http2Test {
 protected:
  // Runs before the test body, so both certificate files exist by the time a peer or client is
  // given their paths.
  void SetUp() override { certificate = korvane::testing::make_test_certificate(folder.path()); }
  korvane::testing::TempFolder folder;
  korvane::testing::TestCertificate certificate;
};

TEST_F(Http2TlsTest, UnknownIssuerIsRefused) {
  NodePeer peer(kPeerScript, {"tls", certificate.cert_file, certificate.key_file});
  const std::string url = "https://127.0.0.1:" + std::to_string(peer.port()) + "/mcp";
  HttpClient client(io.get_executor());  // the system trust store does not know the test's certificate
  auto result = run(client.fetch(request_for(HttpMethod::Get, url, HttpVersionPolicy::Default)));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::Connect);
  // Only the start of the message is compared; the wording after "tls error: " is left open.
  EXPECT_TRUE(result.error().message.starts_with("error sending request for url (" + url +
                                                 "): error trying to connect: tls error: "))
      << result.error().message;
}

TEST_F(Http2TlsTest, TrustedCertificateNegotiatesHttp2OrStaysOnHttp1) {
  NodePeer peer(kPeerScript, {"tls", certificate.cert_file, certificate.key_file});
  // The peer's own certificate doubles as the CA file, which lets verification succeed without the
  // system store.
  HttpClient client(io.get_executor(), HttpClientOptions{certificate.cert_file, std::nullopt});
  struct Case {
    std::string host;
    HttpVersionPolicy policy;
    std::string version;
  };
  // The certificate must hold for the address and for the name. The third case reaches the same
  // host and port as the first through the same client, so an HTTP/2 connection left over from the
  // first must not serve it.
  const Case cases[] = {
      {"127.0.0.1", HttpVersionPolicy::Default, "HTTP/2"},
      {"localhost", HttpVersionPolicy::Default, "HTTP/2"},
      {"127.0.0.1", HttpVersionPolicy::Http1Only, "HTTP/1.1"},
  };
  for (const auto& c : cases) {
    const std::string url = "https://" + c.host + ":" + std::to_string(peer.port()) + "/mcp";
    auto reply = run(client.fetch(request_for(HttpMethod::Get, url, c.policy)));
    ASSERT_TRUE(reply) << url << ": " << reply.error().message;
    EXPECT_EQ(reply->head.version, c.version) << url;
    EXPECT_EQ(reply->head.status, 200);
  }
}

// Clear-text HTTP/2 with prior knowledge, and HTTP/2 chosen by ALPN over TLS (where the one
// connection is shared by every stream).
class Http2StreamsTest : public Http2TlsTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool tls() const { return GetParam(); }
  // Both returns build the peer directly in the caller's variable, so NodePeer need not be
  // movable.
  NodePeer start_peer() const {
    if (tls()) return NodePeer(kPeerScript, {"tls", certificate.cert_file, certificate.key_file});
    return NodePeer(kPeerScript, {"h2c"});
  }
  std::string base_url(const NodePeer& peer) const {
    return std::string(tls() ? "https" : "http") + "://127.0.0.1:" + std::to_string(peer.port());
  }
  HttpClientOptions client_options() const {
    HttpClientOptions options;
    if (tls()) options.ca_file = certificate.cert_file;
    return options;
  }
  // Over TLS the default policy leaves the choice to ALPN; clear text has no such step, so HTTP/2
  // must be demanded.
  HttpVersionPolicy policy() const { return tls() ? HttpVersionPolicy::Default : HttpVersionPolicy::Http2PriorKnowledge; }
};

TEST_P(Http2StreamsTest, CancelledStreamIsResetWhileTheConnectionServesOthers) {
  NodePeer peer = start_peer();
  const std::string base = base_url(peer);
  HttpClient client(io.get_executor(), client_options());

  run([&]() -> asio::awaitable<void> {
    auto response = co_await client.send(request_for(HttpMethod::Get, base + "/hold", policy()));
    EXPECT_TRUE(response);
    if (!response) co_return;
    EXPECT_EQ(response->http_version(), "HTTP/2");
    auto first = co_await response->next_chunk();
    EXPECT_TRUE(first && *first);
    // The peer is expected to stay quiet after the first chunk, so the 30 ms timer wins and the
    // pending read is cancelled.
    EXPECT_TRUE(co_await loses_to_timer(response->next_chunk(), std::chrono::milliseconds(30)));
  }());
  // Ask the peer, over the same client, how many streams it saw closed.
  std::string closed;
  // The reset reaches the peer some time after the cancelled read returns, so the count is asked
  // for repeatedly, up to 500 times. Each answer also shows that the client still works after the
  // cancellation.
  for (int attempt = 0; attempt < 500 && closed != "1"; ++attempt) {
    auto reply = run(client.fetch(request_for(HttpMethod::Get, base + "/closed", policy())));
    ASSERT_TRUE(reply) << reply.error().message;
    closed = reply->body;
  }
  EXPECT_EQ(closed, "1");
}

TEST_P(Http2StreamsTest, SixteenConcurrentStreams) {
  NodePeer peer = start_peer();
  const std::string base = base_url(peer);
  HttpClient client(io.get_executor(), client_options());
  std::vector<std::future<std::expected<HttpReply, HttpError>>> replies;
  for (int i = 0; i < 16; ++i) {
    replies.push_back(asio::co_spawn(
        io, client.fetch(request_for(HttpMethod::Get, base + "/r" + std::to_string(i), policy())),
        asio::use_future));
  }
  drive_until([&] {
    // Polls with a zero wait, since blocking on a future here would stop the thread that has to
    // drive io.
    return std::ranges::all_of(replies, [](auto& f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  });
  for (int i = 0; i < 16; ++i) {
    auto reply = replies[i].get();
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->head.version, "HTTP/2");
    // The closing quote is part of the search text: for i = 1 it keeps the path /r10 from passing
    // as /r1.
    EXPECT_NE(reply->body.find("\"path\":\"/r" + std::to_string(i) + "\""), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(HttpTransports, Http2StreamsTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Tls" : "ClearText"); });

}  // namespace
}  // namespace korvane
