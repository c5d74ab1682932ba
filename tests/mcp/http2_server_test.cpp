// HTTP/2 with prior knowledge on our server side, driven over real loopback sockets by the
// machine's curl and, where curl cannot go, by a client that writes its frames by hand.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "mcp_server/byte_budget.hpp"
#include "mcp_client/command_resolve.hpp"
#include "http_server/http2_server_connection.hpp"
#include "mcp/http2_test_support.hpp"
#include "mcp/http_server_test_support.hpp"
#include "mcp_server/streamable_http_rules.hpp"
#include "mcp/mcp_test_support.hpp"
#include "runtime/cancellation_token.hpp"
#include "runtime/no_throw.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/temp_folder.hpp"

// POSIX leaves it to the program to declare this variable; it hands curl the environment of the
// test.
extern char** environ;

namespace korvane {
namespace {

using namespace korvane::test;
using asio::ip::tcp;

// An exit code of -1 means that curl never ran or was ended by a signal; the output may still hold
// what was printed before that.
struct CurlRun {
  int exit_code = -1;
  std::string out;
};

// curl with HTTP/2 prior knowledge, no configuration file and no proxy; standard output is
// captured, errors go to the test's own output.
CurlRun run_curl(std::vector<std::string> args, const std::optional<std::filesystem::path>& input = std::nullopt) {
  // The full path is needed because posix_spawn, unlike posix_spawnp, does not search PATH. curl
  // honours -q only as its very first argument, so all of these go in front of what the caller
  // passed.
  args.insert(args.begin(), {resolve_command("curl", std::nullopt), "-q", "-sS", "--noproxy", "*",
                             "--http2-prior-knowledge"});
  // The pointers lead into the strings of args, which must not change from here until the child
  // has been spawned. The list has to end with a null pointer.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the child in the order they were added: standard output becomes the pipe's
  // write end first, then both original descriptors are closed.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  if (input) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input->c_str(), O_RDONLY, 0);
  pid_t pid = 0;
  // Failure is reported by the return value, not by errno. No child exists then, and pid must not
  // be waited for.
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  CurlRun run;
  char buffer[4096];
  // Reading ends at end of file, which comes only when every write end is closed, hence the
  // parent's copy was closed just above. The output is drained before waiting: a child with more
  // to say than the pipe holds would otherwise block in its write and never exit.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) run.out.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  if (spawned != 0) return run;
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// What `curl -i` printed for one response.
struct CurlResponse {
  std::string status_line;
  HttpHeaders headers;
  std::string body;
};

// Splits at the first empty line. Output without one, as after a failed run, gives an empty
// response, so the caller's check of the status line fails with a readable message.
CurlResponse parse_curl_response(const std::string& out) {
  CurlResponse response;
  const auto head_end = out.find("\r\n\r\n");
  if (head_end == std::string::npos) return response;
  std::istringstream head(out.substr(0, head_end));
  std::string line;
  std::getline(head, line);
  // HTTP/2 has no reason phrase, and curl leaves a blank after the code. In "HTTP/2 201 \r" the
  // last character kept is at index 9, so ten remain: "HTTP/2 201". A line of blanks alone gives
  // npos + 1, which is 0, and so an empty string.
  response.status_line = line.substr(0, line.find_last_not_of(" \r") + 1);
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    // Skips the colon and the one blank curl prints after it: in "x-answer: yes" the colon is at 8
    // and the value starts at 10. Blanks beyond that one stay part of the value.
    if (colon != std::string::npos) response.headers.add(line.substr(0, colon), line.substr(colon + 2));
  }
  response.body = out.substr(head_end + 4);
  return response;
}

// A file named `name` in `folder` holding `content`.
std::filesystem::path file_in(const testing::TempFolder& folder, const std::string& name, const std::string& content) {
  const auto path = folder / name;
  testing::write_file(path, content);
  return path;
}

// A streamed body that hands out its pieces one by one after a short pause and then ends, or
// stays open with nothing more to say (an idle event stream); it says when the server dropped it.
class PausedPieces : public ResponseBodyStream {
 public:
  // The flag is shared with the test because it has to be readable after the stream itself is
  // gone.
  PausedPieces(std::vector<std::string> pieces, std::shared_ptr<std::atomic<bool>> released, bool stays_open = false)
      : pieces_(std::move(pieces)), released_(std::move(released)), stays_open_(stays_open) {}
  // Runs when the last owner lets go of the stream, which is how a test sees that the server no
  // longer holds it.
  ~PausedPieces() override { released_->store(true); }

  asio::awaitable<std::optional<std::string>> next() override {
    // The short pause applies while pieces are left and also before a normal end. Only a stream
    // that stays open and has run dry sleeps for a day, which in a test means until it is
    // cancelled.
    co_await sleep_for(next_ < pieces_.size() || !stays_open_ ? 2ms : std::chrono::hours(24));
    // An empty optional ends the body; an empty string would be just another piece.
    if (next_ == pieces_.size()) co_return std::nullopt;
    co_return pieces_[next_++];
  }

