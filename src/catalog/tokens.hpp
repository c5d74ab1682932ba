#pragma once
// Token estimates: how many o200k_base tokens a text costs, and the text counted for a catalog item.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/item_kind.hpp"
#include "records/json_types.hpp"

namespace korvane {

// Its length in the o200k_base encoding (special tokens counted as plain text), or
// characters / 4 + 1 when the encoder could not be built. Builds the process-wide encoder on
// first use; callers arriving during that build wait for it.
std::uint64_t count_tokens(std::string_view text);

// The estimate without an encoder: Unicode scalar values / 4 + 1 (a byte that is not UTF-8 counts
// as one character).
std::uint64_t estimate_by_characters(std::string_view text);

// The text whose tokens an item costs: tools and prompts as compact, key-sorted JSON of name,
// description and input schema or arguments; resources and templates as the URI (template),
// name and description on lines of their own. `value` may be null (absent).
std::string item_counted_text(ItemKind kind, std::string_view name, const std::optional<std::string>& description,
                              const Json* value);
std::uint64_t item_token_estimate(ItemKind kind, std::string_view name, const std::optional<std::string>& description,
                                  const Json* value);

// Builds the process-wide encoder and counts the empty text once; for the warm-up thread.
void warm_tokenizer();
// Runs warm_tokenizer on a detached thread; fails only when the thread cannot be created.
std::expected<void, std::string> start_token_warmup();

}  // namespace korvane
