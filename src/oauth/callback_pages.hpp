#pragma once
// The pages the loopback listener shows in the browser at the end of a sign-in, and the one
// HTTP/1.1 response each is sent in.
#include <string>
#include <string_view>

namespace korvane {

inline constexpr std::string_view kCallbackStatusOk = "200 OK";
inline constexpr std::string_view kCallbackStatusBadRequest = "400 Bad Request";
inline constexpr std::string_view kCallbackStatusNotFound = "404 Not Found";

inline constexpr std::string_view kCallbackNotFoundPage = "<html><body><h3>Not found</h3></body></html>";
inline constexpr std::string_view kCallbackSuccessPage =
    "<html><body><h3>Authorized &mdash; you can return to MCP Korvane.</h3>"
    "<p>This window can be closed.</p></body></html>";

// The failure page with `message` escaped for HTML text ("&", "<" and ">"; the message may come
// from the authorization server's redirect).
std::string render_failure_page(std::string_view message);

// The complete response: status line, content type, length in bytes, "Connection: close", body.
std::string callback_response_text(std::string_view status, std::string_view body);

}  // namespace korvane
