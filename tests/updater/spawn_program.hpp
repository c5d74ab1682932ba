#pragma once
// Starts a program of the tests' own in a process of its own, with what it prints kept in a file.
#include <sys/types.h>

#include <string>
#include <vector>

namespace korvane::testing {

// Runs `program` with `arguments` (after argv[0], which is the program), its standard output and
// errors going to `output`. Answers the child's pid, or -1 when it could not be started.
pid_t spawn_program(const std::string& program, const std::vector<std::string>& arguments, const std::string& output);

}  // namespace korvane::testing
