#pragma once
// Canonical padded standard base64: the master key as the credential store holds it, the
// Basic credentials of a token request, the parts of a minisign key or signature.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

std::string encode_base64(const unsigned char* bytes, std::size_t size);

// Accepts only canonical padded standard base64 (RFC 4648 alphabet with "+" and "/").
// The error text says what is wrong, for example "Invalid symbol 33, offset 3.".
std::expected<std::vector<unsigned char>, std::string> decode_base64(std::string_view text);

}  // namespace korvane
