#pragma once
// The definitions a server lists, read from its list results, and the catalog items made of them.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog.hpp"
#include "catalog/item_kind.hpp"
#include "records/json_types.hpp"

namespace korvane {

struct ToolEntry {
  std::string name;
  std::optional<std::string> description;
  Json input_schema = Json::object();
};

struct ResourceEntry {
  std::string uri;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> mime_type;
};

struct ResourceTemplateEntry {
  std::string uri_template;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> mime_type;
};

struct PromptEntry {
  std::string name;
  std::optional<std::string> description;
  // Each argument as {name, title?, description?, required?}; absent when the prompt declared no
  // list or its list could not be read.
  std::optional<Json> arguments;
};

// The list method of a kind and the member of its result that holds the page's definitions.
std::string_view list_method(ItemKind kind);
std::string_view list_result_member(ItemKind kind);

// Reads the definitions of one page result and appends them. A result that is not an object, lacks
// its list member, or holds a definition without its required texts is an answer of another kind
// (false), and nothing is appended. Definitions are moved out of `result`.
bool append_page_entries(Json& result, std::vector<ToolEntry>& out);
bool append_page_entries(Json& result, std::vector<ResourceEntry>& out);
bool append_page_entries(Json& result, std::vector<ResourceTemplateEntry>& out);
bool append_page_entries(Json& result, std::vector<PromptEntry>& out);

// The estimate of a definition, taken on the same texts its catalog item carries.
std::uint64_t entry_token_estimate(const ToolEntry& tool);
std::uint64_t entry_token_estimate(const ResourceEntry& resource);
std::uint64_t entry_token_estimate(const ResourceTemplateEntry& resource_template);
std::uint64_t entry_token_estimate(const PromptEntry& prompt);

// The catalog item of a definition with its estimate.
CatalogItem catalog_item(ToolEntry tool, std::uint64_t tokens);
CatalogItem catalog_item(ResourceEntry resource, std::uint64_t tokens);
CatalogItem catalog_item(ResourceTemplateEntry resource_template, std::uint64_t tokens);
CatalogItem catalog_item(PromptEntry prompt, std::uint64_t tokens);

}  // namespace korvane
