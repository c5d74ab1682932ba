#pragma once
// The commands the window may invoke: one row each, from which the dispatcher works.
#include <functional>
#include <span>
#include <string_view>

#include "app/dispatcher.hpp"

namespace korvane {

// Quick commands are answered on the thread that delivers them; spawned ones in a task.
enum class CommandRuns { Quick, Spawned };

struct Command {
  std::string_view name;
  CommandRuns runs;
  // Extracts the arguments in order and runs the body, at once or in a task as `runs` says.
  std::function<void(CommandRequest&, const DispatchContext&)> dispatch;
};

std::span<const Command> command_table();

// Exact, case-sensitive; names shorter than 8 or longer than 22 bytes are never compared.
const Command* find_command(std::string_view name);

}  // namespace korvane
