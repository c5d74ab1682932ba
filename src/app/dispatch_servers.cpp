// Commands on the configured servers and their connections.
#include "app/dispatch_support.hpp"
#include "commands/app_state.hpp"
#include "commands/auto_restore.hpp"
#include "commands/connection_commands.hpp"
#include "commands/connection_test.hpp"
#include "commands/server_commands.hpp"

namespace korvane::dispatch {

namespace {

boost::asio::awaitable<CommandResult> server_add_body(const DispatchContext& context, std::string name,
                                                      TransportConfig transport, SecretsInput secrets) {
  // Held in a local because server_add receives `*live`: the local sits in this coroutine's frame
  // and so outlasts the await. The update, delete and test bodies do the same.
  auto live = app_live_side(context.state);
  co_return co_await server_add(*context.state, *live, std::move(name), std::move(transport), std::move(secrets));
}

// The name of the server and its transport have no arguments of their own here, unlike in
// server_add_body: the whole ServerConfig comes as one value, with the secrets beside it.
boost::asio::awaitable<CommandResult> server_update_body(const DispatchContext& context, ServerConfig config,
                                                         SecretsInput secrets) {
  auto live = app_live_side(context.state);
  co_return co_await server_update(*context.state, *context.app, *live, std::move(config), std::move(secrets));
}

boost::asio::awaitable<CommandResult> server_delete_body(const DispatchContext& context, std::string id) {
  auto live = app_live_side(context.state);
  co_return co_await server_delete(*context.state, *context.app, *live, std::move(id));
}

boost::asio::awaitable<CommandResult> server_test_body(const DispatchContext& context, TransportConfig transport,
                                                       SecretsInput secrets, std::optional<std::string> server_id) {
  auto live = app_live_side(context.state);
  // The connect operations are a temporary of the awaited expression, so they live until
  // server_test has finished, even if it suspends. Keep the call and its co_await in one
  // expression.
  co_return co_await server_test(*context.state, *live, app_connect_ops(context.state), std::move(transport),
                                 std::move(secrets), std::move(server_id));
}

// Connecting and disconnecting take the connect operations but no live side, so no local has to be
// kept here.
boost::asio::awaitable<CommandResult> server_connect_body(const DispatchContext& context, std::string id) {
  co_return co_await server_connect(*context.state, *context.app, app_connect_ops(context.state), std::move(id));
}

boost::asio::awaitable<CommandResult> server_disconnect_body(const DispatchContext& context, std::string id) {
  co_return co_await server_disconnect(*context.state, *context.app, app_connect_ops(context.state), std::move(id));
}

}  // namespace

// Listing, the auto-restore setting and the secrets are answered at once; whatever changes, tests
// or connects a server runs as a task, which owns the request from then on. An id without a case
// leaves the request unanswered.
void dispatch_server_command(CommandId id, CommandRequest& request, const DispatchContext& context) {
  const auto& in = request.input;
  switch (id) {
    case CommandId::ServersList:
      return run_quick(request, no_args(), [&] { return servers_list(*context.state); });
    case CommandId::AutoRestoreGet:
      return run_quick(request, no_args(), [&] { return auto_restore_get(*context.state); });
    case CommandId::ServerSecrets:
      // The id is passed by reference to a value held in run_quick's frame, valid only during this
      // call.
      return run_quick(request, extract_args(in, text("id")),
                       [&](const std::string& server_id) { return server_secrets(*context.state, server_id); });
    case CommandId::ServerAdd:
      // The specs follow server_add_body's parameters after the context: name, transport, secrets.
      // If the transport fails to extract, its error is the answer and the secrets are not read.
      return spawn_command(std::move(request), context, server_add_body, text("name"), transport("transport"),
                           secrets_input("secrets"));
    case CommandId::ServerUpdate:
      return spawn_command(std::move(request), context, server_update_body, server_config("config"),
                           secrets_input("secrets"));
    case CommandId::ServerDelete:
      return spawn_command(std::move(request), context, server_delete_body, text("id"));
    case CommandId::ServerTest:
      // serverId is optional and comes last, matching the std::optional parameter at the end of
      // server_test_body.
      return spawn_command(std::move(request), context, server_test_body, transport("transport"),
                           secrets_input("secrets"), optional_text("serverId"));
    case CommandId::ServerConnect:
      return spawn_command(std::move(request), context, server_connect_body, text("id"));
    case CommandId::ServerDisconnect:
      return spawn_command(std::move(request), context, server_disconnect_body, text("id"));
    default:
      break;
  }
}

}  // namespace korvane::dispatch
