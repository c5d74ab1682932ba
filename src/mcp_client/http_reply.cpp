/*
 * Server text becomes parsed JSON or a worded error, a short status line, or a header value,
 * without any state kept between calls. The body of a refused request is trimmed, has its invalid
 * bytes replaced, is cut to the size limit and trimmed again, in that order.
 */
#include "mcp_client/http_reply.hpp"

#include "http/header_rules.hpp"
#include "mcp_client/client_service.hpp"
#include "records/json_text.hpp"

namespace korvane {

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The byte length a UTF-8 lead byte announces; 1 for a byte that cannot start a sequence.
std::size_t announced_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

std::string with_replacements(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const auto length = announced_length(static_cast<unsigned char>(bytes[at]));
    const auto piece = bytes.substr(at, length);
    // Near the end substr returns fewer bytes than announced, which the size test catches.
    if (piece.size() == length && is_valid_utf8(piece)) {
      out += piece;
      at += length;
    } else {
      out += kReplacementCharacter;
      // Moving one byte on lets a good character after a broken one survive: E2 82 41 becomes two
      // replacement characters and then A.
      ++at;
    }
  }
  return out;
}

// The longest start of valid UTF-8 `text` that fits in `limit` bytes without splitting a character.
std::string_view cut_between_characters(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // The text is longer than the limit, so text[end] exists. If a 3-byte character starts at 511
  // and the limit is 512, end steps back to 511 and the character is left out whole.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string_view trim_ascii_space(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") + 1 - first);
}

}  // namespace

std::expected<Json, std::string> read_reply_json(std::string_view text, const MessageLineLimits& limits) {
  auto parsed = parse_server_json(text, limits.max_depth);
  if (parsed) return std::move(*parsed);
  switch (parsed.error().kind) {
    case ServerJsonError::Kind::TooDeep:
      return std::unexpected("the server sent " + too_deep_text(limits.max_depth));
    case ServerJsonError::Kind::OutOfRange:
      return std::unexpected(std::string("the server sent a number that is out of range"));
    case ServerJsonError::Kind::NotJson:
      break;
  }
  return std::unexpected("the server sent a message that is not JSON: " + parsed.error().detail);
}

std::string http_status_text(int status, std::string_view body) {
  std::string text = "HTTP status " + std::to_string(status);
  // Replacing comes first so that the cut never leaves a character half shown.
  const auto shown = with_replacements(trim_ascii_space(body));
  if (!shown.empty()) {
    text += ": ";
    // The limit counts bytes after replacement: 200 invalid bytes grow to 600 and are cut to 510,
    // which is 170 whole characters. The cut can end in white space, hence the second trim.
    text += trim_ascii_space(cut_between_characters(shown, kStatusBodyLimit));
  }
  return text;
}

std::string protocol_version_header(const Json& initialize_result) {
  if (initialize_result.is_object()) {
    auto version = initialize_result.find("protocolVersion");
    if (version != initialize_result.end() && version->is_string()) {
      const auto& text = version->get_ref<const std::string&>();
      // The text comes from the server and goes into a request header, so one that fails the
      // header check gives way to the default.
      if (!text.empty() && is_valid_header_value(text)) return text;
    }
  }
  return kMcpProtocolVersion;
}

}  // namespace korvane
