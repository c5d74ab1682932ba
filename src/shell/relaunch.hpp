#pragma once
// Starting the program afresh in place of the running one.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace korvane {

// Remembers the command line of this start and the installed program it ran from; called once
// from main, before anything can replace the program.
void remember_command_line(int argc, char** argv);

// The installed program: the AppImage file when we run as one (its runtime names it in
// $APPIMAGE), else our own executable, as it was at start. An update replaces this file.
std::filesystem::path installed_program();

// Executes the installed program (a freshly installed update, when there is one) with the
// remembered arguments; returns only on failure.
std::expected<void, std::string> relaunch_self();

}  // namespace korvane
