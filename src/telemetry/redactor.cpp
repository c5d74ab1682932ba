#include "telemetry/redactor.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace korvane {
namespace {

struct MaskRule {
  const char* pattern;
  const char* replacement;
};

// Order matters: URLs go first so their query strings are masked whole, the long-run rule goes
// last so it cannot eat the bracketed placeholders of the earlier rules.
constexpr std::array<MaskRule, 8> kRules{{
    {R"((?i)\b(?:https?|wss?|ftp)://[^\s'\x22)\]}>]+)", "[url]"},
    {R"((?i)\b(Bearer|Basic|Digest|Token)\s+\S+)", "${1} [redacted]"},
    // Provider secret keys, the analytics project key, the proxy's access tokens, our own keys.
    {R"((?i)\b(?:sk-[A-Za-z0-9_-]+|phc_[A-Za-z0-9_-]+|mcp_kv_[A-Za-z0-9_-]+|KORVANE-[A-Za-z0-9-]+))",
     "[redacted]"},
    {R"((?i)\b([A-Za-z0-9_.-]*(?:token|secret|password|passwd|pwd|api[_-]?key|apikey|auth(?:orization)?|bearer|session|cookie|access[_-]?key|private[_-]?key|client[_-]?secret|x-api-key)[A-Za-z0-9_.-]*)("?\s*[:=]\s*"?)([^\s",}]+))",
     "${1}${2}[redacted]"},
    {R"((?:[A-Za-z]:\\[^\s'"]*|/(?:Users|home|root|var|tmp|private|opt|etc)/[^\s'"]*))", "[path]"},
    {R"([\w.+-]+@[\w-]+\.[\w.-]+)", "[email]"},
    {R"(\b\d{1,3}(?:\.\d{1,3}){3}\b)", "[ip]"},
    {R"(\b[A-Za-z0-9+/_-]{20,}={0,2}\b)", "[redacted]"},
}};

struct CodeDeleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using CodePtr = std::unique_ptr<pcre2_code, CodeDeleter>;
using MatchDataPtr = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

struct CompiledRule {
  CodePtr code;
  std::string_view replacement;
};

CodePtr compile_rule(const char* pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  // MATCH_INVALID_UTF lets a text with broken UTF-8 be redacted rather than refused.
  constexpr uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                   options, &error, &offset, nullptr);
  if (code == nullptr) {
    // A pattern of ours that does not compile is a programming error.
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    std::fprintf(stderr, "redactor: pattern %s fails at %zu: %s\n", pattern,
                 static_cast<size_t>(offset), reinterpret_cast<char*>(message));
    std::abort();
  }
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter when JIT is absent
  return CodePtr(code);
}

// Compiled once, on first use; C++ guarantees a second caller waits for the first.
const std::array<CompiledRule, kRules.size()>& compiled_rules() {
  static const auto rules = [] {
    std::array<CompiledRule, kRules.size()> built;
    for (size_t i = 0; i < kRules.size(); ++i) {
      built[i] = {compile_rule(kRules[i].pattern), kRules[i].replacement};
    }
    return built;
  }();
  return rules;
}

std::string substitute_all(const CompiledRule& rule, pcre2_match_data* match_data,
                           const std::string& subject) {
  constexpr uint32_t options = PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH |
                               PCRE2_SUBSTITUTE_UNSET_EMPTY;
  std::string output(subject.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    PCRE2_SIZE length = output.size();
    int rc = pcre2_substitute(rule.code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()),
                              subject.size(), 0, options, match_data, nullptr,
                              reinterpret_cast<PCRE2_SPTR>(rule.replacement.data()),
                              rule.replacement.size(),
                              reinterpret_cast<PCRE2_UCHAR*>(output.data()), &length);
    if (rc >= 0) {
      output.resize(length);
      return output;
    }
    if (rc != PCRE2_ERROR_NOMEMORY) return subject;  // nothing sensible to mask with
    output.assign(length, '\0');  // length now holds the size needed
  }
  return subject;
}

}  // namespace

std::string redact_text(std::string_view text) {
  std::string current(text);
  if (current.empty()) return current;
  const auto& rules = compiled_rules();
  // Match data is per call, so concurrent callers share only the immutable compiled patterns.
  MatchDataPtr match_data(pcre2_match_data_create(16, nullptr));
  for (const auto& rule : rules) current = substitute_all(rule, match_data.get(), current);
  return current;
}

}  // namespace korvane