 private:
  std::vector<std::string> pieces_;
  std::size_t next_ = 0;
  std::shared_ptr<std::atomic<bool>> released_;
  bool stays_open_;
};

// A loopback listener whose connections are served as HTTP/2 after the first `sniff_bytes`
// bytes were read, the way a protocol sniff leaves them.
class Http2ServerTest : public ::testing::Test {
 protected:
  Http2ServerTest() {
    // The default hook; a test that needs another one, other limits or another sniff length sets
    // them before start().
    handlers.serve = [this](HttpServerRequest request) { return echo(std::move(request)); };
  }
  // A test's hooks may hold a service whose sessions live on the runtime: they go once its
  // threads have stopped, while its context still stands.
  ~Http2ServerTest() override {
    // Cancelling first ends the accept loop and the open connections, so that the runtime has
    // nothing of theirs left to wait for.
    call_on(runtime, [&] { shutdown.cancel(); });
    runtime.shutdown();
    handlers = {};
  }

  void start() {
    // Port 0 lets the system pick a free port, so tests can run side by side. The acceptor is
    // bound and listening once constructed, so a client may connect as soon as start() returns,
    // even before the loop first runs.
    tcp::acceptor acceptor(runtime.executor(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port = acceptor.local_endpoint().port();
    asio::co_spawn(runtime.executor(), accept_loop(std::move(acceptor), shutdown), asio::detached);
  }

  std::string url(const std::string& target) const { return "http://127.0.0.1:" + std::to_string(port) + target; }

  asio::awaitable<void> accept_loop(tcp::acceptor acceptor, CancellationToken stop) {
    using namespace asio::experimental::awaitable_operators;
    for (;;) {
      // Whichever finishes first cancels the other. Index 1 is the token, index 0 an accept that
      // carries its error as a value because of kNoThrow.
      auto outcome = co_await (acceptor.async_accept(kNoThrow) || stop.cancelled());
      if (outcome.index() == 1) break;
      auto [error, socket] = std::move(std::get<0>(outcome));
      if (error) break;
      ++connections;
      // Each connection gets a coroutine of its own, so a long one does not hold up the next
      // accept.
      asio::co_spawn(runtime.executor(), serve_sniffed(std::move(socket), stop), asio::detached);
    }
  }

  asio::awaitable<void> serve_sniffed(tcp::socket socket, CancellationToken stop) {
    using namespace asio::experimental::awaitable_operators;
    // async_read fills the whole buffer or fails, so exactly sniff_bytes are taken from the
    // socket: with the default of 3, the letters "PRI".
    std::string preread(sniff_bytes, '\0');
    auto [error, count] = co_await asio::async_read(socket, asio::buffer(preread), kNoThrow);
    // Returning drops the socket and so closes a connection that does not begin like HTTP/2.
    if (error || !kHttp2Preface.starts_with(preread)) co_return;
    // The bytes already read are handed over with the socket, since the connection still has to
    // see the complete preface. Racing against the token lets a shutdown cancel the connection
    // together with the hooks running in it.
    co_await (serve_http2_connection(std::move(socket), handlers, limits, std::move(preread)) || stop.cancelled());
  }

  // Answers with what it was asked, in headers HTTP/2 must pass on (lower-cased) or drop.
  asio::awaitable<HttpServerResponse> echo(HttpServerRequest request) {
    {
      // Requests may be served on runtime threads while the test reads the list from its own. The
      // block ends the lock before the answer is built.
      std::lock_guard lock(mutex);
      served.push_back(request);
    }
    HttpServerResponse response;
    // Not the default: a response that sets no status goes out as 200, as the streamed test shows.
    // Seeing 201 proves that the hook's own status was carried over.
    response.status = 201;
    response.headers.add("Content-Type", "text/plain");
    response.headers.add("X-Answer", "yes");
    response.headers.add("Connection", "keep-alive");
    // With an empty body the text ends in a blank, as in "GET /mcp?x=1 ", and the expected texts
    // of the tests include it.
    response.body = request.method + " " + request.target + " " + request.body;
    co_return response;
  }

  // Returns a copy, so the caller can look through it without the lock while further requests come
  // in.
  std::vector<HttpServerRequest> served_requests() {
    std::lock_guard lock(mutex);
    return served;
  }

  // Declared before the runtime, so they outlive its threads.
  std::mutex mutex;
  std::vector<HttpServerRequest> served;
  std::atomic<int> connections{0};
  HttpRequestHandlers handlers;
  HttpConnectionLimits limits;
  std::size_t sniff_bytes = 3;
  int port = 0;
  Runtime runtime;
  // Built from the runtime's executor, so it has to be declared after the runtime.
  CancellationToken shutdown{runtime.executor()};
};

TEST_F(Http2ServerTest, GetAndPostGetTheHooksAnswer) {
  start();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* method;
    const char* target;
    const char* body;
  };
  const std::vector<Case> cases{
      {"GET", {url("/mcp?x=1")}, "GET", "/mcp?x=1", ""},
      {"POST", {"--data-binary", "hello=world", url("/mcp")}, "POST", "/mcp", "hello=world"},
  };
  for (const Case& c : cases) {
    auto args = c.args;
    // Prints the response head before the body, which parse_curl_response relies on.
    args.insert(args.begin(), "-i");
    const CurlRun run = run_curl(args);
    ASSERT_EQ(run.exit_code, 0) << c.name;
    const CurlResponse response = parse_curl_response(run.out);
    EXPECT_EQ(response.status_line, "HTTP/2 201") << c.name;
    EXPECT_EQ(response.headers.get("x-answer"), "yes") << c.name;
    EXPECT_EQ(response.headers.get("content-type"), "text/plain") << c.name;
    EXPECT_FALSE(response.headers.contains("connection")) << c.name;
    EXPECT_EQ(response.body, std::string(c.method) + " " + c.target + " " + c.body) << c.name;
  }
  const auto requests = served_requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string authority = "127.0.0.1:" + std::to_string(port);
  // An HTTP/2 request names its host in the :authority pseudo-header. Hooks written for HTTP/1.1
  // look for Host, so the server has to offer it under that name in both header views, port
  // included.
  for (const auto& request : requests) {
    EXPECT_EQ(request.headers.get("host"), authority) << request.method;
    EXPECT_EQ(request.headers_as_sent.get("host"), authority) << request.method;
  }
  EXPECT_EQ(requests[1].body, "hello=world");
  // Not among the arguments: curl adds this type by itself for posted data, so it shows that the
  // client's own headers come through.
  EXPECT_EQ(requests[1].headers.get("content-type"), "application/x-www-form-urlencoded");
}

TEST_F(Http2ServerTest, StreamedBodyArrivesWholeAndInOrder) {
  auto released = std::make_shared<std::atomic<bool>>(false);
  // A piece larger than the client's first flow-control window, between small ones.
  const std::vector<std::string> pieces{"event: one\n\n", std::string(200 * 1024, 'x'), "event: two\n\n",
                                        "event: three\n\n"};
  handlers.serve = [&](HttpServerRequest) -> asio::awaitable<HttpServerResponse> {
    HttpServerResponse response;
    response.headers.add("Content-Type", "text/event-stream");
    // This header has no place in HTTP/2, where frames mark the end of a body. The clean exit of
    // curl below shows that the response was still well formed.
    response.headers.add("Transfer-Encoding", "chunked");
    response.stream = std::make_shared<PausedPieces>(pieces, released);
    co_return response;
  };
  start();
  const CurlRun run = run_curl({"-i", url("/events")});
  ASSERT_EQ(run.exit_code, 0);
  const CurlResponse response = parse_curl_response(run.out);
  EXPECT_EQ(response.status_line, "HTTP/2 200");
  EXPECT_EQ(response.headers.get("content-type"), "text/event-stream");
  std::string whole;
  for (const auto& piece : pieces) whole += piece;
  // The size is compared on its own, and the content only as true or false, so a failure does not
  // print 200 KB of text.
  EXPECT_EQ(response.body.size(), whole.size());
  EXPECT_TRUE(response.body == whole);
  // curl may be finished before the server has let go of the stream, so the flag is waited for.
  EXPECT_TRUE(testing::eventually([&] { return released->load(); }));
}

TEST_F(Http2ServerTest, HeadCheckRefusesBeforeTheHookAndTheBody) {
  // An empty optional lets the request go on to its body and the serve hook; a response is sent in
  // its place.
  handlers.check_head = [](const HttpServerRequest& head) -> std::optional<HttpServerResponse> {
    if (head.headers.contains("authorization")) return std::nullopt;
    auto refusal = make_text_response(401, "text/plain", "Unauthorized");
    refusal.headers.add("WWW-Authenticate", "Bearer");
    return refusal;
  };
  start();
  // Larger than the client may send before the server's first window update.
  const testing::TempFolder folder;
  const auto body = file_in(folder, "refused-body", std::string(256 * 1024, 'b'));
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    const char* status_line;
    // Counts hook calls over the whole test, not for this case alone, so the refused case has to
    // come first.
    std::size_t served;
  };
  const std::vector<Case> cases{
      {"without credentials", {}, "HTTP/2 401", 0},
      {"with credentials", {"-H", "Authorization: Bearer token"}, "HTTP/2 201", 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"-i", "--data-binary", "@" + body.string(), url("/mcp")};
    args.insert(args.begin(), c.extra.begin(), c.extra.end());
    const CurlRun run = run_curl(args);
    const CurlResponse response = parse_curl_response(run.out);
    // The exit code is only reported, not checked: curl may or may not complain about an upload
    // that was answered before it was complete.
    EXPECT_EQ(response.status_line, c.status_line) << c.name << ", curl exit " << run.exit_code;
    EXPECT_EQ(served_requests().size(), c.served) << c.name;
    if (c.served == 0) {
      EXPECT_EQ(response.body, "Unauthorized");
      EXPECT_EQ(response.headers.get("www-authenticate"), "Bearer");
    }
  }
  // The upload that was let through arrived whole, four times the 64 KB a client may send before a
  // window update. at() throws if nothing was served, where an index would read past the end.
  EXPECT_EQ(served_requests().at(0).body.size(), 256u * 1024u);
}

TEST_F(Http2ServerTest, BodyOverTheLimitIsAnswered413) {
  limits.body_limit = 1024;
  start();
  const testing::TempFolder folder;
  // Exactly 1024 bytes against a limit of 1024: the limit itself is still allowed.
  const auto at_limit = file_in(folder, "at-limit", std::string(1024, 'a'));
  const auto over_limit = file_in(folder, "over-limit", std::string(4096, 'o'));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::filesystem::path> input;
    const char* status_line;
  };
  const std::vector<Case> cases{
      {"at the limit", {"--data-binary", "@" + at_limit.string()}, std::nullopt, "HTTP/2 201"},
      {"declared length over it", {"--data-binary", "@" + over_limit.string()}, std::nullopt, "HTTP/2 413"},
      // Read from standard input, the body goes without a length and is counted as it arrives.
      {"undeclared length over it", {"-T", "-"}, over_limit, "HTTP/2 413"},
  };
  for (const Case& c : cases) {
    auto args = c.args;
    args.insert(args.begin(), "-i");
    args.push_back(url("/upload"));
    const CurlRun run = run_curl(args, c.input);
    const CurlResponse response = parse_curl_response(run.out);
    EXPECT_EQ(response.status_line, c.status_line) << c.name << ", curl exit " << run.exit_code;
    if (std::string_view(c.status_line) == "HTTP/2 413") {
      EXPECT_EQ(response.body, "Payload Too Large") << c.name;
    }
  }
  // Three uploads were made and only the one at the limit reached the hook; both others were
  // answered without it.
  const auto requests = served_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body.size(), 1024u);
}

