#pragma once
// How large an update package may be. A manifest can name a package of any size, and the
// download streams it to the disk beside the program: without a bound it would fill that disk.
#include <cstdint>
#include <optional>
#include <string>

namespace korvane {

// The build's bound (cmake -DKORVANE_UPDATE_PACKAGE_LIMIT=<bytes>, 512 MiB unless told).
std::uint64_t build_package_limit();

// Why a download must stop, or none: the length the server announced is over `limit`, or
// `arrived` bytes (what is written once the next piece is) are more than it announced or than
// `limit`. Asked once the head is in, with nothing arrived, and before each piece is written.
std::optional<std::string> package_size_refusal(std::optional<std::uint64_t> announced, std::uint64_t arrived,
                                                std::uint64_t limit);

}  // namespace korvane
