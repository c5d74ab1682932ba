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
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include "mcp/byte_budget.hpp"
#include "mcp/command_resolve.hpp"
#include "mcp/http2_server_connection.hpp"
#include "mcp/http_server_test_support.hpp"
#include "mcp/mcp_test_support.hpp"
#include "runtime/cancellation_token.hpp"

extern char** environ;

namespace korvane {
namespace {

using namespace korvane::test;
using asio::ip::tcp;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

struct CurlRun {
  int exit_code = -1;
  std::string out;
};

// curl with HTTP/2 prior knowledge, no configuration file and no proxy; standard output is
// captured, errors go to the test's own output.
CurlRun run_curl(std::vector<std::string> args, const std::optional<std::filesystem::path>& input = std::nullopt) {
  args.insert(args.begin(), {resolve_command("curl", std::nullopt), "-q", "-sS", "--noproxy", "*",
                             "--http2-prior-knowledge"});
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  if (input) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input->c_str(), O_RDONLY, 0);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  CurlRun run;
  char buffer[4096];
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

CurlResponse parse_curl_response(const std::string& out) {
  CurlResponse response;
  const auto head_end = out.find("\r\n\r\n");
  if (head_end == std::string::npos) return response;
  std::istringstream head(out.substr(0, head_end));
  std::string line;
  std::getline(head, line);
  response.status_line = line.substr(0, line.find_last_not_of(" \r") + 1);
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    if (colon != std::string::npos) response.headers.add(line.substr(0, colon), line.substr(colon + 2));
  }
  response.body = out.substr(head_end + 4);
  return response;
}

std::filesystem::path temp_file(const std::string& name, const std::string& content) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("korvane-h2-" + std::to_string(::getpid()) + "-" + name);
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

// A streamed body that hands out its pieces one by one after a short pause and then ends, or
// stays open with nothing more to say (an idle event stream); it says when the server dropped it.
class PausedPieces : public ResponseBodyStream {
 public:
  PausedPieces(std::vector<std::string> pieces, std::shared_ptr<std::atomic<bool>> released, bool stays_open = false)
      : pieces_(std::move(pieces)), released_(std::move(released)), stays_open_(stays_open) {}
  ~PausedPieces() override { released_->store(true); }

  asio::awaitable<std::optional<std::string>> next() override {
    co_await sleep_for(next_ < pieces_.size() || !stays_open_ ? 2ms : std::chrono::hours(24));
    if (next_ == pieces_.size()) co_return std::nullopt;
    co_return pieces_[next_++];
  }

 private:
  std::vector<std::string> pieces_;
  std::size_t next_ = 0;
  std::shared_ptr<std::atomic<bool>> released_;
  bool stays_open_;
};

bool becomes_true(const std::atomic<bool>& flag) {
  for (int i = 0; i < 2500 && !flag.load(); ++i) std::this_thread::sleep_for(2ms);
  return flag.load();
}

// A loopback listener whose connections are served as HTTP/2 after the first `sniff_bytes`
// bytes were read, the way a protocol sniff leaves them.
class Http2ServerTest : public ::testing::Test {
 protected:
  Http2ServerTest() {
    handlers.serve = [this](HttpServerRequest request) { return echo(std::move(request)); };
  }
  ~Http2ServerTest() override { shutdown.cancel(); }

