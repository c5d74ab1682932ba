/*
 * Converts server configurations, their transports and the secrets sent with them between JSON and
 * structs. A server record is flat: its reader takes out id and name, then hands the remaining
 * members to the transport steps, where the "transport" tag chooses the variant that reads them. A
 * bare transport joins the same path, either as an object or as an array split into tag and rest.
 * The writers produce the flat object form, and errors are returned at the first problem found.
 */
#include "records/server_config.hpp"

#include "records/json_text.hpp"

namespace korvane {
namespace {

// Passed to the error for an unknown tag. The comparisons in read_tagged_variant and the words of
// transport_tag are separate, so a new transport has to be added in all three places.
constexpr std::string_view kTransportTags[] = {"stdio", "http"};
constexpr std::string_view kAuthWords[] = {"none", "bearer", "oauth"};

constexpr std::array kStdioFields{
    field<&StdioTransport::command>("command", Presence::Required),
    field<&StdioTransport::args>("args"),
    field<&StdioTransport::env_keys>("envKeys"),
};

constexpr std::array kHttpFields{
    field<&HttpTransport::url>("url", Presence::Required),
    field<&HttpTransport::auth>("auth"),
    field<&HttpTransport::header_names>("headerNames"),
    field<&HttpTransport::passthrough_headers>("passthroughHeaders"),
};

constexpr std::array kSecretsFields{
    field<&SecretsInput::bearer_token>("bearerToken", Presence::Optional),
    field<&SecretsInput::headers>("headers"),
    field<&SecretsInput::env>("env"),
    field<&SecretsInput::oauth_flow_id>("oauthFlowId"),
};

// The variant named by a tag value, then read from `members` (an object or the positional rest).
ReadResult<TransportConfig> read_tagged_variant(const OrderedJson& tag, const OrderedJson& members,
                                                JsonSource source) {
  // The tag's type is checked first because get_ref throws when the value is not a string.
  if (!tag.is_string()) return std::unexpected(invalid_type(tag, "variant identifier"));
  const auto& word = tag.get_ref<const std::string&>();
  if (word == "stdio") {
    auto stdio = read_stdio_transport(members, source);
    if (!stdio) return std::unexpected(stdio.error());
    return TransportConfig{std::move(*stdio)};
  }
  if (word == "http") {
    auto http = read_http_transport(members, source);
    if (!http) return std::unexpected(http.error());
    return TransportConfig{std::move(*http)};
  }
  return std::unexpected(unknown_variant(word, kTransportTags));
}

// Steps shared by a server record and a bare transport object: find the one tag member, then
// read the variant from all other members.
ReadResult<TransportConfig> read_transport_members(const OrderedJson& members, JsonSource source) {
  // Points into `members`, which is neither changed nor copied while the pointer is in use; null
  // means no tag has been seen yet.
  const OrderedJson* tag = nullptr;
  for (const auto& [key, value] : members.items()) {
    if (key != "transport") continue;
    // The loop goes on after finding a tag just to reach this check, so a second tag is refused
    // even when it repeats the same word.
    if (tag) return std::unexpected(duplicate_field("transport"));
    tag = &value;
  }
  if (!tag) return std::unexpected(missing_field("transport"));
  // `members` is passed on whole, the tag member included.
  return read_tagged_variant(*tag, members, source);
}

}  // namespace

const char* auth_kind_word(AuthKind kind) {
  switch (kind) {
    case AuthKind::Bearer: return "bearer";
    case AuthKind::OAuth: return "oauth";
    case AuthKind::None: break;
  }
  // Reached for None and also for a number cast to AuthKind that names no enumerator. With no
  // default case in the switch, compilers can warn when a new kind is left out.
  return "none";
}

OrderedJson write_auth_kind(AuthKind kind) { return auth_kind_word(kind); }

// The inverse of auth_kind_word. Words are compared exactly, so "Bearer" is refused as unknown,
// and null is refused as a wrong type and does not count as None.
ReadResult<AuthKind> read_auth_kind(const OrderedJson& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "string or map"));
  const auto& word = v.get_ref<const std::string&>();
  if (word == "none") return AuthKind::None;
  if (word == "bearer") return AuthKind::Bearer;
  if (word == "oauth") return AuthKind::OAuth;
  return std::unexpected(unknown_variant(word, kAuthWords));
}

// The source is ignored because a kind is read the same way whatever it came from.
ReadStatus read_json(const OrderedJson& v, JsonSource, AuthKind& out) { return assign_read(out, read_auth_kind(v)); }

ReadResult<StdioTransport> read_stdio_transport(const OrderedJson& members, JsonSource source) {
  return read_record(members, source, "struct variant TransportConfig::Stdio", kStdioFields, StdioTransport{});
}

ReadResult<HttpTransport> read_http_transport(const OrderedJson& members, JsonSource source) {
  return read_record(members, source, "struct variant TransportConfig::Http", kHttpFields, HttpTransport{});
}

