/*
 * Builds the browser pages and their HTTP framing as plain strings: the failure page wraps a
 * message escaped one character at a time, and any finished page is then framed with a header that
 * states its exact length.
 */
#include "oauth/callback_pages.hpp"

namespace korvane {

std::string render_failure_page(std::string_view message) {
  std::string page = "<html><body><h3>Authorization failed</h3><p>";
  page.reserve(page.size() + message.size() + 64);
  for (const char c : message) {
    switch (c) {
      case '&': page += "&amp;"; break;
      case '<': page += "&lt;"; break;
      case '>': page += "&gt;"; break;
      default: page.push_back(c);
    }
  }
  page += "</p><p>Return to MCP Korvane and try again.</p></body></html>";
  return page;
}

std::string callback_response_text(std::string_view status, std::string_view body) {
  std::string text = "HTTP/1.1 ";
  text += status;
  text += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  // size() counts bytes, as Content-Length requires, so a UTF-8 dash in the body adds three.
  text += std::to_string(body.size());
  text += "\r\nConnection: close\r\n\r\n";
  text += body;
  return text;
}

}  // namespace korvane
