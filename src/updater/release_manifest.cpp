/*
 * Turns the manifest's JSON text into a ReleaseManifest, or into a text naming the first problem
 * met. The parser reads the top-level fields first, with two helpers deciding what an absent, null
 * or mistyped text means, and then walks the platforms. Entries for other platforms are checked
 * too, so one malformed entry rejects the whole manifest. The key for this build's own platform is
 * fixed at compile time and matches a name in that map.
 */
#include "updater/release_manifest.hpp"

#include "records/json_text.hpp"

namespace korvane {
namespace {

// Keeps three outcomes apart: a text, nothing, or an error. `"notes": null` counts as no notes,
// while `"notes": 5` is an error that rejects the manifest.
std::expected<std::optional<std::string>, std::string> optional_text(const OrderedJson& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return std::unexpected("`" + std::string(key) + "` is not a text");
  return it->get<std::string>();
}

// Stricter than optional_text: absent, null and empty all give the same "is missing" error, so a
// returned text has at least one character.
std::expected<std::string, std::string> required_text(const OrderedJson& object, const char* key) {
  auto text = optional_text(object, key);
  if (!text) return std::unexpected(text.error());
  if (!*text || (*text)->empty()) return std::unexpected("`" + std::string(key) + "` is missing");
  return std::move(**text);
}

}  // namespace

std::string_view current_platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
#error "no update platform key for this architecture"
#endif
}

std::expected<ReleaseManifest, std::string> parse_release_manifest(std::string_view json_text) {
  auto parsed = parse_json_text(json_text);
  if (!parsed) return std::unexpected(parsed.error());
  const OrderedJson& root = *parsed;
  if (!root.is_object()) return std::unexpected(std::string("not a JSON object"));

  ReleaseManifest manifest;
  auto version = required_text(root, "version");
  if (!version) return std::unexpected(version.error());
  auto semantic = parse_semantic_version(*version);
  if (!semantic) return std::unexpected("`version`: " + semantic.error());
  // Moved only now, because the semantic parse above still reads this text.
  manifest.version = std::move(*version);
  manifest.parsed_version = std::move(*semantic);
  auto notes = optional_text(root, "notes");
  if (!notes) return std::unexpected(notes.error());
  manifest.notes = std::move(*notes);
  auto date = optional_text(root, "pub_date");
  if (!date) return std::unexpected(date.error());
  manifest.pub_date = std::move(*date);

  auto platforms = root.find("platforms");
  if (platforms == root.end() || !platforms->is_object())
    return std::unexpected(std::string("`platforms` is missing"));
  for (const auto& [name, entry] : platforms->items()) {
    if (!entry.is_object()) return std::unexpected("`platforms." + name + "` is not an object");
    auto url = required_text(entry, "url");
    if (!url) return std::unexpected("`platforms." + name + "`: " + url.error());
    auto signature = required_text(entry, "signature");
    if (!signature) return std::unexpected("`platforms." + name + "`: " + signature.error());
    manifest.platforms.insert_or_assign(name, ReleasePackage{std::move(*url), std::move(*signature)});
  }
  return manifest;
}

}  // namespace korvane
