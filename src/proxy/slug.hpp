#pragma once
// Slugs: the path segment of a server's own endpoint and the prefix of its names on the
// aggregate endpoint. A slug is lower-case letters and digits with single "-" between runs, so it
// never holds "_", "/", "%" or a blank and the first "__" of a prefixed name always ends it.
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// The name's letters and digits (Unicode Alphabetic or numeric, each in its full lower-case
// mapping), runs joined by one "-"; "server" when nothing is left.
std::string slugify_server_name(std::string_view name);

// One slug per name, in order; a slug already given gets "-2", "-3", ... (the first free one).
std::vector<std::string> assign_unique_slugs(const std::vector<std::string>& names);

}  // namespace korvane