TEST_F(Http2ServerTest, HeaderValuesReachTheHookExactlyAsSent) {
  start();
  const CurlRun run = run_curl({"-H", "X-Spaced: two  spaces\tand a tab", "-H", "X-Case: MiXeD", "-H",
                                "Mcp-Session-Id: abc ", url("/mcp")});
  ASSERT_EQ(run.exit_code, 0);
  const auto requests = served_requests();
  ASSERT_EQ(requests.size(), 1u);
  // The two views differ on purpose: headers_as_sent keeps "abc " with its trailing blank, while
  // headers holds the trimmed "abc". Case and inner blanks or tabs are kept as well.
  const auto& sent = requests[0].headers_as_sent;
  EXPECT_EQ(sent.get("x-spaced"), "two  spaces\tand a tab");
  EXPECT_EQ(sent.get("x-case"), "MiXeD");
  EXPECT_EQ(sent.get("mcp-session-id"), "abc ");
  EXPECT_EQ(requests[0].headers.get("mcp-session-id"), "abc");
}

// A header list is counted as SETTINGS_MAX_HEADER_LIST_SIZE counts it; past the head limit the
// stream is answered 431 without the fields ever being kept, however few bytes named them (and,
// as the connection served nothing before, the connection ends after it).
TEST_F(Http2ServerTest, AHeaderListOverTheHeadLimitIsAnswered431) {
  start();
  const std::string value(15000, 'v');
  // The number in the name keeps the fields distinct, and the last argument keeps them out of the
  // dynamic table, so each one travels in full.
  const auto plain_fields = [&](int count) {
    std::string fields;
    for (int i = 0; i < count; ++i) fields += literal_field("x-field-" + std::to_string(i), value, false);
    return fields;
  };
  // 4 KB put in the dynamic table once, then named 200 times by its index, a byte each.
  const std::string repeated = literal_field("x-large", std::string(4000, 'r'), true) + std::string(200, '\xbe');
  struct Case {
    const char* name;
    // HPACK bytes that follow the request head. The byte 0xbe means index 62, the first place
    // after the 61 static entries and so the newest dynamic one. With name, value and overhead the
    // large field takes 4,039 bytes, which just fits the default table of 4,096.
    std::string fields;
    std::string answer;
    bool refused;
  };
  // A field counts as name plus value plus 32 bytes. "x-field-0" with its value makes 9 + 15,000 +
  // 32 = 15,041, so three come to 45,123 and five to 75,205. The repeated field counts 201 times
  // 4,039, about 812,000, for little more than 4 KB on the wire.
  const std::vector<Case> cases{
      {"within the limit", plain_fields(3), "POST /mcp ", false},
      {"plain fields over it", plain_fields(5), "Request Header Fields Too Large", true},
      {"one field named again and again", repeated, "Request Header Fields Too Large", true},
  };
  for (const Case& c : cases) {
    RawHttp2Client client(port);
    // The blocks of plain fields are larger than the 16,384 bytes one frame may carry by default,
    // hence header_frames in place of a single frame_bytes call.
    client.send(header_frames(1, request_head("POST", "/mcp") + c.fields, kEndStream));
    const auto last = client.read_until([](const Frame& f) { return f.type == kDataFrame && (f.flags & kEndStream); });
    ASSERT_TRUE(last) << c.name;
    EXPECT_EQ(last->payload, c.answer) << c.name;
    if (c.refused) {
      EXPECT_TRUE(client.read_until_closed()) << c.name;
      // The connection is ended in order, with a GOAWAY that blames nobody, and not as a protocol
      // error.
      EXPECT_EQ(client.goaway_error(), kNoError) << c.name;
    } else {
      // A PING carries exactly eight bytes, as "still-on" does. Its answer shows that the
      // connection is still being served.
      client.send(frame_bytes(kPingFrame, 0, 0, "still-on"));
      EXPECT_TRUE(client.read_until(is_ping_ack)) << c.name << ": the connection goes on";
    }
  }
  EXPECT_EQ(served_requests().size(), 1u);
}