  void start() {
    tcp::acceptor acceptor(runtime.executor(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port = acceptor.local_endpoint().port();
    asio::co_spawn(runtime.executor(), accept_loop(std::move(acceptor), shutdown), asio::detached);
  }

  std::string url(const std::string& target) const { return "http://127.0.0.1:" + std::to_string(port) + target; }

  asio::awaitable<void> accept_loop(tcp::acceptor acceptor, CancellationToken stop) {
    using namespace asio::experimental::awaitable_operators;
    for (;;) {
      auto outcome = co_await (acceptor.async_accept(kNoThrow) || stop.cancelled());
      if (outcome.index() == 1) break;
      auto [error, socket] = std::move(std::get<0>(outcome));
      if (error) break;
      ++connections;
      asio::co_spawn(asio::make_strand(runtime.executor()), serve_sniffed(std::move(socket), stop), asio::detached);
    }
  }

  asio::awaitable<void> serve_sniffed(tcp::socket socket, CancellationToken stop) {
    using namespace asio::experimental::awaitable_operators;
    std::string preread(sniff_bytes, '\0');
    auto [error, count] = co_await asio::async_read(socket, asio::buffer(preread), kNoThrow);
    if (error || !kHttp2Preface.starts_with(preread)) co_return;
    co_await (serve_http2_connection(std::move(socket), handlers, limits, std::move(preread)) || stop.cancelled());
  }

  // Answers with what it was asked, in headers HTTP/2 must pass on (lower-cased) or drop.
  asio::awaitable<HttpServerResponse> echo(HttpServerRequest request) {
    {
      std::lock_guard lock(mutex);
      served.push_back(request);
    }
    HttpServerResponse response;
    response.status = 201;
    response.headers.add("Content-Type", "text/plain");
    response.headers.add("X-Answer", "yes");
    response.headers.add("Connection", "keep-alive");
    response.body = request.method + " " + request.target + " " + request.body;
    co_return response;
  }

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
  Runtime runtime{4};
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
  for (const auto& request : requests) {
    EXPECT_EQ(request.headers.get("host"), authority) << request.method;
    EXPECT_EQ(request.headers_as_sent.get("host"), authority) << request.method;
  }
  EXPECT_EQ(requests[1].body, "hello=world");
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
  EXPECT_EQ(response.body.size(), whole.size());
  EXPECT_TRUE(response.body == whole);
  EXPECT_TRUE(becomes_true(*released));
}

TEST_F(Http2ServerTest, HeadCheckRefusesBeforeTheHookAndTheBody) {
  handlers.check_head = [](const HttpServerRequest& head) -> std::optional<HttpServerResponse> {
    if (head.headers.contains("authorization")) return std::nullopt;
    auto refusal = make_text_response(401, "text/plain", "Unauthorized");
    refusal.headers.add("WWW-Authenticate", "Bearer");
    return refusal;
  };
  start();
  // Larger than the client may send before the server's first window update.
  const auto body = temp_file("refused-body", std::string(256 * 1024, 'b'));
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    const char* status_line;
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
    EXPECT_EQ(response.status_line, c.status_line) << c.name << ", curl exit " << run.exit_code;
    EXPECT_EQ(served_requests().size(), c.served) << c.name;
    if (c.served == 0) {
      EXPECT_EQ(response.body, "Unauthorized");
      EXPECT_EQ(response.headers.get("www-authenticate"), "Bearer");
    }
  }
  EXPECT_EQ(served_requests().at(0).body.size(), 256u * 1024u);
  std::filesystem::remove(body);
}

TEST_F(Http2ServerTest, BodyOverTheLimitIsAnswered413) {
  limits.body_limit = 1024;
  start();
  const auto at_limit = temp_file("at-limit", std::string(1024, 'a'));
  const auto over_limit = temp_file("over-limit", std::string(4096, 'o'));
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
  const auto requests = served_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body.size(), 1024u);
  std::filesystem::remove(at_limit);
  std::filesystem::remove(over_limit);
}

TEST_F(Http2ServerTest, HeaderValuesReachTheHookExactlyAsSent) {
  start();
  const CurlRun run = run_curl({"-H", "X-Spaced: two  spaces\tand a tab", "-H", "X-Case: MiXeD", "-H",
                                "Mcp-Session-Id: abc ", url("/mcp")});
  ASSERT_EQ(run.exit_code, 0);
  const auto requests = served_requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& sent = requests[0].headers_as_sent;
  EXPECT_EQ(sent.get("x-spaced"), "two  spaces\tand a tab");
  EXPECT_EQ(sent.get("x-case"), "MiXeD");
  EXPECT_EQ(sent.get("mcp-session-id"), "abc ");
  EXPECT_EQ(requests[0].headers.get("mcp-session-id"), "abc");
}

// Frames as they come off the wire: 24-bit length, type, flags, 31-bit stream.
struct Frame {
  std::uint8_t type = 0;
  std::uint8_t flags = 0;
  std::uint32_t stream = 0;
  std::string payload;
};

constexpr std::uint8_t kDataFrame = 0x0;
constexpr std::uint8_t kHeadersFrame = 0x1;
constexpr std::uint8_t kRstStreamFrame = 0x3;
constexpr std::uint8_t kSettingsFrame = 0x4;
constexpr std::uint8_t kPingFrame = 0x6;
constexpr std::uint8_t kGoawayFrame = 0x7;
constexpr std::uint8_t kEndStream = 0x1;
constexpr std::uint8_t kAck = 0x1;
constexpr std::uint8_t kEndHeaders = 0x4;
constexpr std::uint32_t kNoError = 0x0;
constexpr std::uint32_t kProtocolError = 0x1;
constexpr std::uint32_t kCancel = 0x8;

std::string u32(std::uint32_t value) {
  std::string bytes;
  for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(value >> shift);
  return bytes;
}

std::uint32_t read_u32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes[i]);
  return value;
}

