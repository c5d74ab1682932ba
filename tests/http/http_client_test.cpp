/*
 * Checks HttpClient against servers scripted inside the tests: headers and bodies, streaming,
 * cancellation, time-outs, limits, redirects, proxies and shutdown. A test gives TestHttpServer a
 * handler that turns each recorded request into a ReplyScript, drives the client's coroutines with
 * run or drive_until, and then compares the result with what the server recorded. Predicates in a
 * script hold back a head or a piece until the test is ready, while never_answer and hold_open
 * keep a transfer pending. Departures counted by the server show that a cancelled transfer really
 * closed its connection. The last two tests work without the fixture, on a runtime and on a
 * separate thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include "client_fixture.hpp"
#include "http/sse_parser.hpp"
#include "runtime/runtime.hpp"
#include "support/eventually.hpp"
#include "test_server.hpp"

namespace korvane {
namespace {

namespace asio = boost::asio;
using korvane::testing::closed_local_port;
using korvane::testing::eventually;
using korvane::testing::RecordedRequest;
using korvane::testing::ReplyPiece;
using korvane::testing::ReplyScript;
using korvane::testing::TestHttpServer;

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class HttpClientTest : public korvane::testing::HttpClientFixture {};

HttpRequest request_for(HttpMethod method, std::string url) {
  HttpRequest request;
  request.method = method;
  request.url = std::move(url);
  return request;
}

TEST_F(HttpClientTest, GetPostDeleteCarryStatusHeadersAndBodies) {
  // The handler answers by method, so each of the three kinds of request meets a different status
  // and a different mix of headers and body.
  TestHttpServer server([](const RecordedRequest& request) {
    ReplyScript script;
    if (request.method == "POST") {
      script.status = 201;
      script.headers = {{"Mcp-Session-Id", "session-1"}, {"Content-Type", "application/json"}};
      script.body = request.body;
    } else if (request.method == "DELETE") {
      script.status = 204;
    } else {
      script.headers = {{"Content-Type", "text/plain"}};
      script.body = "hello";
    }
    return script;
  });
  HttpClient client(io.get_executor());

  HttpRequest get = request_for(HttpMethod::Get, server.url("/mcp"));
  get.headers.add("X-Probe", "one");
  auto got = run(client.fetch(get));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->head.status, 200);
  EXPECT_EQ(got->head.version, "HTTP/1.1");
  // The server wrote this name as Content-Type; finding it in lower case shows that the lookup
  // does not depend on the sender's spelling.
  EXPECT_EQ(got->head.headers.get("content-type"), "text/plain");
  EXPECT_EQ(got->body, "hello");

  HttpRequest post = request_for(HttpMethod::Post, server.url("/mcp"));
  post.headers.add("Content-Type", "application/json");
  post.headers.add("Accept", "application/json, text/event-stream");
  post.body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  auto posted = run(client.fetch(post));
  ASSERT_TRUE(posted) << posted.error().message;
  EXPECT_EQ(posted->head.status, 201);
  EXPECT_EQ(posted->head.headers.get("mcp-session-id"), "session-1");
  // The body is optional, hence the dereference. The request went to fetch as an lvalue, so it can
  // still be compared here and again with the server's record.
  EXPECT_EQ(posted->body, *post.body);

  // libcurl by default labels a POST body as a form. This request has a body and no content type,
  // so such a label would show up in the server's record.
  HttpRequest bare_post = request_for(HttpMethod::Post, server.url("/bare"));
  bare_post.body = "x=1";
  ASSERT_TRUE(run(client.fetch(bare_post)));

  HttpRequest del = request_for(HttpMethod::Delete, server.url("/mcp"));
  del.headers.add("Mcp-Session-Id", "session-1");
  auto deleted = run(client.fetch(del));
  ASSERT_TRUE(deleted) << deleted.error().message;
  // A 204 answer has no body, so fetch must finish after the head and give an empty string instead
  // of waiting for bytes.
  EXPECT_EQ(deleted->head.status, 204);
  EXPECT_EQ(deleted->body, "");

  // Each run ends before the next request starts, so the indexes below follow the order of the
  // calls: GET, POST, the bare POST, DELETE.
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].headers.get("x-probe"), "one");
  EXPECT_FALSE(seen[0].headers.contains("content-type"));
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].headers.get("content-type"), "application/json");
  EXPECT_EQ(seen[1].headers.get("accept"), "application/json, text/event-stream");
  // With an Expect header the body would be held back until the server agreed to take it, which
  // costs a wait or a round trip.
  EXPECT_FALSE(seen[1].headers.contains("expect"));
  EXPECT_EQ(seen[1].body, *post.body);
  // No content type is made up for a body that came without one.
  EXPECT_FALSE(seen[2].headers.contains("content-type"));
  EXPECT_EQ(seen[2].body, "x=1");
  EXPECT_EQ(seen[3].method, "DELETE");
  EXPECT_EQ(seen[3].headers.get("mcp-session-id"), "session-1");
}

// A request larger than the socket takes at once is written partly at once and partly as the
// server reads; the echoed answer comes back in many reads.
TEST_F(HttpClientTest, ABodyLargerThanTheSocketTakesLeavesWholeBothWays) {
  TestHttpServer server([](const RecordedRequest& request) {
    ReplyScript script;
    script.body = request.body;
    return script;
  });
  HttpClient client(io.get_executor());
  HttpRequest post = request_for(HttpMethod::Post, server.url("/echo"));
  std::string body(8 * 1024 * 1024, '\0');
  // The pattern repeats every 23 bytes, which does not divide the usual block sizes. If a block of
  // 16384 bytes were lost, the text after it would be off by 16384 % 23 = 8 letters and the
  // comparison would fail.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 23);
  post.body = body;
  auto echoed = run(client.fetch(post));
  ASSERT_TRUE(echoed) << echoed.error().message;
  EXPECT_EQ(echoed->head.status, 200);
  // Compared inside EXPECT_TRUE so that a failure prints the size and not two bodies of 8 MiB.
  EXPECT_TRUE(echoed->body == body) << "echoed " << echoed->body.size() << " bytes";
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(server.requests()[0].body == body);
}

// Transfers reuse curl's handles: nothing of one request (its method, headers, body, the body
// left out of a HEAD) may reach the next one.
TEST_F(HttpClientTest, EachRequestStartsAfreshOnAReusedHandle) {
  TestHttpServer server([](const RecordedRequest& request) {
    ReplyScript script;
    script.headers = {{"Content-Type", "text/plain"}};
    // A HEAD answer carries no body; the other answers name the method, so a request sent with the
    // wrong method also shows in the reply.
    script.body = request.method == "HEAD" ? "" : "answer to " + request.method;
    return script;
  });
  HttpClient client(io.get_executor());

  // The first request sets as much as it can, a custom method, an extra header and a body, so that
  // whatever stays behind would appear in the plain GET that follows.
  HttpRequest del = request_for(HttpMethod::Delete, server.url("/one"));
  del.headers.add("X-Once", "only here");
  del.body = "gone";
  ASSERT_TRUE(run(client.fetch(del)));
  auto got = run(client.fetch(request_for(HttpMethod::Get, server.url("/two"))));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->body, "answer to GET");
  // Placed before the POST on purpose: if the handle kept HEAD's rule of not reading a body, the
  // POST's answer below would come back empty.
  ASSERT_TRUE(run(client.fetch(request_for(HttpMethod::Head, server.url("/three")))));
  HttpRequest post = request_for(HttpMethod::Post, server.url("/four"));
  post.body = "posted";
  auto posted = run(client.fetch(post));
  ASSERT_TRUE(posted) << posted.error().message;
  EXPECT_EQ(posted->body, "answer to POST");
  auto again = run(client.fetch(request_for(HttpMethod::Get, server.url("/five"))));
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->body, "answer to GET");

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 5u);
  const char* methods[] = {"DELETE", "GET", "HEAD", "POST", "GET"};
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, methods[i]) << i;
    // Request 0 is the one that set X-Once, so only the later ones must be without it.
    if (i > 0) {
      EXPECT_FALSE(seen[i].headers.contains("x-once")) << i;
    }
  }
  EXPECT_EQ(seen[0].body, "gone");
  EXPECT_EQ(seen[1].body, "");
  // An empty recorded body could also come from an announced length of zero; the missing
  // Content-Length shows that the GET announced no body.
  EXPECT_FALSE(seen[1].headers.contains("content-length"));
  EXPECT_EQ(seen[3].body, "posted");
  EXPECT_EQ(seen[4].body, "");
  EXPECT_FALSE(seen[4].headers.contains("content-length"));
}

// A kept-alive connection stays registered with the reactor between requests; connections the
// server closes go, and the ones opened after them (often on the same descriptor numbers) answer.
TEST_F(HttpClientTest, ConnectionsClosedAndReopenedKeepAnswering) {
  TestHttpServer server([](const RecordedRequest& request) {
    ReplyScript script;
    script.headers = {{"Content-Type", "text/plain"}};
    // Connection: close ends the connection after this answer, so the next request has to open
    // another one.
    if (request.target.starts_with("/close")) script.headers.emplace_back("Connection", "close");
    script.body = "answer to " + request.target;
    return script;
  });
  HttpClient client(io.get_executor());
  for (int i = 0; i < 12; ++i) {
    // Every third request asks for a close: i = 2, 5, 8 and 11. Between them two requests in a row
    // can use a connection that was kept alive.
    const std::string target = (i % 3 == 2 ? "/close/" : "/keep/") + std::to_string(i);
    auto got = run(client.fetch(request_for(HttpMethod::Get, server.url(target))));
    ASSERT_TRUE(got) << target << ": " << got.error().message;
    EXPECT_EQ(got->body, "answer to " + target);
  }
  // Exactly one recorded request for each call, so no request was sent twice when its connection
  // had gone.
  EXPECT_EQ(server.requests().size(), 12u);
}

TEST_F(HttpClientTest, EventStreamArrivesPieceByPiece) {
  // Counted up by the reading coroutine and read by the server's gates, hence atomic.
  std::atomic<int> pieces_read = 0;
  TestHttpServer server([&](const RecordedRequest&) {
    ReplyScript script;
    script.headers = {{"Content-Type", "text/event-stream"}, {"Mcp-Session-Id", "s-2"}};
    // Each piece waits until the client has read the one before, so nothing can arrive batched.
    script.pieces = {
        ReplyPiece{"id: 1\nevent: message\ndata: {\"n\":1}\n\n", {}},
        ReplyPiece{"id: 2\ndata: {\"n\":\n", [&] { return pieces_read >= 1; }},
        ReplyPiece{"data: 2}\n\n: keep-alive\n\n", [&] { return pieces_read >= 2; }},
    };
    return script;
  });
  HttpClient client(io.get_executor());

  // The reader and the server move in step: the first piece is sent freely, the second once
  // pieces_read is 1, the third once it is 2. A client that held bytes back until more arrived
  // would never release the next piece.
  auto events = run([&]() -> asio::awaitable<std::vector<SseEvent>> {
    HttpRequest request = request_for(HttpMethod::Post, server.url("/mcp"));
    request.body = "{}";
    auto response = co_await client.send(request);
    EXPECT_TRUE(response) << response.error().message;
    if (!response) co_return std::vector<SseEvent>{};
    EXPECT_EQ(response->header("content-type"), "text/event-stream");
    EXPECT_EQ(response->header("mcp-session-id"), "s-2");
    SseParser parser;
    std::vector<SseEvent> all;
    for (;;) {
      auto chunk = co_await response->next_chunk();
      EXPECT_TRUE(chunk) << chunk.error().message;
      if (!chunk || !*chunk) break;
      // Counting the chunk opens the gate for the next piece, so this must happen on each
      // successful read, even when the chunk completes no event, as with the second piece.
      ++pieces_read;
      auto parsed = parser.feed(**chunk);
      all.insert(all.end(), parsed->begin(), parsed->end());
    }
    co_return all;
  }());
  // Three chunks for three pieces: none was merged with another or split.
  EXPECT_EQ(pieces_read.load(), 3);
  // The second event's data arrives as two data lines in two chunks; the parser keeps the
  // unfinished event between feeds and joins the lines with a newline. It names no event type and
  // so becomes "message", and the keep-alive comment yields no event.
  ASSERT_EQ(events, (std::vector<SseEvent>{{"message", R"({"n":1})", "1"}, {"message", "{\"n\":\n2}", "2"}}));
}

TEST_F(HttpClientTest, CancellingAStreamReadEndsTheTransferAtOnce) {
  TestHttpServer server([](const RecordedRequest&) {
    ReplyScript script;
    script.headers = {{"Content-Type", "text/event-stream"}};
    // An SSE comment line: it gives the client bytes to read, though a parser would make no event
    // of it.
    script.pieces = {ReplyPiece{": open\n\n", {}}};
    script.hold_open = true;
    return script;
  });
  HttpClient client(io.get_executor());

  // Reads one chunk, cancels the next read through the timer, and then looks at the same response
  // from both ends: the client must report the cancellation and the server must see the connection
  // close.
  run([&]() -> asio::awaitable<void> {
    auto response = co_await client.send(request_for(HttpMethod::Get, server.url("/mcp")));
    EXPECT_TRUE(response);
    if (!response) co_return;
    auto first = co_await response->next_chunk();
    EXPECT_TRUE(first && *first);
    // The stream stays silent, so the timer wins and the read is cancelled.
    EXPECT_TRUE(co_await loses_to_timer(response->next_chunk(), std::chrono::milliseconds(30)));
    // Cancelling one read ends the whole transfer, so a later read reports Cancelled instead of
    // waiting or passing for a normal end of the body.
    auto after = co_await response->next_chunk();
    EXPECT_FALSE(after);
    if (!after) {
      EXPECT_EQ(after.error().kind, HttpErrorKind::Cancelled);
    }
    // The response is still alive here: the server must see the connection go without it.
    EXPECT_TRUE(co_await korvane::testing::eventually_in_task([&] { return server.client_departures() == 1; }));
  }());
}

TEST_F(HttpClientTest, CancellingSendOrFetchEndsTheTransfer) {
  // Two ways to be stuck: /silent sends no head at all, while any other path sends a head and part
  // of a body and then stays open.
  TestHttpServer server([](const RecordedRequest& request) {
    ReplyScript script;
    if (request.target == "/silent") {
      script.never_answer = true;
    } else {
      script.pieces = {ReplyPiece{"data: partial", {}}};
      script.hold_open = true;
    }
    return script;
  });
  HttpClient client(io.get_executor());

  // Cancelled while the head is still awaited, so no response object exists yet that could close
  // the connection.
  EXPECT_TRUE(run(loses_to_timer(client.send(request_for(HttpMethod::Get, server.url("/silent"))),
                                  std::chrono::milliseconds(50))));
  // The count is a running total for this server. Waiting for exactly 1 here, and 2 below, ties
  // each departure to its own cancelled call.
  drive_until([&] { return server.client_departures() == 1; });

  // fetch has its head and is waiting in the middle of the body.
  EXPECT_TRUE(run(loses_to_timer(client.fetch(request_for(HttpMethod::Get, server.url("/held"))),
                                  std::chrono::milliseconds(50))));
  drive_until([&] { return server.client_departures() == 2; });
}

TEST_F(HttpClientTest, DroppingOrCancellingAResponseClosesItsStream) {
  TestHttpServer server([](const RecordedRequest&) {
    ReplyScript script;
    script.pieces = {ReplyPiece{"data: x\n\n", {}}};
    script.hold_open = true;
    return script;
  });
  HttpClient client(io.get_executor());

  {
    // The response is destroyed at the end of this block without its body being read, and that
    // alone has to close the connection.
    auto response = run(client.send(request_for(HttpMethod::Get, server.url("/dropped"))));
    ASSERT_TRUE(response);
  }
  drive_until([&] { return server.client_departures() == 1; });

  auto response = run(client.send(request_for(HttpMethod::Get, server.url("/cancelled"))));
  ASSERT_TRUE(response);
  // Unlike the block above, the object outlives its transfer here, so it can still be asked for a
  // chunk afterwards.
  response->cancel();
  drive_until([&] { return server.client_departures() == 2; });
  auto chunk = run(response->next_chunk());
  // The first piece may already have arrived, yet a read after cancel gives the error and not
  // those bytes.
  ASSERT_FALSE(chunk);
  EXPECT_EQ(chunk.error().kind, HttpErrorKind::Cancelled);
}

TEST_F(HttpClientTest, RefusedPortNamesTheRefusal) {
  HttpClient client(io.get_executor());
  // Nothing listens on this port, so the connection attempt is refused at once and no time-out is
  // needed.
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_local_port()) + "/mcp";
  auto result = run(client.send(request_for(HttpMethod::Post, url)));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::Connect);
  // The whole text is compared, with the system's error number: 111 is ECONNREFUSED on Linux, so
  // the expected string belongs to that platform.
  EXPECT_EQ(result.error().message, "error sending request for url (" + url +
                                        "): error trying to connect: tcp connect error: Connection refused (os "
                                        "error 111)");
}

TEST_F(HttpClientTest, TimeOutsSayTimedOut) {
  // This server never sends a head, so its time-outs strike while the request is being sent; the
  // stalling one sends a head and one piece, which moves the failure into reading the body.
  TestHttpServer silent([](const RecordedRequest&) {
    ReplyScript script;
    script.never_answer = true;
    return script;
  });
  TestHttpServer stalling([](const RecordedRequest&) {
    ReplyScript script;
    script.pieces = {ReplyPiece{"data: first\n\n", {}}};
    script.hold_open = true;
    return script;
  });
  HttpClient client(io.get_executor());

  struct Case {
    std::string url;
    HttpRequestOptions options;
    std::string expected;
  };
  // The total limit covers the transfer from start to end, however much data flows; the idle limit
  // below covers a stretch without data. Both are 100 ms, so only the message tells which one
  // struck.
  HttpRequestOptions total;
  total.total_timeout = std::chrono::milliseconds(100);
  HttpRequestOptions idle;
  idle.idle_timeout = std::chrono::milliseconds(100);
  // Both servers are crossed with both limits. The server decides how the message begins, the kind
  // of limit how it ends: only the idle one adds the time without data.
  const Case cases[] = {
      {silent.url("/a"), total, "error sending request for url (" + silent.url("/a") + "): operation timed out"},
      {silent.url("/b"), idle,
       "error sending request for url (" + silent.url("/b") + "): operation timed out (no data for 100 ms)"},
      {stalling.url("/c"), total,
       "error reading response body from url (" + stalling.url("/c") + "): operation timed out"},
      {stalling.url("/d"), idle,
       "error reading response body from url (" + stalling.url("/d") + "): operation timed out (no data for 100 ms)"},
  };
  for (const auto& c : cases) {
    HttpRequest request = request_for(HttpMethod::Get, c.url);
    request.options = c.options;
    auto result = run(client.fetch(request));
    ASSERT_FALSE(result) << c.url;
    EXPECT_EQ(result.error().kind, HttpErrorKind::Timeout);
    // Compared as a whole, so a time-out in the wrong phase or from the wrong limit fails although
    // its kind is also Timeout.
    EXPECT_EQ(result.error().message, c.expected);
  }
}

TEST_F(HttpClientTest, BodyLimitEndsAnOversizedResponse) {
  TestHttpServer server([](const RecordedRequest&) {
    ReplyScript script;
    script.body = std::string(256 * 1024, 'b');
    return script;
  });
  HttpClient client(io.get_executor());

  HttpRequest limited = request_for(HttpMethod::Get, server.url("/big"));
  // 64 * 1024 is the 65536 named in the message below, a quarter of the body the server sends.
  limited.options.max_body_bytes = 64 * 1024;
  auto result = run(client.fetch(limited));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::BodyTooLarge);
  EXPECT_EQ(result.error().message, "response body exceeds the limit of 65536 bytes");

  // Here the request sets no limit and read_body brings its own, 1000 bytes, so the check works
  // for a single read too.
  auto read = run([&]() -> asio::awaitable<std::expected<std::string, HttpError>> {
    auto response = co_await client.send(request_for(HttpMethod::Get, server.url("/big")));
    if (!response) co_return std::unexpected(response.error());
    co_return co_await response->read_body(1000);
  }());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "response body exceeds the limit of 1000 bytes");

  HttpRequest roomy = request_for(HttpMethod::Get, server.url("/big"));
  // The limit equals the body's size, 262144 bytes: a body that just fits is accepted, and only
  // one more byte would be too many.
  roomy.options.max_body_bytes = 256 * 1024;
  auto whole = run(client.fetch(roomy));
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(whole->body.size(), 256u * 1024u);
}

// Only the start of an error page is shown, so only the start is read.
TEST_F(HttpClientTest, ReadStartTakesAtMostTheLimit) {
  TestHttpServer server([](const RecordedRequest& request) {
    ReplyScript script;
    script.body = request.target == "/short" ? std::string("short page") : std::string(256 * 1024, 's');
    return script;
  });
  HttpClient client(io.get_executor());
  // Sends a request and reads the beginning of its body. The path is a parameter of the outer
  // lambda and the coroutine refers to it, which works because run completes before that lambda
  // returns.
  auto start_of = [&](std::string path, std::size_t limit) {
    return run([&]() -> asio::awaitable<std::expected<std::string, HttpError>> {
      auto response = co_await client.send(request_for(HttpMethod::Get, server.url(path)));
      if (!response) co_return std::unexpected(response.error());
      co_return co_await response->read_start(limit);
    }());
  };
  // Where read_body fails on a body over its limit, read_start succeeds with the first 1000 of
  // 262144 bytes.
  auto cut = start_of("/long", 1000);
  ASSERT_TRUE(cut) << cut.error().message;
  EXPECT_EQ(*cut, std::string(1000, 's'));
  // A body shorter than the limit comes back whole; reaching its end early is no error.
  auto whole = start_of("/short", 1000);
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(*whole, "short page");
  // The cut transfer was ended, not left to stall the client.
  auto again = start_of("/short", 5);
  ASSERT_TRUE(again) << again.error().message;
  // The first 5 bytes of "short page". This request follows the cut one on the same client, so it
  // would suffer if that transfer were still in the way.
  EXPECT_EQ(*again, "short");
}

// A body of megabytes from a fast server, as a 10,000-tool page is: it arrives whole, and the
// bytes pass through the transfer piece by piece while the caller waits for them.
std::string patterned_body(std::size_t size) {
  std::string body(size, '\0');
  // The period of 23 makes a missing or repeated block visible, because the letters after it no
  // longer match their positions.
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 23);
  return body;
}

TEST_F(HttpClientTest, ALargeBodyArrivesWholeInPiecesTheReaderTakesAsTheyCome) {
  // Declared before the server because the handler refers to it; the server is then destroyed
  // first.
  const std::string body = patterned_body(6 * 1024 * 1024);
  TestHttpServer server([&](const RecordedRequest&) {
    ReplyScript script;
    script.headers = {{"Content-Type", "application/json"}};
    script.body = body;
    return script;
  });
  HttpClient client(io.get_executor());

  {
    SCOPED_TRACE("read whole");
    auto whole = run(client.fetch(request_for(HttpMethod::Get, server.url("/page"))));
    ASSERT_TRUE(whole) << whole.error().message;
    EXPECT_TRUE(whole->body == body) << "got " << whole->body.size() << " bytes";
  }
  {
    SCOPED_TRACE("read chunk by chunk");
    auto [received, largest, in_order] =
        run([&]() -> asio::awaitable<std::tuple<std::size_t, std::size_t, bool>> {
          auto response = co_await client.send(request_for(HttpMethod::Get, server.url("/page")));
          std::size_t got = 0, largest_chunk = 0;
          // Starts false when the send failed, so the loop never touches a missing response and
          // the size check below reports the failure.
          bool same = bool(response);
          while (same) {
            auto chunk = co_await response->next_chunk();
            if (!chunk || !*chunk) break;
            // Compares the chunk with the slice of the body at the same offset. A chunk reaching
            // past the end meets a shorter slice and does not match; a mismatch ends the loop.
            same = std::string_view(body).substr(got, (*chunk)->size()) == **chunk;
            got += (*chunk)->size();
            largest_chunk = std::max(largest_chunk, (*chunk)->size());
          }
          co_return std::tuple{got, largest_chunk, same};
        }());
    EXPECT_EQ(received, body.size());
    EXPECT_TRUE(in_order);
    // A waiting reader gets what one read of the socket brought, a piece or two, never the
    // megabyte the transfer may hold for a reader that lags.
    EXPECT_LE(largest, 64u * 1024);
  }
}

TEST_F(HttpClientTest, SlowReaderHoldsOnlyABoundedBuffer) {
  // 256 pieces of 16 KiB make 4 MiB, far more than the client is allowed to buffer, so it must
  // pause and resume many times to get through.
  constexpr std::size_t kPieces = 256;
  constexpr std::size_t kPieceSize = 16 * 1024;
  TestHttpServer server([&](const RecordedRequest&) {
    ReplyScript script;
    script.pieces.resize(kPieces);
    // Each piece is filled with one letter and has no gate, so the server sends as fast as the
    // connection accepts.
    for (std::size_t i = 0; i < kPieces; ++i) script.pieces[i].bytes.assign(kPieceSize, char('a' + i % 26));
    return script;
  });
  HttpClient client(io.get_executor());

  HttpRequest request = request_for(HttpMethod::Get, server.url("/stream"));
  // Half of one piece. With the 16 KiB that a last write may add, no chunk may be larger than 8192
  // + 16384 = 24576 bytes.
  request.options.buffer_limit = 8 * 1024;
  auto [total, largest, correct] = run([&]() -> asio::awaitable<std::tuple<std::size_t, std::size_t, bool>> {
    auto response = co_await client.send(request);
    std::size_t received = 0, largest_chunk = 0;
    bool in_order = true;
    for (int reads = 0;; ++reads) {
      // Reading late lets the server get far ahead; the client must pause instead of buffering.
      if (reads % 16 == 0) co_await sleep_for(std::chrono::milliseconds(5));
      auto chunk = co_await response->next_chunk();
      if (!chunk || !*chunk) break;
      for (std::size_t i = 0; i < (*chunk)->size(); ++i) {
        // Finds the letter from the position in the whole stream: byte 16383 lies in piece 0 and
        // must be 'a', byte 16384 opens piece 1 and must be 'b'. After 26 pieces the letters start
        // again.
        in_order = in_order && (**chunk)[i] == char('a' + (received + i) / kPieceSize % 26);
      }
      received += (*chunk)->size();
      largest_chunk = std::max(largest_chunk, (*chunk)->size());
    }
    co_return std::tuple{received, largest_chunk, in_order};
  }());
  // Pausing must lose nothing: the full 4194304 bytes still arrive.
  EXPECT_EQ(total, kPieces * kPieceSize);
  EXPECT_TRUE(correct);
  // At most the buffer limit plus the one write curl made when the buffer was nearly full.
  EXPECT_LE(largest, request.options.buffer_limit + 16 * 1024);
}

TEST_F(HttpClientTest, RedirectIsReportedNotFollowed) {
  TestHttpServer server([](const RecordedRequest& request) {
    ReplyScript script;
    if (request.target == "/start") {
      // A 307 asks for the same method and body at the new place, so following it would repeat the
      // POST.
      script.status = 307;
      script.headers = {{"Location", "/elsewhere"}};
    } else {
      // Sent only if the client goes to another path, which makes a followed redirect visible in
      // the reply as well as in the request count.
      script.body = "followed";
    }
    return script;
  });
  HttpClient client(io.get_executor());

  HttpRequest request = request_for(HttpMethod::Post, server.url("/start"));
  // Following the redirect on its own could carry this header to wherever Location points; the
  // caller gets the 307 and decides.
  request.headers.add("Authorization", "Bearer secret-token");
  request.body = "{}";
  auto reply = run(client.fetch(request));
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->head.status, 307);
  EXPECT_EQ(reply->head.headers.get("location"), "/elsewhere");
  auto seen = server.requests();
  // One recorded request shows that the client did not even try the new location.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/start");
}

TEST_F(HttpClientTest, SixteenConcurrentRequestsOnOneThread) {
  constexpr int kRequests = 16;
  // Handlers count up while gates read, possibly at the same time, hence atomic.
  std::atomic<int> arrived = 0;
  TestHttpServer server([&](const RecordedRequest& request) {
    ++arrived;
    ReplyScript script;
    // No answer goes out before all sixteen are in flight at the same time.
    script.head_when = [&] { return arrived.load() >= kRequests; };
    script.body = request.target;
    return script;
  });
  HttpClient client(io.get_executor());

  std::vector<std::future<std::expected<HttpReply, HttpError>>> replies;
  for (int i = 0; i < kRequests; ++i) {
    // Spawning only queues the fetches on io; they advance together once drive_until runs it on
    // this thread.
    replies.push_back(asio::co_spawn(io, client.fetch(request_for(HttpMethod::Get, server.url("/r" + std::to_string(i)))),
                                     asio::use_future));
  }
  drive_until([&] {
    // A zero wait looks at each future without blocking, because a blocked thread could not drive
    // io.
    return std::ranges::all_of(replies, [](auto& f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  });
  EXPECT_EQ(arrived.load(), kRequests);
  for (int i = 0; i < kRequests; ++i) {
    auto reply = replies[i].get();
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->head.status, 200);
    // Each server answer repeats its target, so a reply handed to the wrong caller would show
    // here.
    EXPECT_EQ(reply->body, "/r" + std::to_string(i));
  }
}

TEST_F(HttpClientTest, InvalidHeadersSendNothing) {
  TestHttpServer server([](const RecordedRequest&) { return ReplyScript{}; });
  HttpClient client(io.get_executor());
  struct Case {
    std::string name;
    std::string value;
    std::string expected;
  };
  // A space in the name, an empty name, a line break and a NUL. The line break would start a
  // second header on the wire. The NUL case gives its length, 3, because a string built from the
  // bare literal would stop at "a".
  const Case cases[] = {
      {"X Bad", "v", "invalid header name X Bad: invalid HTTP header name"},
      {"", "v", "invalid header name : invalid HTTP header name"},
      {"X-Inject", "a\r\nX-Evil: 1", "invalid value for header X-Inject: failed to parse header value"},
      {"X-Nul", std::string("a\0b", 3), "invalid value for header X-Nul: failed to parse header value"},
  };
  for (const auto& c : cases) {
    HttpRequest request = request_for(HttpMethod::Post, server.url("/mcp"));
    // A valid header comes first, so the client has to check the whole list before it sends
    // anything.
    request.headers.add("Accept", "application/json");
    request.headers.add(c.name, c.value);
    auto result = run(client.send(request));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, HttpErrorKind::InvalidRequest);
    EXPECT_EQ(result.error().message, c.expected);
  }
  // Checked once after all the cases: none of them reached the server, even in part.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, OnlyWebUrlsAreFetched) {
  HttpClient client(io.get_executor());
  // libcurl can itself handle file and ftp URLs, so the client has to turn them away by their
  // scheme; the last entry does not parse as a URL at all.
  for (std::string url : {"file:///etc/hostname", "ftp://127.0.0.1/x", "not a url"}) {
    auto result = run(client.send(request_for(HttpMethod::Get, url)));
    ASSERT_FALSE(result) << url;
    EXPECT_EQ(result.error().kind, HttpErrorKind::InvalidRequest) << result.error().message;
    // The reason after the colon may differ from case to case, so only the prefix with the URL is
    // fixed.
    EXPECT_TRUE(result.error().message.starts_with("invalid url (" + url + "): ")) << result.error().message;
  }
}

TEST_F(HttpClientTest, ProxyComesFromTheEnvironment) {
  TestHttpServer proxy([](const RecordedRequest&) {
    ReplyScript script;
    script.body = "via proxy";
    return script;
  });
  const std::string target = "http://127.0.0.1:" + std::to_string(closed_local_port()) + "/through";
  ::setenv("http_proxy", proxy.url("").c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  // Built after the environment is ready and used before it is restored, so the variable is set
  // both when the client is made and when it sends.
  HttpClient client(io.get_executor());
  auto reply = run(client.fetch(request_for(HttpMethod::Get, target)));
  ::unsetenv("http_proxy");
  // The variable is removed before this check because a failed ASSERT leaves the test at once and
  // would otherwise leave the proxy set for later tests in the process.
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->body, "via proxy");
  auto seen = proxy.requests();
  ASSERT_EQ(seen.size(), 1u);
  // A proxy gets the full URL in the request line, where an ordinary server would get only
  // /through.
  EXPECT_EQ(seen[0].target, target);
}

TEST_F(HttpClientTest, ClientShutdownFailsPendingRequests) {
  TestHttpServer server([](const RecordedRequest&) {
    ReplyScript script;
    script.never_answer = true;
    return script;
  });
  // Held in an optional so that the test can destroy the client while a request is pending.
  std::optional<HttpClient> client(std::in_place, io.get_executor());
  auto pending = asio::co_spawn(io, client->send(request_for(HttpMethod::Get, server.url("/wait"))), asio::use_future);
  // Waits until the server has the request; otherwise the client could go before anything was
  // sent, and there would be no departure to see.
  drive_until([&] { return server.requests().size() == 1; });
  // The spawned task is still suspended inside send. Destroying the client must complete it with
  // an error, not leave it waiting for an answer that will never come.
  client.reset();
  // The task needs io to run once more before its future is ready, so the context is driven on
  // after the client is gone.
  drive_until([&] { return pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  auto result = pending.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::Cancelled);
  EXPECT_EQ(result.error().message, "http client shut down");
  EXPECT_TRUE(eventually([&] { return server.client_departures() == 1; }));
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// The client is shared by the tasks of the runtime; requests and cancellations interleave freely.
TEST(HttpClientShared, ByManyTasksOfTheRuntime) {
  TestHttpServer server([](const RecordedRequest& request) {
    ReplyScript script;
    if (request.target.starts_with("/held")) {
      script.pieces = {ReplyPiece{"data: x\n\n", {}}};
      script.hold_open = true;
    } else {
      script.body = request.target;
    }
    return script;
  });
  Runtime runtime;
  {
    // Declared inside the runtime's scope, so the client is destroyed while the runtime it works
    // on still exists.
    HttpClient client(runtime.executor());
    std::vector<std::future<std::expected<HttpReply, HttpError>>> fetched;
    std::vector<std::future<bool>> cancelled;
    for (int i = 0; i < 32; ++i) {
      HttpRequest request;
      request.url = server.url("/r" + std::to_string(i));
      fetched.push_back(asio::co_spawn(runtime.executor(), client.fetch(request), asio::use_future));
      // For i = 0, 4 and so on up to 28, eight held fetches run among the 32 ordinary ones, so
      // cancellations fall between requests that must succeed.
      if (i % 4 == 0) {
        HttpRequest held;
        held.url = server.url("/held" + std::to_string(i));
        cancelled.push_back(asio::co_spawn(
            runtime.executor(),
            korvane::testing::HttpClientFixture::loses_to_timer(client.fetch(held), std::chrono::milliseconds(20)),
            asio::use_future));
      }
    }
    for (std::size_t i = 0; i < fetched.size(); ++i) {
      // The runtime runs the tasks on its own, so this thread may block here; the 20 seconds turn
      // a hang into a failure.
      ASSERT_EQ(fetched[i].wait_for(std::chrono::seconds(20)), std::future_status::ready);
      auto reply = fetched[i].get();
      ASSERT_TRUE(reply) << reply.error().message;
      EXPECT_EQ(reply->body, "/r" + std::to_string(i));
    }
    for (auto& raced : cancelled) {
      ASSERT_EQ(raced.wait_for(std::chrono::seconds(20)), std::future_status::ready);
      // True means that the timer won. The held fetch could not finish by itself, because its
      // stream stays open.
      EXPECT_TRUE(raced.get());
    }
    // A fetch cancelled before its request reached the server leaves nothing to close there.
    EXPECT_TRUE(eventually([&] {
      auto seen = server.requests();
      // Counts the held requests that did arrive. If 6 of the 8 reached the server before their
      // timers fired, 6 departures are expected; both numbers are read afresh on each try.
      auto held = std::ranges::count_if(seen, [](const RecordedRequest& r) { return r.target.starts_with("/held"); });
      return server.client_departures() == held;
    }));
  }
}

// A request still waiting for its answer when its runtime goes: the task, its client and the
// transfer own each other, and all of them go with the runtime, on our connections and curl's.
TEST(HttpClientShutdown, ATaskWaitingForAnAnswerGoesWithItsRuntime) {
  TestHttpServer server([](const RecordedRequest&) {
    ReplyScript script;
    script.never_answer = true;
    return script;
  });
  const std::string plain = server.url("/mcp");
  const std::string through_curl = "http://user:secret@" + plain.substr(std::string("http://").size());
  // The server's record runs through both rounds, so the expected count grows with it: 1 in the
  // first, 2 in the second.
  std::size_t sent = 0;
  for (const std::string& url : {plain, through_curl}) {
    // Watches the task from outside without keeping it alive: it expires only when the last owner
    // of the integer is gone.
    std::weak_ptr<int> watched;
    {
      auto io = std::make_unique<asio::io_context>();
      auto held = std::make_shared<int>(0);
      watched = held;
      // The URL and the shared pointer are parameters, not captures, because the lambda object is
      // gone after this statement while parameters live in the coroutine's frame. The frame also
      // holds the client, so the three share one lifetime.
      asio::co_spawn(
          *io,
          [](std::string target, [[maybe_unused]] std::shared_ptr<int> kept) -> asio::awaitable<void> {
            HttpClient client(co_await asio::this_coro::executor);
            (void)co_await client.send(request_for(HttpMethod::Post, target));
          }(url, std::move(held)),
          asio::detached);
      // Keeps run from returning for lack of work before the test calls stop.
      auto work = asio::make_work_guard(*io);
      std::thread runner([&] { io->run(); });
      ++sent;
      // Once the server has the request, the task is known to be waiting for an answer, which is
      // the state to be torn down.
      EXPECT_TRUE(eventually([&] { return server.requests().size() == sent; })) << url;
      // The order matters. Stop and join leave no thread inside the context; the work guard refers
      // to the context and is released before it; destroying the context then destroys the
      // suspended task with everything in its frame.
      io->stop();
      runner.join();
      work.reset();
      io.reset();
    }
    // If the task, the client and the transfer kept each other alive, the integer would still have
    // an owner here.
    EXPECT_TRUE(watched.expired()) << url;
  }
}

}  // namespace
}  // namespace korvane
