// The page's command arguments: the input is an arguments object (JSON, within the depth limit)
// read by every extractor of a command argument; and a command line, split into words as a
// shell quotes them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/args_parse.hpp"
#include "app/command_args.hpp"
#include "fuzz_input.hpp"
#include "records/json_depth.hpp"
#include "records/json_fast_reader.hpp"

namespace korvane::fuzz {
namespace {

// Under the key a command reads it by, and under one key that every input may fill, so that any
// value meets every reader.
template <class Extract>
void extract_under_both(const CommandInput& in, Extract extract, std::string_view key) {
  (void)extract(in, key);
  (void)extract(in, "value");
}

void read_arguments(std::string_view text) {
  if (nesting_exceeds(text)) return;
  auto args = read_json_or_discarded(text);  // as the window's messages are read
  if (args.is_discarded()) return;
  const CommandInput in{"fuzz_command", std::move(args)};
  extract_under_both(in, extract_text_arg, "id");
  extract_under_both(in, extract_optional_text_arg, "source");
  extract_under_both(in, extract_optional_u32_arg, "count");
  extract_under_both(in, extract_u64_arg, "id");
  extract_under_both(in, extract_ui_prefs_arg, "prefs");
  extract_under_both(in, extract_flag_includes_arg, "includes");
  extract_under_both(in, extract_server_config_arg, "server");
  extract_under_both(in, extract_transport_arg, "transport");
  extract_under_both(in, extract_secrets_input_arg, "secrets");
  extract_under_both(in, extract_proxy_config_arg, "config");
}

void split_words(std::string_view line) {
  const auto words = split_command_line(line);
  if (!words) check(words.error() == "missing closing quote", "a command line fails for another reason");
}

}  // namespace
}  // namespace korvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = korvane::fuzz::as_text(data, size);
  korvane::fuzz::read_arguments(text);
  korvane::fuzz::split_words(text);
  // A payload of bytes where a value is wanted is refused for every key.
  const korvane::CommandInput bytes{"fuzz_command", std::vector<std::uint8_t>(data, data + size)};
  korvane::fuzz::check(!korvane::extract_text_arg(bytes, "id"), "a bytes payload gives a text argument");
  return 0;
}
