#include "commands/connect_hint.hpp"

#include <array>
#include <optional>
#include <string_view>

#include "mcp_client/stderr_tail.hpp"

namespace korvane {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A marker that ends in a number must not run on into more digits: "(os error 2)" carries its
// own closing bracket, and a status is one word, so "HTTP status 4010" is not a 401.
bool contains_status_401(std::string_view text) {
  static constexpr std::array<std::string_view, 2> kForms = {"status 401", "401 Unauthorized"};
  for (auto form : kForms) {
    for (auto at = text.find(form); at != std::string_view::npos; at = text.find(form, at + 1)) {
      const auto end = at + form.size();
      const bool digit_before = at > 0 && is_digit(text[at - 1]) && form.front() == '4';
      const bool digit_after = end < text.size() && is_digit(text[end]);
      if (!digit_before && !digit_after) return true;
    }
  }
  return false;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> markers) {
  for (auto marker : markers) {
    if (text.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

std::optional<std::string_view> hint_for(std::string_view text) {
  if (contains_any(text, {"Auth required"}) || contains_status_401(text)) return kAuthHint;
  if (contains_any(text, {"timed out"})) return std::nullopt;
  if (contains_any(text, {"Connection refused", "dns error", "error trying to connect"})) return kUnreachableHint;
  // The last marker is how the connection side words a program that no PATH folder holds.
  if (contains_any(text, {"No such file or directory", "(os error 2)",
                          "was not found. Make sure it's installed and available on your PATH."})) {
    return kCommandNotFoundHint;
  }
  return std::nullopt;
}

}  // namespace

std::string hint_connect_error(const std::string& text) {
  // What a child server printed is no cause of ours: its "No such file or directory" about a
  // config file of its own must not read as a missing command.
  auto hint = hint_for(without_server_stderr(text));
  if (!hint) return text;
  return std::string(*hint) + "\n\ndetails: " + text;
}

}  // namespace korvane
