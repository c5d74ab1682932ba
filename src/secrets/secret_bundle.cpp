/*
 * Converts secret bundles between their structs and JSON. Reading hands a table of fields to
 * read_record, and the nested OAuth credentials are read through a table of their own; writing is
 * spelled out member by member, so a new field needs both a table entry and a line in the matching
 * writer. The two map functions at the end wrap this into the text that the store seals.
 */
#include "secrets/secret_bundle.hpp"

#include "records/json_text.hpp"

namespace korvane {
namespace {

// Keeps the value whole without looking into it, so this reader cannot fail.
ReadStatus read_token_response(const OrderedJson& v, JsonSource, OAuthCreds& out) {
  out.token_response = Json(v);
  return {};
}

// A null leaves the bundle without credentials; anything else must read as complete credentials,
// or the error is passed on.
ReadStatus read_optional_oauth(const OrderedJson& v, JsonSource source, SecretBundle& out) {
  if (v.is_null()) {
    out.oauth.reset();
    return {};
  }
  auto creds = read_oauth_creds(v, source);
  if (!creds) return std::unexpected(std::move(creds.error()));
  out.oauth = std::move(*creds);
  return {};
}

// Entries share one type, as the array's deduction demands. The token response names its own
// reader because it is kept as raw JSON.
constexpr std::array kOAuthCredsFields{
    field<&OAuthCreds::client_id>("client_id", Presence::Required),
    FieldSpec<OAuthCreds>{"token_response", Presence::Required, read_token_response},
    field<&OAuthCreds::client_secret>("client_secret"),
    field<&OAuthCreds::token_endpoint_auth_method>("token_endpoint_auth_method"),
    field<&OAuthCreds::issuer>("issuer"),
    field<&OAuthCreds::token_endpoint>("token_endpoint"),
};

constexpr std::array kSecretBundleFields{
    field<&SecretBundle::bearer_token>("bearer_token", Presence::Optional),
    field<&SecretBundle::headers>("headers"),
    field<&SecretBundle::env>("env"),
    FieldSpec<SecretBundle>{"oauth", Presence::Optional, read_optional_oauth},
};

// The map iterates in key order, so members are added sorted by name.
OrderedJson write_text_map(const std::map<std::string, std::string>& entries) {
  OrderedJson object = OrderedJson::object();
  for (const auto& [name, value] : entries) object[name] = value;
  return object;
}

}  // namespace

ReadResult<OAuthCreds> read_oauth_creds(const OrderedJson& v, JsonSource source) {
  return read_record(v, source, "struct OAuthCreds", kOAuthCredsFields, OAuthCreds{});
}

ReadResult<SecretBundle> read_secret_bundle(const OrderedJson& v, JsonSource source) {
  return read_record(v, source, "struct SecretBundle", kSecretBundleFields, SecretBundle{});
}

OrderedJson write_oauth_creds(const OAuthCreds& creds) {
  OrderedJson j = OrderedJson::object();
  j["client_id"] = creds.client_id;
  j["token_response"] = OrderedJson(creds.token_response);
  // From here on an absent value leaves its member out; it is not written as null.
  if (creds.client_secret) j["client_secret"] = *creds.client_secret;
  if (creds.token_endpoint_auth_method) j["token_endpoint_auth_method"] = *creds.token_endpoint_auth_method;
  if (creds.issuer) j["issuer"] = *creds.issuer;
  if (creds.token_endpoint) j["token_endpoint"] = *creds.token_endpoint;
  return j;
}

OrderedJson write_secret_bundle(const SecretBundle& bundle) {
  OrderedJson j = OrderedJson::object();
  if (bundle.bearer_token) j["bearer_token"] = *bundle.bearer_token;
  if (!bundle.headers.empty()) j["headers"] = write_text_map(bundle.headers);
  if (!bundle.env.empty()) j["env"] = write_text_map(bundle.env);
  if (bundle.oauth) j["oauth"] = write_oauth_creds(*bundle.oauth);
  return j;
}

ReadResult<SecretMap> read_secret_map_text(std::string_view text) {
  auto parsed = parse_json_text(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // Text can be valid JSON and still be refused here, for example a list.
  if (!parsed->is_object()) return std::unexpected(invalid_type(*parsed, "a map"));
  SecretMap secrets;
  for (const auto& [id, value] : parsed->items()) {
    auto bundle = read_secret_bundle(value, JsonSource::Text);
    // One bad bundle fails the whole map. The store then treats the text as not opened, instead of
    // continuing with some servers missing.
    if (!bundle) return std::unexpected(std::move(bundle.error()));
    secrets.insert_or_assign(id, std::move(*bundle));
  }
  return secrets;
}

std::string write_secret_map_text(const SecretMap& secrets) {
  OrderedJson object = OrderedJson::object();
  for (const auto& [id, bundle] : secrets) append_member(object, id, write_secret_bundle(bundle));
  return write_compact(object);
}

}  // namespace korvane
