// The proxy's HTTP/1.1 request reader: the bytes a client sends on a connection (request heads,
// bodies by length or in chunks with trailers, pipelined requests, refused heads), served to the
// end through the entry of every accepted connection; and the fields as sent, read from the same
// bytes taken as a head.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.hpp"
#include "http_server_harness.hpp"
#include "http_server/http_request_head.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = korvane::fuzz::as_text(data, size);
  (void)korvane::headers_as_sent(bytes);
  korvane::fuzz::serve_client_bytes(bytes);
  return 0;
}
