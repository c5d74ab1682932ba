/*
 * Compares only the ends of the text with the exact spellings of the id, so nothing is parsed.
 */
#include "mcp/answer_text.hpp"

#include <string>

namespace korvane {

bool text_answers_request(std::string_view text, std::int64_t id) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  const std::string number = std::to_string(id);
  // The brace, like the commas below, ends the number: 5 must not match 51.
  const std::string last = ",\"id\":" + number + "}";
  if (text.ends_with(last)) return true;
  const std::string first = "{\"id\":" + number + ",";
  const std::string after_version = "{\"jsonrpc\":\"2.0\",\"id\":" + number + ",";
  return text.starts_with(first) || text.starts_with(after_version);
}

}  // namespace korvane
