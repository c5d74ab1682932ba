#pragma once
// Half a surrogate pair in outside JSON. A server that cuts a text with JavaScript's String.slice
// inside an emoji writes the half as a \uXXXX escape: valid JSON grammar, which JavaScript's own
// parser reads, but no character. The library's parser refuses the whole text for it and has no
// option not to, so the text is mended before it gets there: the half becomes U+FFFD, as
// browsers read it. Raw bytes that are not UTF-8 are another matter and stay refused.
#include <string>
#include <string_view>

namespace korvane {

// `text` with every lone surrogate escape inside a string (a high one not followed by the escape
// of a low one, or a low one alone) written as \ufffd instead. The escapes have the same length,
// so the parser's positions in its errors stay those of the text. Only a text that holds `\u`
// followed by d or D and 8 to f is looked at closely, and only one with a lone escape is copied
// (into `storage`); any other is handed back as it is.
std::string_view without_lone_surrogates(std::string_view text, std::string& storage);

}  // namespace korvane
