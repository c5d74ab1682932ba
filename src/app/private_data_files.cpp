/*
 * Tightens the permissions of the data folder first and of the key file after it, and logs what
 * each attempt changed or why it failed; no failure reaches the caller.
 */
#include "app/private_data_files.hpp"

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/os_error.hpp"
#include "telemetry/logging.hpp"

namespace korvane {
namespace {

std::string octal_mode(unsigned mode) {
  char text[16];
  // Four octal digits: the decimal value 448 is logged as 0700.
  std::snprintf(text, sizeof text, "%04o", mode);
  return text;
}

void restrict_and_log(const std::filesystem::path& path, std::string_view what, ChangeMode change) {
  auto restricted = restrict_to_owner(path, change);
  if (!restricted) {
    log_event(LogLevel::Warn, kDefaultLogTarget, "cannot restrict the " + std::string(what) + " to its owner",
              OrderedJson{{"path", path.string()}, {"error", os_error_text(restricted.error())}});
    return;
  }
  // Success with nothing inside means that no mode was changed, so a start on files that are
  // already private stays silent.
  if (!*restricted) return;
  log_event(LogLevel::Warn, kDefaultLogTarget,
            "the " + std::string(what) + " was open to other users; restricted to its owner",
            OrderedJson{{"path", path.string()},
                        {"mode", octal_mode((*restricted)->before)},
                        {"now", octal_mode((*restricted)->after)}});
}

}  // namespace

void keep_data_files_private(const std::filesystem::path& data_dir, ChangeMode change) {
  restrict_and_log(data_dir, "data folder", change);
  restrict_and_log(data_dir / "master.key", "master key file", change);
}

}  // namespace korvane
