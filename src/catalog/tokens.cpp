/*
 * Estimates what a catalog item costs in tokens: the item is first written out as one text, then
 * that text is counted by a single encoder shared by the whole process. The warm-up goes through
 * the same counting call on its own thread, so the encoder it builds is the one later counts use.
 */
#include "catalog/tokens.hpp"

#include <system_error>
#include <thread>

#include "catalog/bpe_encoder.hpp"
#include "catalog/lazy_token_encoder.hpp"
#include "catalog/o200k_split.hpp"
#include "platform/signal_stack.hpp"
#include "records/json_compact_writer.hpp"

namespace korvane {
namespace {

// Never destroyed: the detached warm-up thread may still be using it while the process exits.
LazyTokenEncoder& shared_encoder() {
  // A function-local static is initialised once even when threads race here, so all callers share
  // one encoder.
  static auto* encoder = new LazyTokenEncoder([] { return o200k::BpeEncoder::build(); });
  return *encoder;
}

}  // namespace

std::uint64_t count_tokens(std::string_view text) { return shared_encoder().count(text); }

std::uint64_t estimate_by_characters(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  std::uint64_t characters = 0;
  while (p < end) {
    // The length is at least 1 even for a malformed byte, so the loop always advances.
    p += o200k::decode(p, end).length;
    ++characters;
  }
  // Integer division: eight characters give 3, and an empty text still gives 1.
  return characters / 4 + 1;
}

std::string item_counted_text(ItemKind kind, std::string_view name, const std::optional<std::string>& description,
                              const Json* value) {
  std::string text;
  if (kind == ItemKind::Resources || kind == ItemKind::Templates) {
    if (value) {
      // A string goes in raw, without JSON quotes or escapes; other values are written as JSON.
      if (value->is_string()) text = value->get_ref<const std::string&>();
      else append_compact(text, *value);
      text += '\n';
    }
    text += name;
    if (description) {
      text += '\n';
      text += *description;
    }
    return text;
  }
  // Members in ascending key order: arguments, description, inputSchema, name.
  try {
    text = "{";
    if (value && kind == ItemKind::Prompts) {
      text += "\"arguments\":";
      append_compact(text, *value);
      text += ',';
    }
    if (description) {
      text += "\"description\":";
      append_json_string(text, *description);
      text += ',';
    }
    if (value && kind == ItemKind::Tools) {
      text += "\"inputSchema\":";
      append_compact(text, *value);
      text += ',';
    }
    // The name is always present and comes last, so each optional member can end with its own
    // comma: a tool named a with nothing else becomes {"name":"a"}.
    text += "\"name\":";
    append_json_string(text, name);
    text += '}';
  } catch (const std::exception&) {
    // Replaces whatever half-written JSON the exception left behind, so the bare name is counted
    // instead.
    text.assign(name);
  }
  return text;
}

std::uint64_t item_token_estimate(ItemKind kind, std::string_view name, const std::optional<std::string>& description,
                                  const Json* value) {
  return count_tokens(item_counted_text(kind, name, description, value));
}

void warm_tokenizer() { static_cast<void>(count_tokens("")); }

std::expected<void, std::string> start_token_warmup() {
  try {
    start_thread(warm_tokenizer).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

}  // namespace korvane
