/*
 * Tells upstream answers apart by the members they carry. is_result_of_kind tests an answer
 * against one expected kind and mostly looks at the member's JSON type too, while result_kind_name
 * goes by presence alone, through an ordered table, and supplies the name for the error text. The
 * two can therefore differ: {"tools": null} is named "ListToolsResult" but does not pass as
 * ListTools.
 */
#include "proxy/result_kind.hpp"

#include <array>
#include <utility>

#include "records/json_compact_writer.hpp"

namespace korvane {
namespace {

bool has_array(const Json& result, const char* member) {
  auto it = result.find(member);
  return it != result.end() && it->is_array();
}

bool has_object(const Json& result, const char* member) {
  auto it = result.find(member);
  return it != result.end() && it->is_object();
}

// The member that marks each named kind, in the order the kinds are told apart.
constexpr std::array<std::pair<const char*, std::string_view>, 10> kKindMarkers = {{
    {"tools", "ListToolsResult"},
    {"prompts", "ListPromptsResult"},
    {"resourceTemplates", "ListResourceTemplatesResult"},
    {"resources", "ListResourcesResult"},
    {"contents", "ReadResourceResult"},
    {"messages", "GetPromptResult"},
    {"completion", "CompleteResult"},
    {"content", "CallToolResult"},
    {"protocolVersion", "InitializeResult"},
    {"task", "CreateTaskResult"},
}};

}  // namespace

bool is_result_of_kind(const Json& result, ResultKind kind) {
  if (!result.is_object()) return false;
  switch (kind) {
    case ResultKind::ListTools: return has_array(result, "tools");
    case ResultKind::ListPrompts: return has_array(result, "prompts");
    case ResultKind::ListResources: return has_array(result, "resources");
    case ResultKind::ListResourceTemplates: return has_array(result, "resourceTemplates");
    // A structured-only answer is still a tool result.
    case ResultKind::CallTool: return has_array(result, "content") || result.contains("structuredContent");
    case ResultKind::GetPrompt: return has_array(result, "messages");
    case ResultKind::ReadResource: return has_array(result, "contents");
    case ResultKind::Complete: return has_object(result, "completion");
    case ResultKind::Empty: return true;
  }
  // Every enumerator returns inside the switch, so only a value outside the enumeration gets here.
  return false;
}

std::string_view result_kind_name(const Json& result) {
  if (!result.is_object()) return "Result";
  // The first marker present decides, so the table's order matters: an answer with both "content"
  // and "task" is named "CallToolResult".
  for (const auto& [member, name] : kKindMarkers) {
    if (result.contains(member)) return name;
  }
  return "EmptyResult";
}

// Works for an answer of whatever shape: an array gives "unexpected upstream response: Result "
// followed by the array.
std::string format_unexpected_response(const Json& result) {
  std::string text = "unexpected upstream response: ";
  text += result_kind_name(result);
  text += ' ';
  append_compact(text, result);
  return text;
}

}  // namespace korvane
