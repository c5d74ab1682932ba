#pragma once
// The cap on the request and response texts a flow keeps, and the token estimate of a flow's
// texts.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace korvane {

inline constexpr std::size_t kFlowPayloadLimit = 65'536;
inline constexpr std::size_t kFlowPayloadKept = 65'521;
// U+2026, a blank and "(truncated)": 15 bytes, so a capped text is at most kFlowPayloadLimit long.
inline constexpr std::string_view kFlowTruncatedMarker = "\xE2\x80\xA6 (truncated)";

struct CappedPayload {
  std::string text;
  std::uint64_t cut_chars = 0;  // characters (UTF-8 sequences) cut away
};

// A text of at most kFlowPayloadLimit bytes stays as it is. A longer one keeps at most
// kFlowPayloadKept bytes, cut before a character rather than inside one, and gets the marker.
// Capping a capped text changes nothing.
CappedPayload cap_flow_payload(std::string text);

using TokenCounter = std::function<std::uint64_t(std::string_view)>;

struct FlowTexts {
  std::string req_json;
  std::string res_json;
  std::uint64_t tokens = 0;
};

// Caps both texts and estimates the flow's tokens: the count of each capped text plus a quarter
// of the characters cut from each (each quarter truncated on its own).
FlowTexts cap_flow_texts(std::string req_json, std::string res_json, const TokenCounter& count_tokens);
// The same with the o200k_base estimate.
FlowTexts cap_flow_texts(std::string req_json, std::string res_json);

}  // namespace korvane
