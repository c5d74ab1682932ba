#pragma once
// Runs a Node script of the source tree on a list of texts, for comparisons with the JavaScript
// tokenizers in tests/peers.
#include <string>
#include <vector>

namespace korvane::testing {

// Writes the texts as a JSON array to a temporary file, runs
// `node <source dir>/<script> <source dir>/tests/peers <file> <extra_args>` and returns what it
// printed. The source dir is KORVANE_SOURCE_DIR from the environment, else the configured one.
std::string run_node_on_texts(const std::string& script, const std::vector<std::string>& texts,
                              const std::string& extra_args = "");

// Runs `node <source dir>/<script> <args>` (args as shell words) and returns what it printed.
std::string run_node_script(const std::string& script, const std::string& args);

}  // namespace korvane::testing
