/*
 * A connect first turns the caller's headers and token into a checked transport configuration,
 * then starts the transport and runs the handshake over it. The trimming helpers serve only the
 * token, while custom headers are checked and stored under lower-case names, which makes the later
 * conflict test a plain lookup. The registering variant wraps this with a generation number read
 * up front, so the manager can refuse a connection that was overtaken during the handshake.
 */
#include "mcp_client/http_connect.hpp"

#include <boost/asio/this_coro.hpp>

#include "http/header_rules.hpp"
#include "mcp_client/client_handler.hpp"

namespace korvane {

namespace asio = boost::asio;

namespace {

// The length of the white-space character that `text` starts (or, with `at_end`, ends) with;
// 0 when there is none. Covers the ASCII and the Unicode white-space characters.
std::size_t white_space_length(std::string_view text, bool at_end) {
  if (text.empty()) return 0;
  const unsigned char edge = at_end ? text.back() : text.front();
  if (edge == ' ' || (edge >= 0x09 && edge <= 0x0d)) return 1;
  static constexpr std::string_view kMultiByte[] = {
      "\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82", "\xe2\x80\x83",
      "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89",
      "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};
  for (auto space : kMultiByte) {
    // Whole sequences are compared and their full length returned, so trimming never cuts one of
    // them apart.
    if (at_end ? text.ends_with(space) : text.starts_with(space)) return space.size();
  }
  return 0;
}

// Works on the view alone; each round drops at least one byte, so the loops end, and text of
// nothing but white space comes out empty.
std::string_view trim_white_space(std::string_view text) {
  while (auto n = white_space_length(text, false)) text.remove_prefix(n);
  while (auto n = white_space_length(text, true)) text.remove_suffix(n);
  return text;
}

bool starts_with_bearer_word(std::string_view text) {
  static constexpr std::string_view kWord = "bearer ";
  // This check keeps the index in the loop below within the text.
  if (text.size() < kWord.size()) return false;
  for (std::size_t i = 0; i < kWord.size(); ++i) {
    unsigned char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if (c != static_cast<unsigned char>(kWord[i])) return false;
  }
  return true;
}

}  // namespace

std::expected<void, McpError> insert_custom_headers(CustomHeaders& into, std::string_view name, std::string_view value) {
  // Nothing is inserted when the check fails, so the map keeps its earlier content.
  if (auto checked = check_header_field(name, value); !checked) return std::unexpected(McpError::transport(checked.error()));
  into.insert_or_assign(lowercase_header_name(name), std::string(value));
  return {};
}

std::expected<CustomHeaders, McpError> build_header_map(const std::map<std::string, std::string>& headers) {
  CustomHeaders custom;
  for (const auto& [name, value] : headers) {
    // Names differing only in case meet under one key, and the later one in the map's order wins:
    // X-Key sorts before x-key, so the value of x-key stays.
    if (auto inserted = insert_custom_headers(custom, name, value); !inserted) return std::unexpected(inserted.error());
  }
  return custom;
}

std::string normalize_bearer_token(std::string_view token) {
  auto trimmed = trim_white_space(token);
  // The word and its space are 7 bytes. For "  Bearer  abc ", the first trim gives "Bearer  abc",
  // this leaves " abc", and the last trim yields "abc".
  if (starts_with_bearer_word(trimmed)) trimmed.remove_prefix(7);
  return std::string(trim_white_space(trimmed));
}

asio::awaitable<std::expected<std::shared_ptr<McpClientService>, McpError>> connect_http_service(
    std::shared_ptr<McpManager> manager, std::string server_id, std::string url,
    std::optional<std::string> bearer_token, std::map<std::string, std::string> headers, HttpConnectOptions options) {
  auto custom = build_header_map(headers);
  if (!custom) co_return std::unexpected(custom.error());
  std::optional<std::string> token;
  if (bearer_token) token = normalize_bearer_token(*bearer_token);
  // The lookup finds any letter case the caller used, since the keys were lowered on insertion.
  if (token && custom->contains("authorization")) {
    co_return std::unexpected(
        McpError::transport("set either the bearer token or a custom Authorization header, not both"));
  }

  HttpTransportConfig config;
  config.url = url;
  if (token) config.headers.set("Authorization", "Bearer " + *token);
  // Name order keeps the requests the same from one connect to the next.
  std::map<std::string, std::string> ordered(custom->begin(), custom->end());
  for (auto& [name, value] : ordered) config.headers.set(name, value);
  // The transport asks this object for its header whenever it builds a request, so a renewed token
  // takes effect without a reconnect.
  config.authorization = std::move(options.authorization);
  config.options = options.transport;

  auto executor = co_await asio::this_coro::executor;
  auto transport = make_http_transport(executor, std::move(config));
  auto handler = std::make_shared<McpClientHandler>(server_id, std::move(manager));
  auto service = co_await run_client_handshake(executor, std::move(transport), std::move(handler), options.handshake);
  if (!service) co_return std::unexpected(McpError::transport(std::move(service.error())));
  co_return std::move(*service);
}

asio::awaitable<std::expected<void, McpError>> connect_http(std::shared_ptr<McpManager> manager, std::string server_id,
                                                            std::string url, std::optional<std::string> bearer_token,
                                                            std::map<std::string, std::string> headers,
                                                            HttpConnectOptions options) {
  // Read before anything is sent: a close, edit or delete during the handshake moves it on.
  const auto generation = manager->connection_generation(server_id);
  // The manager and the id are copied here because registering needs them after the handshake.
  auto service = co_await connect_http_service(manager, server_id, std::move(url), std::move(bearer_token),
                                               std::move(headers), std::move(options));
  if (!service) co_return std::unexpected(std::move(service.error()));
  if (!co_await manager->register_connection(server_id, std::move(*service), "http", generation)) {
    co_return std::unexpected(abandoned_connect_error(server_id));
  }
  co_return std::expected<void, McpError>{};
}

}  // namespace korvane
