/*
 * Lists, adds, renames and deletes the saved inputs kept in the shared AppData. An edit is made in
 * memory under the data lock and the state file is written with that lock still held. When the
 * write fails, the edit is undone before the lock is released, so another holder of the lock never
 * sees a refused change. Listing copies its matches under the lock, then orders and writes them
 * after releasing it.
 */
#include <algorithm>
#include <chrono>

#include "commands/note_commands.hpp"
#include "commands/state_save.hpp"
#include "telemetry/install_id.hpp"

namespace korvane {
namespace {

// A clock set before 1970 gives 0; casting the negative count would wrap to a huge number and sort
// that input as the newest.
std::uint64_t now_unix_ms() {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return since_epoch.count() < 0 ? 0 : static_cast<std::uint64_t>(since_epoch.count());
}

std::vector<SavedInput>::iterator find_saved_input(std::vector<SavedInput>& inputs, const std::string& id) {
  return std::ranges::find(inputs, id, &SavedInput::id);
}

}  // namespace

CommandResult inputs_list(AppState& state, const std::string& server_id, const std::string& kind,
                          const std::string& item) {
  std::vector<SavedInput> found;
  {
    auto data = state.data.lock();
    found = query_saved_inputs(data->saved_inputs, server_id, kind, item);
  }
  // Newest first, those of one millisecond as stored: each goes in its place in turn (an item has
  // few). Not std::stable_sort, whose libstdc++ 12 form calls a function that clang warns is
  // deprecated.
  std::vector<SavedInput> newest_first;
  newest_first.reserve(found.size());
  for (auto& input : found) {
    // The strict comparison places an equal time after those already there: times 5, 9, 5 become
    // 9, first 5, second 5.
    auto place = std::ranges::find_if(newest_first, [&](const SavedInput& earlier) {
      return earlier.created_ms < input.created_ms;
    });
    newest_first.insert(place, std::move(input));
  }
  OrderedJson answer = OrderedJson::array();
  for (const auto& input : newest_first) answer.push_back(write_saved_input(input));
  return answer_json(answer);
}

CommandResult input_save(AppState& state, const std::string& server_id, const std::string& kind,
                         const std::string& item, const std::string& name, const std::string& args_json) {
  SavedInput input{new_uuid_v4(), server_id, kind, item, name, args_json, now_unix_ms()};
  auto data = state.data.lock();
  // Stores a copy, because the answer below is written from `input`.
  data->saved_inputs.push_back(input);
  if (auto saved = save_locked_data(state, *data); !saved) {
    // The lock has been held since the push, so the last element is still the new one.
    data->saved_inputs.pop_back();
    return std::unexpected(saved.error());
  }
  return answer_json(write_saved_input(input));
}

CommandResult input_rename(AppState& state, const std::string& id, const std::string& name) {
  auto data = state.data.lock();
  auto found = find_saved_input(data->saved_inputs, id);
  if (found == data->saved_inputs.end()) return std::unexpected("unknown saved input");
  std::string old_name = std::exchange(found->name, name);
  if (auto saved = save_locked_data(state, *data); !saved) {
    // The iterator is still valid: the vector has not changed size since the lookup, and saving
    // gets the data as const.
    found->name = std::move(old_name);
    return std::unexpected(saved.error());
  }
  return answer_null();
}

// Deleting what is not there is no error, and writes nothing.
CommandResult input_delete(AppState& state, const std::string& id) {
  auto data = state.data.lock();
  auto& inputs = data->saved_inputs;
  auto found = find_saved_input(inputs, id);
  if (found == inputs.end()) return answer_null();
  // An index is kept because erasing invalidates the iterator. With a, b, c and b deleted, index 1
  // puts b back between a and c if the save fails.
  const auto index = found - inputs.begin();
  SavedInput removed = std::move(*found);
  inputs.erase(found);
  if (auto saved = save_locked_data(state, *data); !saved) {
    inputs.insert(inputs.begin() + index, std::move(removed));
    return std::unexpected(saved.error());
  }
  return answer_null();
}

}  // namespace korvane
