// Time of redact_text on lines built to make backtracking patterns slow, at doubling lengths: a
// time that doubles with the length is linear; one that quadruples is not.
// Usage: redactor_bench [largest length in KiB (default 256)] [passes (default 5)]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "telemetry/redactor.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Shape {
  const char* name;
  const char* prefix;
  const char* unit;
};

constexpr Shape kShapes[] = {
    {"dotted tokens", "password=hunter2 Authorization: Bearer abc ", "token."},
    {"joined tokens", "password=hunter2 ", "token"},
    {"dotted letters", "", "x."},
    {"local parts", "", "ab.cd+"},
    {"log line", "", "{\"level\":\"INFO\",\"fields\":{\"message\":\"GET https://h.io/a?token=x from 10.0.0.1\"}} "},
    {"escaped JSON secrets", "",
     R"({"fields":{"error":"{\"password\":\"a b, c\",\"n\":{\\\"token\\\":\\\"x\\\"}}"}} )"},
    {"unclosed quoted values", "", R"(token="a token=\"a token=\\\"a token=\\\\\\\"a )"},
    // One opening quote of each escape level that starts a quoted value, none closed: the most
    // scans that can lie over one character.
    {"nested unclosed quotes",
     R"(token="a token=\"a token=\\"a token=\\\"a token=\\\\"a token=\\\\\"a token=\\\\\\"a token=\\\\\\\"a )",
     "x y "},
    {"quoted backslash runs", "password=\"", R"(\\\\ \\\\" )"},
};

double best_seconds(const std::string& text, int passes) {
  double best = 1e30;
  for (int p = 0; p < passes; ++p) {
    const auto start = Clock::now();
    const std::string masked = korvane::redact_text(text);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    if (masked.empty()) std::abort();
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t largest_kib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const int passes = argc > 2 ? std::atoi(argv[2]) : 5;
  (void)korvane::redact_text("warm up");
  for (const auto& shape : kShapes) {
    std::printf("%s\n", shape.name);
    for (std::size_t kib = 1; kib <= largest_kib; kib *= 2) {
      std::string text = shape.prefix;
      while (text.size() < kib * 1024) text += shape.unit;
      const double seconds = best_seconds(text, passes);
      std::printf("  %6zu KiB  %10.1f us  %8.1f MB/s\n", kib, seconds * 1e6, text.size() / seconds / 1e6);
    }
  }
  return 0;
}
