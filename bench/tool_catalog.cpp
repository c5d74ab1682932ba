/*
 * Generates a repeatable synthetic tool catalog, as the texts whose tokens get counted. One
 * generator makes the texts in turn: each joins a name, a description that may be missing and a
 * nested JSON schema through item_counted_text. Schemas and their properties are built by two
 * methods that call each other, with a depth that ends the recursion. Everything draws from one
 * random engine, so each text depends on all draws before it. Adding, removing or reordering a
 * draw, or resizing a word table, therefore changes the later texts for the same seed.
 */
#include "tool_catalog.hpp"

#include <random>

#include "catalog/tokens.hpp"

namespace korvane::bench {
namespace {

const char* const kVerbs[] = {"get", "list", "create", "update", "delete", "search", "fetch", "sync", "export",
                              "import", "render", "validate", "resolve", "archive", "publish", "query"};
const char* const kNouns[] = {"issue", "repository", "file", "record", "invoice", "customer", "message", "channel",
                              "document", "pipeline", "deployment", "calendar_event", "ticket", "dataset", "report",
                              "user", "branch", "commit", "artifact", "metric", "alert", "webhook"};
// Contractions, attached brackets, digits and capitals are mixed in so that the text is more
// varied than plain lower-case words.
const char* const kWords[] = {
    "the", "a", "of", "to", "and", "in", "for", "with", "returns", "when", "is", "are", "an", "optional", "required",
    "identifier", "page", "cursor", "results", "maximum", "number", "items", "server", "client", "request", "response",
    "filter", "sorted", "by", "creation", "time", "ISO", "8601", "timestamp", "UTF-8", "encoded", "string", "value",
    "defaults", "omitted", "must", "be", "one", "following", "values", "see", "documentation", "details", "URL",
    "JSON", "object", "array", "field", "name", "owner", "workspace", "token", "scope", "permission", "read-only",
    "it's", "doesn't", "you'll", "we've", "isn't", "e.g.", "i.e.", "(default", "10)", "v2", "API", "HTTP", "404",
    "status", "code", "retry", "after", "seconds", "limit", "offset", "query", "expression", "regex", "matching",
};
// Each entry begins with a space because it is appended straight after a sentence's full stop.
// Most hold multi-byte UTF-8.
const char* const kExtras[] = {
    " Überprüft die Eingabe.", " 検索結果を返します。", " 返回匹配的记录。", " ✅ idempotent", " ⚠️ destructive",
    " Accepts café, naïve, résumé.", " → see `docs/tools.md`", " 🚀 fast path", " Значение по умолчанию.",
};
// The order matters: property() takes only the first four when nested deeply, so the types that
// can nest must stay last.
const char* const kTypes[] = {"string", "integer", "number", "boolean", "array", "object"};
const char* const kFormats[] = {"date-time", "uri", "email", "uuid", "date", "hostname"};

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  std::string text(std::size_t index) {
    // The index keeps names distinct even when verb and noun repeat, as in get_issue_7 and
    // get_issue_12.
    const std::string name = std::string(pick(kVerbs)) + "_" + pick(kNouns) + "_" + std::to_string(index);
    const Json schema = object_schema(0);
    return item_counted_text(ItemKind::Tools, name, description(index), &schema);
  }

 private:
  template <std::size_t N>
  const char* pick(const char* const (&list)[N]) { return list[rng_() % N]; }
  // Gives 0 to n - 1; n must not be 0, as the remainder would be undefined.
  std::size_t below(std::size_t n) { return rng_() % n; }

  std::string sentence(std::size_t words) {
    std::string s;
    for (std::size_t i = 0; i < words; ++i) {
      if (i) s += ' ';
      s += pick(kWords);
    }
    // The cast to unsigned char is needed because toupper is undefined for negative values.
    if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    return s + ".";
  }