// Resets of streams the client is done with, once their answer or its start arrived, are no
// cost however many there are; a flood of resets of streams whose answer never went out (rapid
// reset) ends the connection.
TEST_F(Http2ServerTest, ResetsOfAnsweredStreamsKeepTheConnection) {
  handlers.serve = [this](HttpServerRequest request) -> asio::awaitable<HttpServerResponse> {
    // Two kinds of answered stream: /whole is complete after its text, while /events sends one
    // piece and then stays open, so its reset hits a stream that is still running.
    if (request.target != "/events") co_return co_await echo(std::move(request));
    HttpServerResponse response;
    response.headers.add("content-type", "text/event-stream");
    response.stream = std::make_shared<PausedPieces>(std::vector<std::string>{"tick\n"},
                                                     std::make_shared<std::atomic<bool>>(false), true);
    co_return response;
  };
  start();
  // Well past the burst of resets nghttp2 allows by default.
  constexpr std::uint32_t kStreams = 2000;
  for (const char* target : {"/whole", "/events"}) {
    RawHttp2Client client(port);
    for (std::uint32_t i = 0; i < kStreams; ++i) {
      // Streams opened by a client have odd, rising numbers: 1, 3, 5 and so on up to 3999 for the
      // last of 2000.
      const std::uint32_t id = 1 + 2 * i;
      client.send(frame_bytes(kHeadersFrame, kEndStream | kEndHeaders, id, request_head("GET", target)));
      // Waiting for the first DATA frame before resetting is what makes this the harmless kind.
      // Sent right after the request, the reset could overtake the answer and count as part of a
      // flood.
      const auto data = client.read_until([id](const Frame& f) { return f.type == kDataFrame && f.stream == id; });
      ASSERT_TRUE(data) << target << ": stream " << i << ", GOAWAY " << client.goaway_error().value_or(0);
      client.send(frame_bytes(kRstStreamFrame, 0, id, u32(kCancel)));
    }
    client.send(frame_bytes(kPingFrame, 0, 0, "still-on"));
    EXPECT_TRUE(client.read_until(is_ping_ack)) << target;
    EXPECT_FALSE(client.goaway_error()) << target;
  }
}

