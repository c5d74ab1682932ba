/*
 * Converts saved inputs between JSON and their struct, and filters a list of them. Reading goes
 * through a table of field names, which must match the names the writer uses for a record to
 * survive a round trip.
 */
#include "records/saved_input.hpp"

namespace korvane {
namespace {

constexpr std::array kSavedInputFields{
    field<&SavedInput::id>("id"),
    field<&SavedInput::server_id>("serverId"),
    field<&SavedInput::kind>("kind"),
    field<&SavedInput::item>("item"),
    field<&SavedInput::name>("name"),
    field<&SavedInput::args_json>("argsJson"),
    field<&SavedInput::created_ms>("createdMs"),
};

}  // namespace

ReadResult<SavedInput> read_saved_input(const OrderedJson& v, JsonSource source) {
  return read_record(v, source, "struct SavedInput", kSavedInputFields, SavedInput{});
}

ReadStatus read_json(const OrderedJson& v, JsonSource source, SavedInput& out) {
  return assign_read(out, read_saved_input(v, source));
}

OrderedJson write_saved_input(const SavedInput& s) {
  OrderedJson j = OrderedJson::object();
  j["id"] = s.id;
  j["serverId"] = s.server_id;
  j["kind"] = s.kind;
  j["item"] = s.item;
  j["name"] = s.name;
  // Written as a JSON string, not as nested JSON: the text {"a":1} appears as "{\"a\":1}", and its
  // spacing and key order are kept.
  j["argsJson"] = s.args_json;
  j["createdMs"] = s.created_ms;
  return j;
}

std::vector<SavedInput> query_saved_inputs(const std::vector<SavedInput>& stored, std::string_view server_id,
                                           std::string_view kind, std::string_view item) {
  std::vector<SavedInput> matches;
  for (const auto& input : stored) {
    // All three texts must match. The input's own name is not compared, so one item can yield
    // several inputs; without a match the result is empty.
    if (input.server_id == server_id && input.kind == kind && input.item == item) matches.push_back(input);
  }
  return matches;
}

}  // namespace korvane
