/*
 * Checks which addresses is_web_url accepts, and that FakeUrlOpener records what it is asked to
 * open.
 */
#include <gtest/gtest.h>

#include "platform/url_opener.hpp"

namespace korvane {
namespace {

TEST(OAuthSignInUrlOpener, OnlyWebAddressesCountAsOpenable) {
  struct Case {
    std::string url;
    bool web;
  };
  const std::vector<Case> cases{{"https://auth.example/authorize?x=1", true},
                                {"HTTP://127.0.0.1:8080/", true},
                                {"file:///etc/passwd", false},
                                {"javascript:alert(1)", false},
                                {"ssh://host", false},
                                {"https://", false},
                                {"", false}};
  for (const auto& c : cases) EXPECT_EQ(is_web_url(c.url), c.web) << c.url;
}

TEST(OAuthSignInUrlOpener, TheFakeRemembersEveryAddressAndCanRefuse) {
  std::vector<std::string> observed;
  // The callback sees each address and the second argument is the refusal text; the address is
  // recorded although the open fails.
  FakeUrlOpener opener([&](const std::string& url) { observed.push_back(url); }, "no browser");
  auto opened = opener.open("https://auth.example/a");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "no browser");
  EXPECT_EQ(opener.opened(), std::vector<std::string>{"https://auth.example/a"});
  EXPECT_EQ(observed, opener.opened());
}

}  // namespace
}  // namespace korvane
