#include "proxy/token_mask.hpp"

namespace korvane {

std::string mask_proxy_token(std::string_view token) {
  // Walk back over four characters, counting UTF-8 lead bytes rather than bytes.
  std::size_t start = token.size();
  int chars = 0;
  while (start > 0 && chars < 4) {
    --start;
    if ((static_cast<unsigned char>(token[start]) & 0xC0) != 0x80) ++chars;
  }
  std::string masked(kProxyTokenPrefix);
  masked.append("\xE2\x80\xA6");
  masked.append(token.substr(start));
  return masked;
}

}  // namespace korvane
