/*
 * Lists and edits the flags kept in the application's state. The edits go through edit_flags,
 * which runs the caller's change under the data lock, saves, and rolls back when the save fails;
 * the change returns whether there is anything to save. Setting a flag updates the first one with
 * the same identity or appends a new one, so repeated calls add no duplicates.
 */
#include <algorithm>

#include "commands/note_commands.hpp"
#include "commands/state_save.hpp"

namespace korvane {
namespace {

// The flag edits keep a copy of the whole list and put it back when the write fails: a flag
// may be changed, appended or removed (duplicates too), and the copy undoes each alike.
template <class Edit>
CommandResult edit_flags(AppState& state, Edit edit) {
  // Held to the end, so no other command sees an edit that is then undone, and putting the copy
  // back cannot wipe out another command's change.
  auto data = state.data.lock();
  std::vector<Flag> before = data->flags;
  // An edit that returns false must have left the list untouched, since nothing is saved or put
  // back.
  if (!edit(data->flags)) return answer_null();
  if (auto saved = save_locked_data(state, *data); !saved) {
    data->flags = std::move(before);
    return std::unexpected(saved.error());
  }
  return answer_null();
}

Flag* find_flag(std::vector<Flag>& flags, const std::string& server_id, const std::string& kind,
                const std::string& item) {
  auto found = std::ranges::find_if(flags, [&](const Flag& f) { return f.has_identity(server_id, kind, item); });
  // Points into the vector, where an append or erase can invalidate it, so use it only within the
  // same edit.
  return found == flags.end() ? nullptr : &*found;
}

}  // namespace

CommandResult flags_list(AppState& state) {
  OrderedJson answer = OrderedJson::array();
  auto data = state.data.lock();
  for (const auto& flag : data->flags) answer.push_back(write_flag(flag));
  return answer_json(answer);
}

CommandResult flag_set(AppState& state, const std::string& server_id, const std::string& kind,
                       const std::string& item, const std::string& note) {
  return edit_flags(state, [&](std::vector<Flag>& flags) {
    if (Flag* flag = find_flag(flags, server_id, kind, item)) {
      // The includes and snapshots of an existing flag stay as they are.
      flag->note = note;
    } else {
      flags.push_back(Flag{server_id, kind, item, note, {}, std::nullopt, std::nullopt});
    }
    return true;
  });
}

CommandResult flag_set_includes(AppState& state, const std::string& server_id, const std::string& kind,
                                const std::string& item, const FlagIncludes& includes,
                                const std::optional<std::string>& input_snapshot,
                                const std::optional<std::string>& response_snapshot) {
  return edit_flags(state, [&](std::vector<Flag>& flags) {
    if (Flag* flag = find_flag(flags, server_id, kind, item)) {
      // The note stays, but both snapshots are replaced even by nullopt, so leaving one out clears
      // the stored one.
      flag->includes = includes;
      flag->input_snapshot = input_snapshot;
      flag->response_snapshot = response_snapshot;
    } else {
      flags.push_back(Flag{server_id, kind, item, "", includes, input_snapshot, response_snapshot});
    }
    return true;
  });
}

CommandResult flag_clear(AppState& state, const std::string& server_id, const std::string& kind,
                         const std::string& item) {
  return edit_flags(state, [&](std::vector<Flag>& flags) {
    // Removes duplicates as well: two matches give 2 > 0 and a save, while no match gives 0 and
    // the file is not written.
    return std::erase_if(flags, [&](const Flag& f) { return f.has_identity(server_id, kind, item); }) > 0;
  });
}

// Written also when there was nothing to clear.
CommandResult flags_clear_all(AppState& state) {
  return edit_flags(state, [](std::vector<Flag>& flags) {
    flags.clear();
    return true;
  });
}

}  // namespace korvane
