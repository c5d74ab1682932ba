#include "secrets/base64_text.hpp"

#include <sodium.h>

#include <algorithm>

namespace korvane {
namespace {

bool is_base64_symbol(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Why a text that the decoder refused is not canonical base64.
std::string describe_refusal(std::string_view text) {
  std::size_t padding_start = text.size();
  while (padding_start > 0 && text.size() - padding_start < 2 && text[padding_start - 1] == '=') --padding_start;
  for (std::size_t i = 0; i < padding_start; ++i) {
    if (!is_base64_symbol(text[i])) {
      return "Invalid symbol " + std::to_string(static_cast<unsigned char>(text[i])) + ", offset " +
             std::to_string(i) + ".";
    }
  }
  if (text.size() % 4 != 0) return "Invalid padding";
  if (padding_start == 0) return "Invalid input length.";
  // Every symbol is valid and the length is right: the last symbol carries bits that a
  // canonical encoder leaves zero.
  const std::size_t last = padding_start - 1;
  return "Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[last])) + ", offset " +
         std::to_string(last) + ".";
}

}  // namespace

std::string encode_base64(const unsigned char* bytes, std::size_t size) {
  std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the encoder's terminating zero
  return text;
}

std::expected<std::vector<unsigned char>, std::string> decode_base64(std::string_view text) {
  // libsodium 1.0.18 reads every byte from 0x80 up as a symbol of the alphabet.
  if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return std::unexpected(describe_refusal(text));
  }
  std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::unexpected(describe_refusal(text));
  }
  bytes.resize(length);
  return bytes;
}

}  // namespace korvane
