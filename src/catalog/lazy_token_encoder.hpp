#pragma once
// The token encoder built at most once, on first use, with the fallback notice when it cannot be.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace korvane {

namespace o200k {
class BpeEncoder;
}

using TokenEncoderBuilder = std::function<std::expected<std::unique_ptr<const o200k::BpeEncoder>, std::string>()>;

// Runs the builder; on failure writes the fallback notice to standard error and gives null.
std::unique_ptr<const o200k::BpeEncoder> init_token_encoder(const TokenEncoderBuilder& build);

// An encoder built at most once, on first use, behind a one-time guard: the first caller builds,
// others wait, later callers read it without locking. count_tokens uses the process-wide one.
class LazyTokenEncoder {
 public:
  explicit LazyTokenEncoder(TokenEncoderBuilder build);
  ~LazyTokenEncoder();

  // Null when the build failed; it is never retried.
  const o200k::BpeEncoder* get();
  std::uint64_t count(std::string_view text);

 private:
  TokenEncoderBuilder build_;
  std::once_flag once_;
  std::unique_ptr<const o200k::BpeEncoder> encoder_;
};

}  // namespace korvane
