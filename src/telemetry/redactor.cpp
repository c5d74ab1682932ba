#include "telemetry/redactor.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace korvane {
namespace {

struct MaskRule {
  const char* pattern;
  const char* replacement;
};

// Order matters: URLs go first so their query strings are masked whole, the long-run rule goes
// last so it cannot eat the bracketed placeholders of the earlier rules.
//
// Every pattern runs in time linear in the text, whatever the text: a repeat that nothing after
// it could take characters from is possessive, and where a failed start would be followed by
// starts inside the same run of characters, all bound to fail for the same reason, the run is
// skipped whole with (*SKIP)(*F). Each pattern matches exactly what its plain greedy form did;
// the key-value rule adds quoted and escaped values to that, below.
constexpr std::array<MaskRule, 8> kRules{{
    {R"((?i)\b(?:https?|wss?|ftp)://[^\s'\x22)\]}>]++)", "[url]"},
    {R"((?i)\b(Bearer|Basic|Digest|Token)\s++\S++)", "${1} [redacted]"},
    // Provider secret keys, the analytics project key, the proxy's access tokens, our own keys.
    {R"((?i)\b(?:sk-[A-Za-z0-9_-]++|phc_[A-Za-z0-9_-]++|mcp_kv_[A-Za-z0-9_-]++|KORVANE-[A-Za-z0-9-]++))",
     "[redacted]"},
    // The separator cannot be a name character, so the key is always the whole run of name
    // characters from the start: either that run holds a secret-looking word and a value follows
    // it, or no start inside the run matches either.
    //
    // Quotes may come escaped, since a server's JSON text is logged inside a JSON string: a quote
    // is any run of backslashes and a double quote. A quoted value is masked whole, blanks,
    // commas and braces included, up to the first quote with no more backslashes than its
    // opening one (one with more is escaped inside it), provided that quote ends a word: one
    // followed by a name opens the next member, so the quote before it closed the text around an
    // empty value. An opening quote of up to seven backslashes (three levels of escaping) starts
    // a quoted value. A value without its closing quote, or with no quote, is masked up to white
    // space, a quote, "," or "}" as before.
    //
    // A single-quoted value (a Python dict, a shell line) is masked up to the first quote that
    // ends a word, so an apostrophe inside it stays inside; one that never closes is masked to the
    // end of its line. Its key may be single-quoted too.
    //
    // Still linear: a quoted value that fails to close is scanned again only from an opening
    // with more backslashes inside it, whose scan ends no later, so at most eight scans lie over
    // any character; a single-quoted value's scan cannot fail once it has begun.
    {R"re((?i)\b(?:(?=[A-Za-z0-9_.-]*?(?:token|secret|password|passwd|pwd|api[_-]?key|apikey|auth(?:orization)?|bearer|session|cookie|access[_-]?key|private[_-]?key|client[_-]?secret|x-api-key))([A-Za-z0-9_.-]++)((?:\\*+"|')?+\s*+[:=]\s*+)(?|((\\{0,7}+)")(?:[^"\\\n]++|\\++(?!")|(?=\g{4}\\)\\++")++(?=\\*+"(?!\w))|(')(?:[^'\n]++|'(?=\w))++|((?:\\*+")?+)(?:[^\s",}\\]++|\\++(?!"))++)|[A-Za-z0-9_.-]++(*SKIP)(*F)))re",
     "${1}${2}${3}[redacted]"},
    {R"((?:[A-Za-z]:\\[^\s'"]*+|/(?:Users|home|root|var|tmp|private|opt|etc)/[^\s'"]*+))", "[path]"},
    // The local part runs up to the at-sign; a run not followed by a domain has no start that is.
    {R"([\w.+-]++(?:@[\w-]++\.[\w.-]++|(*SKIP)(*F)))", "[email]"},
    {R"(\b\d{1,3}(?:\.\d{1,3}){3}\b)", "[ip]"},
    // A later start in the same run has only ends that the first start has tried already.
    {R"(\b(?:[A-Za-z0-9+/_-]{20,}={0,2}\b|[A-Za-z0-9+/_-]++(*SKIP)(*F)))", "[redacted]"},
}};

// What a line becomes when a step cannot be finished on it.
constexpr std::string_view kMaskedLine = "[redacted]";

struct CodeDeleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct MatchContextDeleter {
  void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};
using CodePtr = std::unique_ptr<pcre2_code, CodeDeleter>;
using MatchDataPtr = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;
using MatchContextPtr = std::unique_ptr<pcre2_match_context, MatchContextDeleter>;

struct CompiledRule {
  CodePtr code;
  std::string_view replacement;
};

// Per call, so concurrent callers share only the immutable compiled patterns.
struct CallContext {
  MatchDataPtr match_data;
  MatchContextPtr limits;  // null: the engine's defaults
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

// One step over the subject; none when the engine gives up (its work limit, its memory).
std::optional<std::string> try_substitute(const CompiledRule& rule, std::string_view subject,
                                          const CallContext& context) {
  constexpr uint32_t options = PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH |
                               PCRE2_SUBSTITUTE_UNSET_EMPTY;
  std::string output(subject.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    PCRE2_SIZE length = output.size();
    int rc = pcre2_substitute(rule.code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()),
                              subject.size(), 0, options, context.match_data.get(),
                              context.limits.get(),
                              reinterpret_cast<PCRE2_SPTR>(rule.replacement.data()),
                              rule.replacement.size(),
                              reinterpret_cast<PCRE2_UCHAR*>(output.data()), &length);
    if (rc >= 0) {
      output.resize(length);
      return output;
    }
    if (rc != PCRE2_ERROR_NOMEMORY) return std::nullopt;
    output.assign(length, '\0');  // length now holds the size needed
  }
  return std::nullopt;
}

// A step the engine cannot finish on the whole text goes line by line, and a line it cannot
// finish alone is masked whole. The other lines are then tried once more as one text, so that a
// key and its value on two lines are still masked.
std::string apply_rule(const CompiledRule& rule, const std::string& text, const CallContext& context) {
  if (auto whole = try_substitute(rule, text, context)) return std::move(*whole);
  std::string by_line;
  std::string kept;
  bool masked_any = false;
  for (size_t start = 0;;) {
    const size_t end = text.find('\n', start);
    const std::string_view line =
        std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (auto done = try_substitute(rule, line, context)) {
      by_line += *done;
      kept += line;
    } else {
      by_line += kMaskedLine;
      kept += kMaskedLine;
      masked_any = true;
    }
    if (end == std::string::npos) break;
    by_line += '\n';
    kept += '\n';
    start = end + 1;
  }
  if (masked_any) {
    if (auto again = try_substitute(rule, kept, context)) return std::move(*again);
  }
  return by_line;
}

std::string redact_with(std::string_view text, CallContext context) {
  std::string current(text);
  if (current.empty()) return current;
  for (const auto& rule : compiled_rules()) current = apply_rule(rule, current, context);
  return current;
}

}  // namespace

std::string redact_text(std::string_view text) {
  return redact_with(text, CallContext{MatchDataPtr(pcre2_match_data_create(16, nullptr)), nullptr});
}

std::string redact_text(std::string_view text, std::uint32_t match_limit) {
  MatchContextPtr limits(pcre2_match_context_create(nullptr));
  if (limits) pcre2_set_match_limit(limits.get(), match_limit);
  return redact_with(text, CallContext{MatchDataPtr(pcre2_match_data_create(16, nullptr)), std::move(limits)});
}

}  // namespace korvane
