/*
 * Splits http and https URLs into parts and builds other URLs and form bodies from them. Parsing
 * settles the spelling once: scheme and host in small letters, the port as a plain number or
 * dropped when it is the default, the path and query kept as given. The well-known builders all
 * start from origin(), so URLs that differ only in those details lead to the same locations.
 */
#include "oauth/oauth_url.hpp"

#include <charconv>

namespace korvane {

namespace {

// Changes ASCII letters only and does not depend on the locale, as std::tolower would; other bytes
// pass through.
char to_small(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string small_letters(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = to_small(c);
  return out;
}

// Splits "host[:port]" (the host may be a bracketed IPv6 literal) and drops a default port.
std::expected<std::string, std::string> canonical_authority(std::string_view authority, std::string_view scheme) {
  std::string userinfo;
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    userinfo = std::string(authority.substr(0, at + 1));
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  // An IPv6 literal has colons of its own, so the bracket is looked for before any port:
  // "[::1]:8080" gives the host "[::1]" and the port "8080".
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(std::string("invalid IPv6 address"));
    host = authority.substr(0, close + 1);
    auto rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::unexpected(std::string("invalid port number"));
      port = rest.substr(1);
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::unexpected(std::string("empty host"));
  std::string out = userinfo + small_letters(host);
  // An empty port, as in "host:", counts as none, and the colon is dropped.
  if (!port.empty()) {
    unsigned value = 0;
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The whole text must be digits, so "80x" fails, and a number too large for the type is
    // reported through the error. Writing the value back drops leading zeros: "08080" comes out as
    // ":8080".
    if (error != std::errc() || end != port.data() + port.size() || value > 65535) {
      return std::unexpected(std::string("invalid port number"));
    }
    const bool default_port = (scheme == "http" && value == 80) || (scheme == "https" && value == 443);
    if (!default_port) out += ":" + std::to_string(value);
  }
  return out;
}

// Drops all trailing slashes, so "/mcp//" becomes "/mcp" and "/" becomes empty; the builders can
// then append a part that starts with a slash without doubling it.
std::string path_without_trailing_slash(const OAuthUrl& url) {
  std::string path = url.path;
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string OAuthUrl::origin() const { return scheme + "://" + authority; }

std::string OAuthUrl::text() const {
  std::string out = origin() + path;
  // The flag, not the text, decides, so a URL that ends in a bare "?" keeps it.
  if (has_query) out += "?" + query;
  return out;
}

std::expected<OAuthUrl, std::string> parse_oauth_url(std::string_view text) {
  // The bytes are read as unsigned; with a signed char, those from 0x80 up would be negative and
  // be refused as control characters.
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return std::unexpected(std::string("invalid character in URL"));
  }
  auto separator = text.find("://");
  if (separator == std::string_view::npos || separator == 0) {
    return std::unexpected(std::string("relative URL without a base"));
  }
  OAuthUrl url;
  url.scheme = small_letters(text.substr(0, separator));
  if (url.scheme != "http" && url.scheme != "https") {
    return std::unexpected("unsupported URL scheme " + url.scheme + " (http or https expected)");
  }
  auto rest = text.substr(separator + 3);
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  const auto authority_end = rest.find_first_of("/?");
  auto authority = canonical_authority(rest.substr(0, authority_end), url.scheme);
  if (!authority) return std::unexpected(std::move(authority.error()));
  url.authority = std::move(*authority);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  auto question = rest.find('?');
  url.path = std::string(rest.substr(0, question));
  if (url.path.empty()) url.path = "/";
  if (question != std::string_view::npos) {
    url.has_query = true;
    url.query = std::string(rest.substr(question + 1));
  }
  return url;
}

std::string well_known_inserted(const OAuthUrl& base, std::string_view name, bool keep_query) {
  std::string out = base.origin() + "/.well-known/" + std::string(name) + path_without_trailing_slash(base);
  if (keep_query && base.has_query) out += "?" + base.query;
  return out;
}

std::string well_known_root(const OAuthUrl& base, std::string_view name) {
  return base.origin() + "/.well-known/" + std::string(name);
}

std::string well_known_appended(const OAuthUrl& base, std::string_view name) {
  return base.origin() + path_without_trailing_slash(base) + "/.well-known/" + std::string(name);
}

// Works byte by byte, so a UTF-8 character becomes several escapes. A blank becomes "%20", not
// "+", and "/" (0x2F) splits into 2 and 15, giving "%2F".
std::string form_encode_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // Each pair adds at least its "=", so the text is empty only before the first one. Order and
    // repeated names are kept.
    if (!out.empty()) out += '&';
    out += form_encode_component(name);
    out += '=';
    out += form_encode_component(value);
  }
  return out;
}

}  // namespace korvane
