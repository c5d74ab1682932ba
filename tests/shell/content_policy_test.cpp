/*
 * Pins the configuration built into the program: the content policy as a table of directives, the
 * header text served from it, and the identity, window and updater settings. The policy goes from
 * default_content_policy through served_content_policy, which joins the directives and puts the
 * script hashes in. Expected values are written out in full, so a deliberate change of a setting
 * has to be made here too.
 */
#include <gtest/gtest.h>

#include "config/app_config.hpp"
#include "records/product.hpp"

namespace korvane {
namespace {

TEST(ShellContentPolicy, EightDirectivesWithTheirSources) {
  const ContentPolicy expected{
      {"connect-src", "'self' ipc: korvane://localhost"},
      {"default-src", "'self'"},
      {"font-src", "'self' data:"},
      {"frame-src", "'self'"},
      {"img-src", "'self' data: blob:"},
      {"media-src", "'self' data: blob:"},
      {"script-src", "'self'"},
      {"style-src", "'self' 'unsafe-inline'"},
  };
  // The whole table is compared, so an extra directive fails as surely as a missing or altered
  // one.
  EXPECT_EQ(default_content_policy(), expected);
}

TEST(ShellContentPolicy, ServedTextAddsTheHashSourcesToScriptSrcOnly) {
  // Placeholders already in the quoted form of a policy source; they are expected in the text
  // unchanged and in this order, after 'self'.
  const std::string_view hashes[] = {"'sha256-AAA='", "'sha256-BBB='"};
  EXPECT_EQ(served_content_policy(default_content_policy(), hashes),
            "connect-src 'self' ipc: korvane://localhost; default-src 'self'; font-src 'self' data:; "
            "frame-src 'self'; img-src 'self' data: blob:; media-src 'self' data: blob:; "
            "script-src 'self' 'sha256-AAA=' 'sha256-BBB='; style-src 'self' 'unsafe-inline'");
  // With no hashes and a single directive the text has neither a trailing space nor a semicolon.
  EXPECT_EQ(served_content_policy({{"script-src", "'self'"}}, {}), "script-src 'self'");
}

TEST(ShellAppConfig, IdentityWindowAndUpdater) {
  // An empty table is enough, as none of the values checked below comes from an asset.
  const AssetTable empty{};
  const AppConfig config = build_app_config(empty);
  EXPECT_EQ(config.identity.product_name, "MCP Korvane");
  EXPECT_EQ(config.identity.executable_name, "MCP-Korvane");
  EXPECT_EQ(config.identity.version, kProductVersion);
  EXPECT_EQ(config.identity.identifier, "com.rovuverazo.app");
  EXPECT_EQ(config.identity.description, "MCP Korvane \u2014 inspect and exercise MCP servers");
  EXPECT_EQ(config.window.label, "main");
  EXPECT_EQ(config.window.title, "MCP Korvane");
  EXPECT_EQ(config.window.page, "/index.html");
  EXPECT_EQ(std::pair(config.window.width, config.window.height), std::pair(1280, 800));
  EXPECT_EQ(std::pair(config.window.min_width, config.window.min_height), std::pair(980, 640));
  EXPECT_TRUE(config.window.centred);
  // Stops the test here on a wrong count, since the next lines read element 0.
  ASSERT_EQ(config.updater.endpoints.size(), 1u);
  EXPECT_TRUE(config.updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(config.updater.endpoints[0].ends_with("/latest.json"));
  // No release key in the source: the build passes one, the base64 of a minisign key file.
  EXPECT_TRUE(config.updater.pubkey.empty() || config.updater.pubkey.size() == 152u) << config.updater.pubkey;
  EXPECT_EQ(config.updater.windows_install_mode, "passive");
}

}  // namespace
}  // namespace korvane
