/*
 * Bounds the texts a flow stores and estimates their tokens. A text over the limit is cut at a
 * character boundary, marked, and returned with the number of characters lost. The estimate runs
 * the counter on the capped texts and charges the lost characters at four to a token.
 */
#include "proxy/flow_payload.hpp"

#include "catalog/tokens.hpp"

namespace korvane {
namespace {

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

std::uint64_t count_chars(std::string_view bytes) {
  std::uint64_t chars = 0;
  for (char byte : bytes) chars += is_continuation(byte) ? 0 : 1;
  return chars;
}

}  // namespace

CappedPayload cap_flow_payload(std::string text) {
  if (text.size() <= kFlowPayloadLimit) return {std::move(text), 0};
  // If byte 65,521 continues a character begun at 65,520, the cut steps back and 65,520 bytes
  // stay.
  std::size_t cut = kFlowPayloadKept;
  while (cut > 0 && is_continuation(text[cut])) --cut;
  const std::uint64_t cut_chars = count_chars(std::string_view(text).substr(cut));
  text.resize(cut);
  text.append(kFlowTruncatedMarker);
  // The log keeps 500 flows: the room of a large answer must not stay with its first 64 kB.
  text.shrink_to_fit();
  return {std::move(text), cut_chars};
}

FlowTexts cap_flow_texts(std::string req_json, std::string res_json, const TokenCounter& count_tokens) {
  auto req = cap_flow_payload(std::move(req_json));
  auto res = cap_flow_payload(std::move(res_json));
  // With 7 characters cut from each text this adds 1 + 1, not 14 / 4 = 3.
  const std::uint64_t tokens = count_tokens(req.text) + count_tokens(res.text) + req.cut_chars / 4 + res.cut_chars / 4;
  return {std::move(req.text), std::move(res.text), tokens};
}

FlowTexts cap_flow_texts(std::string req_json, std::string res_json) {
  return cap_flow_texts(std::move(req_json), std::move(res_json),
                        [](std::string_view text) { return count_tokens(text); });
}

}  // namespace korvane
