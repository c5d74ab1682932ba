/*
 * Runs a sign-in in two halves that meet in the flow registry. start_oauth_flow binds the loopback
 * listener first, because its port is part of the redirect URI that the client registration and
 * the authorization request both carry. It then runs discovery and registration under one time
 * limit, builds the authorization URL, registers the flow and spawns run_oauth_flow. That task
 * owns the listener and the AuthorizationInProgress from then on, waits for the redirect,
 * exchanges the code and hands one outcome to finish_oauth_flow.
 */
#include "oauth/oauth_sign_in.hpp"

#include <boost/asio/this_coro.hpp>

#include "oauth/authorization_request.hpp"
#include "oauth/callback_listener.hpp"
#include "oauth/client_registration.hpp"
#include "oauth/oauth_state.hpp"
#include "oauth/pkce.hpp"
#include "oauth/query_params.hpp"
#include "jsonrpc/service_error.hpp"
#include "runtime/timeout.hpp"
#include "telemetry/install_id.hpp"

namespace korvane {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Each step runs only when the one before it left no error, so the first failure is the one
// reported. On failure the local acceptor closes as it goes out of scope.
std::expected<tcp::acceptor, std::string> bind_loopback_listener(const asio::any_io_executor& executor) {
  tcp::acceptor listener(executor);
  boost::system::error_code error;
  // Port 0 has the system pick a free port, so several sign-ins can wait side by side;
  // start_oauth_flow reads the chosen number back.
  const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  listener.open(loopback.protocol(), error);
  if (!error) listener.bind(loopback, error);
  if (!error) listener.listen(asio::socket_base::max_listen_connections, error);
  if (error) return std::unexpected("could not bind loopback listener: " + error.message());
  return listener;
}

// Discovery, a new registration for this redirect URI, PKCE and the state; the authorization
// URL is built by the caller.
asio::awaitable<std::expected<AuthorizationInProgress, std::string>> prepare_authorization(
    const OAuthState& state, std::string redirect_uri, const OAuthSignInOptions& options) {
  HttpClient client(co_await asio::this_coro::executor, options.client);
  auto server = co_await discover_oauth_server(client, state.server, options.http);
  if (!server) co_return std::unexpected(std::move(server.error()));
  // The client id comes from the registration below, so without this endpoint the sign-in cannot
  // go on.
  if (!server->metadata.registration_endpoint) {
    co_return std::unexpected("the authorization server " + server->authorization_server +
                              " does not offer dynamic client registration");
  }
  // The redirect URI is copied here because it is moved into the result further down.
  // start_oauth_flow calls chosen_scopes on the same server info, so the scopes registered and the
  // scopes requested are chosen alike.
  const ClientRegistration registration{std::string(kOAuthClientName), redirect_uri, chosen_scopes(*server)};
  const std::string endpoint = *server->metadata.registration_endpoint;
  auto registered = co_await register_oauth_client(client, endpoint, registration, options.http);
  if (!registered) co_return std::unexpected(std::move(registered.error()));
  const PkcePair pkce = make_pkce_pair();
  // The values go in by position, so their order has to follow the fields. Only the verifier of
  // the PKCE pair is kept; start_oauth_flow derives the challenge from it again and fills in the
  // authorization URL. The HTTP options travel along because the client above ends with this
  // coroutine.
  AuthorizationInProgress authorization{std::move(*server), std::move(*registered), std::move(redirect_uri),
                                        random_url_token(),  pkce.verifier,         std::string(),
                                        options.client,      options.http};
  co_return authorization;
}

// The two references point into the frame of run_oauth_flow, which awaits this coroutine and so
// outlives it.
asio::awaitable<OAuthOutcome> await_callback_and_exchange(tcp::acceptor listener, std::string expected_state,
                                                          const AuthorizationInProgress& authorization,
                                                          const OAuthSignInOptions& options) {
  CallbackListenerLimits limits;
  // The two limits nest: this one ends a single connection, callback_limit ends the whole wait.
  limits.read_timeout = options.callback_read_timeout;
  auto callback = co_await with_timeout(serve_oauth_callback(std::move(listener), std::move(expected_state), limits),
                                        options.callback_limit);
  // The listener closed with whichever side lost.
  if (!callback) co_return std::unexpected(std::string(kAuthorizationTimedOut));
  // The outer layer told whether the time ran out; this inner one is the listener's own result,
  // and its error text is passed on unchanged.
  if (!*callback) co_return std::unexpected(std::move(callback->error()));
  // The exchange has a limit of its own, so time spent in the browser does not count against it:
  // with the defaults, a redirect after 290 seconds still leaves the full 30 for the token
  // endpoint.
  auto exchanged = co_await with_timeout(
      exchange_authorization_code(authorization, std::move((*callback)->code), std::move((*callback)->state)),
      options.exchange_limit);
  if (!exchanged) co_return std::unexpected(std::string(kTokenExchangeTimedOut));
  co_return std::move(*exchanged);
}

}  // namespace

