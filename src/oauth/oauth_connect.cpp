#include "oauth/oauth_connect.hpp"

namespace korvane {

// Placeholder until the authorization state is built: both operations refuse.
boost::asio::awaitable<std::expected<OAuthCreds, McpError>> refresh_oauth_credentials(std::shared_ptr<McpManager>,
                                                                                      std::string, OAuthCreds,
                                                                                      OAuthConnectOptions) {
  co_return std::unexpected(McpError::transport("oauth restore failed: not available"));
}

boost::asio::awaitable<std::expected<void, McpError>> connect_http_oauth(std::shared_ptr<McpManager>, std::string,
                                                                         std::string, OAuthCreds,
                                                                         OAuthConnectOptions) {
  co_return std::unexpected(McpError::transport("oauth restore failed: not available"));
}

}  // namespace korvane
