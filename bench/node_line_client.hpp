#pragma once
// A Node script of bench/ driven over its standard input and output: a command line in, JSON
// lines out. It ends when its input closes, so it never outlives this process for long.
#include <sys/types.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "records/json_types.hpp"

namespace korvane::bench {

class NodeLineClient {
 public:
  // `node <node_args...>`; `node_args` starts with the script.
  explicit NodeLineClient(const std::vector<std::string>& node_args);
  // Closes its input and gives it five seconds to end before it is killed.
  ~NodeLineClient();
  NodeLineClient(const NodeLineClient&) = delete;
  NodeLineClient& operator=(const NodeLineClient&) = delete;

  // The next JSON object it prints (other lines are skipped); none once it has ended.
  std::optional<korvane::Json> read();
  // Reads the line a script prints once it has connected: none when it says {"ready": true},
  // else why it is not ready (the error it printed, or that its process ended).
  std::optional<std::string> why_not_ready();
  // One line to its input (the newline is added); false when it can no longer be written.
  bool write(const std::string& line);

 private:
  pid_t pid_ = 0;
  int input_ = -1;
  FILE* output_ = nullptr;
};

}  // namespace korvane::bench
