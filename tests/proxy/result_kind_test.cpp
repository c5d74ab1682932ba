/*
 * Checks two readings of an upstream JSON answer: whether it has the shape of a wanted result
 * kind, and which kind name an unexpected answer is given in the error text. Both go by the
 * members present.
 */
#include <gtest/gtest.h>

#include "proxy/result_kind.hpp"

namespace korvane {
namespace {

TEST(ProxyHandlerResultKinds, AnswersAreToldApartByTheirRequiredMember) {
  struct Case {
    Json answer;
    ResultKind kind;
    bool matches;
  };
  // The member must be there with the right type: tools as an array passes for ListTools, as an
  // object it does not. Empty accepts an object but not an array.
  const std::vector<Case> cases = {
      {{{"tools", Json::array()}}, ResultKind::ListTools, true},
      {{{"tools", Json::object()}}, ResultKind::ListTools, false},
      {{{"tools", Json::array()}}, ResultKind::CallTool, false},
      {{{"content", Json::array()}, {"isError", true}}, ResultKind::CallTool, true},
      {{{"structuredContent", {{"a", 1}}}}, ResultKind::CallTool, true},
      {{{"messages", Json::array()}}, ResultKind::GetPrompt, true},
      {{{"contents", Json::array()}}, ResultKind::ReadResource, true},
      {{{"completion", {{"values", Json::array()}}}}, ResultKind::Complete, true},
      {Json::object(), ResultKind::Empty, true},
      {Json::array(), ResultKind::Empty, false},
      {Json("text"), ResultKind::ListResources, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_result_of_kind(c.answer, c.kind), c.matches) << c.answer.dump();
}

TEST(ProxyHandlerResultKinds, UnexpectedToolAnswersNameTheirKind) {
  EXPECT_EQ(format_unexpected_response(Json{{"tools", Json::array()}}),
            "unexpected upstream response: ListToolsResult {\"tools\":[]}");
  EXPECT_EQ(result_kind_name(Json::object()), "EmptyResult");
  EXPECT_EQ(result_kind_name(Json{{"resourceTemplates", Json::array()}}), "ListResourceTemplatesResult");
  // A value that is not an object gets the bare fallback name.
  EXPECT_EQ(result_kind_name(Json(3)), "Result");
}

}  // namespace
}  // namespace korvane
