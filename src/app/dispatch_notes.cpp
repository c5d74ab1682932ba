// Commands on saved inputs and review flags.
#include "app/dispatch_support.hpp"
#include "commands/app_state.hpp"

namespace korvane::dispatch {

void dispatch_note_command(CommandId id, CommandRequest& request, const DispatchContext&) {
  const auto& in = request.input;
  auto not_built = [&](auto&&...) { return not_built_yet(in); };
  switch (id) {
    case CommandId::InputsList:
      return run_quick(request, extract_args(in, text("serverId"), text("kind"), text("item")), not_built);
    case CommandId::InputSave:
      return run_quick(request,
                       extract_args(in, text("serverId"), text("kind"), text("item"), text("name"), text("argsJson")),
                       not_built);
    case CommandId::InputRename:
      return run_quick(request, extract_args(in, text("id"), text("name")), not_built);
    case CommandId::InputDelete:
      return run_quick(request, extract_args(in, text("id")), not_built);
    case CommandId::FlagsList:
    case CommandId::FlagsClearAll:
      return run_quick(request, no_args(), not_built);
    case CommandId::FlagSet:
      return run_quick(request, extract_args(in, text("serverId"), text("kind"), text("item"), text("note")),
                       not_built);
    case CommandId::FlagSetIncludes:
      return run_quick(request,
                       extract_args(in, text("serverId"), text("kind"), text("item"), flag_includes("includes"),
                                    optional_text("inputSnapshot"), optional_text("responseSnapshot")),
                       not_built);
    case CommandId::FlagClear:
      return run_quick(request, extract_args(in, text("serverId"), text("kind"), text("item")), not_built);
    default:
      break;
  }
}

}  // namespace korvane::dispatch