TEST_F(Http2ServerTest, AFloodOfResetsOfStreamsInProgressEndsTheConnection) {
  handlers.serve = [](HttpServerRequest) -> asio::awaitable<HttpServerResponse> {
    // No answer can go out in the life of the test, so every reset below hits a stream still in
    // progress.
    co_await sleep_for(std::chrono::hours(24));
    co_return make_text_response(200, "text/plain", "too late");
  };
  start();
  RawHttp2Client client(port);
  std::string flood;
  // Ids 1 to 2399 in steps of two: 1200 requests, each followed at once by its own reset.
  for (std::uint32_t id = 1; id < 2 * 1200; id += 2) {
    flood += frame_bytes(kHeadersFrame, kEndStream | kEndHeaders, id, request_head("GET", "/slow"));
    flood += frame_bytes(kRstStreamFrame, 0, id, u32(kCancel));
  }
  client.send(flood);
  EXPECT_TRUE(client.read_until_closed(true));
  EXPECT_EQ(client.goaway_error(), kEnhanceYourCalm);
}

// By hand: curl 7.88, command line and library alike, cannot run several streams on one
// prior-knowledge connection.
TEST_F(Http2ServerTest, SeveralRequestsShareOneConnection) {
  constexpr int kRequests = 6;
  // Takes the whole preface in the sniff, the other extreme to the usual three bytes, so the
  // connection gets it entirely from preread.
  sniff_bytes = kHttp2Preface.size();
  // No answer before every request has arrived: they can only all be answered side by side.
  auto arrived = std::make_shared<std::atomic<int>>(0);
  handlers.serve = [arrived](HttpServerRequest request) -> asio::awaitable<HttpServerResponse> {
    ++*arrived;
    // Each hook holds its answer back until all six have arrived. Were the requests run one after
    // another, the first would wait in vain and answer 504 "alone".
    co_await testing::eventually_in_task([&] { return arrived->load() == kRequests; });
    const bool together = arrived->load() == kRequests;
    co_return make_text_response(together ? 200 : 504, "text/plain", together ? "answer " + request.target : "alone");
  };
  start();
  RawHttp2Client client(port);
  std::string requests;
  for (int i = 0; i < kRequests; ++i) {
    requests += frame_bytes(kHeadersFrame, kEndStream | kEndHeaders, 1 + 2 * i, request_head("GET", "/r" + std::to_string(i)));
  }
  client.send(requests);
  std::map<std::uint32_t, std::string> answers;
  // Answers may finish in any order, so they are filed by stream id; the loop is done when six
  // different streams have ended.
  while (answers.size() < kRequests) {
    const auto last = client.read_until([](const Frame& f) { return f.type == kDataFrame && (f.flags & kEndStream); });
    ASSERT_TRUE(last) << answers.size() << " answers";
    answers[last->stream] = last->payload;  // each body fits one frame
  }
  for (int i = 0; i < kRequests; ++i) EXPECT_EQ(answers[1 + 2 * i], "answer /r" + std::to_string(i));
  // All six went over one socket; the accept loop counted no second one.
  EXPECT_EQ(connections.load(), 1);
}

TEST_F(Http2ServerTest, ClientGoneDropsTheStreamedBody) {
  std::mutex releases_mutex;
  std::vector<std::shared_ptr<std::atomic<bool>>> releases;
  handlers.serve = [&](HttpServerRequest) -> asio::awaitable<HttpServerResponse> {
    auto released = std::make_shared<std::atomic<bool>>(false);
    {
      // The hook adds its flag on a runtime thread while the test reads the list on its own.
      std::lock_guard lock(releases_mutex);
      releases.push_back(released);
    }
    HttpServerResponse response;
    response.headers.add("content-type", "text/event-stream");
    response.stream = std::make_shared<PausedPieces>(std::vector<std::string>{"tick\n"}, released, true);
    co_return response;
  };
  start();
  struct Case {
    const char* name;
    bool reset_stream;  // else the whole connection goes
  };
  for (const Case& c : {Case{"stream reset", true}, Case{"connection closed", false}}) {
    RawHttp2Client client(port);
    client.send(frame_bytes(kHeadersFrame, kEndStream | kEndHeaders, 1, request_head("GET", "/events")));
    // Once the first piece has arrived, the hook has surely run, so its flag is the last one in
    // the list when it is fetched below.
    const auto tick = client.read_until([](const Frame& f) { return f.type == kDataFrame && f.stream == 1; });
    ASSERT_TRUE(tick) << c.name;
    EXPECT_EQ(tick->payload, "tick\n") << c.name;
    if (c.reset_stream) {
      client.send(frame_bytes(kRstStreamFrame, 0, 1, u32(kCancel)));
    } else {
      client.close();
    }
    std::shared_ptr<std::atomic<bool>> released;
    {
      std::lock_guard lock(releases_mutex);
      ASSERT_FALSE(releases.empty()) << c.name;
      // The cases run one after the other with one request each, so the newest flag belongs to
      // this case.
      released = releases.back();
    }
    // The server learns of the reset or the closed socket only when it gets to read it, so the
    // release comes a little later.
    EXPECT_TRUE(testing::eventually([&] { return released->load(); })) << c.name;
    if (c.reset_stream) {
      // The connection outlives the stream.
      client.send(frame_bytes(kPingFrame, 0, 0, "12345678"));
      const auto pong = client.read_until(is_ping_ack);
      ASSERT_TRUE(pong) << c.name;
      EXPECT_EQ(pong->payload, "12345678");
    }
  }
}

