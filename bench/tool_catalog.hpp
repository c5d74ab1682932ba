#pragma once
// A large, deterministic tool catalog: the texts the program counts for its tools.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvane::bench {

// Counted texts (compact, key-sorted JSON of name, description and input schema) of generated
// tools until their sizes add up to at least min_bytes; the same seed gives the same catalog.
std::vector<std::string> tool_catalog_texts(std::size_t min_bytes, std::uint32_t seed);

}  // namespace korvane::bench
