// The catalog's records and their compact JSON form, written straight into one text: a large
// catalog is written once per listing, so no intermediate JSON tree is built.
#include <numeric>

#include "catalog/catalog.hpp"
#include "records/json_text.hpp"

namespace korvane {
namespace {

// The loop reads unsigned char on purpose: where char is signed, bytes from 0x80 up would be
// negative, pass the `< 0x20` test and send all non-ASCII text down the slower path.
bool needs_escape(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == '"' || c == '\\') return true;
  return false;
}

// Most names and descriptions need no escape; those are copied as they are, the rest go through
// the JSON writer (which also replaces bytes that are not UTF-8).
void append_text(std::string& out, std::string_view text) {
  // Both tests are needed before a raw copy: needs_escape lets bytes from 0x80 up through, so a
  // broken UTF-8 sequence is caught only by the second one.
  if (needs_escape(text) || !is_valid_utf8(text)) {
    out += write_compact(Json(text));
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

// `first` belongs to the caller, one flag per object, and starts true. The first key clears it and
// later keys put a comma before themselves, so optional members can be skipped without leaving a
// stray comma.
void append_key(std::string& out, bool& first, std::string_view key) {
  if (!first) out += ',';
  first = false;
  out += '"';
  out += key;  // keys are our own plain ASCII names
  out += "\":";
}

// Writes no comma around the member; write_catalog places those. An empty list still gives its
// member, as in "tools":[].
void append_items(std::string& out, std::string_view key, const std::vector<CatalogItem>& items) {
  out += '"';
  out += key;
  out += "\":[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    write_catalog_item(items[i], out);
  }
  out += ']';
}

// The start value's type is also the type of the running sum, so a plain 0 would narrow it to int
// after each addition.
std::uint64_t sum_tokens(const std::vector<CatalogItem>& items) {
  return std::accumulate(items.begin(), items.end(), std::uint64_t{0},
                         [](std::uint64_t sum, const CatalogItem& item) { return sum + item.tokens; });
}

}  // namespace

std::string_view item_kind_word(ItemKind kind) {
  switch (kind) {
    case ItemKind::Tools: return "tools";
    case ItemKind::Resources: return "resources";
    case ItemKind::Templates: return "templates";
    case ItemKind::Prompts: return "prompts";
  }
  // Reached only by a value outside the four enumerators.
  return "tools";
}

// The reference points into `catalog`, so add_kind can assign a whole list through it; it must not
// outlive the catalog.
std::vector<CatalogItem>& catalog_items_of(Catalog& catalog, ItemKind kind) {
  switch (kind) {
    case ItemKind::Tools: return catalog.tools;
    case ItemKind::Resources: return catalog.resources;
    case ItemKind::Templates: return catalog.templates;
    case ItemKind::Prompts: return catalog.prompts;
  }
  return catalog.tools;
}

void push_catalog_warning(ItemKind kind, std::optional<std::string> text, std::vector<CatalogWarning>& warnings) {
  if (text) warnings.push_back(CatalogWarning{kind, std::move(*text)});
}

// Run this after the last list is filled, as list_catalog does, because later changes to the items
// do not reach the stored sums. Tools of 5 and 7 tokens and one prompt of 3 give 12, 0, 0, 3 and a
// total of 15.
void sum_catalog_tokens(Catalog& catalog) {
  auto& sums = catalog.per_kind_tokens;
  sums.tools = sum_tokens(catalog.tools);
  sums.resources = sum_tokens(catalog.resources);
  sums.templates = sum_tokens(catalog.templates);
  sums.prompts = sum_tokens(catalog.prompts);
  catalog.total_tokens = sums.tools + sums.resources + sums.templates + sums.prompts;
}

// Appends one object to `out`. Name and tokens are always written; an absent optional is left out,
// not written as null. An item with only a uri besides gives {"name":"a","tokens":3,"uri":"x"}.
void write_catalog_item(const CatalogItem& item, std::string& out) {
  bool first = true;
  out += '{';
  append_key(out, first, "name");
  append_text(out, item.name);
  if (item.description) {
    append_key(out, first, "description");
    append_text(out, *item.description);
  }
  append_key(out, first, "tokens");
  out += std::to_string(item.tokens);
  if (item.input_schema) {
    append_key(out, first, "inputSchema");
    out += write_compact(*item.input_schema);
  }
  if (item.uri) {
    append_key(out, first, "uri");
    append_text(out, *item.uri);
  }
  if (item.mime_type) {
    append_key(out, first, "mimeType");
    append_text(out, *item.mime_type);
  }
  if (item.uri_template) {
    append_key(out, first, "uriTemplate");
    append_text(out, *item.uri_template);
  }
  if (item.arguments) {
    append_key(out, first, "arguments");
    out += write_compact(*item.arguments);
  }
  out += '}';
}

void write_per_kind_tokens(const PerKindTokens& tokens, std::string& out) {
  out += "{\"tools\":" + std::to_string(tokens.tools) + ",\"resources\":" + std::to_string(tokens.resources) +
         ",\"templates\":" + std::to_string(tokens.templates) + ",\"prompts\":" + std::to_string(tokens.prompts) + '}';
}

// The message can carry a server's error text, so it goes through append_text for quoting and
// escaping.
void write_catalog_warning(const CatalogWarning& warning, std::string& out) {
  out += "{\"kind\":";
  append_text(out, item_kind_word(warning.kind));
  out += ",\"message\":";
  append_text(out, warning.message);
  out += '}';
}

// Writes the totals as stored, without adding them up again, so sum_catalog_tokens has to come
// first.
std::string write_catalog(Catalog catalog) {
  std::string out;
  out += '{';
  append_items(out, "tools", catalog.tools);
  out += ',';
  append_items(out, "resources", catalog.resources);
  out += ',';
  append_items(out, "templates", catalog.templates);
  out += ',';
  append_items(out, "prompts", catalog.prompts);
  out += ",\"totalTokens\":" + std::to_string(catalog.total_tokens) + ",\"perKindTokens\":";
  write_per_kind_tokens(catalog.per_kind_tokens, out);
  // Unlike the four lists, this member is missing when there is nothing to report.
  if (!catalog.warnings.empty()) {
    out += ",\"warnings\":[";
    for (std::size_t i = 0; i < catalog.warnings.size(); ++i) {
      if (i) out += ',';
      write_catalog_warning(catalog.warnings[i], out);
    }
    out += ']';
  }
  out += '}';
  return out;
}

}  // namespace korvane