TEST_F(Http2ServerTest, ShutdownEndsTheConnectionAndCancelsRunningHooks) {
  std::atomic<bool> started{false};
  std::atomic<bool> cancelled{false};
  handlers.serve = [&](HttpServerRequest) -> asio::awaitable<HttpServerResponse> {
    started = true;
    // Cancelling the connection reaches the hook as an exception out of the sleep. It is noted and
    // thrown on, so the coroutine ends as cancelled and does not go on to an answer.
    try {
      co_await sleep_for(std::chrono::hours(24));
    } catch (const boost::system::system_error&) {
      cancelled = true;
      throw;
    }
    co_return make_text_response(200, "text/plain", "too late");
  };
  start();
  RawHttp2Client client(port);
  client.send(frame_bytes(kHeadersFrame, kEndStream | kEndHeaders, 1, request_head("GET", "/slow")));
  // Without this wait the shutdown could come before the request was taken up, and there would be
  // no running hook to cancel.
  ASSERT_TRUE(testing::eventually([&] { return started.load(); }));
  call_on(runtime, [&] { shutdown.cancel(); });
  EXPECT_TRUE(client.read_until_closed());
  EXPECT_TRUE(testing::eventually([&] { return cancelled.load(); }));
}

TEST_F(Http2ServerTest, RefusedUploadIsStoppedPastTheBodyLimit) {
  limits.body_limit = 1024;
  handlers.check_head = [](const HttpServerRequest&) -> std::optional<HttpServerResponse> {
    return make_text_response(401, "text/plain", "Unauthorized");
  };
  start();
  RawHttp2Client client(port);
  // Still sending well past the limit after the refusal: within the first flow-control window.
  const std::string piece(16384, 'b');
  // HEADERS goes without END_STREAM, so the body is still open. The two pieces make 32,768 bytes:
  // far over the limit of 1024, yet under the first window of 65,535, so flow control is not what
  // stops the client.
  client.send(frame_bytes(kHeadersFrame, kEndHeaders, 1, request_head("POST", "/mcp")) +
              frame_bytes(kDataFrame, 0, 1, piece) + frame_bytes(kDataFrame, 0, 1, piece));
  const auto reset = client.read_until([](const Frame& f) { return f.type == kRstStreamFrame && f.stream == 1; });
  ASSERT_TRUE(reset);
  // A reset with NO_ERROR after a complete answer asks the client to stop sending, while the
  // answer stays valid.
  EXPECT_EQ(read_u32(reset->payload), kNoError);
  // The whole answer went out before the reset.
  const auto& seen = client.seen();
  const auto answer = std::ranges::find_if(seen, [](const Frame& f) { return f.type == kDataFrame && f.stream == 1; });
  ASSERT_NE(answer, seen.end());
  EXPECT_EQ(answer->payload, "Unauthorized");
  EXPECT_TRUE(answer->flags & kEndStream);
  EXPECT_TRUE(client.read_until_closed()) << "nothing was served: the refusal ends the connection";
  EXPECT_EQ(client.goaway_error(), kNoError);
  EXPECT_TRUE(served_requests().empty());
}

TEST_F(Http2ServerTest, ConnectionEndsWithGoawayAfterAProtocolErrorOrWhenIdle) {
  // Short enough for the idle case, which sends nothing after its connection start and just waits
  // to be closed.
  limits.idle_timeout = 20ms;
  start();
  struct Case {
    const char* name;
    std::string frames;
    std::uint32_t goaway_error;
  };
  const std::vector<Case> cases{
      {"DATA on the connection stream", frame_bytes(kDataFrame, 0, 0, "oops"), kProtocolError},
      {"idle", "", kNoError},
  };
  for (const Case& c : cases) {
    RawHttp2Client client(port);
    if (!c.frames.empty()) client.send(c.frames);
    EXPECT_TRUE(client.read_until_closed()) << c.name;
    const auto& frames = client.seen();
    ASSERT_FALSE(frames.empty()) << c.name;
    // Even a connection that ends at once has to open with the server's SETTINGS frame.
    EXPECT_EQ(frames.front().type, kSettingsFrame) << c.name;
    const auto goaway = std::ranges::find(frames, kGoawayFrame, &Frame::type);
    ASSERT_NE(goaway, frames.end()) << c.name;
    ASSERT_GE(goaway->payload.size(), 8u) << c.name;
    // A GOAWAY payload starts with four bytes for the last stream taken, followed by four for the
    // error code. The size check above keeps the read of the second half in bounds.
    EXPECT_EQ(read_u32(goaway->payload.substr(4)), c.goaway_error) << c.name;
  }
}

