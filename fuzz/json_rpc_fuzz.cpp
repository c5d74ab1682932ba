// JSON-RPC message classification: a server's JSON text read within the depth limit and sorted
// into its shape; and the scan that finds a member of an object text without parsing it (how an
// unreadable answer is still matched to its request), checked against the parsed value.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.hpp"
#include "jsonrpc/json_rpc.hpp"
#include "jsonrpc/message_lines.hpp"
#include "records/json_scan.hpp"
#include "records/json_surrogates.hpp"

namespace korvane::fuzz {
namespace {

constexpr std::string_view kKeys[] = {"jsonrpc", "id", "method", "params", "result", "error"};

// What the scan finds in a text the library reads as an object must be what the library read.
void check_scan(std::string_view text, const Json& value) {
  for (const auto key : kKeys) {
    const auto found = find_top_level_member(text, key);
    const auto member = value.find(key);
    if (member == value.end()) {
      check(!found, "the scan finds a member the object does not have");
      continue;
    }
    check(found.has_value(), "the scan misses a member of the object");
    std::string mended;
    const auto found_value = Json::parse(without_lone_surrogates(*found, mended), nullptr, false);
    check(found_value == *member, "the scan finds another value than the library reads");
    const auto read = read_top_level_member(text, key);
    check(read && *read == *member, "the member read from the text is not the library's");
  }
}

void check_shape(const Json& value) {
  std::string why_copy;
  std::string why_moved;
  const auto copied = read_json_rpc_message(value, &why_copy);
  const auto moved = read_json_rpc_message(Json(value), &why_moved);
  check(copied.has_value() == moved.has_value() && why_copy == why_moved, "the two readers disagree");
  if (copied) check(copied->index() == moved->index(), "the two readers sort a message apart");
}

void check_unreadable_answer(std::string_view text, const std::expected<Json, ServerJsonError>& parsed) {
  const auto answer = unreadable_answer(text, "fuzz");
  if (!answer) return;
  const auto shape = read_json_rpc_message(*answer);
  check(shape && std::holds_alternative<JsonRpcErrorResponse>(*shape), "an unreadable answer is no error answer");
  const auto& error = std::get<JsonRpcErrorResponse>(*shape);
  check(error.error.code == kJsonRpcParseError, "an unreadable answer has another code");
  if (parsed && parsed->is_object() && parsed->contains("id")) {
    check(error.id == parsed->at("id"), "an unreadable answer names another request");
  }
}

}  // namespace
}  // namespace korvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane;
  using namespace korvane::fuzz;
  const auto text = as_text(data, size);
  const auto parsed = parse_server_json(text);
  // A byte order mark is read by the library, not by the scan, which starts at the first brace.
  if (parsed && parsed->is_object() && !text.starts_with("\xEF\xBB\xBF")) check_scan(text, *parsed);
  if (parsed) check_shape(*parsed);
  check_unreadable_answer(text, parsed);
  return 0;
}
