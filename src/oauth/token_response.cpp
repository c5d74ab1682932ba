#include "oauth/token_response.hpp"

#include <array>

namespace korvane {

namespace {

constexpr std::string_view kExpected = "struct TokenResponse";

ReadStatus read_expires_in(const OrderedJson& v, JsonSource source, TokenResponse& token) {
  if (v.is_null()) return {};
  std::uint64_t seconds = 0;
  if (auto status = read_json(v, source, seconds); !status) return status;
  token.expires_in = seconds;
  return {};
}

ReadStatus read_refresh_token(const OrderedJson& v, JsonSource, TokenResponse& token) {
  if (v.is_string()) token.refresh_token = v.get<std::string>();
  return {};
}

constexpr std::array<FieldSpec<TokenResponse>, 5> kFields{{
    field<&TokenResponse::access_token>("access_token", Presence::Required),
    field<&TokenResponse::token_type>("token_type", Presence::Required),
    {"expires_in", Presence::Optional, read_expires_in},
    {"refresh_token", Presence::Optional, read_refresh_token},
    field<&TokenResponse::scope>("scope", Presence::Optional),
}};

bool is_known_member(std::string_view key) {
  for (const auto& spec : kFields) {
    if (spec.key == key) return true;
  }
  return false;
}

// What a value is, without its content.
std::string value_kind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_float: return "floating point";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "sequence";
    default: return "value";
  }
}

}  // namespace

ReadResult<TokenResponse> read_token_response(const Json& value) {
  if (!value.is_object()) return std::unexpected("invalid type: " + value_kind(value) + ", expected " + std::string(kExpected));
  auto token = read_record(as_ordered(value), JsonSource::Value, kExpected, kFields, TokenResponse{});
  if (!token) return token;
  for (const auto& [key, member] : value.items()) {
    if (!is_known_member(key)) token->extra[key] = member;
  }
  return token;
}

Json write_token_response(const TokenResponse& token) {
  Json out = token.extra.is_object() ? token.extra : Json::object();
  out["access_token"] = token.access_token;
  out["token_type"] = token.token_type;
  if (token.expires_in) out["expires_in"] = *token.expires_in;
  if (token.refresh_token) out["refresh_token"] = *token.refresh_token;
  if (token.scope) out["scope"] = *token.scope;
  return out;
}

std::optional<std::string> stored_refresh_token(const Json& token_response) {
  if (!token_response.is_object()) return std::nullopt;
  auto it = token_response.find("refresh_token");
  if (it == token_response.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace korvane
