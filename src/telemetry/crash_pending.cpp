/*
 * Finds the report files a crashed process left in a folder and turns one into a crash event. A
 * report is a fixed first line followed by tab-separated lines whose first part names the record.
 * Each line is split before its texts are unescaped, so an escaped tab stays inside its text.
 * Nothing here removes a file.
 */
#include "telemetry/crash_pending.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

#include "telemetry/log_line.hpp"

namespace korvane {
namespace {

// Works in one pass, so a doubled backslash followed by n gives a backslash and an n, not a
// newline. An unknown escape yields its second character, and a lone backslash at the end is kept.
std::string unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char next = text[++i];
    out.push_back(next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next);
  }
  return out;
}

// Returns at least one part, even for an empty line, so the reader may use `parts[0]` unchecked.
// The parts point into the line and last only until it is read over.
std::vector<std::string_view> split_tabs(std::string_view line) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto tab = line.find('\t');
    parts.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return parts;
    line.remove_prefix(tab + 1);
  }
}

std::string demangled(const std::string& name) {
  int status = 0;
  // The demangler allocates with malloc, hence `std::free`. "St13runtime_error" becomes
  // "std::runtime_error"; a name it cannot read is returned unchanged.
  std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                                  std::free);
  return status == 0 && readable ? std::string(readable.get()) : name;
}

}  // namespace

std::vector<std::filesystem::path> pending_crash_reports(const std::filesystem::path& report_dir) {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  // With an error code, a folder that cannot be opened gives an empty list instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(report_dir, error)) {
    if (entry.path().extension() == ".crash") found.push_back(entry.path());
  }
  // Directory order is unspecified; this sorts by path, not by time of crash.
  std::ranges::sort(found);
  return found;
}

std::optional<CrashEvent> read_pending_crash_report(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::string line;
  if (!file || !std::getline(file, line) || line != "korvane-crash 1") return std::nullopt;
  CrashEvent event;
  event.level = "fatal";
  CrashException exception;
  std::string kind;
  while (std::getline(file, line)) {
    // A line with an unknown key or the wrong number of parts matches no branch and is passed
    // over.
    const auto parts = split_tabs(line);
    const std::string_view key = parts[0];
    if (key == "unix_ms" && parts.size() == 2) {
      const auto millis = std::strtoll(std::string(parts[1]).c_str(), nullptr, 10);
      event.timestamp = rfc3339_utc(std::chrono::system_clock::time_point(std::chrono::milliseconds(millis)));
    } else if (key == "kind" && parts.size() == 2) {
      kind = parts[1];
    } else if (key == "type" && parts.size() == 2) {
      exception.type = unescape(parts[1]);
    } else if (key == "value" && parts.size() == 2) {
      exception.value = unescape(parts[1]);
    } else if (key == "frame" && parts.size() == 2) {
      exception.frames.push_back({std::string(parts[1])});
    } else if (key == "breadcrumb" && parts.size() == 5) {
      const auto millis = std::strtoll(std::string(parts[1]).c_str(), nullptr, 10);
      // On the line the level comes before the category. Milliseconds become seconds: 1500 gives
      // 1.5.
      event.breadcrumbs.push_back({.timestamp = static_cast<double>(millis) / 1000.0,
                                   .category = unescape(parts[3]),
                                   .level = unescape(parts[2]),
                                   .message = unescape(parts[4])});
    }
  }
  // The type is the one record a report cannot do without.
  if (exception.type.empty()) return std::nullopt;
  // Done after the loop, so the order of the kind and type lines does not matter. Signal names are
  // not mangled and stay as they are.
  if (kind == "terminate") exception.type = demangled(exception.type);
  std::ranges::reverse(exception.frames);  // the handler saw the innermost frame first
  event.exceptions.push_back(std::move(exception));
  return event;
}

}  // namespace korvane
