// The JSON readers and writers of outside text: the nesting check, the pre-pass that mends lone
// surrogate escapes, the fast reader (whatever it takes it must read exactly as the library does
// after that pre-pass), the compact writer (the library's compact dump, byte for byte, and a
// round trip back to the same value), the record parser that keeps member order, and the pretty
// writer of the state file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.hpp"
#include "records/json_compact_writer.hpp"
#include "records/json_depth.hpp"
#include "records/json_fast_reader.hpp"
#include "records/json_surrogates.hpp"
#include "records/json_text.hpp"

namespace korvane::fuzz {
namespace {

// Equal values of equal types all the way down: the library's == holds 1 and 1.0 equal.
template <class JsonType>
bool identical(const JsonType& a, const JsonType& b) {
  if (a.type() != b.type() || a != b) return false;
  if (a.is_array()) {
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!identical(a[i], b[i])) return false;
    }
  }
  if (a.is_object()) {
    for (auto it = a.begin(), other = b.begin(); it != a.end(); ++it, ++other) {
      if (it.key() != other.key() || !identical(it.value(), other.value())) return false;
    }
  }
  return true;
}

std::size_t depth_of(const Json& value) {
  std::size_t deepest = 0;
  if (value.is_structured()) {
    for (const auto& member : value) deepest = std::max(deepest, depth_of(member));
    ++deepest;
  }
  return deepest;
}

template <class JsonType>
std::string library_compact(const JsonType& value) {
  return value.dump(-1, ' ', false, JsonType::error_handler_t::replace);
}

template <class JsonType>
void check_compact_writer(const JsonType& value) {
  std::string compact;
  append_compact(compact, value);
  check(compact == library_compact(value), "the compact writer differs from the library's dump");
}

void check_parsed(std::string_view text, const Json& value) {
  // The library stops reading at a NUL byte; the nesting check reads on.
  if (text.find('\0') == std::string_view::npos) {
    const std::size_t depth = depth_of(value);
    check(!nesting_exceeds(text, depth), "the nesting check counts deeper than the value nests");
    if (depth > 0) check(nesting_exceeds(text, depth - 1), "the nesting check counts shallower than the value nests");
  }

  check_compact_writer(value);
  const std::string message = write_message_text(value);
  check(message == value.dump(), "a message's text differs from the library's dump");
  // Equal, not identical: the library reads "-0" as a signed integer and the "0" it writes back as
  // an unsigned one.
  const Json message_value = Json::parse(message);
  check(message_value == value && message_value.dump() == message, "a written message reads back as another value");
  check(identical(read_json_or_discarded(message), message_value), "the fast path reads a written message otherwise");

  const auto ordered = parse_json_text(text);
  check(ordered.has_value(), "the record parser refuses what the library reads");
  check_compact_writer(*ordered);
  const auto pretty = parse_json_text(write_pretty(*ordered));
  check(pretty && *pretty == *ordered, "a pretty text reads back as another value");
}

// Texts that are not UTF-8 are written with the library's replacement, and refused as a message.
void check_raw_string(std::string_view text) {
  const Json value = std::string(text);
  check_compact_writer(value);
  bool library_refuses = false;
  try {
    (void)value.dump();
  } catch (const Json::type_error&) {
    library_refuses = true;
  }
  bool writer_refuses = false;
  try {
    (void)write_message_text(value);
  } catch (const Json::type_error&) {
    writer_refuses = true;
  }
  check(library_refuses == writer_refuses, "a message's text is refused otherwise than by the library");
  check(library_refuses == !is_valid_utf8(text), "the UTF-8 check differs from the library's");
}

// The pre-pass before the library's parser: escapes of the same length in place of lone ones,
// nothing changed in a text the library reads as it is, and nothing left to change after it.
void check_mended(std::string_view text, std::string_view mended) {
  check(mended.size() == text.size(), "the pre-pass changes the text's length");
  if (mended.data() == text.data()) return;
  // The library takes a NUL byte for the end of the text; the pre-pass reads on.
  if (text.find('\0') == std::string_view::npos) {
    check(Json::parse(text, nullptr, false).is_discarded(), "the pre-pass changes a text the library reads");
  }
  std::string again;
  check(without_lone_surrogates(mended, again).data() == mended.data(), "the pre-pass leaves a lone surrogate");
}

}  // namespace
}  // namespace korvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane;
  using namespace korvane::fuzz;
  const auto text = as_text(data, size);
  check_raw_string(text);
  const bool too_deep = nesting_exceeds(text);
  const auto fast = read_plain_json(text);
  if (too_deep) {
    check(!fast, "the fast reader takes a text nested too deep");
    return 0;
  }
  std::string storage;
  const std::string_view mended = without_lone_surrogates(text, storage);
  check_mended(text, mended);
  const Json library = Json::parse(mended, nullptr, false);
  if (fast) {
    check(!library.is_discarded(), "the fast reader takes what the library refuses");
    check(identical(*fast, library), "the fast reader reads another value than the library");
  }
  if (!library.is_discarded()) check_parsed(text, library);
  return 0;
}
