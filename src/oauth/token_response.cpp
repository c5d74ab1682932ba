/*
 * Turns a token endpoint's JSON into a TokenResponse and back. Reading runs the kFields table
 * through read_record, then copies the members the table does not name into extra; writing starts
 * from extra and lays the typed fields over it. The optional expires_in and refresh_token have
 * lenient readers of their own, so a bad value there costs that field and not the whole response.
 * stored_refresh_token works apart from this, on raw JSON.
 */
#include "oauth/token_response.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "oauth/oauth_log.hpp"
#include "telemetry/logging.hpp"

namespace korvane {

namespace {

constexpr std::string_view kExpected = "struct TokenResponse";
// A float beyond this is no count of seconds anybody means (2^53: still exact in a double).
constexpr double kMaxExpirySeconds = 9007199254740992.0;

// Whole seconds, however the server wrote them: some send "3600" as a text. What is no usable
// number of seconds (negative, fractional, too large, not a number) only loses the expiry.
std::optional<std::uint64_t> seconds_of(const OrderedJson& v) {
  // Tested first because is_number_integer is also true for unsigned values, and one above the
  // signed range would not survive the int64_t read below.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    const auto value = v.get<std::int64_t>();
    if (value >= 0) return static_cast<std::uint64_t>(value);
    return std::nullopt;
  }
  if (v.is_number_float()) {
    const double value = v.get<double>();
    // 3600.0 gives 3600 and 3600.5 gives nothing; NaN fails the comparisons. The range is checked
    // before the cast, which is undefined for a double that does not fit.
    if (value >= 0 && value <= kMaxExpirySeconds && value == std::floor(value)) return static_cast<std::uint64_t>(value);
    return std::nullopt;
  }
  if (v.is_string()) {
    const auto& text = v.get_ref<const std::string&>();
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits: "3600s" stops at the "s", while "-5", " 3600" and a number
    // too big for 64 bits fail in from_chars.
    if (error == std::errc() && end == text.data() + text.size() && !text.empty()) return value;
  }
  return std::nullopt;
}

ReadStatus read_expires_in(const OrderedJson& v, JsonSource, TokenResponse& token) {
  // An explicit null counts as absent and is not worth a warning.
  if (v.is_null()) return {};
  token.expires_in = seconds_of(v);
  if (!token.expires_in) {
    // Logs only the JSON type of the value, not the value itself.
    log_event(LogLevel::Warn, kOAuthLogTarget, "token response has an unusable expires_in; taken as absent",
              OrderedJson{{"kind", std::string(v.type_name())}});
  }
  return {};
}

ReadStatus read_refresh_token(const OrderedJson& v, JsonSource, TokenResponse& token) {
  if (v.is_string()) token.refresh_token = v.get<std::string>();
  // Success for a wrong type too: it costs the refresh token, not the access token read beside it.
  return {};
}

// Also decides, through is_known_member, what stays out of extra. A field added here must be
// written in write_token_response as well, or it is lost when the response is stored.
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
    // The test is by name alone, so a known member with an unusable value, such as an expires_in
    // of "soon", is dropped and not written back.
    if (!is_known_member(key)) token->extra[key] = member;
  }
  return token;
}

Json write_token_response(const TokenResponse& token) {
  // The typed fields are set after this and win over a member of the same name in extra. An extra
  // that is not an object is replaced by an empty one.
  Json out = token.extra.is_object() ? token.extra : Json::object();
  out["access_token"] = token.access_token;
  out["token_type"] = token.token_type;
  if (token.expires_in) out["expires_in"] = *token.expires_in;
  if (token.refresh_token) out["refresh_token"] = *token.refresh_token;
  if (token.scope) out["scope"] = *token.scope;
  return out;
}

// Needs no other member, so the token can be had even from a response that read_token_response
// would refuse.
std::optional<std::string> stored_refresh_token(const Json& token_response) {
  if (!token_response.is_object()) return std::nullopt;
  auto it = token_response.find("refresh_token");
  if (it == token_response.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace korvane
