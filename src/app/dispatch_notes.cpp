// Commands on saved inputs and review flags.
#include "app/dispatch_support.hpp"
#include "commands/app_state.hpp"
#include "commands/note_commands.hpp"

namespace korvane::dispatch {

// All cases go through run_quick, so each body runs and answers on the delivering thread. An id
// without a case leaves the request unanswered.
void dispatch_note_command(CommandId id, CommandRequest& request, const DispatchContext& context) {
  const auto& in = request.input;
  // Binds the shared state in front of the extracted arguments; it is reached only once they
  // are, as with every other command.
  auto on_state = [&](auto body) {
    // `body` is copied because on_state's parameter is gone once it returns this lambda. `context`
    // can stay a reference, since run_quick calls the lambda before the dispatch ends. For
    // InputRename the call becomes input_rename(state, id, name).
    return [&context, body](const auto&... args) { return body(*context.state, args...); };
  };
  switch (id) {
    case CommandId::InputsList:
      // The order of the keys sets both the parameter order and which error wins: if serverId and
      // item both fail to extract, the answer is serverId's error.
      return run_quick(request, extract_args(in, text("serverId"), text("kind"), text("item")),
                       on_state(inputs_list));
    case CommandId::InputSave:
      // argsJson is extracted as plain text like the other four; it is not parsed here.
      return run_quick(request,
                       extract_args(in, text("serverId"), text("kind"), text("item"), text("name"), text("argsJson")),
                       on_state(input_save));
    case CommandId::InputRename:
      return run_quick(request, extract_args(in, text("id"), text("name")), on_state(input_rename));
    case CommandId::InputDelete:
      return run_quick(request, extract_args(in, text("id")), on_state(input_delete));
    case CommandId::FlagsList:
      return run_quick(request, no_args(), on_state(flags_list));
    case CommandId::FlagsClearAll:
      return run_quick(request, no_args(), on_state(flags_clear_all));
    case CommandId::FlagSet:
      return run_quick(request, extract_args(in, text("serverId"), text("kind"), text("item"), text("note")),
                       on_state(flag_set));
    case CommandId::FlagSetIncludes:
      // The two snapshots arrive as std::optional strings, after the four required arguments.
      return run_quick(request,
                       extract_args(in, text("serverId"), text("kind"), text("item"), flag_includes("includes"),
                                    optional_text("inputSnapshot"), optional_text("responseSnapshot")),
                       on_state(flag_set_includes));
    case CommandId::FlagClear:
      return run_quick(request, extract_args(in, text("serverId"), text("kind"), text("item")), on_state(flag_clear));
    default:
      break;
  }
}

}  // namespace korvane::dispatch
