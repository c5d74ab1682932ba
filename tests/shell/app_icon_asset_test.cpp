// The application icon is one of the embedded assets: the About tab shows it and the window
// takes it as its icon.
#include <gtest/gtest.h>

#include "config/asset_table.hpp"

namespace korvane {
namespace {

std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

TEST(ShellAppIcon, TheFrontEndEmbedsOne256PixelRgbaPng) {
  const AssetTable& table = embedded_ui_assets();
  if (!find_asset(table, "/index.html")) GTEST_SKIP() << "built without the front end";
  std::vector<const EmbeddedAsset*> icons;
  for (const auto& asset : table.assets)
    if (asset.path.starts_with("/assets/appicon-") && asset.path.ends_with(".png")) icons.push_back(&asset);
  ASSERT_EQ(icons.size(), 1u);
  auto png = decompress_asset(*icons.front());
  ASSERT_TRUE(png) << png.error();
  ASSERT_GT(png->size(), 33u);
  EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(png->substr(12, 4), "IHDR");
  EXPECT_EQ(big_endian(*png, 16), 256u);  // width
  EXPECT_EQ(big_endian(*png, 20), 256u);  // height
  EXPECT_EQ(static_cast<int>((*png)[24]), 8);  // bits per channel
  EXPECT_EQ(static_cast<int>((*png)[25]), 6);  // colour type: RGBA

  // The page's script refers to the icon by the name the build gave it.
  bool referenced = false;
  for (const auto& asset : table.assets) {
    if (!asset.path.starts_with("/assets/index-") || !asset.path.ends_with(".js")) continue;
    auto script = decompress_asset(asset);
    referenced = referenced || (script && script->find(icons.front()->path) != std::string::npos);
  }
  EXPECT_TRUE(referenced) << icons.front()->path;
}

}  // namespace
}  // namespace korvane
