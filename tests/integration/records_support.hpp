#pragma once
// What the record tests read back from the data folder the harness leaves behind.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "integration/integration_support.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"

namespace korvane::integration {

using korvane::testing::read_file;
using korvane::testing::write_file;

// `base` with the members of `changes` put over it.
inline Json merged(Json base, const Json& changes) {
  base.update(changes);
  return base;
}

// The state file as JSON; null when it is missing or unreadable.
inline Json state_file(const HarnessSession& session) {
  const auto path = session.data_dir() / "app_state.json";
  if (!std::filesystem::exists(path)) return nullptr;
  return Json::parse(read_file(path), nullptr, false);
}

// The permission bits of a file or folder (-1 when it is missing).
inline int mode_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return -1;
  return static_cast<int>(info.st_mode & 07777);
}

// A folder where a save puts its temporary file makes that save fail.
inline void break_saves_of(const HarnessSession& session, const std::string& file) {
  std::filesystem::create_directories(session.data_dir() / (file + ".tmp"));
}
inline void mend_saves_of(const HarnessSession& session, const std::string& file) {
  std::filesystem::remove(session.data_dir() / (file + ".tmp"));
}

inline constexpr std::string_view kFailedWrite = "io: Is a directory (os error 21)";

// Asks again until the answer satisfies `done` (log lines reach the file on a writer thread).
template <class Done>
Json poll_answer(HarnessSession& session, const std::string& command, Done done,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  Json answer;
  korvane::testing::eventually([&] { return done(answer = session.call(command)); }, limit);
  return answer;
}

}  // namespace korvane::integration
