#include "shell/relaunch.hpp"

#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/child_end_hooks.hpp"

namespace korvane {

namespace {
std::vector<std::string>& command_line() {
  static std::vector<std::string> arguments;
  return arguments;
}

std::filesystem::path& remembered_program() {
  static std::filesystem::path program;
  return program;
}

// The executable itself, not argv[0], which may be relative or a name found on PATH. Once an
// update has replaced it, this link names the deleted old file, so it is read at start.
std::filesystem::path find_installed_program() {
  std::error_code error;
  if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage) {
    const std::filesystem::path file(appimage);
    if (file.is_absolute() && std::filesystem::is_regular_file(file, error)) return file;
  }
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : executable;
}
}  // namespace

void remember_command_line(int argc, char** argv) {
  command_line().assign(argv, argv + argc);
  remembered_program() = find_installed_program();
}

std::filesystem::path installed_program() {
  if (remembered_program().empty()) remembered_program() = find_installed_program();
  return remembered_program();
}

std::expected<void, std::string> relaunch_self() {
  const auto executable = installed_program();
  if (executable.empty()) return std::unexpected(std::string("cannot find the running program"));
  std::vector<std::string> arguments = command_line();
  if (arguments.empty()) arguments.push_back(executable.string());
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // Descriptors we hold (the proxy's listening socket, the window's connections) must not live
  // on in the new start, which would then find its own port taken.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  // The new start knows nothing of our child servers: they end here rather than outlive us.
  end_children();
  ::execv(executable.c_str(), argv.data());
  return std::unexpected("cannot restart the program: " + std::string(std::strerror(errno)));
}

}  // namespace korvane