std::string frame_bytes(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload) {
  std::string bytes = u32(static_cast<std::uint32_t>(payload.size())).substr(1);
  bytes += static_cast<char>(type);
  bytes += static_cast<char>(flags);
  bytes += u32(stream);
  bytes += payload;
  return bytes;
}

// A request head in HPACK without the dynamic table: :method and :scheme from the static
// table, :path and :authority as literals with an indexed name.
std::string request_head(std::string_view method, std::string_view path) {
  std::string block;
  block += method == "POST" ? '\x83' : '\x82';
  block += '\x86';
  block += '\x04';
  block += static_cast<char>(path.size());
  block += path;
  const std::string_view authority = "127.0.0.1";
  block += '\x01';
  block += static_cast<char>(authority.size());
  block += authority;
  return block;
}

// A client driven frame by frame that keeps every frame the server sent.
class RawHttp2Client {
 public:
  explicit RawHttp2Client(int port) : socket_(io_) {
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    const timeval guard{10, 0};  // a server that stays silent fails the read instead of hanging the run
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    send(std::string(kHttp2Preface) + frame_bytes(kSettingsFrame, 0, 0, ""));
  }

  void send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }
  void close() { socket_.close(); }

  // The first frame from here on that matches; none when the connection ended or went silent.
  std::optional<Frame> read_until(const std::function<bool(const Frame&)>& wanted) {
    for (;;) {
      while (auto frame = take_frame()) {
        if (wanted(*frame)) return frame;
      }
      if (!read_more()) return std::nullopt;
    }
  }

  // True when the server ended the connection.
  bool read_until_closed() {
    while (read_more()) {
      while (take_frame()) {
      }
    }
    return last_error_ == asio::error::eof;
  }

  const std::vector<Frame>& seen() const { return seen_; }

 private:
  std::optional<Frame> take_frame() {
    if (buffer_.size() < 9) return std::nullopt;
    const std::uint32_t length = read_u32(std::string(1, '\0') + buffer_.substr(0, 3));
    if (buffer_.size() < 9 + length) return std::nullopt;
    Frame frame{static_cast<std::uint8_t>(buffer_[3]), static_cast<std::uint8_t>(buffer_[4]),
                read_u32(buffer_.substr(5, 4)) & 0x7fffffff, buffer_.substr(9, length)};
    buffer_.erase(0, 9 + length);
    seen_.push_back(frame);
    return frame;
  }

  // Plain recv: Asio's blocking read would wait out the receive guard instead of failing.
  bool read_more() {
    char bytes[16384];
    const ssize_t count = ::recv(socket_.native_handle(), bytes, sizeof bytes, 0);
    if (count > 0) {
      buffer_.append(bytes, static_cast<std::size_t>(count));
      return true;
    }
    last_error_ = count == 0 ? boost::system::error_code(asio::error::eof)
                             : boost::system::error_code(errno, boost::system::system_category());
    return false;
  }

  asio::io_context io_;
  tcp::socket socket_;
  std::string buffer_;
  std::vector<Frame> seen_;
  boost::system::error_code last_error_;
};

bool is_ping_ack(const Frame& frame) { return frame.type == kPingFrame && (frame.flags & kAck); }

