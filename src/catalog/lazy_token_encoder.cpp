/*
 * Counts tokens with an encoder built on the first get or count, and by a character estimate once
 * that build has failed. Callers of count get a number either way.
 */
#include "catalog/lazy_token_encoder.hpp"

#include <cstdio>

#include "catalog/bpe_encoder.hpp"
#include "catalog/tokens.hpp"

namespace korvane {

std::unique_ptr<const o200k::BpeEncoder> init_token_encoder(const TokenEncoderBuilder& build) {
  std::expected<std::unique_ptr<const o200k::BpeEncoder>, std::string> built =
      std::unexpected(std::string("no encoder builder"));
  try {
    if (build) built = build();
  } catch (const std::exception& e) {
    built = std::unexpected(std::string(e.what()));
  }
  // A builder can also succeed with a null pointer; that counts as a failure.
  if (built && *built) return std::move(*built);
  const std::string line = "tokens: failed to build o200k_base encoder, falling back to chars/4: " +
                           (built ? std::string("no encoder") : built.error()) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return nullptr;
}

LazyTokenEncoder::LazyTokenEncoder(TokenEncoderBuilder build) : build_(std::move(build)) {}
LazyTokenEncoder::~LazyTokenEncoder() = default;

const o200k::BpeEncoder* LazyTokenEncoder::get() {
  // init_token_encoder turns a std::exception into null, so the flag is set even then; an
  // exception leaving this lambda would make the next call build again.
  std::call_once(once_, [this] { encoder_ = init_token_encoder(build_); });
  return encoder_.get();
}

std::uint64_t LazyTokenEncoder::count(std::string_view text) {
  const o200k::BpeEncoder* encoder = get();
  return encoder ? encoder->count(text) : estimate_by_characters(text);
}

}  // namespace korvane
