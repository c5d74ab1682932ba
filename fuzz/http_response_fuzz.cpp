// The HTTP client's response readers: the input is a server's whole answer (status line, fields,
// a body by length, in chunks with trailers, or until the close; interim answers before it),
// read by the client through curl from a loopback server (curl's framing, the head parser and
// its bounds in curl's header callback, back-pressure); and the same bytes as header lines fed
// to the head parser alone.
#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/asio/this_coro.hpp>

#include "fuzz_input.hpp"
#include "http/http_client.hpp"
#include "http/response_head_parser.hpp"
#include "loopback.hpp"

namespace korvane::fuzz {
namespace {

namespace asio = boost::asio;

void parse_head_lines(std::string_view answer) {
  ResponseHeadParser parser;
  while (!answer.empty()) {
    const auto end = answer.find('\n');
    const auto line = answer.substr(0, end == std::string_view::npos ? answer.size() : end + 1);
    answer.remove_prefix(line.size());
    if (parser.take_line(line)) check(parser.complete(), "a finished head does not say it is complete");
    if (line.size() > ResponseHeadParser::kFieldLimit + 2) {
      check(parser.refusal().has_value(), "a line past the field bound is not refused");
    }
  }
}

asio::awaitable<void> read_whole_answer(std::uint16_t port) {
  HttpClient client(co_await asio::this_coro::executor);
  HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/answer";
  request.options.max_body_bytes = 16 * 1024;
  request.options.buffer_limit = 512;  // the reader falls behind, and the transfer waits for it
  auto response = co_await client.send(std::move(request));
  if (!response) co_return;
  for (;;) {
    auto chunk = co_await response->next_chunk();
    if (!chunk || !*chunk) break;
  }
}

}  // namespace
}  // namespace korvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto answer = korvane::fuzz::as_text(data, size);
  korvane::fuzz::parse_head_lines(answer);
  korvane::fuzz::run_client_against(answer, korvane::fuzz::read_whole_answer);
  return 0;
}
