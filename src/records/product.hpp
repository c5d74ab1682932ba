/*
 * Fixes the product's names and picks one platform word and one architecture word at compile time
 * from the compiler's predefined macros, falling back to "unknown" for a target that no branch
 * matches.
 */
#pragma once
// The product's identity and the platform this build runs on.
#include <string_view>

#include "records/product_version.hpp"

namespace korvane {

inline constexpr std::string_view kProductName = "MCP Korvane";
inline constexpr std::string_view kAppIdentifier = "com.rovuverazo.app";

#if defined(_WIN32)
// The compiler defines _WIN32 for 64-bit Windows targets too.
inline constexpr std::string_view kBuildPlatform = "windows";
#elif defined(__APPLE__)
inline constexpr std::string_view kBuildPlatform = "macos";
#elif defined(__linux__)
inline constexpr std::string_view kBuildPlatform = "linux";
#else
inline constexpr std::string_view kBuildPlatform = "unknown";
#endif

#if defined(__x86_64__) || defined(_M_X64)
// GCC and Clang define the first macro, MSVC the second.
inline constexpr std::string_view kBuildArch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view kBuildArch = "aarch64";
#elif defined(__i386__)
inline constexpr std::string_view kBuildArch = "x86";
#else
inline constexpr std::string_view kBuildArch = "unknown";
#endif

}  // namespace korvane
