#pragma once
// The catalog of one connected server: its items of every kind with their token estimates, the
// sums, and the warnings of lists the server failed to give.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/item_kind.hpp"
#include "records/json_types.hpp"

namespace korvane {

// One entry of any kind; which optional members are set depends on the kind.
struct CatalogItem {
  std::string name;
  std::optional<std::string> description;
  std::uint64_t tokens = 0;
  std::optional<Json> input_schema;  // tools: always an object
  std::optional<std::string> uri;    // resources: always
  std::optional<std::string> mime_type;
  std::optional<std::string> uri_template;  // templates: always
  std::optional<Json> arguments;            // prompts: an array, when the server declared one
};

struct PerKindTokens {
  std::uint64_t tools = 0;
  std::uint64_t resources = 0;
  std::uint64_t templates = 0;
  std::uint64_t prompts = 0;
};

struct CatalogWarning {
  ItemKind kind = ItemKind::Tools;
  std::string message;
};

struct Catalog {
  std::vector<CatalogItem> tools;
  std::vector<CatalogItem> resources;
  std::vector<CatalogItem> templates;
  std::vector<CatalogItem> prompts;
  std::uint64_t total_tokens = 0;
  PerKindTokens per_kind_tokens;
  std::vector<CatalogWarning> warnings;  // in the order the lists were read
};

// "tools", "resources", "templates", "prompts".
std::string_view item_kind_word(ItemKind kind);

// The list of a catalog that holds items of `kind`.
std::vector<CatalogItem>& catalog_items_of(Catalog& catalog, ItemKind kind);

// Appends a warning of `kind` when there is a text; nothing otherwise.
void push_catalog_warning(ItemKind kind, std::optional<std::string> text, std::vector<CatalogWarning>& warnings);

// Sets the per-kind sums and the total from the items' estimates.
void sum_catalog_tokens(Catalog& catalog);

// Compact JSON with the members in their fixed order; absent optional members are left out,
// and so is `warnings` when there are none.
std::string write_catalog(Catalog catalog);
void write_catalog_item(const CatalogItem& item, std::string& out);
void write_per_kind_tokens(const PerKindTokens& tokens, std::string& out);
void write_catalog_warning(const CatalogWarning& warning, std::string& out);

}  // namespace korvane
