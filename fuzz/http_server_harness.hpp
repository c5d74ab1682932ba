#pragma once
// The proxy's server side as the HTTP/1.1 and h2c targets drive it: one accepted connection
// served through the entry every accepted connection takes (the protocol sniff, then HTTP/1.1 on
// Beast or h2c on nghttp2), with hooks that reach each way of answering.
#include <string_view>

namespace korvane::fuzz {

// A client sends `client_bytes` and ends its sending side; the connection is served until it
// ends. Paths the hooks know: "/refuse" is refused on its head (the body stays unread),
// "/stream" gets a streamed body, any other an answer that echoes the body.
void serve_client_bytes(std::string_view client_bytes);

}  // namespace korvane::fuzz