// A connection none of whose requests went to the hook ends after a refusal, as an HTTP/1.1
// connection does, however long its idle time: a client without the credentials would otherwise
// keep its place with one refused request per idle time. A stream that came with the refusal is
// left to the client to send again; a connection that has been served goes on.
TEST_F(Http2ServerTest, AConnectionRefusedBeforeAnyServedRequestEnds) {
  limits.body_limit = 1024;
  handlers.check_head = [](const HttpServerRequest& head) -> std::optional<HttpServerResponse> {
    // Only this path is refused, so a case can mix refused and served requests on one connection.
    if (head.path() != "/refuse") return std::nullopt;
    return make_text_response(401, "text/plain", "Unauthorized");
  };
  start();
  const auto request = [](std::uint32_t stream, std::string_view method, std::string_view path) {
    return frame_bytes(kHeadersFrame, kEndStream | kEndHeaders, stream, request_head(method, path));
  };
  std::string many_fields;
  for (int i = 0; i < 5; ++i) many_fields += literal_field("x-field-" + std::to_string(i), std::string(15000, 'v'), false);
  struct Case {
    const char* name;
    std::string frames;
    std::uint32_t refused_stream;
    std::string answer;  // on the refused stream
    bool ends;
    // Hook calls made by this case alone; the loop subtracts what earlier cases had served.
    std::size_t served;
  };
  const std::vector<Case> cases{
      {"a refused request", request(1, "POST", "/refuse"), 1, "Unauthorized", true, 0},
      {"a refused request whose body goes on",
       frame_bytes(kHeadersFrame, kEndHeaders, 1, request_head("POST", "/refuse")) +
           frame_bytes(kDataFrame, 0, 1, std::string(512, 'b')),
       1, "Unauthorized", true, 0},
      {"a header list over the limit", header_frames(1, request_head("POST", "/mcp") + many_fields, kEndStream), 1,
       "Request Header Fields Too Large", true, 0},
      {"a declared length over the limit",
       frame_bytes(kHeadersFrame, kEndHeaders, 1,
                   request_head("POST", "/mcp") + literal_field("content-length", "99999", false)),
       1, "Payload Too Large", true, 0},
      {"a request sent with the refusal", request(1, "POST", "/refuse") + request(3, "GET", "/later"), 1,
       "Unauthorized", true, 0},
      {"a refusal after a served request", request(1, "GET", "/first") + request(3, "POST", "/refuse"), 3,
       "Unauthorized", false, 1},
  };
  std::size_t served_before = 0;
  for (const Case& c : cases) {
    RawHttp2Client client(port);
    // All frames of a case go out in one write, so a later request can already be with the server
    // when it refuses the first.
    client.send(c.frames);
    const auto answer = client.read_until([&](const Frame& f) {
      return f.type == kDataFrame && f.stream == c.refused_stream && (f.flags & kEndStream);
    });
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->payload, c.answer) << c.name;
    if (c.ends) {
      EXPECT_TRUE(client.read_until_closed()) << c.name << ": the refusal ends the connection";
      EXPECT_EQ(client.goaway_error(), kNoError) << c.name;
      const auto goaway = std::ranges::find(client.seen(), kGoawayFrame, &Frame::type);
      ASSERT_NE(goaway, client.seen().end()) << c.name;
      // The mask drops the reserved top bit of the stream number. When stream 3 came along with a
      // refused stream 1, the GOAWAY names 1, which tells the client that 3 was not processed and
      // may be sent again.
      EXPECT_EQ(read_u32(goaway->payload) & 0x7fffffff, c.refused_stream) << c.name << ": the last stream taken";
      EXPECT_TRUE(std::ranges::none_of(client.seen(), [](const Frame& f) {
        return f.stream > 1 && (f.type == kHeadersFrame || f.type == kDataFrame);
      })) << c.name << ": not served";
    } else {
      client.send(frame_bytes(kPingFrame, 0, 0, "still-on"));
      EXPECT_TRUE(client.read_until(is_ping_ack)) << c.name << ": the connection goes on";
      EXPECT_FALSE(client.goaway_error()) << c.name;
    }
    EXPECT_EQ(served_requests().size() - served_before, c.served) << c.name;
    served_before = served_requests().size();
  }
}

// A field HPACK sends as a literal with a new name, not indexed.
std::string literal_field(std::string_view name, std::string_view value) {
  std::string field(1, '\0');
  field += static_cast<char>(name.size());
  field += name;
  field += static_cast<char>(value.size());
  field += value;
  return field;
}

// A request head with the given :authority (none when absent) and host fields, GET / for an
// event stream, in HPACK literals without the dynamic table.
std::string head_naming(const std::optional<std::string>& authority, const std::vector<std::string>& hosts) {
  std::string block = "\x82\x86\x84";  // :method GET, :scheme http, :path /
  // Pseudo-headers have to come before ordinary fields, so the authority is added ahead of the
  // hosts.
  if (authority) block += literal_field(":authority", *authority);
  for (const auto& host : hosts) block += literal_field("host", host);
  return block + literal_field("accept", "text/event-stream");
}

