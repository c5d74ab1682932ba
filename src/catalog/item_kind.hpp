#pragma once
// The four kinds of catalog item, numbered as the token estimates and the catalog count them.
#include <cstdint>

namespace korvane {

enum class ItemKind : std::uint8_t { Tools = 0, Resources = 1, Templates = 2, Prompts = 3 };

}  // namespace korvane
