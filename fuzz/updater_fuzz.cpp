// The updater's readers of what the update service sends: the release manifest (with the
// version it names), a minisign signature and a minisign public key; and the version precedence
// they are compared by, which must order any two versions one way only.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_input.hpp"
#include "updater/minisign.hpp"
#include "updater/release_manifest.hpp"
#include "updater/semver.hpp"

namespace korvane::fuzz {
namespace {

void check_versions(std::string_view text) {
  const auto [first_text, second_text] = split_once(text, "\n");
  const auto first = parse_semantic_version(first_text);
  const auto second = parse_semantic_version(second_text);
  if (first) check(compare_precedence(*first, *first) == std::strong_ordering::equal, "a version ranks apart from itself");
  if (!first || !second) return;
  const auto forward = compare_precedence(*first, *second);
  const auto backward = compare_precedence(*second, *first);
  check(forward == 0 ? backward == 0 : (forward < 0) == (backward > 0), "two versions rank both ways");
}

void check_minisign(std::string_view text) {
  const auto key = parse_minisign_public_key(text);
  const auto signature = parse_minisign_signature(text);
  if (!key || !signature) return;
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  // A text is never its own valid signature: the key would have to sign a text holding itself.
  check(!verify_minisign(*key, *signature, bytes), "a text verifies as signed by itself");
}

}  // namespace
}  // namespace korvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane::fuzz;
  const auto text = as_text(data, size);
  if (const auto manifest = korvane::parse_release_manifest(text)) {
    check(korvane::parse_semantic_version(manifest->version).has_value(), "a manifest's version does not parse");
    for (const auto& [platform, package] : manifest->platforms) (void)korvane::parse_minisign_signature(package.signature);
  }
  check_minisign(text);
  check_versions(text);
  return 0;
}