// By hand: curl 7.88, command line and library alike, cannot run several streams on one
// prior-knowledge connection.
TEST_F(Http2ServerTest, SeveralRequestsShareOneConnection) {
  constexpr int kRequests = 6;
  sniff_bytes = kHttp2Preface.size();
  // No answer before every request has arrived: they can only all be answered side by side.
  auto arrived = std::make_shared<std::atomic<int>>(0);
  handlers.serve = [arrived](HttpServerRequest request) -> asio::awaitable<HttpServerResponse> {
    ++*arrived;
    for (int i = 0; i < 5000 && arrived->load() < kRequests; ++i) co_await sleep_for(2ms);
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
  while (answers.size() < kRequests) {
    const auto last = client.read_until([](const Frame& f) { return f.type == kDataFrame && (f.flags & kEndStream); });
    ASSERT_TRUE(last) << answers.size() << " answers";
    answers[last->stream] = last->payload;  // each body fits one frame
  }
  for (int i = 0; i < kRequests; ++i) EXPECT_EQ(answers[1 + 2 * i], "answer /r" + std::to_string(i));
  EXPECT_EQ(connections.load(), 1);
}

TEST_F(Http2ServerTest, ClientGoneDropsTheStreamedBody) {
  std::mutex releases_mutex;
  std::vector<std::shared_ptr<std::atomic<bool>>> releases;
  handlers.serve = [&](HttpServerRequest) -> asio::awaitable<HttpServerResponse> {
    auto released = std::make_shared<std::atomic<bool>>(false);
    {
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
      released = releases.back();
    }
    EXPECT_TRUE(becomes_true(*released)) << c.name;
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
  ASSERT_TRUE(becomes_true(started));
  shutdown.cancel();
  EXPECT_TRUE(client.read_until_closed());
  EXPECT_TRUE(becomes_true(cancelled));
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
  client.send(frame_bytes(kHeadersFrame, kEndHeaders, 1, request_head("POST", "/mcp")) +
              frame_bytes(kDataFrame, 0, 1, piece) + frame_bytes(kDataFrame, 0, 1, piece));
  const auto reset = client.read_until([](const Frame& f) { return f.type == kRstStreamFrame && f.stream == 1; });
  ASSERT_TRUE(reset);
  EXPECT_EQ(read_u32(reset->payload), kNoError);
  // The whole answer went out before the reset.
  const auto& seen = client.seen();
  const auto answer = std::ranges::find_if(seen, [](const Frame& f) { return f.type == kDataFrame && f.stream == 1; });
  ASSERT_NE(answer, seen.end());
  EXPECT_EQ(answer->payload, "Unauthorized");
  EXPECT_TRUE(answer->flags & kEndStream);
  client.send(frame_bytes(kPingFrame, 0, 0, "abcdefgh"));
  EXPECT_TRUE(client.read_until(is_ping_ack));
  EXPECT_TRUE(served_requests().empty());
}

TEST_F(Http2ServerTest, ConnectionEndsWithGoawayAfterAProtocolErrorOrWhenIdle) {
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
    EXPECT_EQ(frames.front().type, kSettingsFrame) << c.name;
    const auto goaway = std::ranges::find(frames, kGoawayFrame, &Frame::type);
    ASSERT_NE(goaway, frames.end()) << c.name;
    ASSERT_GE(goaway->payload.size(), 8u) << c.name;
    EXPECT_EQ(read_u32(goaway->payload.substr(4)), c.goaway_error) << c.name;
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

// The client never opens its flow-control window, so the server can send it only the first
// 64 KB: the rest of the event stream waits, until the session lets the stream go.
TEST_F(Http2ServerTest, AnEventStreamWhoseClientDoesNotReadIsResetAtItsBound) {
  constexpr std::size_t kStreamBound = 64 * 1024;
  auto budget = std::make_shared<ByteBudget>(256 * 1024 * 1024);
  auto handler = std::make_shared<RememberingHandler>();
  StreamableHttpServerConfig config;
  config.session_limits.max_stream_backlog_bytes = kStreamBound;
  config.session_limits.shared = budget;
  const StreamableHttpService service(runtime.executor(), [handler] { return handler; }, config);
  handlers.serve = [service](HttpServerRequest request) { return service.handle(std::move(request)); };
  start();
  const auto opened = run_on(runtime, service.handle(mcp_post(initialize_request())));
  const std::string session(opened.headers.get(kMcpSessionIdHeader).value_or(""));
  ASSERT_FALSE(session.empty());
  const PeerHandle server = handler->newest();

  RawHttp2Client client(port);
  client.send(frame_bytes(kHeadersFrame, kEndStream | kEndHeaders, 1,
                          request_head("GET", "/mcp") + literal_field("accept", "text/event-stream") +
                              literal_field("mcp-session-id", session) +
                              literal_field("mcp-protocol-version", "2025-11-25")));
  ASSERT_TRUE(client.read_until([](const Frame& f) { return f.type == kHeadersFrame && f.stream == 1; }));
  ASSERT_TRUE(server.is_reachable());

  const int sent = log_while_reachable(runtime, server, 10'000);
  ASSERT_FALSE(server.is_reachable()) << "the stream still takes events after " << sent << " notifications";
  EXPECT_LE(budget->peak(), kStreamBound + kLogBatch * kLoggedEventBytes);
  const auto reset = client.read_until([](const Frame& f) { return f.type == kRstStreamFrame && f.stream == 1; });
  ASSERT_TRUE(reset);
  EXPECT_EQ(read_u32(reset->payload), kCancel);
  EXPECT_TRUE(std::ranges::none_of(client.seen(), [](const Frame& f) { return f.stream == 1 && (f.flags & kEndStream); }))
      << "the stream was reset, not completed";
  // The connection outlives the stream.
  client.send(frame_bytes(kPingFrame, 0, 0, "12345678"));
  EXPECT_TRUE(client.read_until(is_ping_ack));
}

}  // namespace
}  // namespace korvane
