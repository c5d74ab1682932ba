// Commands on the configured servers and their connections.
#include "app/dispatch_support.hpp"
#include "commands/app_state.hpp"

namespace korvane::dispatch {

void dispatch_server_command(CommandId id, CommandRequest& request, const DispatchContext& context) {
  const auto& in = request.input;
  switch (id) {
    case CommandId::ServersList:
    case CommandId::AutoRestoreGet:
      return run_quick(request, no_args(), [&] { return not_built_yet(in); });
    case CommandId::ServerSecrets:
      return run_quick(request, extract_args(in, text("id")), [&](const std::string&) { return not_built_yet(in); });
    case CommandId::ServerAdd:
      return spawn_not_built(std::move(request), context, text("name"), transport("transport"),
                             secrets_input("secrets"));
    case CommandId::ServerUpdate:
      return spawn_not_built(std::move(request), context, server_config("config"), secrets_input("secrets"));
    case CommandId::ServerTest:
      return spawn_not_built(std::move(request), context, transport("transport"), secrets_input("secrets"),
                             optional_text("serverId"));
    case CommandId::ServerDelete:
    case CommandId::ServerConnect:
    case CommandId::ServerDisconnect:
      return spawn_not_built(std::move(request), context, text("id"));
    default:
      break;
  }
}

}  // namespace korvane::dispatch
