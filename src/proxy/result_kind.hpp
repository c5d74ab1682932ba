#pragma once
// The kinds of result an upstream server may answer a forwarded request with: whether an answer
// is of the kind the request expects, and the name MCP gives the kind of any answer.
#include <string>
#include <string_view>

#include "records/json_types.hpp"

namespace korvane {

enum class ResultKind {
  ListTools,
  ListPrompts,
  ListResources,
  ListResourceTemplates,
  CallTool,
  GetPrompt,
  ReadResource,
  Complete,
  Empty,
};

// An answer is of a kind when it is an object holding that kind's required member with the
// right type; any object counts as the empty result.
bool is_result_of_kind(const Json& result, ResultKind kind);

// "ListToolsResult", "CallToolResult", ... as MCP names the kind the answer looks like;
// "EmptyResult" for an object without members of any kind, "Result" for anything else.
std::string_view result_kind_name(const Json& result);

// "unexpected upstream response: {kind} {answer}" for a tool call answered with another kind.
std::string format_unexpected_response(const Json& result);

}  // namespace korvane
