/*
 * Runs a table of targets through decide_navigation and checks whether each is loaded or refused.
 * The verdict depends on the kind of request as well as on the target, so each row carries both.
 */
#include "shell/navigation_policy.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvane {
namespace {

struct Case {
  NavigationKind kind;
  std::string target;
  NavigationVerdict verdict;
};

TEST(NavigationPolicy, LoadsThePageItsBlankFramesAndTheHtmlPreviewOnly) {
  using enum NavigationVerdict;
  const NavigationKind nav = NavigationKind::Navigation;
  const NavigationKind window = NavigationKind::NewWindow;
  const Case cases[] = {
      {nav, "korvane://localhost/", Load},
      {nav, "korvane://localhost/index.html", Load},
      {nav, "about:blank", Load},
      {nav, "about:srcdoc", Load},  // the sandboxed HTML preview frame
      {nav, "korvane://localhost", Refuse},
      {nav, "korvane://localhost.evil/", Refuse},
      {nav, "korvane://localhost@evil/", Refuse},
      {nav, "about:srcdoc#x", Refuse},
      {nav, "about:srcdocx", Refuse},
      {nav, "ABOUT:SRCDOC", Refuse},
      {nav, "about:blank?x", Refuse},
      {nav, "about:config", Refuse},
      {nav, "https://example.com/", Refuse},
      {nav, "file:///etc/passwd", Refuse},
      {nav, "data:text/html,<b>x</b>", Refuse},
      {nav, "javascript:alert(1)", Refuse},
      {nav, "", Refuse},
      {window, "about:srcdoc", Refuse},
      {window, "korvane://localhost/", Refuse},
      {window, "https://example.com/", Refuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_navigation(c.kind, c.target), c.verdict)
        << (c.kind == nav ? "navigation to " : "new window for ") << '"' << c.target << '"';
  }
}

}  // namespace
}  // namespace korvane