ReadResult<std::pair<std::string, OrderedJson>> read_transport_tag(const OrderedJson& array) {
  // An empty array has no place for the tag, so it gets the same error as an object without one.
  if (array.empty()) return std::unexpected(missing_field("transport"));
  const auto& tag = array.front();
  if (!tag.is_string()) return std::unexpected(invalid_type(tag, "variant identifier"));
  OrderedJson rest = OrderedJson::array();
  // Copies everything after the tag: ["stdio","npx",["-y"]] gives the tag "stdio" and the rest
  // ["npx",["-y"]].
  for (std::size_t i = 1; i < array.size(); ++i) rest.push_back(array[i]);
  return std::pair{tag.get<std::string>(), std::move(rest)};
}

ReadResult<TransportConfig> read_transport_config(const OrderedJson& v, JsonSource source) {
  if (v.is_object()) return read_transport_members(v, source);
  if (v.is_array()) {
    auto tagged = read_transport_tag(v);
    if (!tagged) return std::unexpected(tagged.error());
    // The tag is wrapped as JSON again so that both forms share the same variant choice and the
    // same unknown-tag error.
    return read_tagged_variant(OrderedJson(tagged->first), tagged->second, source);
  }
  return std::unexpected(invalid_type(v, "internally tagged enum TransportConfig"));
}

ReadResult<ServerConfig> read_server_config(const OrderedJson& v, JsonSource source) {
  // Unlike a bare transport, a server record has no array form.
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct ServerConfig"));
  std::optional<std::string> id;
  std::optional<std::string> name;
  OrderedJson others = OrderedJson::object();
  for (const auto& [key, value] : v.items()) {
    // Picks the variable this key fills; null marks a member that belongs to the transport or is
    // unknown.
    std::optional<std::string>* slot = key == "id" ? &id : key == "name" ? &name : nullptr;
    if (!slot) {
      // Appended without a lookup so that repeated members survive the move. With operator[], two
      // "transport" members would merge into one and the duplicate check in read_transport_members
      // would never see them.
      append_member(others, key, value);
      continue;
    }
    // A filled slot means the key came before; the second one is refused even if its value is
    // equal.
    if (slot->has_value()) return std::unexpected(duplicate_field(key));
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    *slot = value.get<std::string>();
  }
  // Checked before the transport is read, so a record lacking both id and transport reports the
  // id.
  if (!id) return std::unexpected(missing_field("id"));
  if (!name) return std::unexpected(missing_field("name"));
  auto transport = read_transport_members(others, source);
  if (!transport) return std::unexpected(transport.error());
  return ServerConfig{std::move(*id), std::move(*name), std::move(*transport)};
}

ReadStatus read_json(const OrderedJson& v, JsonSource source, ServerConfig& out) {
  return assign_read(out, read_server_config(v, source));
}

ReadResult<SecretsInput> read_secrets_input(const OrderedJson& v, JsonSource source) {
  return read_record(v, source, "struct SecretsInput", kSecretsFields, SecretsInput{});
}

const char* transport_tag(const TransportConfig& transport) {
  return std::holds_alternative<StdioTransport>(transport) ? "stdio" : "http";
}

// Writes the transport's members beside id and name, the layout read_server_config expects, with
// the tag ahead of them.
OrderedJson write_server_config(const ServerConfig& s) {
  OrderedJson j = OrderedJson::object();
  j["id"] = s.id;
  j["name"] = s.name;
  j["transport"] = transport_tag(s.transport);
  if (const auto* stdio = std::get_if<StdioTransport>(&s.transport)) {
    j["command"] = stdio->command;
    j["args"] = stdio->args;
    j["envKeys"] = stdio->env_keys;
  } else {
    // With two alternatives, what is not stdio must be http. A third alternative would make
    // std::get throw here.
    const auto& http = std::get<HttpTransport>(s.transport);
    j["url"] = http.url;
    j["auth"] = write_auth_kind(http.auth);
    j["headerNames"] = http.header_names;
    j["passthroughHeaders"] = http.passthrough_headers;
  }
  return j;
}

std::string serialize_server_config(const ServerConfig& server) { return write_compact(write_server_config(server)); }

// The result holds the secret values themselves, unlike a server record, which has only their
// names. Absent texts become null, and the maps become objects with their keys in sorted order.
OrderedJson write_secrets_input_value(const SecretsInput& s) {
  OrderedJson j = OrderedJson::object();
  j["bearerToken"] = text_or_null(s.bearer_token);
  j["headers"] = OrderedJson(s.headers);
  j["env"] = OrderedJson(s.env);
  j["oauthFlowId"] = text_or_null(s.oauth_flow_id);
  return j;
}

std::string write_secrets_input(const SecretsInput& secrets) { return write_compact(write_secrets_input_value(secrets)); }

// The struct owns all its strings and lists, so the copy shares nothing with the original.
ServerConfig clone_server_config(const ServerConfig& server) { return server; }

}  // namespace korvane