// Everything is taken by value because the task runs on after start_oauth_flow has returned. A
// token, a failed callback and both timeouts arrive as one OAuthOutcome, so the flow is finished
// in a single place.
asio::awaitable<void> run_oauth_flow(std::shared_ptr<OAuthFlows> flows, std::string flow_id, tcp::acceptor listener,
                                     std::string expected_state, AuthorizationInProgress authorization,
                                     OAuthSignInOptions options) {
  OAuthOutcome outcome =
      co_await await_callback_and_exchange(std::move(listener), std::move(expected_state), authorization, options);
  co_await finish_oauth_flow(std::move(flows), std::move(flow_id), std::move(outcome));
}

// All steps that can return an error come before the flow is registered, so an early return has
// only local objects to clean up, the listener among them.
asio::awaitable<std::expected<OAuthFlowStart, std::string>> start_oauth_flow(std::shared_ptr<OAuthFlows> flows,
                                                                            std::string server_url,
                                                                            OAuthSignInOptions options) {
  const auto executor = flows->executor();
  auto listener = bind_loopback_listener(executor);
  if (!listener) co_return std::unexpected(std::move(listener.error()));
  boost::system::error_code error;
  const auto local = listener->local_endpoint(error);
  if (error) co_return std::unexpected("could not read loopback port: " + error.message());
  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(local.port()) + "/callback";

  auto state = create_oauth_state(server_url);
  if (!state) co_return std::unexpected("authorization setup failed: " + state.error());
  // The state and the options are passed by reference and live in this frame, which stays
  // suspended here until the call is over.
  auto prepared = co_await with_timeout(prepare_authorization(*state, redirect_uri, options), options.start_limit);
  if (!prepared) {
    co_return std::unexpected("authorization setup failed (discovery/registration): the server and its authorization "
                              "server did not finish within " + format_duration(options.start_limit));
  }
  if (!*prepared) co_return std::unexpected("authorization setup failed (discovery/registration): " + prepared->error());
  // The outer layer is the timeout and the inner one the setup's result; both were checked above,
  // hence the double dereference.
  AuthorizationInProgress authorization = std::move(**prepared);

  // The request carries just the hash of the verifier. The verifier itself stays in the
  // authorization until the code exchange.
  const AuthorizationRequest request{authorization.server.metadata.authorization_endpoint,
                                     authorization.client.client_id,
                                     authorization.state,
                                     pkce_challenge(authorization.code_verifier),
                                     authorization.redirect_uri,
                                     chosen_scopes(authorization.server),
                                     authorization.server.resource};
  auto url = authorization_url(request);
  if (!url) co_return std::unexpected("could not build the authorization url: " + url.error());
  // Copied, not moved: the URL is still searched for the state below and returned at the end.
  authorization.authorization_url = *url;
  // Read back by the same rules as the redirect's, so the two compare alike.
  auto expected_state = find_query_param(*url, "state");
  if (!expected_state) co_return std::unexpected(std::string("authorization url is missing the state parameter"));

  std::string flow_id = new_uuid_v4();
  // The entry has to exist before the task starts, or a quick outcome would find no flow to be
  // recorded in.
  co_await register_oauth_flow(*flows, flow_id);
  // Creating the coroutine runs none of it yet, it only moves the arguments into its frame;
  // listener, authorization and options must not be used here afterwards. The socket has been
  // listening since the start, so a browser that connects before the first accept waits in the
  // backlog.
  auto wait = run_oauth_flow(flows, flow_id, std::move(*listener), std::move(*expected_state), std::move(authorization),
                             std::move(options));
  TaskHandle handle = spawn_abortable(executor, std::move(wait), "oauth flow wait");
  // The handle exists only once the task is spawned, which is why registering and attaching are
  // two steps.
  co_await attach_wait_task(*flows, flow_id, std::move(handle));
  co_return OAuthFlowStart{std::move(flow_id), std::move(*url)};
}

}  // namespace korvane
