#pragma once
// The names of a catalog's items in their order, for comparing a listing with what was served.
#include <string>
#include <vector>

#include "catalog/catalog.hpp"

namespace korvane {

inline std::vector<std::string> names_of(const std::vector<CatalogItem>& items) {
  std::vector<std::string> names;
  for (const auto& item : items) names.push_back(item.name);
  return names;
}

}  // namespace korvane
