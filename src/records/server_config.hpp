#pragma once
// A configured MCP server, how to reach it, and the secret values the window sends beside it.
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "records/json_read.hpp"

namespace korvane {

enum class AuthKind { None, Bearer, OAuth };

struct StdioTransport {
  std::string command;
  std::vector<std::string> args;
  std::vector<std::string> env_keys;  // names only; the values live in the secret store

  bool operator==(const StdioTransport&) const = default;
};

struct HttpTransport {
  std::string url;
  AuthKind auth = AuthKind::None;
  std::vector<std::string> header_names;  // names only; the values live in the secret store
  std::vector<std::string> passthrough_headers;

  bool operator==(const HttpTransport&) const = default;
};

using TransportConfig = std::variant<StdioTransport, HttpTransport>;

struct ServerConfig {
  std::string id;
  std::string name;
  TransportConfig transport;

  bool operator==(const ServerConfig&) const = default;
};

struct SecretsInput {
  std::optional<std::string> bearer_token;
  std::map<std::string, std::string> headers;
  std::map<std::string, std::string> env;
  std::optional<std::string> oauth_flow_id;

  bool operator==(const SecretsInput&) const = default;
};

// A server record: one object with the transport's tag and members beside id and name.
ReadResult<ServerConfig> read_server_config(const OrderedJson& v, JsonSource source);
ReadStatus read_json(const OrderedJson& v, JsonSource source, ServerConfig& out);

// A bare transport: an object with the tag, or an array of the tag and the members by position.
ReadResult<TransportConfig> read_transport_config(const OrderedJson& v, JsonSource source);
ReadResult<StdioTransport> read_stdio_transport(const OrderedJson& members, JsonSource source);
ReadResult<HttpTransport> read_http_transport(const OrderedJson& members, JsonSource source);
// The tag of a transport array and the elements after it.
ReadResult<std::pair<std::string, OrderedJson>> read_transport_tag(const OrderedJson& array);

ReadResult<AuthKind> read_auth_kind(const OrderedJson& v);
ReadStatus read_json(const OrderedJson& v, JsonSource source, AuthKind& out);
const char* auth_kind_word(AuthKind kind);
OrderedJson write_auth_kind(AuthKind kind);

ReadResult<SecretsInput> read_secrets_input(const OrderedJson& v, JsonSource source);

OrderedJson write_server_config(const ServerConfig& server);
std::string serialize_server_config(const ServerConfig& server);
OrderedJson write_secrets_input_value(const SecretsInput& secrets);
std::string write_secrets_input(const SecretsInput& secrets);
ServerConfig clone_server_config(const ServerConfig& server);

const char* transport_tag(const TransportConfig& transport);

}  // namespace korvane
