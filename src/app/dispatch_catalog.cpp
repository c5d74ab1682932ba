// Commands that exercise a connected server: its catalog, tool runs, resources and prompts.
#include "app/dispatch_support.hpp"
#include "commands/app_state.hpp"

namespace korvane::dispatch {

void dispatch_catalog_command(CommandId id, CommandRequest& request, const DispatchContext& context) {
  switch (id) {
    case CommandId::ServerCatalog:
      return spawn_not_built(std::move(request), context, text("id"));
    case CommandId::ToolCall:
      return spawn_not_built(std::move(request), context, text("id"), text("tool"), text("argsJson"),
                             text("runToken"));
    case CommandId::RunCancel:
      return spawn_not_built(std::move(request), context, text("runToken"));
    case CommandId::ResourceRead:
      return spawn_not_built(std::move(request), context, text("id"), text("uri"));
    case CommandId::PromptGet:
      return spawn_not_built(std::move(request), context, text("id"), text("name"), text("argsJson"));
    default:
      break;
  }
}

}  // namespace korvane::dispatch
