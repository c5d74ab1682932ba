#pragma once
// The master key as the credential store holds it: canonical padded standard base64.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

std::string encode_key_text(const unsigned char* bytes, std::size_t size);

// Accepts only canonical padded standard base64 (RFC 4648 alphabet with "+" and "/").
// The error text says what is wrong, for example "Invalid symbol 33, offset 3.".
std::expected<std::vector<unsigned char>, std::string> decode_key_text(std::string_view text);

}  // namespace korvane
