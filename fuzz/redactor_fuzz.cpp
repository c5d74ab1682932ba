// The redactor: any text is masked without failing, and a secret in a form it promises to mask
// never comes back. The input is cut in two at its first line break; between the halves go a
// password assignment, a bearer credential and members holding a password as a log line carries
// them (JSON with quotes escaped once and twice, a quoted value with a blank, single quotes as a
// Python dict prints them), each on its own line behind a neutral word, so that no text around
// them can make their value longer or shorter.
// Whatever the halves hold, no secret may remain in the output.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "fuzz_input.hpp"
#include "telemetry/redactor.hpp"

namespace {

constexpr std::string_view kPassword = "Q7mVx2KpR9tLw4Zn";
constexpr std::string_view kBearerToken = "Hj3Ws8Dq1Yc6Nf0B";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane::fuzz;
  const auto text = as_text(data, size);
  (void)korvane::redact_text(text);

  const auto [before, after] = split_once(text, "\n");
  // The halves could hold the secrets' text themselves, which is then no planted secret.
  if (text.find(kPassword) != std::string_view::npos || text.find(kBearerToken) != std::string_view::npos) return 0;
  std::string planted(before);
  planted += "\n.\npassword=";
  planted += kPassword;
  planted += " \n.\nBearer ";
  planted += kBearerToken;
  planted += " \n.\n";
  for (const std::string_view quote : {R"(\")", R"(\\\")"}) {
    for (const auto part : std::initializer_list<std::string_view>{"{", quote, "password", quote, ":", quote,
                                                                  kPassword, quote, "}\n.\n"}) {
      planted += part;
    }
  }
  planted += "{'password': '";
  planted += kPassword;
  planted += " ";
  planted += kPassword;
  planted += "'}\n.\n";
  planted += "{\"client_secret\": \"";
  planted += kPassword;
  planted += " ";
  planted += kPassword;
  planted += "\"}\n";
  planted += after;
  const std::string redacted = korvane::redact_text(planted);
  check(redacted.find(kPassword) == std::string::npos, "a password comes back unmasked");
  check(redacted.find(kBearerToken) == std::string::npos, "a bearer token comes back unmasked");
  return 0;
}
