/*
 * Reads and writes flags and their nested includes as JSON. The readers follow the field tables
 * and the writers repeat the same keys by hand, so the two must be changed together.
 */
#include "records/flag.hpp"

#include "records/json_text.hpp"

namespace korvane {
namespace {

constexpr std::array kIncludesFields{
    field<&FlagIncludes::description>("description"),
    field<&FlagIncludes::schema>("schema"),
    field<&FlagIncludes::input>("input"),
    field<&FlagIncludes::response>("response"),
};

// The members are snake_case but the keys camelCase, as in server_id and "serverId"; renaming a
// member leaves the format alone, renaming a key does not.
constexpr std::array kFlagFields{
    field<&Flag::server_id>("serverId"),
    field<&Flag::kind>("kind"),
    field<&Flag::item>("item"),
    field<&Flag::note>("note"),
    field<&Flag::includes>("includes"),
    field<&Flag::input_snapshot>("inputSnapshot"),
    field<&Flag::response_snapshot>("responseSnapshot"),
};

}  // namespace

ReadResult<FlagIncludes> read_flag_includes(const OrderedJson& v, JsonSource source) {
  return read_record(v, source, "struct FlagIncludes", kIncludesFields, FlagIncludes{});
}
ReadStatus read_json(const OrderedJson& v, JsonSource source, FlagIncludes& out) {
  return assign_read(out, read_flag_includes(v, source));
}

OrderedJson write_flag_includes(const FlagIncludes& i) {
  OrderedJson j = OrderedJson::object();
  // A false value is written too, so all four keys are present in the output.
  j["description"] = i.description;
  j["schema"] = i.schema;
  j["input"] = i.input;
  j["response"] = i.response;
  return j;
}

ReadResult<Flag> read_flag(const OrderedJson& v, JsonSource source) {
  return read_record(v, source, "struct Flag", kFlagFields, Flag{});
}
// Overloaded on the type of `out`, like the one for FlagIncludes.
ReadStatus read_json(const OrderedJson& v, JsonSource source, Flag& out) { return assign_read(out, read_flag(v, source)); }

OrderedJson write_flag(const Flag& f) {
  OrderedJson j = OrderedJson::object();
  j["serverId"] = f.server_id;
  j["kind"] = f.kind;
  j["item"] = f.item;
  j["note"] = f.note;
  j["includes"] = write_flag_includes(f.includes);
  // The key is set even when the optional is empty, so the object has the same seven keys for
  // every flag.
  j["inputSnapshot"] = text_or_null(f.input_snapshot);
  j["responseSnapshot"] = text_or_null(f.response_snapshot);
  return j;
}

}  // namespace korvane
