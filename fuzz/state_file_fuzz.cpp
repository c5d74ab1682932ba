// The state file loader: the input is the file's content. A file that cannot be used gives the
// defaults and is set aside; one that can is what its text reads as; and whatever is read,
// written out again, reads back the same.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "fuzz_input.hpp"
#include "records/app_data.hpp"
#include "records/json_text.hpp"
#include "records/state_file.hpp"
#include "temp_folder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane;
  using namespace korvane::fuzz;
  static const TempFolder folder("state-file");
  folder.clear();
  const auto text = as_text(data, size);
  const auto file = folder.write("app_state.json", text);

  const auto loaded = load_app_data(file);
  check(loaded.has_value(), "a state file of ours fails the start");
  const auto read = is_valid_utf8(text) ? read_app_data_text(text) : std::unexpected(std::string("not UTF-8"));
  if (!read) {
    check(*loaded == AppData{}, "an unusable state file does not give the defaults");
    check(std::filesystem::exists(state_backup_path(file)), "an unusable state file is not set aside");
    return 0;
  }
  check(*loaded == *read, "the loader reads the file otherwise than its text");
  const auto again = read_app_data_text(write_pretty(write_app_data(*read)));
  check(again && *again == *read, "a state written out reads back as another state");
  return 0;
}