// A host field beside an :authority that names another host meets the same head check as two
// Host fields on HTTP/1.1; two host fields nghttp2 refuses itself, with a stream reset.
TEST_F(Http2ServerTest, AHostFieldBesideAnotherAuthorityIsRefused) {
  auto tools = std::make_shared<ToolServerHandler>();
  const StreamableHttpService service{runtime.executor(), [tools] { return tools; }, {}};
  // The check gives an expected whose error is the finished refusal, while the hook wants a
  // response only on refusal, so the two are turned round here. The serve hook is still the echo,
  // which is why an accepted request answers "GET / ".
  handlers.check_head = [service](const HttpServerRequest& head) -> std::optional<HttpServerResponse> {
    auto checked = service.check_head(head);
    if (!checked) return std::move(checked.error());
    return std::nullopt;
  };
  start();
  struct Case {
    const char* name;
    std::optional<std::string> authority;
    std::vector<std::string> hosts;
    std::optional<std::string> body;  // none: the stream is reset as malformed
  };
  const std::string refused(kManyHostsBody);
  const Case cases[] = {
      {"a host field naming another host", "127.0.0.1", {"evil.example"}, refused},
      {"an authority naming another host", "evil.example", {"127.0.0.1"}, refused},
      {"two host fields", std::nullopt, {"127.0.0.1", "localhost"}, std::nullopt},
      {"a host field naming the authority", "LOCALHOST", {"localhost"}, "GET / "},
  };
  for (const auto& c : cases) {
    RawHttp2Client client(port);
    client.send(frame_bytes(kHeadersFrame, kEndStream | kEndHeaders, 1, head_naming(c.authority, c.hosts)));
    // Stops at either possible end of the stream, so a wrong outcome fails on the type check below
    // and not by waiting for a frame that never comes.
    const auto end = client.read_until([](const Frame& f) {
      return f.stream == 1 && (f.type == kRstStreamFrame || (f.type == kDataFrame && (f.flags & kEndStream)));
    });
    ASSERT_TRUE(end) << c.name;
    if (c.body) {
      ASSERT_EQ(end->type, kDataFrame) << c.name;
      EXPECT_EQ(end->payload, *c.body) << c.name;
    } else {
      ASSERT_EQ(end->type, kRstStreamFrame) << c.name;
      EXPECT_EQ(read_u32(end->payload), kProtocolError) << c.name;
    }
  }
  handlers.check_head = nullptr;
}

// The client never opens its flow-control window, so the server can send it only the first
// 64 KB: the rest of the event stream waits, until the session lets the stream go.
TEST_F(Http2ServerTest, AnEventStreamWhoseClientDoesNotReadIsResetAtItsBound) {
  constexpr std::size_t kStreamBound = 64 * 1024;
  // Far larger than the bound of a single stream, so it is that bound which gives way here and not
  // the shared budget. Its peak is read at the end.
  auto budget = std::make_shared<ByteBudget>(256 * 1024 * 1024);
  auto handler = std::make_shared<RememberingHandler>();
  StreamableHttpServerConfig config;
  config.session_limits.max_stream_backlog_bytes = kStreamBound;
  config.session_limits.shared = budget;
  const StreamableHttpService service(runtime.executor(), [handler] { return handler; }, config);
  handlers.serve = [service](HttpServerRequest request) { return service.handle(std::move(request)); };
  start();
  // The session is opened by calling the service directly; only the event stream has to go over
  // the raw connection.
  const auto opened = run_on(runtime, service.handle(mcp_post(initialize_request())));
  const std::string session(opened.headers.get(kMcpSessionIdHeader).value_or(""));
  ASSERT_FALSE(session.empty());
  // The server's end of the session just opened, used below to send notifications and to ask
  // whether they still have somewhere to go.
  const PeerHandle server = handler->take_newest();

  RawHttp2Client client(port);
  client.send(frame_bytes(kHeadersFrame, kEndStream | kEndHeaders, 1,
                          request_head("GET", "/mcp") + literal_field("accept", "text/event-stream") +
                              literal_field("mcp-session-id", session) +
                              literal_field("mcp-protocol-version", "2025-11-25")));
  // The response head shows that the event stream is attached. Before that, the server might not
  // yet count as reachable.
  ASSERT_TRUE(client.read_until([](const Frame& f) { return f.type == kHeadersFrame && f.stream == 1; }));
  ASSERT_TRUE(call_on(runtime, [&] { return server.is_reachable(); }));

  // Sends until the stream is given up, with 10,000 as a ceiling so that a missing bound fails the
  // test and does not run on forever.
  const int sent = log_while_reachable(runtime, server, 10'000);
  ASSERT_FALSE(call_on(runtime, [&] { return server.is_reachable(); }))
      << "the stream still takes events after " << sent << " notifications";
  // What is held may pass the bound by at most one batch of events.
  EXPECT_LE(budget->peak(), kStreamBound + kLogBatch * kLoggedEventBytes);
  const auto reset = client.read_until([](const Frame& f) { return f.type == kRstStreamFrame && f.stream == 1; });
  ASSERT_TRUE(reset);
  EXPECT_EQ(read_u32(reset->payload), kCancel);
  // END_STREAM on any frame would tell the client that the event stream had finished normally, and
  // it could not know that events were lost.
  EXPECT_TRUE(std::ranges::none_of(client.seen(), [](const Frame& f) { return f.stream == 1 && (f.flags & kEndStream); }))
      << "the stream was reset, not completed";
  // The connection outlives the stream.
  client.send(frame_bytes(kPingFrame, 0, 0, "12345678"));
  // PING is not subject to flow control, so it gets through although the client's window is used
  // up.
  EXPECT_TRUE(client.read_until(is_ping_ack));
}

}  // namespace
}  // namespace korvane
