#pragma once
// Small helpers shared by the telemetry tests: a scratch folder and file reading.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace korvane::testing {

// Secrets that open a line the redactor must still mask however long the rest of it is.
inline constexpr std::string_view kHostilePrefix = "password=hunter2 Authorization: Bearer abc.def ";

// A fresh folder under the system's temporary folder, removed at the end of the test.
class ScratchDir {
 public:
  ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    path_ = std::filesystem::temp_directory_path() / ("korvane-telemetry-" + name);
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << bytes;
}

// 2025-03-14 plus `hours`, in UTC.
inline std::chrono::system_clock::time_point march_14_2025(int hours = 0) {
  using namespace std::chrono;
  return sys_days{year{2025} / March / 14} + std::chrono::hours{hours};
}

}  // namespace korvane::testing
