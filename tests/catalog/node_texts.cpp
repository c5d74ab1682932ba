/*
 * Hands texts to a Node script through a temporary JSON file, whose path run_node_on_texts puts
 * into the argument string that run_node_script runs as a shell command and reads through a pipe.
 */
#include "catalog/node_texts.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "records/json_text.hpp"
#include "support/files.hpp"
#include "support/node_process.hpp"
#include "support/temp_folder.hpp"

namespace korvane::testing {
namespace {

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

}  // namespace

std::string run_node_on_texts(const std::string& script, const std::vector<std::string>& texts,
                              const std::string& extra_args) {
  // Lives until Node has exited, since the returned string is complete before this local is
  // destroyed.
  const TempFolder dir;
  const auto input = dir / "texts.json";
  write_file(input, write_compact(Json(texts)));
  return run_node_script(script, quoted(source_dir() / "tests/peers") + " " + quoted(input) + " " + extra_args);
}

std::string run_node_script(const std::string& script, const std::string& args) {
  const std::string command = "node " + quoted(source_dir() / script) + " " + args;
  std::string output;
  // A failed popen gives an empty string, as does a script that prints nothing.
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
  }
  return output;
}

}  // namespace korvane::testing
