// Reading the definitions of list pages and turning them into catalog items.
#include "catalog/catalog_entries.hpp"

#include "catalog/tokens.hpp"

namespace korvane {
namespace {

// A required text member; moved out of the definition.
bool take_text(Json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  // The type is checked first because get_ref throws on a value that is not a string.
  if (it == object.end() || !it->is_string()) return false;
  // Only the text is moved: the key stays in the object with a string of unspecified content, so a
  // member can be read just once.
  out = std::move(it->get_ref<std::string&>());
  return true;
}

// An optional text member: absent and null are no value, anything but a text is a wrong answer.
bool take_optional_text(Json& object, const char* key, std::optional<std::string>& out) {
  auto it = object.find(key);
  // `out` is left as it came, so the caller has to pass an empty optional for "absent" to read as
  // no value.
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = std::move(it->get_ref<std::string&>());
  return true;
}

// A prompt argument in its catalog form: only name, title, description and required.
std::optional<Json> prompt_argument(Json& argument) {
  if (!argument.is_object()) return std::nullopt;
  // Built afresh instead of trimmed, so members the server added beyond the four never reach the
  // catalog.
  Json out = Json::object();
  std::string name;
  if (!take_text(argument, "name", name)) return std::nullopt;
  out["name"] = std::move(name);
  for (const char* key : {"title", "description"}) {
    std::optional<std::string> text;
    if (!take_optional_text(argument, key, text)) return std::nullopt;
    // A null title or description is dropped here, so the catalog form holds a text or no such
    // key.
    if (text) out[key] = std::move(*text);
  }
  if (auto it = argument.find("required"); it != argument.end() && !it->is_null()) {
    // The text "true" or the number 1 is refused, and with it the whole argument.
    if (!it->is_boolean()) return std::nullopt;
    out["required"] = it->get<bool>();
  }
  return out;
}

// All or nothing: if the second of three arguments has no name, the prompt ends up with no
// arguments at all, rather than with a list that hides one. An empty array stays an empty array,
// which differs from no value.
std::optional<Json> prompt_arguments(Json& prompt) {
  auto it = prompt.find("arguments");
  if (it == prompt.end() || !it->is_array()) return std::nullopt;
  Json out = Json::array();
  for (auto& argument : *it) {
    auto converted = prompt_argument(argument);
    if (!converted) return std::nullopt;
    out.push_back(std::move(*converted));
  }
  return out;
}

// The read_entry overloads are chosen by the entry type in append_entries. On false the entry may
// be half filled and the definition partly moved from, so neither may be used further.
bool read_entry(Json& object, ToolEntry& entry) {
  if (!take_text(object, "name", entry.name) || !take_optional_text(object, "description", entry.description))
    return false;
  auto schema = object.find("inputSchema");
  // The schema is required: a tool without one, or with null in its place, is refused, and
  // append_entries then refuses its whole page.
  if (schema == object.end() || !schema->is_object()) return false;
  entry.input_schema = std::move(*schema);
  return true;
}

bool read_entry(Json& object, ResourceEntry& entry) {
  // The chain stops at the first member that fails; the required texts come before the optional
  // ones.
  return take_text(object, "uri", entry.uri) && take_text(object, "name", entry.name) &&
         take_optional_text(object, "description", entry.description) &&
         take_optional_text(object, "mimeType", entry.mime_type);
}

bool read_entry(Json& object, ResourceTemplateEntry& entry) {
  return take_text(object, "uriTemplate", entry.uri_template) && take_text(object, "name", entry.name) &&
         take_optional_text(object, "description", entry.description) &&
         take_optional_text(object, "mimeType", entry.mime_type);
}

bool read_entry(Json& object, PromptEntry& entry) {
  if (!take_text(object, "name", entry.name) || !take_optional_text(object, "description", entry.description))
    return false;
  // Malformed arguments do not refuse the prompt, unlike a wrong name or description: it is listed
  // without them.
  entry.arguments = prompt_arguments(object);
  return true;
}

// Adds one page to the entries gathered so far, or adds nothing. The texts and schemas are moved
// out of `result`, so the same page cannot be read a second time, even after a failure.
template <class Entry>
bool append_entries(Json& result, ItemKind kind, std::vector<Entry>& out) {
  if (!result.is_object()) return false;
  auto list = result.find(list_result_member(kind));
  // A missing list is a failure, while an empty one is a valid page that adds nothing.
  if (list == result.end() || !list->is_array()) return false;
  // No reserve for the page: push_back grows geometrically, where an exact reserve per page
  // would move every entry listed so far once per page.
  const std::size_t before = out.size();
  for (auto& definition : *list) {
    Entry entry;
    if (!definition.is_object() || !read_entry(definition, entry)) {
      // Takes back this page's entries only: with 50 listed before and the seventh definition bad,
      // the size goes from 56 back to 50.
      out.resize(before);
      return false;
    }
    out.push_back(std::move(entry));
  }
  return true;
}

}  // namespace

std::string_view list_method(ItemKind kind) {
  switch (kind) {
    case ItemKind::Tools: return "tools/list";
    case ItemKind::Resources: return "resources/list";
    case ItemKind::Templates: return "resources/templates/list";
    case ItemKind::Prompts: return "prompts/list";
  }
  // Reached only by a value outside the enumerators. The switch has no default label, so a
  // compiler that checks enum switches can point out a kind added later.
  return "tools/list";
}

std::string_view list_result_member(ItemKind kind) {
  switch (kind) {
    case ItemKind::Tools: return "tools";
    case ItemKind::Resources: return "resources";
    // The protocol's name for this member, which differs from "templates", the catalog's own word
    // for the kind.
    case ItemKind::Templates: return "resourceTemplates";
    case ItemKind::Prompts: return "prompts";
  }
  return "tools";
}

// The element type of `out` picks the overload, which fixes the matching kind, so a caller cannot
// pair a list with the wrong member name.
bool append_page_entries(Json& result, std::vector<ToolEntry>& out) {
  return append_entries(result, ItemKind::Tools, out);
}
bool append_page_entries(Json& result, std::vector<ResourceEntry>& out) {
  return append_entries(result, ItemKind::Resources, out);
}
bool append_page_entries(Json& result, std::vector<ResourceTemplateEntry>& out) {
  return append_entries(result, ItemKind::Templates, out);
}
bool append_page_entries(Json& result, std::vector<PromptEntry>& out) {
  return append_entries(result, ItemKind::Prompts, out);
}

std::uint64_t entry_token_estimate(const ToolEntry& tool) {
  return item_token_estimate(ItemKind::Tools, tool.name, tool.description, &tool.input_schema);
}

std::uint64_t entry_token_estimate(const ResourceEntry& resource) {
  // The estimate takes its extra part as a pointer to Json, so the plain text is wrapped in a
  // local that lives until the call has returned.
  const Json uri_value = resource.uri;
  return item_token_estimate(ItemKind::Resources, resource.name, resource.description, &uri_value);
}

std::uint64_t entry_token_estimate(const ResourceTemplateEntry& resource_template) {
  const Json template_value = resource_template.uri_template;
  return item_token_estimate(ItemKind::Templates, resource_template.name, resource_template.description,
                             &template_value);
}

std::uint64_t entry_token_estimate(const PromptEntry& prompt) {
  return item_token_estimate(ItemKind::Prompts, prompt.name, prompt.description,
                             prompt.arguments ? &*prompt.arguments : nullptr);
}

// The entry is taken by value and emptied into the item, so a caller that moves it in has to
// compute the estimate beforehand; that is why `tokens` comes as a separate parameter.
CatalogItem catalog_item(ToolEntry tool, std::uint64_t tokens) {
  CatalogItem item;
  item.tokens = tokens;
  item.name = std::move(tool.name);
  item.description = std::move(tool.description);
  item.input_schema = std::move(tool.input_schema);
  return item;
}

CatalogItem catalog_item(ResourceEntry resource, std::uint64_t tokens) {
  CatalogItem item;
  item.tokens = tokens;
  item.name = std::move(resource.name);
  item.description = std::move(resource.description);
  // Of the optional members particular to a kind, only the address and the MIME type are filled;
  // the schema, template and arguments stay unset.
  item.uri = std::move(resource.uri);
  item.mime_type = std::move(resource.mime_type);
  return item;
}

CatalogItem catalog_item(ResourceTemplateEntry resource_template, std::uint64_t tokens) {
  CatalogItem item;
  item.tokens = tokens;
  item.name = std::move(resource_template.name);
  item.description = std::move(resource_template.description);
  item.uri_template = std::move(resource_template.uri_template);
  item.mime_type = std::move(resource_template.mime_type);
  return item;
}

CatalogItem catalog_item(PromptEntry prompt, std::uint64_t tokens) {
  CatalogItem item;
  item.tokens = tokens;
  item.name = std::move(prompt.name);
  item.description = std::move(prompt.description);
  // Stays unset when the prompt had no usable list, so the written catalog leaves the member out.
  item.arguments = std::move(prompt.arguments);
  return item;
}

}  // namespace korvane
