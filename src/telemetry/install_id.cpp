/*
 * Makes random UUIDs and keeps one of them in a file as the installation's id. load_install_id
 * returns the stored text when it is usable and otherwise writes and returns a new UUID. Later
 * starts read the same one if that write succeeded.
 */
#include "telemetry/install_id.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include "records/json_text.hpp"

namespace korvane {
namespace {

std::string_view trim_white_space(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

std::string new_uuid_v4() {
  std::random_device source;  // the kernel's random source
  std::array<std::uint8_t, 16> bytes{};
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(source());
  // The top four bits become the version, 4: 0xAB turns into 0x4B.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  // The top two bits become the variant, binary 10: 0xFF turns into 0xBF, so this group starts
  // with 8, 9, a or b.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  std::string text;
  char hex[3];
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
    text += hex;
  }
  return text;
}

std::string load_install_id(const std::filesystem::path& data_dir) {
  const auto path = data_dir / "install_id";
  if (std::ifstream file{path, std::ios::binary}) {
    std::ostringstream content;
    content << file.rdbuf();
    const std::string text = content.str();
    const auto id = trim_white_space(text);
    // Other non-blank UTF-8 text is accepted too; nothing requires the form of a UUID.
    if (!file.bad() && !id.empty() && is_valid_utf8(text)) return std::string(id);
  }
  std::string id = new_uuid_v4();
  std::error_code ignored;
  std::filesystem::create_directories(data_dir, ignored);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << id;
  return id;
}

}  // namespace korvane