  // About one tool in twenty has no description. The others get one sentence of 6 to 19 words and
  // up to three more of 4 to 19.
  std::optional<std::string> description(std::size_t index) {
    if (below(20) == 0) return std::nullopt;
    std::string d = sentence(6 + below(14));
    for (std::size_t i = below(4); i > 0; --i) d += " " + sentence(4 + below(16));
    if (below(4) == 0) d += pick(kExtras);
    // Some servers put a Markdown usage section into the description.
    if (index % 5 == 0) {
      d += "\n\n## Usage\n\n```json\n{\n  \"id\": \"" + std::to_string(rng_()) + "\",\n  \"limit\": " +
           std::to_string(below(500)) + "\n}\n```\n\n- " + sentence(5) + "\n- " + sentence(7) + "\n";
    }
    return d;
  }

  Json property(int depth) {
    Json p = Json::object();
    // From depth 2 on only scalar types are drawn, which ends the recursion: an object in a
    // top-level property holds properties at depth 1, and an object among those holds only
    // scalars.
    const char* type = depth >= 2 ? kTypes[below(4)] : pick(kTypes);
    p["type"] = type;
    if (below(3)) p["description"] = sentence(3 + below(10));
    // Copied to a std::string so that the comparisons below compare text, not pointers.
    const std::string t = type;
    if (t == "string") {
      if (below(4) == 0) p["format"] = pick(kFormats);
      if (below(6) == 0) p["pattern"] = "^[A-Za-z0-9_.-]{1," + std::to_string(8 + below(120)) + "}$";
      if (below(5) == 0) p["enum"] = Json::array({pick(kWords), pick(kWords), pick(kWords)});
      if (below(6) == 0) p["maxLength"] = 16 + below(4096);
    } else if (t == "integer" || t == "number") {
      p["minimum"] = below(2) ? 0 : 1;
      // At least 10, so it stays above the minimum of 0 or 1.
      if (below(2)) p["maximum"] = 10 + below(100000);
      if (below(3) == 0) p["default"] = t == "number" ? Json(0.5 * static_cast<double>(below(40))) : Json(below(100));
    } else if (t == "boolean") {
      if (below(2)) p["default"] = below(2) == 0;
    } else if (t == "array") {
      p["items"] = depth < 3 ? property(depth + 1) : Json{{"type", "string"}};
      if (below(3) == 0) p["maxItems"] = 1 + below(100);
    } else {
      // Replaces the whole property, including a description drawn above, so a new one may be
      // added afterwards.
      p = object_schema(depth + 1);
      if (below(2)) p["description"] = sentence(4 + below(8));
    }
    return p;
  }

  Json object_schema(int depth) {
    Json schema = {{"type", "object"}};
    Json properties = Json::object();
    Json required = Json::array();
    const std::size_t count = depth == 0 ? 1 + below(12) : 1 + below(5);
    for (std::size_t i = 0; i < count; ++i) {
      std::string key = std::string(pick(kNouns)) + (below(2) ? "_id" : below(2) ? "Name" : "");
      // A repeated key gets its position: a second user_id at i = 3 becomes user_id3. Without this
      // it would overwrite the earlier property and could be listed twice as required.
      if (properties.contains(key)) key += std::to_string(i);
      properties[key] = depth < 3 ? property(depth) : Json{{"type", "string"}};
      if (below(3) == 0) required.push_back(key);
    }
    schema["properties"] = std::move(properties);
    // Left out when empty, so no schema carries an empty required list.
    if (!required.empty()) schema["required"] = std::move(required);
    if (below(2)) schema["additionalProperties"] = false;
    if (depth == 0 && below(3) == 0) schema["$schema"] = "http://json-schema.org/draft-07/schema#";
    return schema;
  }

  std::mt19937 rng_;
};

}  // namespace

// Adds whole texts until their total reaches min_bytes, so the last one may overshoot it; 0 gives
// an empty list.
std::vector<std::string> tool_catalog_texts(std::size_t min_bytes, std::uint32_t seed) {
  Generator generator(seed);
  std::vector<std::string> texts;
  std::size_t bytes = 0;
  while (bytes < min_bytes) {
    texts.push_back(generator.text(texts.size()));
    bytes += texts.back().size();
  }
  return texts;
}

}  // namespace korvane::bench
