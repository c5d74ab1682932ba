#pragma once
// The cursor of a list page read from the page's text, before the page is parsed.
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// The value of the last "nextCursor" member in the text when it is a plain string (no escapes);
// none when there is no such member. Of a text above 128 KiB only the last 64 KiB are searched,
// then the first 64 KiB (for the first member there). A guess, to be checked against the parsed
// page: the text of a nested member of that name could be taken for it, and a page without a
// cursor of its own may show one of a tool's schema.
std::optional<std::string> guess_next_cursor(std::string_view text);

}  // namespace korvane
