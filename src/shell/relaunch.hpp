#pragma once
// Starting the program afresh in place of the running one.
#include <expected>
#include <string>
#include <vector>

namespace korvane {

// Remembers the command line of this start; called once from main.
void remember_command_line(int argc, char** argv);

// Executes our own executable again with the remembered arguments; returns only on failure.
std::expected<void, std::string> relaunch_self();

}  // namespace korvane
