#pragma once
#include "config/asset_table.hpp"

namespace korvane {
// Generated from tests/shell/fixture_assets at build time.
const AssetTable& fixture_assets();
}  // namespace korvane
