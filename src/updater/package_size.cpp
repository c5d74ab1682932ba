/*
 * Supplies the build's size limit and compares announced and arrived byte counts with a given
 * limit, returning the text of the first rule broken.
 */
#include "updater/package_size.hpp"

#ifndef KORVANE_UPDATE_PACKAGE_LIMIT
#error "KORVANE_UPDATE_PACKAGE_LIMIT must be defined by the build"
#endif

namespace korvane {

std::uint64_t build_package_limit() { return KORVANE_UPDATE_PACKAGE_LIMIT; }

std::optional<std::string> package_size_refusal(std::optional<std::uint64_t> announced, std::uint64_t arrived,
                                                std::uint64_t limit) {
  if (announced && *announced > limit)
    return "the update package is too large: it announces " + std::to_string(*announced) +
           " bytes and this build accepts at most " + std::to_string(limit);
  // Equality passes: with 100 announced, 100 arrived is accepted and 101 refused.
  if (announced && arrived > *announced)
    return "the update download was longer than announced: more than " + std::to_string(*announced) +
           " bytes arrived";
  // Decides only when no length was announced; otherwise arrived <= announced <= limit already
  // holds here.
  if (arrived > limit)
    return "the update package is too large: more bytes arrived than the " + std::to_string(limit) +
           " this build accepts";
  return std::nullopt;
}

}  // namespace korvane
