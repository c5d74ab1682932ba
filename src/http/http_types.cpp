/*
 * Header fields live in one vector in the order they were added, so duplicates of a name are kept
 * and lookups scan from the front. Names match by length and ASCII case folding alone, whatever
 * the locale. Lookups hand back views into the stored values, which hold only until the fields are
 * next changed.
 */
#include "http/http_types.hpp"

#include <algorithm>

namespace korvane {
namespace {

bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

std::string_view http_method_name(HttpMethod method) {
  switch (method) {
    case HttpMethod::Get: return "GET";
    case HttpMethod::Post: return "POST";
    case HttpMethod::Put: return "PUT";
    case HttpMethod::Patch: return "PATCH";
    case HttpMethod::Delete: return "DELETE";
    case HttpMethod::Head: return "HEAD";
  }
  return "GET";
}

void HttpHeaders::add(std::string name, std::string value) {
  fields_.push_back(HttpHeaderField{std::move(name), std::move(value)});
}

void HttpHeaders::set(std::string name, std::string value) {
  // Removing comes first because the next line moves the name away. The new field lands at the
  // end, not in the old one's place.
  remove(name);
  add(std::move(name), std::move(value));
}

void HttpHeaders::remove(std::string_view name) {
  std::erase_if(fields_, [&](const HttpHeaderField& field) { return same_name(field.name, name); });
}

void HttpHeaders::extend_last(std::string_view more) {
  // With no field yet there is nothing to continue, so the text is dropped.
  if (fields_.empty()) return;
  fields_.back().value += ' ';
  fields_.back().value += more;
}

std::optional<std::string_view> HttpHeaders::get(std::string_view name) const {
  for (const auto& field : fields_) {
    if (same_name(field.name, name)) return field.value;
  }
  return std::nullopt;
}

std::vector<std::string_view> HttpHeaders::get_all(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const auto& field : fields_) {
    if (same_name(field.name, name)) values.push_back(field.value);
  }
  return values;
}

}  // namespace korvane
