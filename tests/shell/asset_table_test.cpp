/*
 * Checks the path from an embedded file to the response for it, using a small fixture table whose
 * sources can be read from disk. A lookup by exact path gives an asset, decompression must restore
 * the source bytes, and `serve_asset` adds the status, MIME type and content policy. The policy
 * depends on script hashes computed over the plain text, so the tests recompute them
 * independently.
 */
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "config/app_config.hpp"
#include "fixture_table.hpp"
#include "shell/asset_response.hpp"
#include "support/files.hpp"

namespace korvane {
namespace {

// `relative` must begin with a slash, since it is appended to the folder name without a separator.
// Asset paths have that form already.
std::string fixture_file(const std::string& relative) {
  return testing::read_file(std::string(KORVANE_FIXTURE_ASSETS) + relative);
}

TEST(ShellAssetTable, EveryFileIsFoundByItsExactPathAndDecompressesToItsBytes) {
  const auto& table = fixture_assets();
  // Equal to the number of paths below, so a file embedded in addition would be noticed.
  ASSERT_EQ(table.assets.size(), 5u);
  for (const char* path : {"/index.html", "/assets/app.js", "/assets/style.css", "/assets/nested/font.woff2",
                           "/assets/nested/notes.unknownext"}) {
    const EmbeddedAsset* asset = find_asset(table, path);
    ASSERT_NE(asset, nullptr) << path;
    auto bytes = decompress_asset(*asset);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, fixture_file(path)) << path;
    // Very small files can grow when compressed, so 16 bytes of slack are allowed: a 10-byte file
    // may take up to 25.
    EXPECT_LT(asset->compressed.size(), bytes->size() + 16) << path;
  }
}

TEST(ShellAssetTable, LookupIsExact) {
  const auto& table = fixture_assets();
  // Lookup neither ignores case nor tidies up slashes or "..". Even "/" finds nothing here;
  // `serve_asset` maps it to the index page.
  for (const char* path : {"", "/", "index.html", "/INDEX.HTML", "/index.html/", "/assets", "/assets/app.js.map",
                           "/assets//app.js", "/../index.html"})
    EXPECT_EQ(find_asset(table, path), nullptr) << path;
}

TEST(ShellAssetTable, ScriptHashSourceIsTheSha256OfThePlainScript) {
  const std::string script = fixture_file("/assets/app.js");
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(script.data(), script.size(), digest, &length, EVP_sha256(), nullptr);
  // 32 bytes encode to 44 characters, as each group of three, including the last incomplete one,
  // gives four. With the closing NUL that fits in 64.
  unsigned char base64[64] = {};
  EVP_EncodeBlock(base64, digest, 32);
  const auto& table = fixture_assets();
  ASSERT_EQ(table.global_script_hashes.size(), 1u);
  // Browsers hash the script text they run, so the digest must cover the plain bytes and not the
  // compressed ones.
  EXPECT_EQ(table.global_script_hashes[0], "'sha256-" + std::string(reinterpret_cast<char*>(base64)) + "'");
  EXPECT_EQ(page_hashes(table, "/index.html"), std::vector<std::string_view>{table.global_script_hashes[0]});
}

TEST(ShellAssetTable, CorruptCompressedBytesAreAnError) {
  const std::uint8_t garbage[] = {0xff, 0x00, 0x12, 0x34};
  // Built by hand, since the table holds only sound assets. The path matters because the error
  // names it.
  EmbeddedAsset asset{"/broken.js", garbage};
  auto bytes = decompress_asset(asset);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), "brotli: corrupt asset /broken.js");
}

TEST(ShellMime, TypesFollowTheExtension) {
  // The cases include an upper-case extension, a name with no dot and a dot that belongs to a
  // folder. The last two, like an unknown extension, give the general binary type.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},         {"/assets/index-12E7f0Tu.js", "text/javascript"},
      {"/assets/index.CSS", "text/css"},    {"/assets/geist-latin.woff2", "font/woff2"},
      {"/korvane.svg", "image/svg+xml"},    {"/assets/appicon-DEH3fYJw.png", "image/png"},
      {"/data.json", "application/json"},   {"/README", "application/octet-stream"},
      {"/a.dir/file", "application/octet-stream"}, {"/x.exe", "application/octet-stream"},
  };
  for (auto [path, type] : cases) EXPECT_EQ(mime_type_for(path), type) << path;
}

TEST(ShellAssetScheme, ServesPagesDecompressedWithTheirPolicyAndRefusesUnknownPaths) {
  const AppConfig config = build_app_config(fixture_assets());
  const auto page = serve_asset(config, "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.mime_type, "text/html");
  EXPECT_EQ(page.body, fixture_file("/index.html"));
  // Only the start of the hash is compared, as its value is checked against OpenSSL above.
  EXPECT_NE(page.content_policy.find("script-src 'self' 'sha256-"), std::string::npos) << page.content_policy;
  EXPECT_EQ(serve_asset(config, "/index.html").body, page.body);

  const auto script = serve_asset(config, "/assets/app.js");
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(script.mime_type, "text/javascript");
  EXPECT_EQ(script.body, fixture_file("/assets/app.js"));

  const auto missing = serve_asset(config, "/assets/missing.js");
  EXPECT_EQ(missing.status, 404);
  // The type describes the error text, not the ".js" path that was asked for.
  EXPECT_EQ(missing.mime_type, "text/plain");
}

}  // namespace
}  // namespace korvane
