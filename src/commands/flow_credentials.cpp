/*
 * Looks a flow up without removing it, and removes it in a separate call that the caller makes
 * after its save; without a flow id both calls leave the registry alone.
 */
#include "commands/flow_credentials.hpp"

namespace korvane {

boost::asio::awaitable<std::expected<std::optional<OAuthCreds>, std::string>> peek_flow_credentials(
    ServerLiveSide& live, std::optional<std::string> flow_id) {
  if (!flow_id) co_return std::optional<OAuthCreds>{};
  SignInLookup lookup = co_await live.inspect_sign_in(*flow_id);
  if (auto* creds = std::get_if<OAuthCreds>(&lookup)) co_return std::optional<OAuthCreds>(std::move(*creds));
  if (auto* failed = std::get_if<SignInFailed>(&lookup)) {
    // `failed` points into the local lookup, so the message is still there after the flow is
    // taken.
    co_await live.take_sign_in(*flow_id);
    co_return std::unexpected("authorization not completed: " + failed->message);
  }
  co_return std::unexpected(std::string(kSignInNotCompleted));
}

boost::asio::awaitable<void> release_flow_credentials(ServerLiveSide& live, std::optional<std::string> flow_id) {
  if (flow_id) co_await live.take_sign_in(std::move(*flow_id));
}

}  // namespace korvane
