/*
 * Looks up a request's name in the command table and runs the matching row; an unknown name leaves
 * the request untouched.
 */
#include "app/dispatcher.hpp"

#include "app/command_table.hpp"

namespace korvane {

std::string command_not_found(const std::string& name) { return "Command " + name + " not found"; }

bool dispatch_invoke(CommandRequest& request, const DispatchContext& context) {
  const Command* command = find_command(request.input.name);
  if (!command) return false;
  command->dispatch(request, context);
  return true;
}

}  // namespace korvane
