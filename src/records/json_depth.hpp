#pragma once
// One nesting limit for every JSON text that comes from outside (the state file, the page and
// the harness, server replies, proxy bodies): deeper texts are refused before they are parsed,
// since copying or destroying a deep value recurses.
#include <cstddef>
#include <string>
#include <string_view>

namespace korvane {

inline constexpr std::size_t kMaxMessageDepth = 256;

// True when arrays and objects nest deeper than `max_depth` (brackets inside strings ignored).
// A plain loop, so it is safe on any input.
bool nesting_exceeds(std::string_view text, std::size_t max_depth = kMaxMessageDepth);

// "JSON nested deeper than 256 levels"
std::string too_deep_text(std::size_t max_depth = kMaxMessageDepth);

}  // namespace korvane
